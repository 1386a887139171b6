/*
 * Defines the cases of the FileSystemContract suite, which run once for each FileSystemFactory the
 * suite is instantiated with. Each case stores bytes in `log` through the fixture's store. It then
 * checks the file on disk and the lines that the returned reader gives back.
 */
#include "support/file_system_contract.h"

#include "support/line_rule_cases.h"

#include <filesystem>

namespace netclock::test {

namespace fs = std::filesystem;

// Calls readLine until atEnd. Storing nothing gives no lines at all, which the first case's empty
// store checks through allText.
std::vector<std::string> allLines(LineReader& reader)
{
    std::vector<std::string> lines;
    while (!reader.atEnd())
        lines.push_back(reader.readLine());
    return lines;
}

void PrintTo(const FileSystemFactory& factory, std::ostream* out)
{
    *out << factory.name;
}

namespace {

// Rejoins the lines with a "\n" after each one. The result equals the stored bytes only when they
// are empty or end in "\n", and a CRLF ending comes back as "\n".
std::string allText(LineReader& reader)
{
    std::string text;
    for (const std::string& line : allLines(reader))
        text += line + "\n";
    return text;
}

}  // namespace

TEST_P(FileSystemContract, StoresExactlyTheBytesAndReadsThemBack)
{
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i == '\n' ? 'n' : i);
    std::string large;
    // 3 MiB of text, far past the 64 KiB buffer that ReadsLinesLongerThanItsBuffer targets.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        large += static_cast<char>('a' + i % 26);
    const fs::path path = m_scratch / "log";
    // Each store empties what the one before left, the longer ones too.
    const std::string sequence[] = {"", "first content, rather long\r\n", "short\n", everyByte + "\n", large + "\n",
                                    "", "end\n"};
    for (const std::string& bytes : sequence) {
        SCOPED_TRACE(bytes.size());
        const auto reader = store(bytes);
        ASSERT_NE(nullptr, reader);
        // A file size equal to each new store's length shows the longer content before it was
        // emptied, not overwritten in place.
        EXPECT_EQ(bytes.size(), fs::file_size(path));
        EXPECT_EQ(bytes, contentOf(path));
        // This is the only store with a CRLF ending; the reader drops the CR by the line rule, so
        // the expected text has a plain "\n".
        EXPECT_EQ(bytes == "first content, rather long\r\n" ? "first content, rather long\n" : bytes,
                  allText(*reader));
    }
}

TEST_P(FileSystemContract, ReadsLinesByTheLineRule)
{
    for (const LineRuleCase& c : lineRuleCases()) {
        SCOPED_TRACE(c.name);
        const auto reader = store(c.text);
        ASSERT_NE(nullptr, reader);
        EXPECT_EQ(c.lines, allLines(*reader));
    }
}

TEST_P(FileSystemContract, ReadsLinesLongerThanItsBuffer)
{
    // The CR of the first line is the last byte of the first 64 KiB, its LF
    // the first byte after them.
    const std::string firstLine(64 * 1024 - 1, 'y');
    const std::string longLine(300 * 1024, 'x');
    // "last" has no newline after it and must still come back as a final line.
    const auto reader = store(firstLine + "\r\n" + longLine + "\nlast");
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ((std::vector<std::string>{firstLine, longLine, "last"}), allLines(*reader));
}

}  // namespace netclock::test
