/*
 * Pins down what the console shows and returns, cell by cell, for an 80 by 200 buffer. Most tests
 * create a FakeConsole, which receives the calls of the free Console functions while it lives,
 * queue keys with Type where a read is tested, and then compare rows, cursor, bells and keys left
 * over. Tables of cases cover writing, decoding, moving, line editing and F3 recall, and two tests
 * compare a text written at once with the same bytes written singly. The cases at the end drive a
 * ConsoleModel of 3 rows directly, to compare its cells with its text.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/console.h"
#include "platform/console_model.h"
#include "tests/unit/fake_console.h"

namespace {

// The cursor is counted from 1 and is where it stands after the last write. The rows end at the
// cursor's row unless that one is blank and was only reached by a wrap or a line end.
struct WriteCase {
    const char* name;
    std::vector<std::string> writes;  // separate ConsoleWrite calls
    std::vector<std::string> lines;
    int column;
    int row;
    int bells = 0;
};

const std::string Eighty(80, 'a');

// The wrap happens with the 80th character, not before the 81st, so the cursor is already at
// column 1 of row 2, and a backspace there has nothing to blank. A carriage return alone starts a
// new line, while a line feed is ignored. An escape is dropped but what follows it is text:
// "abc[1md" is 7 cells, which puts the cursor in column 8.
const WriteCase WriteCases[] = {
    {"PlainText", {"abc"}, {"abc"}, 4, 1},
    {"EightiethCharacterWrapsAtOnce", {Eighty}, {Eighty}, 1, 2},
    {"EightyFirstCharacterOnNextRow", {Eighty + "b"}, {Eighty, "b"}, 2, 2},
    {"WrapAcrossWrites", {std::string(79, 'a'), "bc"}, {std::string(79, 'a') + "b", "c"}, 2, 2},
    {"CarriageReturnStartsNextLine", {"ab\rcd"}, {"ab", "cd"}, 3, 2},
    {"CarriageReturnsLeaveEmptyRows", {"a\r\r"}, {"a", ""}, 1, 3},
    {"BackspaceBlanksTheCellBefore", {"abc\b"}, {"ab"}, 3, 1},
    {"BackspaceThenOverwrite", {"abc\bd"}, {"abd"}, 4, 1},
    {"BackspaceStopsAtColumnOne", {"\b\bx"}, {"x"}, 2, 1},
    {"BackspaceNeverClimbsToRowAbove", {Eighty + "\b"}, {Eighty}, 1, 2},
    {"BellStoresNothing", {"a\ab\a"}, {"ab"}, 3, 1, 2},
    {"OtherControlsIgnored", {"ab\nc\x1b[1md\x7f\x01"}, {"abc[1md"}, 8, 1},
    // Tab stops are columns 9, 17, ... 73; from 73 on a tab wraps.
    {"TabFromColumnOneGoesToNine", {"\tx"}, {"        x"}, 10, 1},
    {"TabGoesToTheNextStop", {"abc\tx"}, {"abc     x"}, 10, 1},
    {"TabOnAStopGoesToTheNext", {"abcdefgh\tx"}, {"abcdefgh        x"}, 18, 1},
    {"TabInColumnSeventyTwoGoesToSeventyThree",
     {std::string(71, 'a') + "\t"},
     {std::string(71, 'a')},
     73,
     1},
    {"TabFromSeventyThreeWraps", {std::string(72, 'a') + "\tb"}, {std::string(72, 'a'), "b"}, 2, 2},
    {"TabInColumnEightyWraps", {std::string(79, 'a') + "\tb"}, {std::string(79, 'a'), "b"}, 2, 2},
    {"TabsAcrossWrites", {"a\t", "\tb"}, {"a" + std::string(15, ' ') + "b"}, 18, 1},
    {"ControlsFromUtf8Ignored",
     {"a\xc2\x9b"
      "b"},
     {"ab"},
     3,
     1},
    {"SpacesAreCells", {"a  "}, {"a"}, 4, 1},
};

class ConsoleWrites : public testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrites, FillCellsAndMoveTheCursor) {
    const WriteCase& c = GetParam();
    // Has to exist before the first write, since ConsoleWrite names no console and reaches the one
    // created last.
    FakeConsole console;
    for (const std::string& text : c.writes) {
        ConsoleWrite(text);
    }
    EXPECT_EQ(console.Lines(), c.lines);
    EXPECT_EQ(console.Column(), c.column);
    EXPECT_EQ(console.RowNumber(), c.row);
    EXPECT_EQ(console.Bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleWrites, testing::ValuesIn(WriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Long ASCII runs take a faster path than single characters; any one byte
// anywhere in a run must come out as it does alone.
TEST(ConsoleWrite, EveryByteInsideARunActsAsWrittenAlone) {
    for (int value = 0; value < 256; ++value) {
        // 24 places cover each offset within a block of 8 or 16 bytes, with plain letters still
        // following the byte in the run of 40.
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(40, 'a');
            text[at] = static_cast<char>(value);
            FakeConsole whole;
            ConsoleWrite(text);
            // The results are copied now because the next FakeConsole takes over the writes; only
            // its own rows are compared with them.
            const std::string wholeRow = whole.Row(1);
            const int wholeColumn = whole.Column();
            FakeConsole single;
            for (const char c : text) {
                ConsoleWrite(c);
            }
            ASSERT_EQ(wholeRow, single.Row(1)) << "byte " << value << " at " << at;
            ASSERT_EQ(wholeColumn, single.Column()) << "byte " << value << " at " << at;
        }
    }
}

// Accented text goes into the row by another path than the decoder's, one
// byte at a time: every sequence amid accented text, valid or not, at any
// place up to the row's end, must come out as it does written byte by byte.
TEST(ConsoleWrite, AccentedRunsActAsWrittenByteByByte) {
    const std::string pieces[] = {
        "\xc3\xa9",          // é
        "\xc2\xa0",          // no-break space, the first letter after the C1 controls
        "\xc2\x9b",          // a C1 control: ignored
        "\xdf\xbf",          // the last two-byte character
        "\xe2\x82\xac",      // €
        "\xf0\x9f\x98\x80",  // beyond the BMP
        "\xc0\x80",          // overlong
        "\xe0\x80\x80",      // overlong
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xc3",              // cut: a lead byte before ASCII
        "\xc3\xc3\xa9",      // a lead byte before a whole sequence
        "\x80",              // a lone continuation byte
        "\xff",
        "\t",
        "\r",
        "\b",
        "\x07",
        "\x7f",
    };
    const std::string accented = "caf\xc3\xa9 na\xc3\xafve \xc3\xa9l\xc3\xa8ve ";
    for (const std::string& piece : pieces) {
        // The accented text repeats every 21 bytes, and a step of 7 hits three offsets in it. At
        // 14, 35, 56, 77 and 98 the piece lands between the two bytes of an accented letter, so
        // that letter is cut as well.
        for (std::size_t at = 0; at < 100; at += 7) {
            std::string text;
            while (text.size() < 130) {
                text += accented;
            }
            text.insert(at, piece);
            FakeConsole whole;
            ConsoleWrite(text);
            std::vector<std::string> wholeRows;
            // The 147 bytes of text are 119 characters, which take two rows; a piece that is a
            // carriage return can push the end onto a third.
            for (int row = 1; row <= 3; ++row) {
                wholeRows.push_back(whole.Row(row));
            }
            const int wholeColumn = whole.Column();
            const int wholeRow = whole.RowNumber();
            FakeConsole single;
            for (const char c : text) {
                ConsoleWrite(c);
            }
            for (int row = 1; row <= 3; ++row) {
                ASSERT_EQ(wholeRows[static_cast<std::size_t>(row - 1)], single.Row(row))
                    << "piece " << testing::PrintToString(piece) << " at " << at << " row " << row;
            }
            ASSERT_EQ(wholeColumn, single.Column()) << testing::PrintToString(piece) << at;
            ASSERT_EQ(wholeRow, single.RowNumber()) << testing::PrintToString(piece) << at;
        }
    }
}

TEST(ConsoleTranscriptRow, TrailingBlanksGoWhateverTheirCount) {
    for (std::size_t last = 0; last < 79; ++last) {
        // Written blanks after the last character, then the row's own blank cells.
        std::string text(std::min<std::size_t>(last + 5, 79), ' ');
        text[last] = 'z';
        if (last > 0) {
            text[0] = 'a';
        }
        FakeConsole console;
        ConsoleWriteLine(text);
        // The same row with an accented first letter has to lose its blanks in the same way as the
        // plain one.
        ConsoleWriteLine("\xc3\xa9" + text.substr(1));
        const std::string kept = text.substr(0, last + 1);
        ASSERT_EQ(console.Row(1), kept) << last;
        ASSERT_EQ(console.Row(2), "\xc3\xa9" + kept.substr(1)) << last;
    }
}

TEST(ConsoleWriteLine, AfterAFullRowGivesAnEmptyRow) {
    FakeConsole console;
    ConsoleWrite(Eighty);
    // The cursor has already wrapped to row 2, so this ends an empty row 2 and "next" goes into
    // row 3.
    ConsoleWriteLine();
    ConsoleWriteLine("next");
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{Eighty, "", "next"}));
    EXPECT_EQ(console.RowNumber(), 4);
}

TEST(ConsoleWrite, SingleCharactersActLikeText) {
    FakeConsole console;
    // The two bytes of the accented letter arrive in separate calls and still have to become one
    // cell.
    for (const char c : std::string("ab\rc\xc3\xa9")) {
        ConsoleWrite(c);
    }
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{"ab", "c\xc3\xa9"}));
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> writes;
    std::string row;  // UTF-8
    int column;
};

// A sequence that is not valid UTF-8 falls back to one Windows-1252 character for each byte. The
// surrogate ED A0 80 therefore takes three cells and leaves the cursor in column 4, and byte 90,
// which Windows-1252 does not define, becomes U+FFFD. A valid sequence split over several writes
// is joined, so the fallback has to wait for the next byte or for a look at the screen.
const DecodeCase DecodeCases[] = {
    {"TwoByteUtf8", {"\xc3\xa9t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9", 4},
    {"ThreeByteUtf8", {"\xe2\x82\xac"}, "\xe2\x82\xac", 2},
    {"FourByteUtf8", {"\xf0\x9f\x98\x80"}, "\xf0\x9f\x98\x80", 2},
    {"LoneLatin1ByteIsWindows1252", {"caf\xe9!"}, "caf\xc3\xa9!", 6},
    {"Windows1252EuroSign", {"\x80"}, "\xe2\x82\xac", 2},
    {"Windows1252Quotes", {"\x93x\x94"}, "\xe2\x80\x9cx\xe2\x80\x9d", 4},
    {"UndefinedWindows1252ByteIsReplacement", {"\x81"}, "\xef\xbf\xbd", 2},
    {"LeadByteBeforeAscii", {"\xc3("}, "\xc3\x83(", 3},
    {"LeadByteAtEndOfText", {"ab\xc3"}, "ab\xc3\x83", 4},
    {"OverlongForm", {"\xc0\xaf"}, "\xc3\x80\xc2\xaf", 3},
    {"Surrogate", {"\xed\xa0\x80"}, "\xc3\xad\xc2\xa0\xe2\x82\xac", 4},
    {"BeyondUnicode", {"\xf4\x90\x80\x80"}, "\xc3\xb4\xef\xbf\xbd\xe2\x82\xac\xe2\x82\xac", 5},
    {"TruncatedThreeByteThenAscii", {"\xe2\x82x"}, "\xc3\xa2\xe2\x80\x9ax", 4},
    {"SplitTwoByteAcrossWrites", {"caf\xc3", "\xa9"}, "caf\xc3\xa9", 5},
    {"SplitThreeByteAcrossThreeWrites", {"\xe2", "\x82", "\xac!"}, "\xe2\x82\xac!", 3},
    {"SplitFourByteAcrossWrites", {"\xf0\x9f", "\x98\x80"}, "\xf0\x9f\x98\x80", 2},
    {"SplitThenInvalidContinuation",
     {"\xc3", "A"},
     "\xc3\x83"
     "A",
     3},
};

class ConsoleDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(ConsoleDecoding, OneCellPerCharacter) {
    const DecodeCase& c = GetParam();
    FakeConsole console;
    for (const std::string& text : c.writes) {
        ConsoleWrite(text);
    }
    // Asking for the row settles a sequence still waiting for its end, which is how "ab\xc3" comes
    // to show a third character.
    EXPECT_EQ(console.Row(1), c.row);
    EXPECT_EQ(console.Column(), c.column);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleDecoding, testing::ValuesIn(DecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleDecoding, AnotherOperationResolvesAPendingTailAsWindows1252) {
    FakeConsole console;
    ConsoleWrite("\xc3");
    // Reporting the column forces a decision on the waiting byte: it is shown as a character of
    // its own, giving column 2. The A9 that follows is then alone and becomes a second character.
    EXPECT_EQ(ConsoleColumn(), 2);
    ConsoleWrite("\xa9");
    EXPECT_EQ(console.Row(1), "\xc3\x83\xc2\xa9");
}

// The row tells the two outcomes apart: one accented letter if the operation left the waiting byte
// alone, two characters if it settled it.
struct BetweenHalvesCase {
    const char* name;
    void (*operation)();
    std::string row;  // UTF-8
};

// A listing polls for keys between its chunks; only what writes or shows the
// cursor settles a character cut by a chunk's end.
const BetweenHalvesCase BetweenHalvesCases[] = {
    {"KeyWaitingKeepsItWhole", [] { ConsoleKeyWaiting(); }, "caf\xc3\xa9"},
    {"ReadKeyKeepsItWhole", [] { ConsoleReadKey(); }, "caf\xc3\xa9"},
    {"RowResolvesIt", [] { ConsoleRow(); }, "caf\xc3\x83\xc2\xa9"},
    {"MoveToResolvesIt", [] { ConsoleMoveTo(ConsoleColumn(), 1); }, "caf\xc3\x83\xc2\xa9"},
};

class ConsoleBetweenHalves : public testing::TestWithParam<BetweenHalvesCase> {};

TEST_P(ConsoleBetweenHalves, OfASplitCharacter) {
    FakeConsole console;
    // Gives the ReadKey case a key to take; the other cases leave it in the queue.
    console.Type("k");
    ConsoleWrite("caf\xc3");
    GetParam().operation();
    ConsoleWrite("\xa9");
    EXPECT_EQ(console.Row(1), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleBetweenHalves, testing::ValuesIn(BetweenHalvesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleDecoding, WideRowOfMultibyteCharactersWrapsAtEighty) {
    FakeConsole console;
    std::string text;
    for (int i = 0; i < 81; ++i) {
        text += "\xc3\xa9";
    }
    ConsoleWrite(text);
    // 80 characters of two bytes each are 160 bytes: the wrap counts cells, not bytes.
    EXPECT_EQ(console.Row(1), text.substr(0, 160));
    EXPECT_EQ(console.Row(2), "\xc3\xa9");
}

TEST(ConsoleScrolling, DroppingTheTopLineKeepsTheLatestRows) {
    FakeConsole console;
    for (int i = 1; i <= 205; ++i) {
        ConsoleWriteLine("line " + std::to_string(i));
    }
    EXPECT_EQ(console.RowNumber(), 200);
    EXPECT_EQ(console.Column(), 1);
    EXPECT_EQ(console.Row(1), "line 7");
    EXPECT_EQ(console.Row(100), "line 106");
    EXPECT_EQ(console.Row(199), "line 205");
    // The row that scrolled in reuses the dropped row's cells.
    EXPECT_EQ(console.Row(200), "");
}

TEST(ConsoleScrolling, WrapOnTheLastRowScrolls) {
    FakeConsole console;
    ConsoleMoveTo(1, 200);
    ConsoleWrite("top?");
    ConsoleMoveTo(1, 1);
    ConsoleWrite("first");
    ConsoleMoveTo(1, 200);
    // The 80th character overwrites the end of row 200 and scrolls at once. The full row moves up
    // to 199, "first" drops off the top, and "z" is written on the new last row.
    ConsoleWrite(Eighty + "z");
    EXPECT_EQ(console.Row(198), "");
    EXPECT_EQ(console.Row(199), Eighty);
    EXPECT_EQ(console.Row(200), "z");
    EXPECT_EQ(console.Row(1), "");
    EXPECT_EQ(console.RowNumber(), 200);
    EXPECT_EQ(console.Column(), 2);
}

struct MoveCase {
    int column;
    int row;
    int expectedColumn;
    int expectedRow;
};

class ConsoleMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(ConsoleMoves, ClampToTheBuffer) {
    const MoveCase& c = GetParam();
    FakeConsole console;
    ConsoleMoveTo(c.column, c.row);
    // Both views of the cursor are checked: what the program is told and what the console itself
    // holds.
    EXPECT_EQ(ConsoleColumn(), c.expectedColumn);
    EXPECT_EQ(ConsoleRow(), c.expectedRow);
    EXPECT_EQ(console.Column(), c.expectedColumn);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleMoves,
                         testing::Values(MoveCase{40, 10, 40, 10}, MoveCase{0, 0, 1, 1},
                                         MoveCase{-5, 3, 1, 3}, MoveCase{81, 201, 80, 200},
                                         MoveCase{1000, 1, 80, 1}, MoveCase{80, 200, 80, 200}));

TEST(ConsoleMoveTo, KeepsOtherCellsOfTheRow) {
    FakeConsole console;
    ConsoleWrite("abcdef");
    ConsoleMoveTo(3, ConsoleRow());
    ConsoleWrite("X");
    EXPECT_EQ(console.Row(1), "abXdef");
    EXPECT_EQ(console.Column(), 4);
}

TEST(ConsoleClear, BlanksEverythingAndHomesTheCursor) {
    FakeConsole console;
    // 250 lines scroll the buffer 51 times, so the clear below meets rows that were all used, some
    // of them more than once.
    for (int i = 0; i < 250; ++i) {
        ConsoleWriteLine("some text");
    }
    ConsoleWrite("half");
    ConsoleClear();
    EXPECT_EQ(console.Column(), 1);
    EXPECT_EQ(console.RowNumber(), 1);
    for (int row = 1; row <= 200; ++row) {
        ASSERT_EQ(console.Row(row), "") << "row " << row;
    }
    ConsoleWriteLine("after");
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"after"});
}

struct NumberCase {
    std::int64_t number;
    const char* text;
};

class ConsoleNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(ConsoleNumbers, WrittenInDecimal) {
    FakeConsole console;
    ConsoleWriteNumber(GetParam().number);
    EXPECT_EQ(console.Row(1), GetParam().text);
}

// The smallest value has no positive counterpart in 64 bits, so a conversion that only negates and
// prints digits would fail on it.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleNumbers,
    testing::Values(NumberCase{0, "0"}, NumberCase{7, "7"}, NumberCase{1234567, "1234567"},
                    NumberCase{-42, "-42"},
                    NumberCase{std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
                    NumberCase{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}));

struct ReadLineCase {
    const char* name;
    std::string prompt;
    std::string keys;
    std::string text;                // what ConsoleReadLineText returns
    std::vector<std::string> lines;  // the screen afterwards
};

// Four characters more than the 126 a line read takes by default.
const std::string Long130(130, 'x');

// The limit of 126 counts bytes, and a character goes in or stays out whole: after 125 letters a
// two-byte one is refused, yet the "y" behind it still fits. Backspace removes a whole character,
// but bytes that never form one count singly, so after E2 82 it takes only the 82. With the
// prompt, 77 letters make 81 cells, and two backspaces go back over the wrap to row 1. A line that
// exactly fills its row has already wrapped, so Enter leaves an empty row behind.
const ReadLineCase ReadLineCases[] = {
    {"EchoesAndEndsTheLine", "C:\\>", "dir\r", "dir", {"C:\\>dir"}},
    {"KeepsCase", "", "Dir a.Txt\r", "Dir a.Txt", {"Dir a.Txt"}},
    {"EmptyLine", "C:\\>", "\r", "", {"C:\\>"}},
    {"BackspaceRemovesLast", "", "abx\bc\r", "abc", {"abc"}},
    {"DeleteKeyIsBackspace",
     "",
     "abx\x7f"
     "c\r",
     "abc",
     {"abc"}},
    {"BackspaceOnEmptyLineKeepsPrompt", "C:\\>", "\b\ba\r", "a", {"C:\\>a"}},
    {"BackspaceToNothing", ">", "ab\b\b\r", "", {">"}},
    {"ControlKeysIgnored", "", "a\x03\x1b\t\x1a\nb\r", "ab", {"ab"}},
    {"KeepsAtMost126",
     "",
     Long130 + "\r",
     std::string(126, 'x'),
     {std::string(80, 'x'), std::string(46, 'x')}},
    {"BackspaceAtLimitMakesRoom",
     "",
     std::string(126, 'x') + "y\bz\r",
     std::string(125, 'x') + "z",
     {std::string(80, 'x'), std::string(45, 'x') + "z"}},
    {"TypedUtf8IsOneCell", "", "a\xc3\xa9z\r", "a\xc3\xa9z", {"a\xc3\xa9z"}},
    {"BackspaceRemovesAllBytesOfACharacter", "", "a\xe2\x82\xac\b\r", "a", {"a"}},
    // Bytes that never complete a character are a key each.
    {"BackspaceTakesOneByteOfACutSequence",
     "",
     "a\xe2\x82\bb\r",
     "a\xe2"
     "b",
     {"a\xc3\xa2"
      "b"}},
    {"CharacterThatDoesNotFitIsRefusedWhole",
     "",
     std::string(125, 'x') + "\xc3\xa9y\r",
     std::string(126, 'x').replace(125, 1, "y"),
     {std::string(80, 'x'), std::string(45, 'x') + "y"}},
    {"InvalidByteKeptAsTyped", "", "caf\xe9\r", "caf\xe9", {"caf\xc3\xa9"}},
    {"UnfinishedSequenceAtEnter", "", "a\xc3\r", "a\xc3", {"a\xc3\x83"}},
    {"BackspaceClimbsBackOverTheWrap",
     "C:\\>",
     std::string(77, 'x') + "\b\b\r",
     std::string(75, 'x'),
     {"C:\\>" + std::string(75, 'x')}},
    {"EchoFillingTheRowThenEnterLeavesEmptyRow",
     "C:\\>",
     std::string(76, 'x') + "\r",
     std::string(76, 'x'),
     {"C:\\>" + std::string(76, 'x'), ""}},
};

class ConsoleReadLines : public testing::TestWithParam<ReadLineCase> {};

TEST_P(ConsoleReadLines, EditOneLine) {
    const ReadLineCase& c = GetParam();
    FakeConsole console;
    ConsoleWrite(c.prompt);
    console.Type(c.keys);
    EXPECT_EQ(ConsoleReadLineText(), c.text);
    EXPECT_EQ(console.Lines(), c.lines);
    EXPECT_EQ(console.Column(), 1);
    // Nothing is left over, not even keys that were ignored or refused, so the next read would
    // start with a fresh queue.
    EXPECT_EQ(console.PendingKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleReadLines, testing::ValuesIn(ReadLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleReadLine, LeavesKeysAfterEnterQueued) {
    FakeConsole console;
    console.Type("one\rtwo\r");
    EXPECT_EQ(ConsoleReadLineText(), "one");
    // Three letters and an Enter: the first read stops right at its own Enter.
    EXPECT_EQ(console.PendingKeys(), 4u);
    EXPECT_EQ(ConsoleReadLineText(), "two");
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{"one", "two"}));
}

TEST(ConsoleReadLine, BackspaceOverAScrolledWrap) {
    FakeConsole console;
    ConsoleMoveTo(1, 200);
    // The "a" fills column 80 of the last row and scrolls the prompt up to row 199. The second
    // backspace has to find it there, so the editor must follow its line as it moves.
    ConsoleWrite(std::string(79, '>'));
    console.Type("ab\b\b\r");
    EXPECT_EQ(ConsoleReadLineText(), "");
    EXPECT_EQ(console.Row(199), std::string(79, '>'));
    EXPECT_EQ(console.Row(200), "");
    EXPECT_EQ(console.RowNumber(), 200);
}

// The capacity is a template argument of the target, so each one needs its own function; the table
// below can then hold them as pointers of one type.
template <std::size_t N>
std::string ReadInto(FakeConsole& console, const std::string& keys) {
    console.Type(keys);
    BoundedString<N> target;
    ConsoleReadLine(target);
    return target.Str();
}

TEST(ConsoleReadLine, TargetKeepsItsCapacity) {
    const std::string keys = Long130 + "\r";
    struct Case {
        std::string (*read)(FakeConsole&, const std::string&);
        std::size_t length;
    };
    // The smaller of the target's capacity and the editor's own limit decides: 255 still gives
    // 126.
    const Case cases[] = {
        {ReadInto<120>, 120}, {ReadInto<10>, 10}, {ReadInto<1>, 1}, {ReadInto<255>, 126}};
    for (const Case& c : cases) {
        FakeConsole console;
        EXPECT_EQ(c.read(console, keys), std::string(c.length, 'x'));
        // The echo shows what reaches the target, nothing more.
        std::vector<std::string> shown;
        // Cuts the expected text into rows as the screen would: 126 characters become rows of 80
        // and 46.
        for (std::size_t at = 0; at < c.length; at += 80) {
            shown.push_back(std::string(std::min<std::size_t>(80, c.length - at), 'x'));
        }
        EXPECT_EQ(console.Lines(), shown) << c.length;
        // All refused keys come one after the other, so they ring once, be it 4 of them or 129.
        EXPECT_EQ(console.Bells(), 1) << c.length;
    }
}

struct LimitCase {
    const char* name;
    std::size_t capacity;
    std::string keys;
    std::string text;  // returned, and what the screen shows
    int bells;
};

const std::string E = "\xc3\xa9";  // one character, two bytes

// Refused keys in a row ring the bell once, and a key that is accepted ends the run. In
// BackspaceEndsARun, two of the 12 letters are refused for the first bell, the backspace makes
// room for "b", and "c" and "d" are a new run with a second bell. Control keys are not refused
// keys and do not ring, even on a full line.
const LimitCase LimitCases[] = {
    {"ExactlyFullRingsNothing", 120, std::string(120, 'a') + "\r", std::string(120, 'a'), 0},
    {"FourExtraKeysOneBell", 120, std::string(124, 'a') + "\r", std::string(120, 'a'), 1},
    {"TwoByteCharacterAtByte120Refused", 120, std::string(119, 'a') + E + "\r",
     std::string(119, 'a'), 1},
    {"OneByteStillFitsAfterARefusedCharacter", 120, std::string(119, 'a') + E + "b\r",
     std::string(119, 'a') + "b", 1},
    {"PasteOf4000IsOneRun", 120, std::string(4000, 'p') + "\r", std::string(120, 'p'), 1},
    {"BackspaceEndsARun", 10, std::string(12, 'a') + "\b" + "bcd\r", std::string(9, 'a') + "b", 2},
    {"AnswerOfTen", 10, "0123456789AB\r", "0123456789", 1},
    {"AnswerOfOne", 1, "yes\r", "y", 1},
    {"AnswerOfOneRefusesATwoByteCharacter", 1, E + "n\r", "n", 1},
    {"AnswerOfOneTakesBackspace", 1, "n\by\r", "y", 0},
    {"ControlKeysNeverStartARun", 1, "y\x03\x1b\r", "y", 0},
};

class ConsoleReadLineLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ConsoleReadLineLimits, WhatIsSeenIsWhatIsReturned) {
    const LimitCase& c = GetParam();
    FakeConsole console;
    console.Type(c.keys);
    EXPECT_EQ(ConsoleReadLineText(c.capacity), c.text);
    std::string shown;
    // Enter put the cursor on the row after the text, so joining the rows above it undoes the
    // wraps.
    for (int row = 1; row < console.RowNumber(); ++row) {
        shown += console.Row(row);
    }
    EXPECT_EQ(shown, c.text);
    EXPECT_EQ(console.Bells(), c.bells);
    EXPECT_EQ(console.PendingKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleReadLineLimits, testing::ValuesIn(LimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleReadLine, CommandLineOf124KeepsTheFirst120) {
    FakeConsole console;
    const std::string typed = std::string(110, 'd') + "0123456789ABCD";
    console.Type(typed + "\r");
    BoundedString<120> line;
    ConsoleReadLine(line);
    // 110 letters and the ten digits fill the 120 bytes, so "ABCD" is what gets refused. Row 2
    // shows the 40 characters from offset 80 on.
    EXPECT_EQ(line.Str(), typed.substr(0, 120));
    EXPECT_EQ(console.Row(2), typed.substr(80, 40));
}

struct RecallCase {
    const char* name;
    std::string first;   // the line typed last, Enter included
    std::string before;  // typed before F3
    std::string after;   // typed after F3, Enter included
    std::size_t capacity;
    std::string text;
    int bells;
};

// F3 copies the last line from the character position the cursor has reached. After "type" the
// first 4 characters of "dir c:\work" are skipped and "c:\work" is added. The position counts
// characters, so two accented letters are passed by "ab" although they take 4 bytes. A copy longer
// than the room left is cut and rings: "ab" and "234" fill a capacity of 5.
const RecallCase RecallCases[] = {
    {"WholeLineOnAnEmptyLine", "dir c:\\work\r", "", "\r", 120, "dir c:\\work", 0},
    {"FromTheCursorsColumn", "dir c:\\work\r", "type", "\r", 120, "typec:\\work", 0},
    {"TypingGoesOnAfterIt", "cd abc\r", "", "\\x\r", 120, "cd abc\\x", 0},
    {"NothingPastTheEnd", "cd\r", "dir /w", "\r", 120, "dir /w", 0},
    {"CharactersCountNotBytes", E + E + "xyz\r", "ab", "\r", 120, "abxyz", 0},
    {"AsFarAsItFits", "0123456789\r", "ab", "\r", 5, "ab234", 1},
    {"NoLineBeforeGivesNothing", "\r", "", "q\r", 120, "q", 0},
    {"AfterBackspaceFromTheNewColumn", "abcdef\r", "xyz\b", "\r", 120, "xycdef", 0},
};

class ConsoleRecall : public testing::TestWithParam<RecallCase> {};

TEST_P(ConsoleRecall, F3CopiesTheRestOfTheLastLine) {
    const RecallCase& c = GetParam();
    FakeConsole console;
    console.Type(c.first);
    // This read only leaves a line behind for F3 to copy; its result does not matter.
    ConsoleReadLineText();
    console.Type(c.before);
    console.TypeF3();
    console.Type(c.after);
    EXPECT_EQ(ConsoleReadLineText(c.capacity), c.text);
    // The first line took row 1, so the edited one is on row 2, copied part included.
    EXPECT_EQ(console.Row(2), c.text);
    EXPECT_EQ(console.Bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleRecall, testing::ValuesIn(RecallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleReadKey, AMultiByteCharacterIsOneKey) {
    FakeConsole console;
    console.Type("\xc3\xa9\xe2\x82\xac\x1b");
    // The keys counted are characters: 2, 3 and 1 bytes make three keys.
    EXPECT_EQ(console.PendingKeys(), 3u);
    EXPECT_EQ(ConsoleReadKeyText(), "\xc3\xa9");
    // As a single char the key is the first of its three bytes, and the other two are gone with
    // it, since the next read gives Escape. The cast is needed because a plain char may be signed
    // and E2 would compare as negative.
    EXPECT_EQ(static_cast<unsigned char>(ConsoleReadKey()), 0xE2);
    EXPECT_EQ(ConsoleReadKey(), KeyEscape);
    EXPECT_EQ(console.PendingKeys(), 0u);
}

TEST(ConsoleReadKey, F3OutsideTheEditorIsNoKey) {
    FakeConsole console;
    console.TypeF3();
    // Here F3 is skipped as if it had not been typed, so a program waiting for any key is not
    // woken by it. The read below also passes over one to reach "y".
    EXPECT_FALSE(ConsoleKeyWaiting());
    console.TypeF3();
    console.Type("y");
    EXPECT_EQ(ConsoleReadKey(), 'y');
}

TEST(ConsoleReadLine, NoKeyLeftFailsTheTestAndEndsTheLine) {
    FakeConsole console;
    console.Type("ab");
    std::string text;
    // The fake reports running out of keys as a test failure, which this macro expects and
    // swallows. The read still returns what was typed and ends the line, so a test with too few
    // keys fails and does not hang.
    EXPECT_NONFATAL_FAILURE(text = ConsoleReadLineText(), "no typed key is left");
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(console.RowNumber(), 2);
}

TEST(ConsoleReadKey, ReturnsKeysInOrderWithoutEcho) {
    FakeConsole console;
    console.Type("y\r\x03\x1b");
    EXPECT_TRUE(ConsoleKeyWaiting());
    EXPECT_EQ(ConsoleReadKey(), 'y');
    EXPECT_EQ(ConsoleReadKey(), '\r');
    // A control key comes back as it is, although the line editor would ignore this one.
    EXPECT_EQ(ConsoleReadKey(), '\x03');
    EXPECT_EQ(ConsoleReadKey(), '\x1b');
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_EQ(console.Lines(), std::vector<std::string>{});
    EXPECT_EQ(console.Column(), 1);
}

TEST(ConsoleReadKey, NoKeyLeftFailsTheTestAndGivesEscape) {
    FakeConsole console;
    // Starts at zero so that the Escape checked below can only come from the read.
    char key = 0;
    EXPECT_NONFATAL_FAILURE(key = ConsoleReadKey(), "no typed key is left");
    EXPECT_EQ(key, KeyEscape);
}

TEST(ConsoleKeyWaiting, DelayedKeysWaitAfterTheirPolls) {
    FakeConsole console;
    console.TypeAfterPolls(2, "p");
    // A delayed key counts as pending from the start, even while polls still answer that none is
    // waiting.
    EXPECT_EQ(console.PendingKeys(), 1u);
    // These two polls use up the delay of 2; the third one sees the key.
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_TRUE(ConsoleKeyWaiting());
    EXPECT_EQ(ConsoleReadKey(), 'p');
    EXPECT_FALSE(ConsoleKeyWaiting());
}

TEST(ConsoleKeyWaiting, ZeroPollsIsTypingAtOnce) {
    FakeConsole console;
    console.TypeAfterPolls(0, "q");
    EXPECT_TRUE(ConsoleKeyWaiting());
}

TEST(ConsoleReadKey, TakesDelayedKeysWhileWaiting) {
    FakeConsole console;
    console.TypeAfterPolls(5, "\x1b");
    // A read does not need the five polls to be made first: it takes the delayed key directly.
    EXPECT_EQ(ConsoleReadKey(), KeyEscape);
    EXPECT_EQ(console.PendingKeys(), 0u);
}

TEST(FakeConsole, RestoresThePreviousConsole) {
    FakeConsole outer;
    ConsoleWrite("outer");
    {
        // Writes go to this console until the block ends and its destructor hands them back, so
        // consoles have to end in the reverse order of their creation.
        FakeConsole inner;
        ConsoleWrite("inner");
        EXPECT_EQ(inner.Row(1), "inner");
    }
    ConsoleWrite("!");
    EXPECT_EQ(outer.Row(1), "outer!");
}

}  // namespace

namespace {

// Rows of plain ASCII are stored a byte a cell, and a row that scrolls in or
// is cleared is blank without being rewritten: no path may show text left
// over from an earlier use of the row, and the cells a front end draws must
// agree with the transcript's text.
struct RowStorageCase {
    const char* name;
    // A plain function pointer, so the lambdas of the table can capture nothing and work only on
    // the model they are given.
    void (*act)(ConsoleModel& model);
    std::vector<std::string> rows;  // rows 1 to 3, trailing blanks removed
};

class QuietFrontEnd : public ConsoleFrontEnd {
  public:
    [[noreturn]] void Close(ConsoleModel&) override { std::abort(); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
};

// On 3 rows, four short lines scroll twice: rows 1 and 2 then show the text, and the cursor is on
// row 3, which has just scrolled in. A text of 80 characters wraps by itself first, so each line
// takes two rows.
void FillAndScroll(ConsoleModel& model, const std::string& text) {
    for (int i = 0; i < 4; ++i) {
        model.Write(text);
        model.WriteLine();
    }
}

// The cases mix the ways a row can change its kind: an accented letter or a Windows-1252 byte
// arriving in a plain row, and a row reused after scrolling or clearing. In
// ScrolledInRowShowsNoOldText the "x" is put in column 10 of a new row, and the 9 cells before it
// must be blank, not the "q" of an earlier line.
const RowStorageCase RowStorageCases[] = {
    {"AccentAfterAscii", [](ConsoleModel& m) { m.Write("abc\xc3\xa9"); }, {"abc\xc3\xa9", "", ""}},
    {"AsciiAfterAccent",
     [](ConsoleModel& m) {
         m.Write(
             "\xc3\xa9"
             "abc");
     },
     {"\xc3\xa9"
      "abc",
      "", ""}},
    {"Windows1252ByteWidens",
     [](ConsoleModel& m) { m.Write("a\x80z"); },
     {"a\xe2\x82\xac"
      "z",
      "", ""}},
    {"ScrolledInRowShowsNoOldText",
     [](ConsoleModel& m) {
         FillAndScroll(m, std::string(70, 'q'));
         m.MoveTo(10, 3);
         m.Write("x");
     },
     {std::string(70, 'q'), std::string(70, 'q'), "         x"}},
    {"ScrolledInRowAfterAWideOne",
     [](ConsoleModel& m) {
         FillAndScroll(m, "\xc3\xa9" + std::string(60, 'w'));
         m.Write("new");
     },
     {"\xc3\xa9" + std::string(60, 'w'), "\xc3\xa9" + std::string(60, 'w'), "new"}},
    {"ClearedRowsShowNoOldText",
     [](ConsoleModel& m) {
         FillAndScroll(m, std::string(80, 'c'));
         m.Clear();
         m.MoveTo(5, 2);
         m.Write("y");
         m.MoveTo(3, 1);
         m.Write("\xc3\xa9");
     },
     {"  \xc3\xa9", "    y", ""}},
    {"BackspaceAtTheRowsEnd", [](ConsoleModel& m) { m.Write("abc\b\b"); }, {"a", "", ""}},
    {"WriteBeyondTheTextAfterAMove",
     [](ConsoleModel& m) {
         m.Write("ab");
         m.MoveTo(20, 1);
         m.Write("z");
         m.MoveTo(1, 1);
         m.Write("A");
     },
     {"Ab" + std::string(17, ' ') + "z", "", ""}},
};

class ConsoleRowStorage : public testing::TestWithParam<RowStorageCase> {};

TEST_P(ConsoleRowStorage, CellsAndTextAgree) {
    const RowStorageCase& c = GetParam();
    // Declared before the model, which keeps a pointer to it, so it is destroyed after it.
    QuietFrontEnd frontEnd;
    ConsoleModel model(80, 3, &frontEnd);
    c.act(model);
    for (int row = 1; row <= 3; ++row) {
        const std::string& expected = c.rows[static_cast<std::size_t>(row - 1)];
        EXPECT_EQ(model.RowText(row), expected) << "row " << row;
        // A row counts as blank when no text is left after its trailing blanks are removed.
        EXPECT_EQ(model.RowBlank(row), expected.empty()) << "row " << row;
        std::string fromCells;
        const char32_t* cells = model.RowCells(row);
        for (int column = 0; column < model.Columns(); ++column) {
            // Four bytes are the longest UTF-8 form of a character. EncodeUtf8 returns the end of
            // what it wrote, so the difference is the length.
            char bytes[4];
            fromCells.append(bytes,
                             static_cast<std::size_t>(EncodeUtf8(cells[column], bytes) - bytes));
        }
        // On a row of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // text is erased as it should be.
        fromCells.erase(fromCells.find_last_not_of(' ') + 1);
        EXPECT_EQ(fromCells, expected) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleRowStorage, testing::ValuesIn(RowStorageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
