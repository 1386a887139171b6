#pragma once

#include "core/system_clock.h"
#include "core/background_window.h"
#include "core/time_boxes.h"

namespace netclock::test {

// Doubles for long runs of passes (the soak, the benchmarks): unlike the
// other fakes they record nothing per call, so that they neither grow nor
// cost anything as the passes go on.

// The window as a pass sees it, keeping only the last texts.
class QuietWindow final : public TimeBoxes, public BackgroundWindow {
public:
    Text networkTimeText() const override { return m_network; }
    void setNetworkTimeText(const Text& text) override { m_network = text; }
    void setLocalTimeText(const Text& text) override { m_local = text; }
    void hideWindow() override {}
    void setTimerPeriod(int) override {}

private:
    Text m_network;
    Text m_local;
};

// A clock that takes what it is given, as the real one with the right to
// set it does, and refuses what no clock holds; it counts its settings.
class SettableClock final : public SystemClock {
public:
    DateTime now() const override { return m_now; }
    ClockReading read() const override { return {1'000'000'000'000'000'000, 1'000'000'000}; }
    bool set(DateTime local, const ClockReading&, std::string* why) override
    {
        if (isSentinelDate(local) || !(local <= kMaxDateTime)) {
            if (why)
                *why = "no date to set";
            return false;
        }
        m_now = local;
        ++sets;
        return true;
    }
    std::optional<std::int64_t> momentOf(DateTime) const override { return std::nullopt; }
    DateTime localOf(std::int64_t) const override { return kSentinelDate; }
    void waitUntil(std::int64_t) override {}
    bool adjust(std::int64_t, std::int64_t, std::string&, std::string*) override { return false; }
    long sets = 0;

private:
    DateTime m_now = 40972.5;
};

}  // namespace netclock::test
