/*
 * Pairs each built-in word with its handler in one compile-time table, where a row's position plus
 * one is its command number. Assertions check the table during the build, and FillCommandTable
 * copies the words into ShellState. Handlers take no arguments and report an exit through
 * ShellState.ExitFlag.
 */
#include "shell/command_table.h"

#include "commands/files/file_commands.h"
#include "commands/system/system_commands.h"
#include "platform/console.h"
#include "shell/shell.h"

namespace {

// Gives words such as ATTRIB and TREE a row and a number without any effect.
void DoNothing() {}
void RequestExit() {
    ShellState.ExitFlag = 1;
}
// Unlike RequestExit, this asks for the session's end during dispatch; a refusal leaves ExitFlag
// at 0.
void RequestShutdown() {
    ShellState.ExitFlag = ConfirmEnd(1);
}
// Wraps ShowPath because a row's handler takes no argument.
void ShowPathCommand() {
    ShowPath(false);
}

// Inserting or moving a row renumbers those after it, which also changes the command loop's
// blank-line test.
constexpr std::array<CommandRow, CommandCount> Rows{{
    {"PLAY", PlaySystemSound},  {"ATTRIB", DoNothing},
    {"CHKDSK", ShowSystemInfo}, {"FORMAT", LaunchFormat},
    {"CHDIR", ChangeDirectory}, {"ERASE", EraseFiles},
    {"MKDIR", MakeDirectory},   {"PRINT", DoNothing},
    {"RMDIR", RemoveDirectory}, {"COPY", CopyFiles},
    {"DATE", ChangeDate},       {"EDIT", LaunchEdit},
    {"EXIT", RequestExit},      {"FIND", DoNothing},
    {"INFO", ShowSystemInfo},   {"HELP", ShowHelp},
    {"TIME", ChangeTime},       {"TREE", DoNothing},
    {"TYPE", TypeFile},         {"CLS", ConsoleClear},
    {"DEL", EraseFiles},        {"DIR", ListDirectory},
    {"REN", RenameFiles},       {"SYS", DoNothing},
    {"CD", ChangeDirectory},    {"MD", MakeDirectory},
    {"RD", RemoveDirectory},    {"CDL", ChangeToDefaultDirectory},
    {"PATH", ShowPathCommand},  {"APPS", LaunchApps},
    {"DOS", LaunchDos},         {"SHUTDOWN", RequestShutdown},
}};

constexpr bool WordsFit() {
    for (const auto& row : Rows) {
        if (row.Word.empty() || row.Word.size() > 8) {
            return false;
        }
    }
    return true;
}

constexpr bool WordsUnique() {
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        for (std::size_t j = i + 1; j < Rows.size(); ++j) {
            if (Rows[i].Word == Rows[j].Word) {
                return false;
            }
        }
    }
    return true;
}

static_assert(Rows.size() == 32, "the command numbers run from 1 to 32");
// Also catches a forgotten row: the array keeps its full size and fills the gap with an empty
// word.
static_assert(WordsFit(), "a command word holds 1 to 8 characters");
static_assert(WordsUnique(), "a command word appears once");
// The blank-line rule and the dispatcher rely on these numbers.
static_assert(Rows[12 - 1].Word == "EDIT" && Rows[20 - 1].Word == "CLS" &&
              Rows[22 - 1].Word == "DIR" && Rows[25 - 1].Word == "CD" &&
              Rows[32 - 1].Word == "SHUTDOWN");

}  // namespace

const std::array<CommandRow, CommandCount> BuiltInCommands = Rows;

// Row i goes to slot i, so PLAY, command 1, sits in slot 0.
void FillCommandTable() {
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        ShellState.CommandTable[i] = Rows[i].Word;
    }
}
