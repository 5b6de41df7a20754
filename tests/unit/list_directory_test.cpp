/*
 * Runs ListDirectory on made-up directory entries and compares what it writes with expected screen
 * lines. A test creates a FakeConsole and a FakeDos, fills in the entries, and has the argument
 * text put into the global ShellState before the command starts. The fakes are never handed over
 * as arguments, so they have to exist before the command is called. Afterwards the test reads the
 * screen from the console, and the search patterns and free-space requests from the DOS fake.
 * Argument handling comes first, then line layout, totals, wide rows and keys.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"

namespace {

using Entry = FakeDos::Entry;

// The date is fixed, so layout cases differ in the time alone and long lines show 03-07-1995.
std::uint32_t Stamp(int hour, int minute) {
    return FakeDos::PackTime(1995, 3, 7, hour, minute);
}

// A screen line with each text starting at its column (1-based).
std::string Columns(std::vector<std::pair<int, std::string>> fields) {
    std::string line;
    for (const auto& [column, text] : fields) {
        // Pads with blanks up to the column: "A" grows to eight characters before ".TXT" goes in
        // at column 9. A column inside the text so far would cut it off, so fields must come from
        // left to right without overlapping.
        line.resize(static_cast<std::size_t>(column - 1), ' ');
        line += text;
    }
    return line;
}

// Skips ParseCommandLine, so the text reaches the command exactly as given. Only these two fields
// are set; the rest of ShellState keeps what it held before.
void RunDir(std::string_view arguments) {
    ShellState.Arguments = arguments;
    ShellState.HasArguments = !arguments.empty();
    ListDirectory();
}

// The fields are attribute, size, packed time, short name and, in some entries below, a host name.
const Entry File10{0, 10, FakeDos::PackTime(1995, 3, 7, 13, 7), "A.TXT"};

// ---- Pattern preparation ----

struct PatternCase {
    std::string Arguments;
    // What the search must receive once the switch is cut out. "*.*" is added when the rest is
    // empty or ends in a colon or backslash: "A:" becomes "A:*.*", while "C:\DOS" stays as it is.
    std::string Pattern;
    bool Wide;
    // 0 when the arguments name no drive, otherwise the letter's place in the alphabet: 1 for A, 3
    // for C, 4 for D.
    int FreeSpaceDrive;
};

class DirPatternTest : public testing::TestWithParam<PatternCase> {};

// One entry is enough to tell the two layouts apart. It also lets the listing run to its end,
// where the free space is asked for; a listing that finds nothing or is stopped does not get that
// far.
TEST_P(DirPatternTest, SearchesPatternInLayoutAndReportsDrive) {
    const PatternCase& c = GetParam();
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {File10};
    RunDir(c.Arguments);

    // One listing starts one search. The check must stop the test on a mismatch because element 0
    // is read next.
    ASSERT_EQ(dos.Patterns.size(), 1u);
    EXPECT_EQ(dos.Patterns[0], c.Pattern);
    // The mask is the same whatever the arguments are.
    EXPECT_EQ(dos.Masks[0], 63);
    // The wide cell holds the name part and the extension at column 9 with
    // no size; the long line has the size ending in column 21.
    EXPECT_EQ(
        console.Row(1),
        c.Wide
            ? "A       .TXT"
            : Columns({{1, "A"}, {9, ".TXT"}, {20, "10"}, {24, "03-07-1995"}, {34, "   1:07p"}}));
    ASSERT_EQ(dos.FreeSpaceDrives.size(), 1u);
    EXPECT_EQ(dos.FreeSpaceDrives[0], c.FreeSpaceDrive);
}

// The switch goes together with the character after it. "/W/W" loses "/W/" and leaves "W"; "/W
// *.TXT" loses its blank that way. For "*.TXT /W" the blank stands before the switch, and the
// expected pattern has none at its end either. In "A: /W" that blank must go before the last
// character is looked at, or the colon would not be seen and "*.*" not added.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DirPatternTest,
    testing::Values(PatternCase{"", "*.*", false, 0}, PatternCase{"/W", "*.*", true, 0},
                    PatternCase{"*.TXT /W", "*.TXT", true, 0},
                    PatternCase{"/W *.TXT", "*.TXT", true, 0},
                    PatternCase{"*.TXT/W", "*.TXT", true, 0},
                    // Three characters go from the switch on, whatever the third is.
                    PatternCase{"/WA.TXT", ".TXT", true, 0}, PatternCase{"A:", "A:*.*", false, 1},
                    PatternCase{"A: /W", "A:*.*", true, 1}, PatternCase{"D:/W", "D:*.*", true, 4},
                    PatternCase{"\\DOS\\", "\\DOS\\*.*", false, 0},
                    PatternCase{"C:\\DOS\\", "C:\\DOS\\*.*", false, 3},
                    PatternCase{"C:\\DOS", "C:\\DOS", false, 3},
                    PatternCase{"A:*.TXT", "A:*.TXT", false, 1},
                    // Only the first switch is taken out.
                    PatternCase{"/W /W", "/W", true, 0}, PatternCase{"/W/W", "W", true, 0},
                    PatternCase{"/", "/", false, 0}, PatternCase{"/X", "/X", false, 0},
                    PatternCase{"X", "X", false, 0}));

// Finding a drive takes more than a colon at position 2: the length must reach that far. Here the
// text is "X" with length 1, so the search gets "X" unchanged and the free space is asked for
// drive 0.
TEST(DirPattern, OldCharactersBehindArgumentsNeverNameADrive) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {File10};
    // Filled in by hand, because RunDir assigns a whole text and could not set up a short one with
    // an old colon behind it.
    ShellState.Arguments = "A:";
    ShellState.Arguments.SetLength(0);
    ShellState.Arguments.Append('X');  // position 2 still holds the ":"
    ShellState.HasArguments = true;
    ListDirectory();
    EXPECT_EQ(dos.Patterns.at(0), "X");
    EXPECT_EQ(dos.FreeSpaceDrives.at(0), 0);
}

// ---- One entry: the long line and the wide cell ----

struct LayoutCase {
    std::string What;
    // The only entry in the listing, so its line is row 1 and the totals follow after one empty
    // line.
    Entry Found;
    // Times are on a twelve-hour clock: 0:05 shows as 12:05a, 12:30 as 12:30p and 13:07 as 1:07p.
    // Directories show "<DIR>" and neither size, time nor read-only mark.
    std::string LongLine;
    // A file name is split, with the extension at column 9; a directory name stays whole in
    // brackets: "OLD.V1" becomes "[OLD.V1]".
    std::string WideCell;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.What;
}

class DirLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The columns are fixed until a size no longer fits. Ten digits ending in column 21 would start in
// 12, on the last character of ".IMG". They start in 14 and end in 23 instead, so everything
// behind them moves by two: the date from 24 to 26, a host name from 46 to 48.
TEST_P(DirLayoutTest, LongLine) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {GetParam().Found};
    RunDir("");
    EXPECT_EQ(console.Row(1), GetParam().LongLine);
    // Row 2 is the empty line before the totals. It must be there once and stay empty even when a
    // host name fills row 1 up to column 80.
    EXPECT_EQ(console.Row(2), "");
}

TEST_P(DirLayoutTest, WideCell) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {GetParam().Found};
    RunDir("/W");
    EXPECT_EQ(console.Row(1), GetParam().WideCell);
    // A partly filled row is ended, then one empty line.
    EXPECT_EQ(console.Row(2), "");
    // A directory adds nothing to the bytes.
    const Entry& found = GetParam().Found;
    // The "OLD.V1" case has a size of 4096 to prove this: its total must still read "0 bytes in 1
    // file".
    const std::int64_t bytes = (found.Attribute & AttrDirectory) != 0 ? 0 : found.Size;
    // FormatThousands makes the expected number here, so this line does not check the grouping of
    // digits. The totals cases further down do, with written-out text.
    EXPECT_EQ(console.Row(3), FormatThousands(bytes) + " bytes in 1 file");
}

// The size's last digit is in column 21, the date starts in column 24, the
// hour fills columns 34 to 37, the minutes 38 to 40, "a"/"p" is column 41 and
// " RO" columns 42 to 44.
INSTANTIATE_TEST_SUITE_P(
    Entries, DirLayoutTest,
    testing::Values(
        LayoutCase{
            "file",
            {0, 1234, Stamp(13, 7), "README.TXT"},
            Columns(
                {{1, "README"}, {9, ".TXT"}, {18, "1234"}, {24, "03-07-1995"}, {34, "   1:07p"}}),
            "README  .TXT"},
        LayoutCase{"archive changes nothing",
                   {AttrArchive, 7, Stamp(9, 45), "A.B"},
                   Columns({{1, "A"}, {9, ".B"}, {21, "7"}, {24, "03-07-1995"}, {34, "   9:45a"}}),
                   "A       .B"},
        LayoutCase{"read-only",
                   {AttrReadOnly | AttrArchive, 0, Stamp(23, 59), "RO.DAT"},
                   Columns({{1, "RO"},
                            {9, ".DAT"},
                            {21, "0"},
                            {24, "03-07-1995"},
                            {34, "  11:59p"},
                            {42, " RO"}}),
                   "RO      .DAT"},
        LayoutCase{"half past noon",
                   {0, 1, Stamp(12, 30), "NOON"},
                   Columns({{1, "NOON"}, {21, "1"}, {24, "03-07-1995"}, {34, "  12:30p"}}),
                   "NOON"},
        LayoutCase{"just after midnight",
                   {0, 1, Stamp(0, 5), "NIGHT"},
                   Columns({{1, "NIGHT"}, {21, "1"}, {24, "03-07-1995"}, {34, "  12:05a"}}),
                   "NIGHT"},
        LayoutCase{"ten in the morning",
                   {0, 1, Stamp(10, 0), "TEN"},
                   Columns({{1, "TEN"}, {21, "1"}, {24, "03-07-1995"}, {34, "  10:00a"}}),
                   "TEN"},
        LayoutCase{"one o'clock",
                   {0, 1, Stamp(1, 0), "ONE"},
                   Columns({{1, "ONE"}, {21, "1"}, {24, "03-07-1995"}, {34, "   1:00a"}}),
                   "ONE"},
        LayoutCase{
            "month and day below ten get a zero",
            {0, 5, FakeDos::PackTime(2009, 1, 2, 8, 3), "EIGHTCHR.EXT"},
            Columns(
                {{1, "EIGHTCHR"}, {9, ".EXT"}, {21, "5"}, {24, "01-02-2009"}, {34, "   8:03a"}}),
            "EIGHTCHR.EXT"},
        LayoutCase{"year at the end of the packed range",
                   {0, 5, FakeDos::PackTime(2107, 12, 31, 23, 58), "LAST"},
                   Columns({{1, "LAST"}, {21, "5"}, {24, "12-31-2107"}, {34, "  11:58p"}}),
                   "LAST"},
        LayoutCase{
            "nine digits touch a three-letter extension",
            {0, 123456789, Stamp(13, 7), "BIG.ISO"},
            Columns(
                {{1, "BIG"}, {9, ".ISO"}, {13, "123456789"}, {24, "03-07-1995"}, {34, "   1:07p"}}),
            "BIG     .ISO"},
        LayoutCase{"over 4 GiB without extension still ends in column 21",
                   {0, 5000000000, Stamp(13, 7), "BIG"},
                   Columns({{1, "BIG"}, {12, "5000000000"}, {24, "03-07-1995"}, {34, "   1:07p"}}),
                   "BIG"},
        // Ending in column 21 would overwrite the extension: the size starts
        // one blank after it and the rest of the line moves right as much.
        LayoutCase{"over 4 GiB after an extension moves the line right",
                   {AttrReadOnly, 5000000000, Stamp(13, 7), "DISK.IMG"},
                   Columns({{1, "DISK"},
                            {9, ".IMG"},
                            {14, "5000000000"},
                            {26, "03-07-1995"},
                            {36, "   1:07p"},
                            {44, " RO"}}),
                   "DISK    .IMG"},
        LayoutCase{"directory",
                   {AttrDirectory, 0, Stamp(13, 7), "DOS"},
                   Columns({{1, "DOS"}, {17, "<DIR>"}}),
                   "[DOS]"},
        LayoutCase{"directory with extension",
                   {AttrDirectory, 4096, Stamp(13, 7), "OLD.V1"},
                   Columns({{1, "OLD"}, {9, ".V1"}, {17, "<DIR>"}}),
                   "[OLD.V1]"},
        LayoutCase{"dot",
                   {AttrDirectory, 0, Stamp(13, 7), "."},
                   Columns({{1, "."}, {17, "<DIR>"}}),
                   "[.]"},
        LayoutCase{"dot dot",
                   {AttrDirectory, 0, Stamp(13, 7), ".."},
                   Columns({{1, ".."}, {17, "<DIR>"}}),
                   "[..]"},
        // An alias shows its host name from column 46, cut to end in column 80;
        // the wide cell never shows it.
        LayoutCase{"alias with its host name",
                   {0, 12, Stamp(13, 7), "MY_P~PTO.HTM", "My Program.html"},
                   Columns({{1, "MY_P~PTO"},
                            {9, ".HTM"},
                            {20, "12"},
                            {24, "03-07-1995"},
                            {34, "   1:07p"},
                            {46, "My Program.html"}}),
                   "MY_P~PTO.HTM"},
        LayoutCase{"host name after the read-only mark",
                   {AttrReadOnly, 1, Stamp(13, 7), "BASH~BNY", ".bashrc"},
                   Columns({{1, "BASH~BNY"},
                            {21, "1"},
                            {24, "03-07-1995"},
                            {34, "   1:07p"},
                            {42, " RO"},
                            {46, ".bashrc"}}),
                   "BASH~BNY"},
        LayoutCase{
            "a case-only difference shows nothing",
            {0, 1, Stamp(13, 7), "README.TXT", "ReadMe.txt"},
            Columns({{1, "README"}, {9, ".TXT"}, {21, "1"}, {24, "03-07-1995"}, {34, "   1:07p"}}),
            "README  .TXT"},
        LayoutCase{"host name cut to 35 characters",
                   {0, 1, Stamp(13, 7), "ABCD~ABC.TXT",
                    "abcdefghijklmnopqrstuvwxyz0123456789 and more.txt"},
                   Columns({{1, "ABCD~ABC"},
                            {9, ".TXT"},
                            {21, "1"},
                            {24, "03-07-1995"},
                            {34, "   1:07p"},
                            {46, "abcdefghijklmnopqrstuvwxyz012345678"}}),
                   "ABCD~ABC.TXT"},
        // Two-byte characters fill one cell each: 35 of them reach column 80.
        LayoutCase{"non-ASCII cut by characters",
                   {0, 1, Stamp(13, 7), "____~ABC",
                    std::string(20, 'x') +
                        [] {
                            std::string text;
                            // With the 20 x this makes 40 characters in 60 bytes, five characters
                            // too many for the 35 cells. A cut after 35 bytes would keep seven of
                            // these and split the eighth.
                            for (int i = 0; i < 20; ++i) {
                                text += "\xc3\xa9";
                            }
                            return text;
                        }()},
                   Columns({{1, "____~ABC"},
                            {21, "1"},
                            {24, "03-07-1995"},
                            {34, "   1:07p"},
                            {46, std::string(20, 'x') +
                                     [] {
                                         std::string text;
                                         // 20 + 15 = 35 characters, which fill columns 46 to 80.
                                         for (int i = 0; i < 15; ++i) {
                                             text += "\xc3\xa9";
                                         }
                                         return text;
                                     }()}}),
                   "____~ABC"},
        LayoutCase{"control characters and bytes that are no UTF-8",
                   {0, 1, Stamp(13, 7), "A_B~ABC",
                    "a\rb\x07\tc\x7f\xc2\x85"
                    "d\xe9"},
                   Columns({{1, "A_B~ABC"},
                            {21, "1"},
                            {24, "03-07-1995"},
                            {34, "   1:07p"},
                            {46, "a?b??c??d\xc3\xa9"}}),
                   "A_B~ABC"},
        LayoutCase{"a line moved right moves the host name too",
                   {AttrReadOnly, 5000000000, Stamp(13, 7), "DISK~ABC.IMG", "disk image.img"},
                   Columns({{1, "DISK~ABC"},
                            {9, ".IMG"},
                            {14, "5000000000"},
                            {26, "03-07-1995"},
                            {36, "   1:07p"},
                            {44, " RO"},
                            {48, "disk image.img"}}),
                   "DISK~ABC.IMG"},
        LayoutCase{"directory with its host name",
                   {AttrDirectory, 0, Stamp(13, 7), "CA-C~X2Q", "ca-certificates"},
                   Columns({{1, "CA-C~X2Q"}, {17, "<DIR>"}, {46, "ca-certificates"}}),
                   "[CA-C~X2Q]"},
        LayoutCase{
            "hidden system read-only directory",
            {AttrDirectory | AttrHidden | AttrSystem | AttrReadOnly, 0, Stamp(13, 7), "SECRET"},
            Columns({{1, "SECRET"}, {17, "<DIR>"}}),
            "[SECRET]"}),
    CaseName<LayoutCase>);

// The first host name is longer than its space, so its line fills all 80 columns. If writing
// column 80 already moves the cursor to the next row, one more line end would leave an empty row
// between the two entries.
TEST(DirHostName, ReachingColumnEightyLeavesNoEmptyRow) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {{0, 1, Stamp(13, 7), "LONG~ABC.TXT", std::string(50, 'n') + ".txt"},
                   {0, 2, Stamp(13, 7), "B.TXT"}};
    RunDir("");
    const std::vector<std::string> lines = console.Lines();
    // Four lines are read by index below, so a shorter screen must stop the test.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 80u);
    // Offset 45 is column 46, where the host name starts; 45 + 35 = 80.
    EXPECT_EQ(lines[0].substr(45), std::string(35, 'n'));
    // The second entry must follow directly on the full line.
    EXPECT_EQ(lines[1].substr(0, 5), "B    ");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "3 bytes in 2 files");
}

// ---- Totals and free space ----

struct TotalsCase {
    std::string What;
    std::vector<Entry> Found;
    // Signed, because a drive without a valid figure reports -1 and the command prints it as it
    // is.
    std::int64_t FreeBytes;
    std::vector<std::string> Closing;  // the lines after the entries
    // How many entry lines come before Closing. It can be smaller than Found.size(): hidden files,
    // system files and labels are found but not shown.
    std::size_t ShownLines;
};

void PrintTo(const TotalsCase& c, std::ostream* out) {
    *out << c.What;
}

class DirTotalsTest : public testing::TestWithParam<TotalsCase> {};

// Splits the screen at ShownLines and compares the rest as a whole, so a missing or additional
// closing line fails too.
TEST_P(DirTotalsTest, ClosingLines) {
    const TotalsCase& c = GetParam();
    FakeConsole console;
    FakeDos dos;
    dos.Entries = c.Found;
    dos.FreeBytes = c.FreeBytes;
    RunDir("");
    const auto lines = console.Lines();
    // Must hold before the next line, which steps ShownLines elements into the vector.
    ASSERT_EQ(lines.size(), c.ShownLines + c.Closing.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + c.ShownLines, lines.end()), c.Closing);
    // The last line has been ended, so whatever is written next starts on a row of its own.
    EXPECT_EQ(console.Column(), 1);
}

const Entry Dot{AttrDirectory, 0, Stamp(13, 7), "."};
const Entry DotDot{AttrDirectory, 0, Stamp(13, 7), ".."};
// This size and the next are not zero, so that counting such an entry by mistake would show: the
// total would read 110 or 210 bytes instead of 10.
const Entry HiddenFile{AttrHidden, 100, Stamp(13, 7), "H.SYS"};
const Entry SystemFile{AttrSystem, 200, Stamp(13, 7), "S.SYS"};
const Entry Label{AttrVolumeLabel, 0, Stamp(13, 7), "LABEL"};

// The expected numbers have commas before the last three and the last six digits and none further
// left, so 1234567890 reads "1234,567,890". When entries were found but all of them are hidden,
// "File not found" takes the place of the byte total, while the empty line before it and the free
// space after it remain.
INSTANTIATE_TEST_SUITE_P(
    Entries, DirTotalsTest,
    testing::Values(
        TotalsCase{"one file", {File10}, 512, {"", "10 bytes in 1 file", "512 bytes free"}, 1},
        // Directories count as entries but add no bytes.
        TotalsCase{"dots and a file",
                   {Dot, DotDot, File10},
                   1234567890,
                   {"", "10 bytes in 3 files", "1234,567,890 bytes free"},
                   3},
        TotalsCase{"one directory", {Dot}, 0, {"", "0 bytes in 1 file", "0 bytes free"}, 1},
        TotalsCase{"hidden, system and label are neither shown nor counted",
                   {HiddenFile, File10, SystemFile, Label},
                   1000,
                   {"", "10 bytes in 1 file", "1,000 bytes free"},
                   1},
        TotalsCase{"all hidden",
                   {HiddenFile, SystemFile, Label},
                   512,
                   {"", "File not found", "512 bytes free"},
                   0},
        TotalsCase{"sums past 32 bits",
                   {{0, 3000000000, Stamp(1, 0), "A"}, {0, 3000000000, Stamp(1, 0), "B"}},
                   8000000000,
                   {"", "6000,000,000 bytes in 2 files", "8000,000,000 bytes free"},
                   2},
        TotalsCase{"invalid drive's free space",
                   {File10},
                   -1,
                   {"", "10 bytes in 1 file", "-1 bytes free"},
                   1}),
    CaseName<TotalsCase>);

// With no entries the very first search fails. The command then stops after its message: no empty
// line, no totals and no request for free space, unlike the "all hidden" case above.
TEST(DirTotals, FirstSearchFailingWritesOnlyFileNotFound) {
    FakeConsole console;
    FakeDos dos;
    RunDir("*.XYZ");
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"File not found"});
    EXPECT_TRUE(dos.FreeSpaceDrives.empty());
}

// After at least one entry, a status other than the usual end of the search must also lead to the
// closing lines. The 512 bytes are the fake's own figure, as this test sets none.
TEST(DirTotals, SearchEndingOnAnotherStatusStillCloses) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = {File10};
    dos.EndStatus = StatusPathNotFound;
    RunDir("");
    EXPECT_EQ(console.Lines().back(), "512 bytes free");
}

TEST(DirTotals, CountsPastSixteenBits) {
    FakeConsole console;
    FakeDos dos;
    // More than a 16-bit counter can hold: it would wrap to 70000 - 65536 = 4464. At one byte
    // each, the byte total has to reach the same number.
    dos.Entries.assign(70000, Entry{0, 1, Stamp(1, 0), "Z"});
    RunDir("*.Z");
    const auto lines = console.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The line before the last, as the free space comes after it. The byte total gets a comma, the
    // number of files does not.
    EXPECT_EQ(lines[lines.size() - 2], "70,000 bytes in 70000 files");
}

// ---- The wide rows ----

TEST(DirWide, CellsStartEveryFifteenColumnsFourARow) {
    FakeConsole console;
    FakeDos dos;
    // Four cells fill the first row and the fifth entry opens the second. Only ONE.C and FIVE.TXT
    // have a size, which gives 2 bytes in 5 files.
    dos.Entries = {Dot,
                   DotDot,
                   {0, 1, Stamp(1, 0), "ONE.C"},
                   {AttrDirectory, 0, 0, "SUB"},
                   {0, 1, Stamp(1, 0), "FIVE.TXT"}};
    RunDir("/W");
    // Cells at 15 x Slot - 14: 1, 16, 31, 46; a file's extension 8 further on.
    EXPECT_EQ(
        console.Lines(),
        (std::vector<std::string>{
            Columns({{1, "[.]"}, {16, "[..]"}, {31, "ONE"}, {39, ".C"}, {46, "[SUB]"}}),
            Columns({{1, "FIVE"}, {9, ".TXT"}}), "", "2 bytes in 5 files", "512 bytes free"}));
}

TEST(DirWide, FullLastRowIsFollowedByExactlyOneEmptyLine) {
    FakeConsole console;
    FakeDos dos;
    // The hidden entry takes no cell, so "B" lands in the fourth one and completes the row. A full
    // row is already ended at that point; ending it again before the empty line would leave two
    // empty lines.
    dos.Entries = {Dot, DotDot, File10, HiddenFile, {0, 5, 0, "B"}};
    RunDir("/W");
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{
                  Columns({{1, "[.]"}, {16, "[..]"}, {31, "A"}, {39, ".TXT"}, {46, "B"}}), "",
                  "15 bytes in 4 files", "512 bytes free"}));
}

// ---- Keys after every entry ----

struct KeyCase {
    std::string What;
    int PollsBefore;  // entries returned before the keys arrive
    // Read one after the other. The first key pauses the listing unless it is escape; during the
    // pause the next key resumes it, or ends it if it is escape.
    std::string Keys;
    std::string Arguments;
    // The whole screen at the end. After an escape it has no totals and no free space.
    std::vector<std::string> Lines;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.What;
}

class DirKeysTest : public testing::TestWithParam<KeyCase> {};

// Sizes 1, 2 and 3 make the lines distinct and add up to 6 bytes.
const std::vector<Entry> ThreeFiles = {
    {0, 1, Stamp(1, 0), "A"}, {0, 2, Stamp(1, 0), "B"}, {0, 3, Stamp(1, 0), "C"}};
const std::string LineA = Columns({{1, "A"}, {21, "1"}, {24, "03-07-1995"}, {34, "   1:00a"}});
const std::string LineB = Columns({{1, "B"}, {21, "2"}, {24, "03-07-1995"}, {34, "   1:00a"}});
const std::string LineC = Columns({{1, "C"}, {21, "3"}, {24, "03-07-1995"}, {34, "   1:00a"}});

TEST_P(DirKeysTest, PauseResumeAndEscape) {
    const KeyCase& c = GetParam();
    FakeConsole console;
    FakeDos dos;
    dos.Entries = ThreeFiles;
    // The hidden entry uses up a key test as well. With PollsBefore 1 the keys arrive after it, so
    // the test after "A" is the first to see them; with 2 it is the test after "B".
    dos.Entries.insert(dos.Entries.begin(), HiddenFile);
    console.TypeAfterPolls(c.PollsBefore, c.Keys);
    RunDir(c.Arguments);
    EXPECT_EQ(console.Lines(), c.Lines);
    // All keys must have been taken. For "pause_and_resume" the screen looks the same as without
    // any keys, so this check alone shows that they were read.
    EXPECT_EQ(console.PendingKeys(), 0u);
}

// In "escape_after_resuming", "p" pauses after "A" and "r" resumes. The escape stays waiting until
// the key test after "B", which is why that line is still written.
INSTANTIATE_TEST_SUITE_P(
    Keys, DirKeysTest,
    testing::Values(
        // The hidden entry comes first: its key test ends the listing before
        // anything is written.
        KeyCase{"escape_at_once", 0, "\x1b", "", {}},
        KeyCase{"escape_after_two", 2, "\x1b", "", {LineA, LineB}},
        KeyCase{"escape_while_paused", 1, "p\x1b", "", {LineA}},
        KeyCase{"escape_after_resuming", 1, "pr\x1b", "", {LineA, LineB}},
        KeyCase{"pause_and_resume",
                1,
                "pr",
                "",
                {LineA, LineB, LineC, "", "6 bytes in 3 files", "512 bytes free"}},
        KeyCase{"enter_pauses_too",
                2,
                "\r\r",
                "",
                {LineA, LineB, LineC, "", "6 bytes in 3 files", "512 bytes free"}},
        // A wide row left open stays open: nothing ends it.
        KeyCase{"escape_in_a_wide_row", 2, "\x1b", "/W", {Columns({{1, "A"}, {16, "B"}})}}),
    CaseName<KeyCase>);

TEST(DirKeys, WideRowLeftOpenOnEscape) {
    FakeConsole console;
    FakeDos dos;
    dos.Entries = ThreeFiles;
    // No hidden entry here, so the one quiet test belongs to "A" and the escape is seen after "B".
    console.TypeAfterPolls(1, "\x1b");
    RunDir("/W");
    // The cursor is still on the row of the two cells, so no line end was written on the way out.
    EXPECT_EQ(console.RowNumber(), 1);
    EXPECT_EQ(console.Row(1), Columns({{1, "A"}, {16, "B"}}));
    // An escape also skips the request for free space, not just the printing of it.
    EXPECT_TRUE(dos.FreeSpaceDrives.empty());
}

}  // namespace
