// Feeds arbitrary bodies to the time line extraction, as a hostile or broken
// time service could, with `log` in memory. The sanitizers catch reads
// outside a buffer and undefined behaviour; the checks below catch wrong
// results:
//  - the result is the sentinel date or a value within the range;
//  - the time line is the first line that holds 年 by a line rule written
//    out again here, and the result is exactly the conversion of
//    joinedText() of that line;
//  - `log` holds the body up to its first zero byte, byte for byte;
//  - with `log` unwritable, or read back from memory, the same line and
//    result come from memory, and no reader is left open.
#include "fakes/fake_file_system.h"
#include "core/date_time.h"
#include "core/time_line_extraction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace netclock;

[[noreturn]] void fail(const char* variant, const char* what)
{
    std::fprintf(stderr, "time_line_extraction_fuzzer: %s: %s\n", variant, what);
    std::abort();
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// 年 as a GBK character, written out again: walking the line one character
// at a time, a character being a lead byte 81..FE with a trail byte 40..FE
// other than 7F, or any other single byte.
bool holdsYearMarkCharacter(std::string_view line)
{
    std::size_t i = 0;
    while (i < line.size()) {
        const unsigned lead = static_cast<unsigned char>(line[i]);
        const unsigned trail = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
            if (lead == 0xC4 && trail == 0xEA)
                return true;
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}

// The first line that holds 年: lines end at a line feed, and a carriage
// return right before the line feed is not part of the line.
std::string firstYearLine(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (holdsYearMarkCharacter(line))
            return std::string(line);
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string_view text = std::string_view(body).substr(0, body.find('\0'));
    const std::string expectedLine = firstYearLine(text);
    const Text joined = TimeLineExtraction::joinedText(expectedLine);
    if (joined.size() > expectedLine.size())
        fail("cut", "the joined text is longer than the time line it was cut from");
    const DateTime expected = dateTimeFromText(joined);

    using ReadBack = TimeLineExtraction::ReadBack;
    struct Variant {
        const char* name;
        bool failWrites;
        ReadBack readBack;
    };
    for (const Variant variant : {Variant{"log written", false, ReadBack::FromLog},
                                  Variant{"log not writable", true, ReadBack::FromLog},
                                  Variant{"read back from memory", false, ReadBack::FromMemory}}) {
        test::FakeFileSystem files;
        files.failWrites = variant.failWrites;
        TimeLineExtraction extraction(files, variant.readBack);

        if (extraction.readTimeLine(body) != expectedLine)
            fail(variant.name, "the time line is not the first line that holds the year marker");
        const DateTime result = extraction.extract(body);
        if (!(result >= kMinDateTime && result <= kMaxDateTime))
            fail(variant.name, "result outside the range");
        if (!sameBits(result, expected))
            fail(variant.name, "the result is not the conversion of the joined text of the time line");
        if (files.openReaders != 0)
            fail(variant.name, "a reader of log was left open");
        if (!variant.failWrites && files.files[TimeLineExtraction::kLogName] != text)
            fail(variant.name, "log does not hold the body up to its first zero byte");
    }
    return 0;
}
