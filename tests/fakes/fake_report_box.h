#pragma once

#include "core/report_box.h"

#include <string>
#include <vector>

namespace netclock::test {

// A report box that never blocks: records each message it is shown.
class FakeReportBox final : public ReportBox {
public:
    explicit FakeReportBox(std::vector<std::string>& events) : m_events(events) {}

    void show(const Text& message) override
    {
        m_events.push_back("report box");
        shown.push_back(message);
    }

    std::vector<Text> shown;

private:
    std::vector<std::string>& m_events;
};

}  // namespace netclock::test
