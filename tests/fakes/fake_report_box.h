#pragma once

#include "core/report_box.h"

#include <string>
#include <vector>

namespace netclock::test {

// A report box that never blocks: records each message it is shown, and
// the event in `events` when given. With `recording` off it keeps only the
// last message and the count, for long runs of passes.
class FakeReportBox final : public ReportBox {
public:
    FakeReportBox() = default;
    explicit FakeReportBox(std::vector<std::string>& events) : m_events(&events) {}
    FakeReportBox(const FakeReportBox&) = delete;
    FakeReportBox& operator=(const FakeReportBox&) = delete;

    void show(const Text& message) override
    {
        ++count;
        last = message;
        if (!recording)
            return;
        if (m_events)
            m_events->push_back("report box");
        shown.push_back(message);
    }

    std::vector<Text> shown;
    Text last;
    long count = 0;
    bool recording = true;

private:
    std::vector<std::string>* m_events = nullptr;
};

}  // namespace netclock::test
