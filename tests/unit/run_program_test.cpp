/*
 * Drives the program launcher with scripted WinExec answers and a scripted set of existing files,
 * then checks the command lines it hands over, the names it searches for and the message it
 * prints. The route under test is a first try with the name as given; if that answers 2, the name
 * with ".COM" is searched in the current directory and then along PATH, and the first hit is
 * launched. ServicesInstalled swaps the fakes in for one test. Input passes through the global
 * ShellState, so a test fills its fields before the call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/shell_state.h"
#include "platform/dos.h"
#include "platform/windows.h"
#include "shell/shell.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"
#include "tests/unit/fake_windows.h"

namespace {

// SearchFirst finds exactly the names in Existing; everything else is inert.
class FakeLauncherDos final : public InertDos {
  public:
    std::optional<std::string> Path;
    std::set<std::string> Existing;
    std::vector<std::string> Searched;

    // The answer travels in the DOS status, and the find record is left untouched. Each pattern is
    // noted before the lookup, so Searched lists misses as well as hits, in order. Names are
    // compared exactly, case included, which lets a case tell run.COM from RUN.COM.
    void SearchFirst(std::string_view pattern, std::uint8_t mask, FindRecord&) override {
        EXPECT_EQ(mask, AttrAnyEntry);
        Searched.emplace_back(pattern);
        SetDosStatus(Existing.count(std::string(pattern)) ? StatusOk : StatusFileNotFound);
    }
    std::optional<std::string> EnvironmentValue(std::string_view name) override {
        return name == "PATH" ? Path : std::nullopt;
    }
    std::string DirCurrent(std::uint8_t) override { return "C:\\WORK"; }
};

// WinExec records its command lines and answers from a script (2 once the
// script runs out, so an unexpected extra call shows up in Calls).
class RecordingWindows final : public InertWindows {
  public:
    std::vector<std::uint16_t> Results;
    std::vector<std::string> Calls;
    std::vector<std::uint16_t> ShowModes;

    std::uint16_t WinExec(std::string_view commandLine, std::uint16_t showMode) override {
        const std::size_t call = Calls.size();
        Calls.emplace_back(commandLine);
        ShowModes.push_back(showMode);
        // call was taken before this call was recorded, so the first call gets Results[0]. With
        // {2, 33} the first try fails and the second starts; WinExec answers above 31 mean
        // success.
        return call < Results.size() ? Results[call] : 2;
    }
};

// Puts both fakes in place for one scope and the former services back at its end. Declare it after
// the fakes: locals are destroyed in reverse order, so the old services return before the fakes
// that replaced them are gone.
class ServicesInstalled {
  public:
    ServicesInstalled(DosServices& dos, WindowsServices& windows)
        : dos_(UseDosServices(&dos)), windows_(UseWindowsServices(&windows)) {}
    ~ServicesInstalled() {
        UseDosServices(dos_);
        UseWindowsServices(windows_);
    }

  private:
    DosServices* dos_;
    WindowsServices* windows_;
};

// The lines the console shows after action runs.
template <typename Action>
std::vector<std::string> CaptureConsoleLines(Action action) {
    // The fake console lives only as long as this call, so it must surround the action; the lines
    // are handed out before it is destroyed.
    FakeConsole console;
    action();
    return console.Lines();
}

}  // namespace

namespace {

// One launch from start to end. Results holds one answer for each expected entry of Calls, so an
// extra call gets 2 and shows as a longer list.
struct LaunchCase {
    const char* Name;
    std::string CommandWord;
    std::string Arguments;
    std::optional<std::string> Path;  // nullopt: PATH unset
    std::set<std::string> Existing;   // DOS names SearchFirst finds
    std::vector<std::uint16_t> Results;
    std::vector<std::string> Calls;  // command lines handed to WinExec, in order
    std::vector<std::string> Lines;  // lines written to the console
};

// With ".COM" appended, this name fills CommandWord's 120 characters ("...X.C")
// while the program name holds all of "...X.COM".
const std::string LongWord = std::string(118, 'X');

// A PATH entry of the given length: "C:\" and one long directory name.
std::string EntryOf(std::size_t length) {
    // The length must be at least 3; below that the subtraction wraps around and the string
    // constructor throws. EntryOf(134) is "C:\" and 131 letters.
    return "C:\\" + std::string(length - 3, 'E');
}

const LaunchCase Cases[] = {
    {"StartedFirstTry", "NOTEPAD", "X.TXT", "C:\\DOS", {}, {33}, {"NOTEPAD X.TXT"}, {}},
    {"ComInCurrentDirectory",
     "TOOL",
     "A B",
     "C:\\DOS",
     {"TOOL.COM"},
     {2, 40},
     {"TOOL A B", "TOOL.COM A B"},
     {}},
    {"FoundNowhere",
     "NOPE",
     "",
     "C:\\DOS;C:\\BIN",
     {},
     {2},
     {"NOPE "},
     {"Bad command or filename"}},
    {"PathEntriesEndingInBackslash",
     "TOOL",
     "",
     "C:\\DOS\\;D:\\",
     {"D:\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "D:\\TOOL.COM "},
     {}},
    {"DoubledBackslashesCollapse",
     "TOOL",
     "",
     "C:\\\\\\BIN\\\\",
     {"C:\\BIN\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "C:\\BIN\\TOOL.COM "},
     {}},
    {"ComInTheMiddleGetsNoSecondCom",
     "X.COMMAND",
     "",
     "C:\\BIN",
     {"C:\\BIN\\X.COMMAND"},
     {2, 33},
     {"X.COMMAND ", "C:\\BIN\\X.COMMAND "},
     {}},
    {"ExeSearchedAsExeCom",
     "FOO.EXE",
     "",
     "C:\\BIN",
     {"C:\\BIN\\FOO.EXE.COM"},
     {2, 33},
     {"FOO.EXE ", "C:\\BIN\\FOO.EXE.COM "},
     {}},
    // The mask includes directories, so WinExec's answer decides the message.
    {"DirectoryEqualToCandidate",
     "TOOL",
     "",
     "C:\\BIN",
     {"C:\\BIN\\TOOL.COM"},
     {2, 2},
     {"TOOL ", "C:\\BIN\\TOOL.COM "},
     {"Bad command or filename, dude"}},
    {"FoundAsComButStillNotFound",
     "TOOL",
     "X",
     "",
     {"TOOL.COM"},
     {2, 2},
     {"TOOL X", "TOOL.COM X"},
     {"Bad command or filename, dude"}},
    {"PathNotFoundWritesNothing",
     "C:\\NOPE\\TOOL",
     "",
     "C:\\BIN",
     {},
     {3},
     {"C:\\NOPE\\TOOL "},
     {}},
    {"OutOfMemory",
     "TOOL",
     "",
     "",
     {},
     {0},
     {"TOOL "},
     {"All memory is shredded. Shut down some apps and try again."}},
    {"NewerWindows",
     "TOOL",
     "",
     "",
     {},
     {10},
     {"TOOL "},
     {"Hosed! This program requires a newer version of Windows"}},
    {"NotAnExecutable", "TOOL", "", "", {}, {11}, {"TOOL "}, {"Bummer! Your .EXE file's history"}},
    {"DosFourProgram", "TOOL", "", "", {}, {13}, {"TOOL "}, {"Can't run this DOS 4.0 program"}},
    {"OtherLowResultWritesNothing", "TOOL", "", "", {}, {5}, {"TOOL "}, {}},
    {"ComFoundLaterWithResultEleven",
     "TOOL",
     "",
     "C:\\BIN",
     {"C:\\BIN\\TOOL.COM"},
     {2, 11},
     {"TOOL ", "C:\\BIN\\TOOL.COM "},
     {"Bummer! Your .EXE file's history"}},
    {"EmptyPathTriesCurrentRoot",
     "TOOL",
     "",
     "",
     {"\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "\\TOOL.COM "},
     {}},
    {"UnsetPathTriesCurrentRoot",
     "TOOL",
     "",
     std::nullopt,
     {"\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "\\TOOL.COM "},
     {}},
    {"EmptyEntryBetweenSeparators",
     "TOOL",
     "",
     "C:\\A;;C:\\B",
     {"\\TOOL.COM", "C:\\B\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "\\TOOL.COM "},
     {}},
    {"EntriesTriedInOrder",
     "TOOL",
     "",
     "C:\\A;C:\\B;C:\\C",
     {"C:\\B\\TOOL.COM", "C:\\C\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "C:\\B\\TOOL.COM "},
     {}},
    {"LastEntryTriedWithoutSeparator",
     "TOOL",
     "",
     "C:\\A;C:\\B",
     {"C:\\B\\TOOL.COM"},
     {2, 33},
     {"TOOL ", "C:\\B\\TOOL.COM "},
     {}},
    {"LastOneCharacterEntryNotTried",
     "TOOL",
     "",
     "C:\\A;X",
     {"X\\TOOL.COM"},
     {2},
     {"TOOL "},
     {"Bad command or filename"}},
    {"TrailingSeparatorAddsNothing",
     "TOOL",
     "",
     "C:\\A;",
     {"\\TOOL.COM"},
     {2},
     {"TOOL "},
     {"Bad command or filename"}},
    // C:\LONG\ and the 120 characters of CommandWord make 128, well within
    // a full path.
    {"LongCandidateSearched",
     LongWord,
     "",
     "C:\\LONG;D:",
     {"C:\\LONG\\" + LongWord + ".C", "D:\\" + LongWord + ".C"},
     {2, 33},
     {LongWord + " ", "C:\\LONG\\" + LongWord + ".C "},
     {}},
    // 134 + 1 + 120: a candidate of exactly 255 characters.
    {"CandidateOfFullPathLength",
     LongWord,
     "",
     EntryOf(134),
     {EntryOf(134) + "\\" + LongWord + ".C"},
     {2, 33},
     {LongWord + " ", EntryOf(134) + "\\" + LongWord + ".C "},
     {}},
    // 256 characters before the doubled backslash collapses, 255 after.
    {"CollapsedCandidateWithinFullPath",
     LongWord,
     "",
     EntryOf(134) + "\\",
     {EntryOf(134) + "\\" + LongWord + ".C"},
     {2, 33},
     {LongWord + " ", EntryOf(134) + "\\" + LongWord + ".C "},
     {}},
    // 135 + 1 + 120 = 256: cut to 255 it would name another file.
    {"CandidateOverFullPathSkipped",
     LongWord,
     "",
     EntryOf(135) + ";D:",
     {EntryOf(135) + "\\" + LongWord.substr(0, 118) + ".", "D:\\" + LongWord + ".C"},
     {2, 33},
     {LongWord + " ", "D:\\" + LongWord + ".C "},
     {}},
    {"CandidateOverFullPathFoundNowhere",
     LongWord,
     "",
     EntryOf(135),
     {EntryOf(135) + "\\" + LongWord.substr(0, 118) + "."},
     {2},
     {LongWord + " "},
     {"Bad command or filename"}},
    {"EmptyWordDoesNothing", "", "", "C:\\BIN", {}, {}, {}, {}},
    {"ArgumentsKeepTheirSpaces", "TOOL", "  /W  X", "", {}, {33}, {"TOOL   /W  X"}, {}},
};

class RunProgramTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(RunProgramTest, CallsAndMessages) {
    const LaunchCase& c = GetParam();
    FakeLauncherDos dos;
    dos.Path = c.Path;
    dos.Existing = c.Existing;
    RecordingWindows windows;
    windows.Results = c.Results;
    ServicesInstalled installed(dos, windows);

    // The typed and the plain fields get the same text here, so these cases hold whichever of the
    // two the launcher reads; TypedLineTest is the one that tells them apart.
    ShellState.CommandWord = c.CommandWord;
    ShellState.TypedCommandWord = c.CommandWord;
    ShellState.Arguments = c.Arguments;
    ShellState.TypedArguments = c.Arguments;
    ShellState.HasArguments = !c.Arguments.empty();

    const std::vector<std::string> lines = CaptureConsoleLines([] { RunProgram(); });

    EXPECT_EQ(windows.Calls, c.Calls);
    EXPECT_EQ(lines, c.Lines);
    for (std::uint16_t mode : windows.ShowModes) {
        EXPECT_EQ(mode, SwShowNormal);
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, RunProgramTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct PathWalkCase {
    const char* Name;
    // The first entry is tried even when it is empty, as the root of the current drive. After it,
    // a rest of fewer than two characters ends the walk: in ";;" the rest is ";", and in
    // "C:\BIN;D" it is "D", so neither adds a candidate.
    std::optional<std::string> Path;
    std::vector<std::string> Searched;  // after TOOL.COM in the current directory
};

// PATH values a user may well have; TOOL.COM exists nowhere, so every
// candidate the walk makes is searched.
const PathWalkCase PathWalkCases[] = {
    {"Empty", "", {"\\TOOL.COM"}},
    {"OnlySeparator", ";", {"\\TOOL.COM"}},
    {"TwoSeparators", ";;", {"\\TOOL.COM"}},
    {"TrailingSeparator", "C:\\X;", {"C:\\X\\TOOL.COM"}},
    {"ShortLastEntry", "C:\\BIN;D", {"C:\\BIN\\TOOL.COM"}},
    {"TwoCharacterLastEntry", "C:\\BIN;D:", {"C:\\BIN\\TOOL.COM", "D:\\TOOL.COM"}},
    {"DoubledBackslashBeforeSeparator",
     "C:\\BIN\\\\;C:\\X",
     {"C:\\BIN\\TOOL.COM", "C:\\X\\TOOL.COM"}},
    {"LeadingSeparator", ";C:\\X", {"\\TOOL.COM", "C:\\X\\TOOL.COM"}},
    // Cut to 255, the PATH keeps only ";C" of its second entry; the first
    // entry's candidate is longer than a program name and is not searched.
    {"CutTo255Characters", "C:\\" + std::string(250, 'A') + ";C:\\B", {}},
};

class PathWalkTest : public ::testing::TestWithParam<PathWalkCase> {};

TEST_P(PathWalkTest, SearchesTheseCandidates) {
    const PathWalkCase& c = GetParam();
    FakeLauncherDos dos;
    dos.Path = c.Path;
    // Results stays empty, so WinExec answers 2 at the first call and the walk begins.
    RecordingWindows windows;
    ServicesInstalled installed(dos, windows);

    ShellState.CommandWord = "TOOL";
    ShellState.TypedCommandWord = "TOOL";
    ShellState.Arguments = "";
    ShellState.TypedArguments = "";
    const std::vector<std::string> lines = CaptureConsoleLines([] { RunProgram(); });

    // The current directory is searched first, under the bare name. For the PATH cut to 255
    // characters this is the whole list: the first candidate would have 253 + 9 = 262 characters,
    // and the rest is one letter.
    std::vector<std::string> searched{"TOOL.COM"};
    searched.insert(searched.end(), c.Searched.begin(), c.Searched.end());
    EXPECT_EQ(dos.Searched, searched);
    EXPECT_EQ(windows.Calls, std::vector<std::string>{"TOOL "});
    EXPECT_EQ(lines, std::vector<std::string>{"Bad command or filename"});
}

INSTANTIATE_TEST_SUITE_P(Launcher, PathWalkTest, ::testing::ValuesIn(PathWalkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct FixedCase {
    const char* Name;
    void (*Launch)();
    std::string Arguments;
    std::string CommandLine;
};

const FixedCase FixedCases[] = {
    {"EditWithFile", LaunchEdit, "README.TXT", "NOTEPAD.EXE README.TXT"},
    {"EditAlone", LaunchEdit, "", "NOTEPAD.EXE "},
    {"Apps", LaunchApps, "", "TASKMAN.EXE "},
    {"DosAloneKeepsTheSpace", LaunchDos, "", "COMMAND.COM "},
    {"DosWithArguments", LaunchDos, "/C DIR", "COMMAND.COM /C DIR"},
    {"Format", LaunchFormat, "A:", "TCFORMAT.EXE A:"},
};

class FixedProgramTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedProgramTest, HandsItsNameAndTheArguments) {
    const FixedCase& c = GetParam();
    FakeLauncherDos dos;
    RecordingWindows windows;
    // 33 counts as started, so no retry follows and the single call shows just the fixed name and
    // the arguments.
    windows.Results = {33};
    ServicesInstalled installed(dos, windows);

    // The word that was typed must not reach WinExec. It stays EDIT for all cases, so even
    // LaunchFormat has to replace it with its own name: "A:" gives "TCFORMAT.EXE A:".
    ShellState.CommandWord = "EDIT";
    ShellState.TypedCommandWord = "edit";
    ShellState.Arguments = c.Arguments;
    ShellState.TypedArguments = c.Arguments;
    const std::vector<std::string> lines = CaptureConsoleLines([&] { c.Launch(); });

    EXPECT_EQ(windows.Calls, std::vector<std::string>{c.CommandLine});
    EXPECT_TRUE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Launcher, FixedProgramTest, ::testing::ValuesIn(FixedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// FORMAT has no stand-in: the ".COM" retry and the PATH walk follow, and the
// name stays in CommandWord with the ".COM" the retry added.
TEST(FixedProgram, FormatNotFoundAnywhere) {
    FakeLauncherDos dos;
    dos.Path = "C:\\DOS";
    RecordingWindows windows;
    // One answer of 2 is enough: no file exists, so there is no second launch.
    windows.Results = {2};
    ServicesInstalled installed(dos, windows);

    // CommandWord is not set here because LaunchFormat writes its own name into it, as the last
    // check shows.
    ShellState.Arguments = "";
    ShellState.TypedArguments = "";
    const std::vector<std::string> lines = CaptureConsoleLines([] { LaunchFormat(); });

    EXPECT_EQ(windows.Calls, std::vector<std::string>{"TCFORMAT.EXE "});
    EXPECT_EQ(dos.Searched,
              (std::vector<std::string>{"TCFORMAT.EXE.COM", "C:\\DOS\\TCFORMAT.EXE.COM"}));
    EXPECT_EQ(lines, std::vector<std::string>{"Bad command or filename"});
    EXPECT_EQ(ShellState.CommandWord, "TCFORMAT.EXE.COM");
}

struct TypedLineCase {
    const char* Name;
    // The spaces around the line are dropped and those inside stay. In "  git   status  " the
    // first space after git ends the word, and the other two lead the arguments: "git" + " " + "
    // status".
    std::string Line;
    std::set<std::string> Existing;
    std::vector<std::string> Calls;
};

// Built-in words match upper-case, but a program gets its name and
// arguments as the user typed them: host programs are case-sensitive.
const TypedLineCase TypedLineCases[] = {
    {"OptionKeepsItsCase", "ls -l", {}, {"ls -l"}},
    {"PatternKeepsItsCase", "Grep Alpha notes.txt", {}, {"Grep Alpha notes.txt"}},
    {"SpacesAfterTheFirstStay", "  git   status  ", {}, {"git   status"}},
    {"NoArguments", "make", {}, {"make "}},
    {"EditorGetsTheTypedName", "edit ReadMe.txt", {}, {"NOTEPAD.EXE ReadMe.txt"}},
    {"ShellGetsItsOptions", "dos -c 'echo Hi'", {}, {"COMMAND.COM -c 'echo Hi'"}},
    // The ".COM" retry keeps the typed name and adds the extension.
    {"ComRetryKeepsTheTypedName", "run Fast", {"run.COM"}, {"run Fast", "run.COM Fast"}},
};

class TypedLineTest : public ::testing::TestWithParam<TypedLineCase> {};

TEST_P(TypedLineTest, ReachesWinExecAsTyped) {
    const TypedLineCase& c = GetParam();
    FakeLauncherDos dos;
    dos.Path = "";
    dos.Existing = c.Existing;
    RecordingWindows windows;
    // A case with an existing file is about the retry, so its first launch must fail with 2 and
    // the second start with 33; the others start at once.
    windows.Results =
        c.Existing.empty() ? std::vector<std::uint16_t>{33} : std::vector<std::uint16_t>{2, 33};
    ServicesInstalled installed(dos, windows);

    // Starts from a fresh record, since ShellState is global and keeps what earlier tests left in
    // it. The order matters: the reset would wipe an input line set before it, parsing needs that
    // line, and dispatch needs the parsed words and the command table.
    ShellState = ShellRecord{};
    FillCommandTable();
    ShellState.InputLine = c.Line;
    ParseCommandLine();
    // Only the dispatch runs under the fake console, so an empty list means the launch itself
    // wrote nothing.
    const std::vector<std::string> lines = CaptureConsoleLines([] { DispatchCommand(); });

    EXPECT_EQ(windows.Calls, c.Calls);
    EXPECT_TRUE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Launcher, TypedLineTest, ::testing::ValuesIn(TypedLineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
