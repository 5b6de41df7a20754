#include <gtest/gtest.h>

#include <string>

#include "commands/files/file_commands.h"
#include "commands/system/system_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "shell/command_table.h"
#include "shell/shell.h"

namespace {

struct ParseCase {
    std::string Line;
    std::string CommandWord;
    std::string Arguments;
    bool HasArguments;
    std::uint16_t CommandNumber;
};

// Sets up a turn the way the command loop does before it reads a line.
void StartTurn(const std::string& line) {
    ShellState = ShellRecord{};
    FillCommandTable();
    ResetTurn();
    ShellState.InputLine = line;
}

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, FillsWordArgumentsAndNumber) {
    const ParseCase& c = GetParam();
    StartTurn(c.Line);
    ParseCommandLine();
    EXPECT_EQ(ShellState.CommandWord.Str(), c.CommandWord);
    EXPECT_EQ(ShellState.Arguments.Str(), c.Arguments);
    EXPECT_EQ(ShellState.HasArguments, c.HasArguments);
    EXPECT_EQ(ShellState.CommandNumber, c.CommandNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCommandLineTest,
    testing::Values(
        // Upper-casing makes the words case-blind; only exact words match.
        ParseCase{"dir", "DIR", "", false, 22}, ParseCase{"Dir", "DIR", "", false, 22},
        ParseCase{"DIR", "DIR", "", false, 22}, ParseCase{"dirx", "DIRX", "", false, 99},
        ParseCase{"di", "DI", "", false, 99}, ParseCase{"cdl", "CDL", "", false, 28},
        ParseCase{"shutdown", "SHUTDOWN", "", false, 32}, ParseCase{"play", "PLAY", "", false, 1},
        // Drive form: two characters with the first colon at position 2.
        ParseCase{"a:", "", "A:", true, 25}, ParseCase{"1:", "", "1:", true, 25},
        ParseCase{"  b:  ", "", "B:", true, 25}, ParseCase{"a:\\", "A:\\", "", false, 99},
        ParseCase{"::", "::", "", false, 99},
        // Shorthands without a space keep everything after the first two characters.
        ParseCase{"cd\\windows", "", "\\WINDOWS", true, 5}, ParseCase{"CD..", "", "..", true, 5},
        ParseCase{"CD...", "", "...", true, 5}, ParseCase{"cd\\ work", "", "\\ WORK", true, 5},
        ParseCase{"md\\", "", "\\", true, 7}, ParseCase{"rd\\temp", "", "\\TEMP", true, 9},
        ParseCase{"cd ..", "CD", "..", true, 25}, ParseCase{"md..", "MD..", "", false, 99},
        ParseCase{"rd..", "RD..", "", false, 99},
        // Only the first space after the word goes.
        ParseCase{"DIR   *.TXT", "DIR", "  *.TXT", true, 22},
        ParseCase{"   DIR   ", "DIR", "", false, 22},
        ParseCase{"attrib +r x.txt", "ATTRIB", "+R X.TXT", true, 2},
        ParseCase{"copy a.txt b:", "COPY", "A.TXT B:", true, 10},
        // Only letters a to z are upper-cased.
        ParseCase{"type \xe4.txt", "TYPE", "\xe4.TXT", true, 19},
        ParseCase{"notepad x.txt", "NOTEPAD", "X.TXT", true, 99},
        // Tabs are not spaces.
        ParseCase{"\tdir", "\tDIR", "", false, 99}, ParseCase{"", "", "", false, 99},
        ParseCase{"     ", "", "", false, 99}));

struct TypedCase {
    std::string Line;
    std::string TypedCommandWord;
    std::string TypedArguments;
};

// The typed forms are cut at the same places as the upper-cased ones.
class TypedFormTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedFormTest, KeepsTheCaseTyped) {
    const TypedCase& c = GetParam();
    StartTurn(c.Line);
    ParseCommandLine();
    EXPECT_EQ(ShellState.TypedCommandWord.Str(), c.TypedCommandWord);
    EXPECT_EQ(ShellState.TypedArguments.Str(), c.TypedArguments);
}

INSTANTIATE_TEST_SUITE_P(Lines, TypedFormTest,
                         testing::Values(TypedCase{"ls -l", "ls", "-l"},
                                         TypedCase{"  Git  Status  ", "Git", " Status"},
                                         TypedCase{"grep", "grep", ""},
                                         TypedCase{"cd\\Work", "", "\\Work"},
                                         TypedCase{"a:", "", "a:"}, TypedCase{"", "", ""},
                                         TypedCase{"type \xe4.txt", "type", "\xe4.txt"}));

TEST(ParseCommandLine, ShortArgumentsReadSpacesPastTheirEnd) {
    // An earlier line left a colon at position 2; the turn's reset blanks it.
    StartTurn("a:");
    ParseCommandLine();
    ResetTurn();
    ShellState.InputLine = "dir x";
    ParseCommandLine();
    EXPECT_EQ(ShellState.Arguments.Str(), "X");
    EXPECT_EQ(ShellState.Arguments.At(2), ' ');
}

TEST(CommandTable, HoldsTheThirtyTwoWordsInNumberOrder) {
    FillCommandTable();
    const char* words[] = {"PLAY",  "ATTRIB", "CHKDSK", "FORMAT",  "CHDIR", "ERASE", "MKDIR",
                           "PRINT", "RMDIR",  "COPY",   "DATE",    "EDIT",  "EXIT",  "FIND",
                           "INFO",  "HELP",   "TIME",   "TREE",    "TYPE",  "CLS",   "DEL",
                           "DIR",   "REN",    "SYS",    "CD",      "MD",    "RD",    "CDL",
                           "PATH",  "APPS",   "DOS",    "SHUTDOWN"};
    for (std::size_t i = 0; i < CommandCount; ++i) {
        EXPECT_EQ(ShellState.CommandTable[i].Str(), words[i]) << "command " << i + 1;
    }
}

// Each word typed reaches the operation of its row, aliases included. (The
// rows of EXIT, SHUTDOWN, PATH and the words that do nothing run operations
// of the table's own.)
TEST(CommandTable, EachWordRunsItsOperation) {
    struct Row {
        const char* Typed;
        void (*Operation)();
    };
    const Row rows[] = {
        {"play", PlaySystemSound},  {"chkdsk", ShowSystemInfo},
        {"info", ShowSystemInfo},   {"format", LaunchFormat},
        {"chdir", ChangeDirectory}, {"cd", ChangeDirectory},
        {"erase", EraseFiles},      {"del", EraseFiles},
        {"mkdir", MakeDirectory},   {"md", MakeDirectory},
        {"rmdir", RemoveDirectory}, {"rd", RemoveDirectory},
        {"copy", CopyFiles},        {"date", ChangeDate},
        {"edit", LaunchEdit},       {"help", ShowHelp},
        {"time", ChangeTime},       {"type", TypeFile},
        {"cls", ConsoleClear},      {"dir", ListDirectory},
        {"ren", RenameFiles},       {"cdl", ChangeToDefaultDirectory},
        {"apps", LaunchApps},       {"dos", LaunchDos},
    };
    for (const Row& row : rows) {
        StartTurn(row.Typed);
        ParseCommandLine();
        const std::uint16_t number = ShellState.CommandNumber;
        ASSERT_TRUE(number >= 1 && number <= CommandCount) << row.Typed;
        EXPECT_EQ(BuiltInCommands[number - 1].Operation, row.Operation) << row.Typed;
    }
}

}  // namespace
