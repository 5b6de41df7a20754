/*
 * Types whole command lines against fake Windows, DOS and console layers and checks the system
 * report and the PATH command by the text they leave on screen. Host sets up one known machine; a
 * case alters some of its readings, RunTypedLine runs the command, and the console rows are
 * compared with lines built by separate helpers. The fakes must exist, and the readings be
 * changed, before the line is typed. Most tests build a new console and host for each case, so no
 * screen text or recorded call leaks into the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/system/system_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"
#include "tests/unit/fake_windows.h"
#include "tests/unit/run_typed_line.h"

namespace {

// Disk space per drive number (0 the current drive), -1 where none is.
class ReportDos final : public InertDos {
  public:
    struct Space {
        std::int64_t Total;
        std::int64_t Free;
    };
    // Number 0 has an entry of its own and is not an alias: a case that changes the current drive
    // must change both 0 and that drive's own number to stay consistent.
    std::map<int, Space> Disks;
    // The major version is in the low byte and the minor in the high byte, so 6 | (22 << 8) reads
    // as 6.22 and a plain 5 as 5.0.
    std::uint16_t Version = 6 | (22 << 8);
    // nullopt stands for a variable that is not set, which differs from one set to an empty
    // string; the tests use both.
    std::optional<std::string> Path;
    std::vector<int> TotalsAsked;

    // Installing the fake returns the services used before; the destructor puts those back, so
    // these objects must be destroyed in the reverse order of their creation.
    ReportDos() : previous_(UseDosServices(this)) {}
    ~ReportDos() override { UseDosServices(previous_); }

    std::int64_t DiskTotalBytes(std::uint8_t drive) override {
        TotalsAsked.push_back(drive);
        const auto found = Disks.find(drive);
        return found == Disks.end() ? -1 : found->second.Total;
    }
    // Not recorded in TotalsAsked, so that list holds the drives of the total queries alone and
    // one report adds one entry.
    std::int64_t DiskFreeBytes(std::uint8_t drive) override {
        const auto found = Disks.find(drive);
        return found == Disks.end() ? -1 : found->second.Free;
    }
    std::uint16_t DosVersionWord() override { return Version; }
    // Any name other than PATH reads as unset, so the report cannot pick up a value from the
    // machine running the tests.
    std::optional<std::string> EnvironmentValue(std::string_view name) override {
        return name == "PATH" ? Path : std::nullopt;
    }

  private:
    DosServices* previous_;
};

// The readings every case starts from: A: a floppy, C: and D: hard disks
// (C: current), N: a network drive.
struct Host {
    FakeWindows Windows;
    ReportDos Dos;

    // Readings not set here, such as the processor flags and the Windows version, keep the values
    // FakeWindows starts with, and the expected Machine lines depend on those too.
    Host() {
        // 16384000 / 1024 is exactly 16000, the figure in the expected memory line.
        Windows.FreeMemory = 16384000;
        Windows.Resources = 87;
        Windows.ScreenWidth = 1024;
        Windows.ScreenHeight = 768;
        Windows.BitsPerPixel = 8;
        // This array counts drives from 0 while Disks counts from 1: A: is DriveTypes[0] but
        // Disks[1], and N: is DriveTypes[13].
        Windows.DriveTypes[0] = 2;
        Windows.DriveTypes[2] = 3;
        Windows.DriveTypes[3] = 3;
        Windows.DriveTypes[13] = 4;
        // The current drive and C: (3) hold the same figures because C: is current. Of 212336640
        // bytes 167116800 are used, 78.7%, which the report cuts to 78%.
        Dos.Disks = {{0, {212336640, 45219840}},
                     {1, {1457664, 512}},
                     {3, {212336640, 45219840}},
                     {4, {1000, 0}}};
        Dos.Path = "C:\\DOS;C:\\WINDOWS";
    }
};

// A report line whose label starts in column 1: the value in column 42.
std::string Line(const std::string& label, const std::string& value) {
    // "CPU" plus a blank is 4 characters, so 36 dots fill it to 40; one more blank puts the value
    // in column 42. A label of 39 or more characters gets no dots but keeps both blanks.
    std::string line = label + " ";
    if (line.size() < 40) {
        line.append(40 - line.size(), '.');
    }
    return line + " " + value;
}

using Lines = std::vector<std::string>;

// These constants are built at run time in the order they are written. Rule must stay above
// Banner, and the section lists above ReportCases, or the later ones would copy strings that do
// not exist yet.
const std::string Rule(59, '-');
const Lines Banner = {Rule, "Tarnshell", "Written by the Tarnshell developers",
                      "System Information", Rule};
// WithMachine addresses these lines by index, from 0 for the CPU to 7 for the DOS version; adding
// or moving a line means renumbering the cases that use it.
const Lines Machine = {
    Line("CPU", "Intel 80486 or compatible"), Line("Math coprocessor", "Installed"),
    Line("Windows mode", "386 enhanced"),     Line("Available memory", "16000k"),
    Line("Free system resources", "87%"),     Line("Fast task switching", "Enabled"),
    Line("Windows version", "3.10"),          Line("DOS version", "6.22"),
};
const Lines Display = {Line("Display", "1024 x 768, 256 colors")};
const Lines Drives = {Line("Floppy disk drives", "1"), Line("Hard disk drives", "2"),
                      Line("Other drives", "1")};
const Lines Disk = {Line("Total space on disk", "212,336,640 bytes"),
                    Line("Free space on disk", "45,219,840 bytes"),
                    Line("Percent of disk used", "78%")};
// Replaces all three disk lines when the total cannot be read: neither a total nor a percentage is
// shown.
const Lines NotFound = {"Free space on disk ..................... Drive not found"};
const Lines Path = {"PATH=C:\\DOS;C:\\WINDOWS"};

// Every section left out is the one the starting readings give.
struct ReportCase {
    std::string What = "";
    // The default does nothing but is callable, so the test can run it unchecked; calling an empty
    // std::function would throw.
    std::function<void(Host&)> Change = [](Host&) {};
    std::string Typed = "INFO";
    // nullopt means the usual section, while an empty list would mean that the section prints
    // nothing.
    std::optional<Lines> MachineLines = std::nullopt;
    std::optional<Lines> DriveLines = std::nullopt;
    std::optional<Lines> DiskLines = std::nullopt;
    std::optional<Lines> PathLines = std::nullopt;
};

// GoogleTest finds this through the argument's namespace and uses it to describe a parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.What;
}

// Fixes the order of the report: banner, machine, display, drives, disk, path. Display has no
// override, since colour depths have a test of their own.
Lines Expected(const ReportCase& c) {
    Lines lines = Banner;
    for (const Lines& section :
         {c.MachineLines.value_or(Machine), Display, c.DriveLines.value_or(Drives),
          c.DiskLines.value_or(Disk), c.PathLines.value_or(Path)}) {
        lines.insert(lines.end(), section.begin(), section.end());
    }
    return lines;
}

// Swaps count lines starting at from for the given ones, whose number may differ. An open label
// uses this: two machine lines become one when the next label runs on in the same row. from +
// count must not exceed the 8 lines of Machine.
Lines WithMachine(std::size_t from, std::size_t count, const Lines& instead) {
    Lines lines = Machine;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
                lines.begin() + static_cast<std::ptrdiff_t>(from + count));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(from), instead.begin(), instead.end());
    return lines;
}

// Fills "CPU " up to 40 characters for the case whose CPU line has no value and so cannot come
// from Line.
const std::string Dots36(36, '.');

// The names say which reading or argument is varied. Expected figures follow from whole-number
// division: in MemoryBeyond32Bits, 17179869184 / 1024 is 16777216 and the extra 2047 bytes add one
// more kilobyte, giving 16777217k.
const ReportCase ReportCases[] = {
    {.What = "StartingReadings"},
    {.What = "ChkdskSameAsInfo", .Typed = "CHKDSK"},
    // With no processor bit the CPU label stays open and the next label
    // follows it: "Math coprocessor" starts in column 42, its value in 60.
    {.What = "NoProcessorBit",
     .Change = [](Host& h) { h.Windows.WinFlags = Wf80x87 | WfEnhanced; },
     .MachineLines = WithMachine(0, 2, {"CPU " + Dots36 + " Math coprocessor  Installed"})},
    {.What = "TwoProcessorBits",
     .Change = [](Host& h) { h.Windows.WinFlags = WfCpu386 | WfCpu486 | Wf80x87 | WfEnhanced; },
     .MachineLines = WithMachine(
         0, 1, {Line("CPU", "Intel 80386 or compatible"), "Intel 80486 or compatible"})},
    {.What = "Processor286WithoutCoprocessorInStandardMode",
     .Change = [](Host& h) { h.Windows.WinFlags = WfCpu286 | WfStandard; },
     .MachineLines = WithMachine(
         0, 3,
         {Line("CPU", "Intel 80286 or compatible"), Line("Math coprocessor", "Not installed"),
          Line("Windows mode", "Standard")})},
    {.What = "NeitherModeBit",
     .Change = [](Host& h) { h.Windows.WinFlags = WfCpu486 | Wf80x87; },
     .MachineLines = WithMachine(2, 2, {Line("Windows mode", "Available memory  16000k")})},
    {.What = "BothModeBits",
     .Change = [](Host& h) { h.Windows.WinFlags = WfCpu486 | Wf80x87 | WfEnhanced | WfStandard; },
     .MachineLines = WithMachine(2, 1, {Line("Windows mode", "386 enhanced"), "Standard"})},
    {.What = "MemoryBelowOneKilobyte",
     .Change = [](Host& h) { h.Windows.FreeMemory = 1023; },
     .MachineLines = WithMachine(3, 1, {Line("Available memory", "0k")})},
    {.What = "MemoryBeyond32Bits",
     .Change = [](Host& h) { h.Windows.FreeMemory = 17179869184 + 2047; },
     .MachineLines = WithMachine(3, 1, {Line("Available memory", "16777217k")})},
    {.What = "AllResourcesFree",
     .Change = [](Host& h) { h.Windows.Resources = 100; },
     .MachineLines = WithMachine(4, 1, {Line("Free system resources", "100%")})},
    {.What = "FastSwitchingOff",
     .Change = [](Host& h) { h.Windows.FastSwitch = 0; },
     .MachineLines = WithMachine(5, 1, {Line("Fast task switching", "Disabled")})},
    {.What = "FastSwitchingQueryFails",
     .Change = [](Host& h) { h.Windows.FastSwitchAnswers = false; },
     .MachineLines = WithMachine(5, 1, {Line("Fast task switching", "Disabled")})},
    // GetVersion's high word (the DOS version under Windows) is not shown.
    {.What = "Windows30AndDos50",
     .Change =
         [](Host& h) {
             // The low word 0x0003 holds major 3 and minor 0, shown as 3.0. The high word would
             // read as DOS 6.22, so the 5.0 in the expected line proves that the DOS version comes
             // from the DOS services.
             h.Windows.Version = 0x06160003;
             h.Dos.Version = 5;
         },
     .MachineLines =
         WithMachine(6, 2, {Line("Windows version", "3.0"), Line("DOS version", "5.0")})},
    // Only removable, fixed and remote count; 0, 1, 5 (CD-ROM) and 6 do not.
    {.What = "DriveTypes",
     .Change =
         [](Host& h) {
             const std::uint16_t types[] = {2, 2, 3, 0, 5, 6, 4, 4, 4, 3, 1};
             // The list covers only the first 11 drives. Without the fill, N: would keep its
             // network type from Host and the other drives would come to 4 instead of 3.
             h.Windows.DriveTypes.fill(1);
             std::copy(std::begin(types), std::end(types), h.Windows.DriveTypes.begin());
         },
     .DriveLines = Lines{Line("Floppy disk drives", "2"), Line("Hard disk drives", "2"),
                         Line("Other drives", "3")}},
    {.What = "NoDriveAtAll",
     .Change = [](Host& h) { h.Windows.DriveTypes.fill(1); },
     .DriveLines = Lines{Line("Floppy disk drives", "0"), Line("Hard disk drives", "0"),
                         Line("Other drives", "0")}},
    {.What = "DriveLetter",
     .Typed = "CHKDSK A",
     .DiskLines =
         Lines{Line("Total space on disk", "1,457,664 bytes"),
               Line("Free space on disk", "512 bytes"), Line("Percent of disk used", "99%")}},
    {.What = "DriveWithColon",
     .Typed = "CHKDSK a:",
     .DiskLines =
         Lines{Line("Total space on disk", "1,457,664 bytes"),
               Line("Free space on disk", "512 bytes"), Line("Percent of disk used", "99%")}},
    {.What = "CodeSixtyFourIsTheCurrentDrive", .Typed = "INFO @"},
    {.What = "UnmappedDrive", .Typed = "INFO Q:", .DiskLines = NotFound},
    {.What = "Digit", .Typed = "CHKDSK 3", .DiskLines = NotFound},
    {.What = "LeadingSpace", .Typed = "CHKDSK  C:", .DiskLines = NotFound},
    {.What = "FullDisk",
     .Typed = "CHKDSK D:",
     .DiskLines =
         Lines{Line("Total space on disk", "1,000 bytes"), Line("Free space on disk", "0 bytes"),
               Line("Percent of disk used", "100%")}},
    {.What = "EmptyDisk",
     .Change =
         [](Host& h) {
             h.Dos.Disks[4] = {1000, 1000};
         },
     .Typed = "CHKDSK D:",
     .DiskLines =
         Lines{Line("Total space on disk", "1,000 bytes"),
               Line("Free space on disk", "1,000 bytes"), Line("Percent of disk used", "0%")}},
    {.What = "DiskOfNoBytes",
     .Change =
         [](Host& h) {
             // A total of zero must not reach the percentage division; the report shows 0% used.
             h.Dos.Disks[4] = {0, 0};
         },
     .Typed = "CHKDSK D:",
     .DiskLines = Lines{Line("Total space on disk", "0 bytes"),
                        Line("Free space on disk", "0 bytes"), Line("Percent of disk used", "0%")}},
    {.What = "TenDigitTotal",
     .Change =
         [](Host& h) {
             // Only the last two groups of three digits get a comma, so the leading group can be
             // longer: 2147,450,880. Free is exactly half of the total.
             h.Dos.Disks[4] = {2147450880, 1073725440};
         },
     .Typed = "CHKDSK D:",
     .DiskLines = Lines{Line("Total space on disk", "2147,450,880 bytes"),
                        Line("Free space on disk", "1073,725,440 bytes"),
                        Line("Percent of disk used", "50%")}},
    {.What = "DiskBeyond32Bits",
     .Change =
         [](Host& h) {
             // 2 to the power 42 in total and 2 to the power 40 free, a quarter, so 75% is used;
             // neither number fits in 32 bits.
             h.Dos.Disks[4] = {4398046511104, 1099511627776};
         },
     .Typed = "CHKDSK D:",
     .DiskLines = Lines{Line("Total space on disk", "4398046,511,104 bytes"),
                        Line("Free space on disk", "1099511,627,776 bytes"),
                        Line("Percent of disk used", "75%")}},
    // 99.9999...% in use is truncated, not rounded.
    {.What = "AlmostFull",
     .Change =
         [](Host& h) {
             h.Dos.Disks[4] = {1000000, 1};
         },
     .Typed = "CHKDSK D:",
     .DiskLines =
         Lines{Line("Total space on disk", "1,000,000 bytes"),
               Line("Free space on disk", "1 bytes"), Line("Percent of disk used", "99%")}},
    {.What = "DriveGoneBeforeItsFreeSpace",
     .Change =
         [](Host& h) {
             // The total is already on screen when the free space query fails, so its line stays,
             // the not-found line follows and the percentage is left out.
             h.Dos.Disks[4] = {1000, -1};
         },
     .Typed = "CHKDSK D:",
     .DiskLines = Lines{Line("Total space on disk", "1,000 bytes"), NotFound[0]}},
    {.What = "PathUnset",
     .Change = [](Host& h) { h.Dos.Path.reset(); },
     .PathLines = Lines{"PATH="}},
    {.What = "PathEmpty", .Change = [](Host& h) { h.Dos.Path = ""; }, .PathLines = Lines{"PATH="}},
};

class ReportTest : public testing::TestWithParam<ReportCase> {};

// Covers the whole path from typed text to screen. Change runs before the command because the
// report reads the fakes while it is being written.
TEST_P(ReportTest, WritesTheLinesInOrder) {
    FakeConsole console;
    Host host;
    GetParam().Change(host);
    RunTypedLine(GetParam().Typed);
    EXPECT_EQ(console.Lines(), Expected(GetParam()));
    EXPECT_EQ(console.Column(), 1);
    // One context, of the whole screen, given back.
    EXPECT_EQ(host.Windows.ContextWindows, std::vector<WindowHandle>{0});
    // A context left open would keep this count above zero.
    EXPECT_EQ(host.Windows.OpenContexts, 0);
}

INSTANTIATE_TEST_SUITE_P(Readings, ReportTest, testing::ValuesIn(ReportCases),
                         CaseName<ReportCase>);

struct DriveCase {
    std::string Typed;
    int Drive;
};

// The drive is the first argument character's code minus 64, in 8 bits.
TEST(ShowSystemInfo, DriveAskedFor) {
    // "1" has code 49, and 49 - 64 = -15 wraps to 241; a second blank is itself the argument
    // character, 32 - 64, giving 224. A small c still gives 3, so letters are raised to capitals
    // before the subtraction.
    const DriveCase cases[] = {
        {"INFO", 0},        {"INFO @", 0},        {"INFO A", 1},        {"CHKDSK A:", 1},
        {"CHKDSK c", 3},    {"CHKDSK Z:", 26},    {"CHKDSK [", 27},     {"CHKDSK 1", 241},
        {"CHKDSK  A", 224}, {"CHKDSK \xC4", 132}, {"CHKDSK \x01", 193},
    };
    for (const DriveCase& c : cases) {
        FakeConsole console;
        Host host;
        RunTypedLine(c.Typed);
        // The braces make a list of one element, so this also fails if the total is asked for
        // twice. Drives without an entry in Disks serve as well, since the query is recorded
        // before the lookup.
        EXPECT_EQ(host.Dos.TotalsAsked, std::vector<int>{c.Drive}) << c.Typed;
    }
}

TEST(ShowSystemInfo, ChkdskAndInfoAreOneReport) {
    Lines chkdsk, info;
    for (const auto& [typed, lines] : {std::pair{"CHKDSK A:", &chkdsk}, {"INFO A:", &info}}) {
        FakeConsole console;
        Host host;
        RunTypedLine(typed);
        *lines = console.Lines();
    }
    EXPECT_EQ(chkdsk, info);
    // 5 banner, 8 machine, 1 display, 3 drive, 3 disk and 1 path line. The count also keeps two
    // empty reports from passing as equal.
    EXPECT_EQ(chkdsk.size(), 21u);
}

struct DepthCase {
    int BitsPerPixel;
    std::string Colors;
};

// One bit shows 16 colours; 2 to 63 bits the exact power of two; a depth
// beyond a 64-bit count shows the largest one, a depth of 0 or less none.
TEST(ShowSystemInfo, ColorsOfEachDepth) {
    // 63 bits give 2 to the power 63, which still fits an unsigned 64-bit count; 64 bits would
    // need one more than its maximum, so the maximum is shown.
    const DepthCase cases[] = {
        {1, "16"},
        {2, "4"},
        {4, "16"},
        {8, "256"},
        {15, "32768"},
        {16, "65536"},
        {24, "16777216"},
        {30, "1073741824"},
        {31, "2147483648"},
        {32, "4294967296"},
        {48, "281474976710656"},
        {63, "9223372036854775808"},
        {64, "18446744073709551615"},
        {200, "18446744073709551615"},
        {0, "0"},
        {-1, "0"},
        // The depth is a 16-bit value: 65537 is read as 1.
        {65537, "16"},
    };
    for (const DepthCase& c : cases) {
        FakeConsole console;
        Host host;
        host.Windows.BitsPerPixel = c.BitsPerPixel;
        RunTypedLine("INFO");
        // Row 14 follows the 5 banner and 8 machine lines, so a change in either section moves it.
        EXPECT_EQ(console.Row(14), Line("Display", "1024 x 768, " + c.Colors + " colors"))
            << c.BitsPerPixel << " bits";
    }
}

// The labels as the console shows them, counted from column 1.
TEST(PrintLabel, DotsUpToColumnForty) {
    struct LabelCase {
        std::string Label;
        std::string Shown;  // with the value "X" after it
    };
    const LabelCase cases[] = {
        {"CPU", "CPU .................................... X"},
        {"", " ....................................... X"},
        {std::string(38, 'L'), std::string(38, 'L') + " . X"},
        {std::string(39, 'L'), std::string(39, 'L') + "  X"},
        {std::string(45, 'L'), std::string(45, 'L') + "  X"},
    };
    for (const LabelCase& c : cases) {
        FakeConsole console;
        PrintLabel(c.Label);
        // Up to 39 characters the value column is 42; beyond that it is the label plus two blanks,
        // so 45 characters lead to column 48.
        EXPECT_EQ(console.Column(), std::max<int>(42, static_cast<int>(c.Label.size()) + 3))
            << c.Label;
        // The X marks where a value would begin and makes the blanks before it part of the
        // compared row.
        ConsoleWrite("X");
        EXPECT_EQ(console.Row(1), c.Shown) << c.Label;
    }
}

// The PATH command: the line, and the refusal only when something was typed
// after the word. PATH is never changed.
TEST(ShowPath, WithAndWithoutArguments) {
    struct PathCase {
        std::string Typed;
        std::optional<std::string> Path;
        Lines Shown;
    };
    const std::string Refusal = "Can not set path in Windows";
    // The refusal comes after the path line and does not replace it. An unset and an empty PATH
    // look the same on screen.
    const PathCase cases[] = {
        {"PATH", "C:\\DOS", {"PATH=C:\\DOS"}},
        {"path c:\\dos", "C:\\DOS", {"PATH=C:\\DOS", Refusal}},
        {"PATH =C:\\BIN", "C:\\DOS", {"PATH=C:\\DOS", Refusal}},
        {"PATH", std::nullopt, {"PATH="}},
        {"PATH x", std::nullopt, {"PATH=", Refusal}},
        {"PATH", "", {"PATH="}},
    };
    for (const PathCase& c : cases) {
        FakeConsole console;
        Host host;
        host.Dos.Path = c.Path;
        RunTypedLine(c.Typed);
        EXPECT_EQ(console.Lines(), c.Shown) << c.Typed;
        EXPECT_EQ(host.Dos.Path, c.Path);
    }
}

// Thousands of characters are written whole, wrapping at column 80.
TEST(ShowPath, LongPathWrapsWhole) {
    FakeConsole console;
    Host host;
    std::string path;
    // The numbers make the entries differ, so a lost or repeated stretch cannot go unnoticed, and
    // the text has no blanks that could vanish at a row's end.
    for (int i = 0; path.size() < 4000; ++i) {
        path += "C:\\DIR" + std::to_string(i) + ";";
    }
    host.Dos.Path = path;
    RunTypedLine("PATH");
    std::string shown;
    // Wrapping adds no characters, so the rows joined without a separator must give back the one
    // long line.
    for (const std::string& row : console.Lines()) {
        EXPECT_LE(row.size(), 80u);
        shown += row;
    }
    EXPECT_EQ(shown, "PATH=" + path);
    EXPECT_EQ(console.Column(), 1);
}

}  // namespace
