#include "platform/programs/program_screen.h"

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
    // The terminal wraps a line wider than itself: it is one line again,
    // for the console to wrap at its own width.
    {"WiderThanTheTerminal", 5, 10, "0123456789abcde\r\n", {"0123456789abcde"}},
    {"WrappedTwiceAndScrolled", 2, 5, "abcdefghijkl\r\nz\r\n", {"abcdefghijkl", "z"}},
    {"WrappedWhereTheProgramWroteABlank", 5, 10, "012345678 abc\r\n", {"012345678 abc"}},
    // A line as wide as the terminal ended by the program stays a line.
    {"FullRowThenLineEnd", 5, 10, "0123456789\r\nabc\r\n", {"0123456789", "abc"}},
    // A wide character that does not fit at the edge wraps with its line.
    {"WideCharacterWrapped", 5, 5, "abcd\xe6\x97\xa5x\r\n", {"abcd\xe6\x97\xa5x"}},
    // The program moved the cursor to the next row itself.
    {"MovedToTheNextRow", 5, 10, "0123456789\033[2;1Hab\r\n", {"0123456789", "ab"}},
    {"ReturnAtTheEdge", 5, 10, "0123456789\rX\r\n", {"X123456789"}},
    {"CursorMovesAndErases", 5, 20, "hello\rj\033[Kx\r\n", {"jx"}},
    {"ClearedScreen", 5, 20, "old\r\n\033[H\033[2Jnew\r\n", {"new"}},
    // The program's blanks run on into rows of blanks only: the line ends
    // at its last character all the same.
    {"BlankRowsEndAWrappedLine", 5, 5, "abc        \r\n", {"abc"}},
    {"WideCharacters", 5, 20, "\xe6\x97\xa5\xe6\x9c\xac!\r\n", {"\xe6\x97\xa5\xe6\x9c\xac!"}},
    // A full-screen program's alternate screen leaves no trace.
    {"AlternateScreenLeavesNothing",
     5,
     20,
     "before\r\n\033[?1049h\033[HEDITOR\r\n" + Numbered(1, 20) + "\033[?1049lafter\r\n",
     {"before", "after"}},
    // A repeat before any character was shown has nothing to repeat (the
    // emulator looped for ever on it); after one it repeats it.
    {"RepeatBeforeAnyCharacter", 5, 20, "\r\n\033[3bok\r\n", {"", "ok"}},
    {"RepeatAfterATitleOnly", 5, 20, "\033]0;b\a\033[bok\r\n", {"ok"}},
    {"RepeatOfALetter", 5, 20, "a\033[2b\r\n", {"aaa"}},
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

// The console keeps the last 200 of its rows of 80: lines rejoined, then
// counted as the console wraps them.
struct KeptCase {
    const char* Name;
    int Rows;
    int Columns;
    int Lines;
    int Length;    // of each line
    int Expected;  // lines kept
};

const KeptCase KeptCases[] = {
    // 150 characters: two console rows a line, on a wider terminal and on
    // a narrower one (where the line took four rows of 40).
    {"WiderTerminal", 30, 100, 300, 150, 100},
    {"NarrowerTerminal", 30, 40, 300, 150, 100},
    {"ShortLines", 30, 200, 10000, 5, 200},
    // One character wider than the terminal: two of its rows, one console row.
    {"OneWiderThanTheTerminal", 3, 60, 300, 61, 200},
};

class ProgramScreenKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(ProgramScreenKept, LastConsoleRows) {
    const KeptCase& c = GetParam();
    host::ProgramScreen screen(c.Rows, c.Columns);
    std::string output;
    for (int n = 0; n < c.Lines; ++n) {
        std::string line = std::to_string(n) + ":";
        line.resize(static_cast<std::size_t>(c.Length), 'x');
        output += line + "\r\n";
    }
    // In one burst.
    screen.Feed(output.data(), output.size());
    const Lines kept = screen.TakeLines();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(c.Expected));
    EXPECT_EQ(kept.front().substr(0, kept.front().find(':')), std::to_string(c.Lines - c.Expected));
    for (const std::string& line : kept) {
        EXPECT_EQ(line.size(), static_cast<std::size_t>(c.Length));
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramScreen, ProgramScreenKept, ::testing::ValuesIn(KeptCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Megabytes without a line end: one line, of which the last 200 rows of 80
// are kept, ending where the program's output ended.
TEST(ProgramScreen, EndlessLineKeepsItsLastRows) {
    host::ProgramScreen screen(30, 100);
    std::string output;
    for (int n = 0; output.size() < 3'000'000; ++n) {
        output += std::to_string(n % 10);
    }
    output += "END";
    screen.Feed(output.data(), output.size());
    const Lines kept = screen.TakeLines();
    ASSERT_EQ(kept.size(), 1U);
    const std::size_t rows = (kept[0].size() + 79) / 80;
    EXPECT_EQ(rows, host::ProgramScreen::KeptConsoleRows);
    EXPECT_EQ(output.substr(output.size() - kept[0].size()), kept[0]);
}

// Resized again and again while the program writes: nothing is lost to a
// crash, the rows kept stay bounded, and the last lines are there.
TEST(ProgramScreen, ResizeStormWhileWriting) {
    host::ProgramScreen screen(30, 100);
    for (int n = 0; n < 2000; ++n) {
        const std::string line = "line " + std::to_string(n) + std::string(n % 150, '-') + "\r\n";
        screen.Feed(line.data(), line.size());
        screen.Resize(5 + n % 40, 20 + (n * 7) % 200);
    }
    screen.Resize(30, 100);
    const std::string last = "the last line\r\n";
    screen.Feed(last.data(), last.size());
    const Lines kept = screen.TakeLines();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), "the last line");
    std::size_t rows = 0;
    for (const std::string& line : kept) {
        rows += std::max<std::size_t>(1, (line.size() + 79) / 80);
    }
    EXPECT_LE(rows, host::ProgramScreen::KeptConsoleRows);
}

TEST(ProgramScreen, InvalidUtf8IsKeptAsReplacement) {
    host::ProgramScreen screen(5, 20);
    const std::string output = "a\xff\xc3(b\r\n";
    screen.Feed(output.data(), output.size());
    const Lines kept = screen.TakeLines();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].front(), 'a');
    EXPECT_EQ(kept[0].back(), 'b');
    EXPECT_NE(kept[0].find("\xef\xbf\xbd"), std::string::npos);
}

// The pseudo-terminal hands output over in reads of any size: wherever a
// read cuts it, the screen keeps what the whole output gives, a character
// cut in two included, and a broken one shows as the replacement however
// the cut fell.
TEST(ProgramScreen, OutputCutAnywhereKeepsTheSameLines) {
    const std::string outputs[] = {
        "abcd\xe6\x97\xa5x\r\n",
        "\xf0\x9f\x98\x80 and \xc3\xa9\r\n",
        "w\xf6rld \xe6\x97(\xc3\r\n",
        "end cut \xe2\x82",
        // A double-width character fills the row's last two cells; the
        // line runs on after it, wherever the read ended.
        std::string(18, 'a') + "\xe6\x97\xa5xyz\r\n",
    };
    for (const std::string& output : outputs) {
        host::ProgramScreen whole(5, 20);
        whole.Feed(output.data(), output.size());
        const Lines expected = whole.TakeLines();
        for (std::size_t cut = 1; cut < output.size(); ++cut) {
            host::ProgramScreen screen(5, 20);
            screen.Feed(output.data(), cut);
            screen.Feed(output.data() + cut, output.size() - cut);
            EXPECT_EQ(screen.TakeLines(), expected) << "cut after byte " << cut;
        }
    }
}

// The emulator holds 16 parameters of a sequence and wrote past them: a
// program's output crashed the shell. Cut between two feeds as well.
// The introducer as the emulator reads it: controls and intermediate bytes
// may stand between ESC and '['.
TEST(ProgramScreen, SequenceWithManyParametersIsHarmless) {
    for (const std::string& introducer :
         {std::string("\033["), std::string("\033\177\0[", 4), std::string("\033&[")}) {
        host::ProgramScreen screen(5, 20);
        const std::string first = introducer + std::string(20, ';');
        const std::string second = std::string(20, ':') + "1mtext\r\n";
        screen.Feed(first.data(), first.size());
        screen.Feed(second.data(), second.size());
        EXPECT_EQ(screen.TakeLines(), Lines{"text"});
    }
}

