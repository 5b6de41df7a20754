#include "platform/program_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string Numbered(int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) {
        text += "line " + std::to_string(n) + "\r\n";
    }
    return text;
}

Lines NumberedLines(int from, int to) {
    Lines lines;
    for (int n = from; n <= to; ++n) {
        lines.push_back("line " + std::to_string(n));
    }
    return lines;
}

struct ScreenCase {
    const char* Name;
    int Rows;
    int Columns;
    std::string Output;
    Lines Expected;
};

const ScreenCase ScreenCases[] = {
    {"Lines", 5, 20, "a\r\nb\r\n", {"a", "b"}},
    {"LastLineWithoutLineEnd", 5, 20, "a\r\nb", {"a", "b"}},
    {"EmptyLinesBeforeTheCursorKept", 5, 20, "a\r\n\r\n\r\n", {"a", "", ""}},
    {"NothingWritten", 5, 20, "", {}},
    // What scrolled off comes first, then the screen.
    {"ScrolledOffLinesKept", 4, 20, Numbered(1, 10), NumberedLines(1, 10)},
    {"OnlyTheLast200", 10, 20, Numbered(1, 300), NumberedLines(101, 300)},
    // The terminal wraps a line wider than itself; each row is a line.
    {"WiderThanTheTerminal", 5, 10, "0123456789abcde\r\n", {"0123456789", "abcde"}},
    {"CursorMovesAndErases", 5, 20, "hello\rj\033[Kx\r\n", {"jx"}},
    {"ClearedScreen", 5, 20, "old\r\n\033[H\033[2Jnew\r\n", {"new"}},
    {"WideCharacters", 5, 20, "\xe6\x97\xa5\xe6\x9c\xac!\r\n", {"\xe6\x97\xa5\xe6\x9c\xac!"}},
    // A full-screen program's alternate screen leaves no trace.
    {"AlternateScreenLeavesNothing",
     5,
     20,
     "before\r\n\033[?1049h\033[HEDITOR\r\n" + Numbered(1, 20) + "\033[?1049lafter\r\n",
     {"before", "after"}},
    // A status line below a scroll region: only the region scrolls, and what
    // leaves a region not at the top is gone, as in a terminal.
    {"ScrollRegionBelowTheTop",
     4,
     20,
     "top\r\n\033[2;4r\033[4;1Ha\r\nb\r\nc\r\nd",
     {"top", "b", "c", "d"}},
};

class ProgramScreenLines : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ProgramScreenLines, KeptForTheConsole) {
    const ScreenCase& c = GetParam();
    host::ProgramScreen screen(c.Rows, c.Columns);
    screen.Feed(c.Output.data(), c.Output.size());
    EXPECT_EQ(screen.TakeLines(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(ProgramScreen, ProgramScreenLines, ::testing::ValuesIn(ScreenCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A program stopped and resumed: what was kept at the stop is not kept again.
TEST(ProgramScreen, LinesTakenOnceAcrossAStop) {
    host::ProgramScreen screen(4, 20);
    const std::string first = "one\r\ntwo\r\n";
    screen.Feed(first.data(), first.size());
    EXPECT_EQ(screen.TakeLines(), (Lines{"one", "two"}));
    const std::string second = Numbered(1, 6);
    screen.Feed(second.data(), second.size());
    EXPECT_EQ(screen.TakeLines(), NumberedLines(1, 6));
    EXPECT_EQ(screen.TakeLines(), Lines{});
}

TEST(ProgramScreen, StoppedOnTheAlternateScreenKeepsTheNormalOne) {
    host::ProgramScreen screen(5, 20);
    const std::string output = "shell line\r\n\033[?1049hEDITING";
    screen.Feed(output.data(), output.size());
    EXPECT_TRUE(screen.OnAlternateScreen());
    EXPECT_EQ(screen.TakeLines(), Lines{"shell line"});
}

// A shorter terminal: the rows above the cursor that no longer fit scroll
// off and are kept.
TEST(ProgramScreen, ShrinkingKeepsTheRowsThatLeave) {
    host::ProgramScreen screen(6, 20);
    const std::string output = Numbered(1, 5);
    screen.Feed(output.data(), output.size());
    screen.Resize(3, 10);
    const std::string more = "line 6\r\n";
    screen.Feed(more.data(), more.size());
    EXPECT_EQ(screen.TakeLines(), NumberedLines(1, 6));
}

}  // namespace
