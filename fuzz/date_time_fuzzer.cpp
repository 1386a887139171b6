// Feeds arbitrary bytes to the date-time conversions, as a hostile time page
// could. The sanitizers catch reads outside the input and undefined
// behaviour; the checks below catch wrong results.
//  - The bytes as text: every result is the sentinel date or a value within
//    the range, and shown as text and read back it is the same double, bit
//    for bit.
//  - The first eight bytes as a double, any double at all: its text reads
//    back to a value whose text is the same, within half a second of it when
//    it lies in the range and the sentinel date when it does not.
#include "core/date_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace netclock;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

[[noreturn]] void fail(const char* what, double value, const Text& shown)
{
    std::fprintf(stderr, "date_time_fuzzer: %s: value %.17g, shown as \"%s\"\n", what, value, shown.c_str());
    std::abort();
}

void checkText(std::string_view text)
{
    const DateTime value = dateTimeFromText(text);
    if (!(value >= kMinDateTime && value <= kMaxDateTime))
        fail("result outside the range", value, {});
    const Text shown = dateTimeToText(value);
    if (!sameBits(value, dateTimeFromText(shown)))
        fail("the round trip through text changed the value", value, shown);
}

void checkValue(double value)
{
    const Text shown = dateTimeToText(value);
    const DateTime read = dateTimeFromText(shown);
    if (dateTimeToText(read) != shown)
        fail("the text of a value reads back to another text", value, shown);
    if (value >= kMinDateTime && value <= kMaxDateTime) {
        // Half a second, plus the rounding of the value made from the text.
        if (!(std::fabs(read - value) <= 0.5 / 86400.0 + 1e-9))
            fail("the text is more than half a second off", value, shown);
    } else if (!sameBits(read, kSentinelDate)) {
        fail("a value outside the range is not shown as the sentinel date", value, shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        checkValue(value);
    }
    return 0;
}