// Below the console's rows on the same terminal: those rows are not kept,
// and the program's lines begin where it was started.
TEST(ProgramScreen, StartedBelowTheConsolesRows) {
    host::ProgramScreen screen(5, 20);
    screen.StartBelow(3, 0);
    const std::string output = "one\r\ntwo\r\nthree\r\n";
    screen.Feed(output.data(), output.size());
    EXPECT_EQ(screen.TakeLines(), (Lines{"one", "two", "three"}));
}

// A full-screen program shrunk on its alternate screen, then stopped: the
// normal screen behind it gives no blank lines.
TEST(ProgramScreen, ShrinkOnTheAlternateScreenAddsNoBlankLines) {
    host::ProgramScreen screen(30, 100);
    screen.StartBelow(2, 0);
    std::string output = "\033[?1049h\033[H\033[2J";
    for (int row = 1; row <= 30; ++row) {
        output += "\033[" + std::to_string(row) + ";1Hrow " + std::to_string(row);
    }
    screen.Feed(output.data(), output.size());
    screen.Resize(24, 100);
    const std::string leaving = "\033[?1049l";
    screen.Feed(leaving.data(), leaving.size());
    EXPECT_EQ(screen.TakeLines(), Lines{});
}

// The window's keys, as a terminal sends them in the modes the program set.
struct KeyCase {
    const char* Name;
    std::string Modes;  // what the program wrote first
    bool Named;
    host::ProgramKey Key;
    char32_t Character;
    int Modifiers;
    int Number;
    std::string Expected;
};

using host::ProgramAlt;
using host::ProgramControl;
using host::ProgramKey;
using host::ProgramShift;

const KeyCase KeyCases[] = {
    {"ArrowInNormalMode", "", true, ProgramKey::Up, 0, 0, 0, "\033[A"},
    {"ArrowInApplicationMode", "\033[?1h", true, ProgramKey::Up, 0, 0, 0, "\033OA"},
    {"ShiftedArrow", "", true, ProgramKey::Left, 0, ProgramShift, 0, "\033[1;2D"},
    {"FunctionKey", "", true, ProgramKey::Function, 0, 0, 5, "\033[15~"},
    {"Enter", "", true, ProgramKey::Enter, 0, 0, 0, "\r"},
    {"Backspace", "", true, ProgramKey::Backspace, 0, 0, 0, "\x7f"},
    {"ControlLetter", "", false, ProgramKey::Enter, U'c', ProgramControl, 0, "\x03"},
    {"ControlZ", "", false, ProgramKey::Enter, U'z', ProgramControl, 0, "\x1a"},
    {"AltLetter", "", false, ProgramKey::Enter, U'x', ProgramAlt, 0, "\033x"},
    {"NonAscii", "", false, ProgramKey::Enter, U'\u00e9', 0, 0, "\xc3\xa9"},
};

class ProgramScreenKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ProgramScreenKeys, EncodedForTheProgram) {
    const KeyCase& c = GetParam();
    host::ProgramScreen screen(5, 20);
    screen.AnswerProgram(true);
    screen.Feed(c.Modes.data(), c.Modes.size());
    if (c.Named) {
        screen.TypeKey(c.Key, c.Modifiers, c.Number);
    } else {
        screen.TypeCharacter(c.Character, c.Modifiers);
    }
    EXPECT_EQ(screen.TakeAnswers(), c.Expected);
    EXPECT_EQ(screen.TakeAnswers(), "");
}

INSTANTIATE_TEST_SUITE_P(ProgramScreen, ProgramScreenKeys, ::testing::ValuesIn(KeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// On the real terminal the terminal answers the program itself: the
// emulator's answer would reach the program twice.
TEST(ProgramScreen, AnswersOnlyWhereItIsTheProgramsTerminal) {
    host::ProgramScreen screen(5, 20);
    const std::string query = "ab\033[6n";
    screen.Feed(query.data(), query.size());
    EXPECT_EQ(screen.TakeAnswers(), "");
    screen.AnswerProgram(true);
    screen.Feed(query.data(), query.size());
    EXPECT_EQ(screen.TakeAnswers(), "\033[1;5R");
}

TEST(ProgramScreen, ViewHasTheCellsColoursAndCursor) {
    host::ProgramScreen screen(3, 10);
    const std::uint64_t before = screen.Version();
    const std::string output = "\033[31mR\033[0mx\033[7my\033[0m\r\n\033[44m\033[K\033[0mz";
    screen.Feed(output.data(), output.size());
    EXPECT_NE(screen.Version(), before);
    host::ProgramView view;
    screen.View(view);
    ASSERT_EQ(view.Rows, 3);
    ASSERT_EQ(view.Columns, 10);
    ASSERT_EQ(view.Cells.size(), 30u);
    constexpr std::uint32_t Default = host::ProgramCell::DefaultColour;
    EXPECT_EQ(view.Cells[0].Character, U'R');
    // Red of the palette: much red, no green or blue to speak of.
    const std::uint32_t red = view.Cells[0].Foreground;
    ASSERT_NE(red, Default);
    EXPECT_GT(red >> 16 & 0xFF, 0x80u);
    EXPECT_LT(red >> 8 & 0xFF, 0x40u);
    EXPECT_LT(red & 0xFF, 0x40u);
    EXPECT_EQ(view.Cells[1].Foreground, Default);
    EXPECT_EQ(view.Cells[2].Attributes & host::ProgramCell::Reverse, host::ProgramCell::Reverse);
    // An erase keeps the pen's background, to the end of the row.
    EXPECT_EQ(view.Cells[10].Character, U'z');
    EXPECT_EQ(view.Cells[10].Background, Default);
    EXPECT_NE(view.Cells[19].Background, Default);
    EXPECT_EQ(view.CursorRow, 1);
    EXPECT_EQ(view.CursorColumn, 1);
    EXPECT_TRUE(view.CursorVisible);
    EXPECT_FALSE(view.Alternate);

    const std::string hide = "\033[?25l\033[?1049h";
    screen.Feed(hide.data(), hide.size());
    screen.View(view);
    EXPECT_FALSE(view.CursorVisible);
    EXPECT_TRUE(view.Alternate);
    EXPECT_EQ(view.Cells[0].Character, 0u);
}

TEST(ProgramScreen, ViewHasTheLinesThatScrolledOff) {
    host::ProgramScreen screen(3, 10);
    const std::string output = Numbered(1, 5);
    screen.Feed(output.data(), output.size());
    host::ProgramView view;
    screen.View(view);
    ASSERT_EQ(view.Scrollback.size(), 30u);
    EXPECT_EQ(view.Scrollback[0].Character, U'l');
    EXPECT_EQ(view.Scrollback[25].Character, U'3');
    EXPECT_EQ(view.Cells[5].Character, U'4');
}

// A program cycling through more colours than the screen keeps looks for
// costs no more memory: the colours beyond are the terminal's default.
TEST(ProgramScreen, LooksBeyondTheTableAreTheDefault) {
    host::ProgramScreen screen(2, 4);
    std::string output;
    for (int n = 0; n < 70000; ++n) {
        output += "\033[38;2;" + std::to_string(n >> 16) + ";" + std::to_string(n >> 8 & 0xFF) +
                  ";" + std::to_string(n & 0xFF) + "m\rx";
    }
    screen.Feed(output.data(), output.size());
    host::ProgramView view;
    screen.View(view);
    EXPECT_EQ(view.Cells[0].Character, U'x');
    EXPECT_EQ(view.Cells[0].Foreground, host::ProgramCell::DefaultColour);
    const std::string early = "\033[38;2;0;0;7m\rx";
    screen.Feed(early.data(), early.size());
    screen.View(view);
    EXPECT_EQ(view.Cells[0].Foreground, 0x000007u);
}

}  // namespace
