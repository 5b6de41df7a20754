/*
 * Prints a fixed command summary on a cleared screen. The text is a compile-time table, and its
 * column layout is checked during the build, so a misaligned command line stops compilation
 * instead of reaching the user.
 */
#include <array>
#include <string_view>

#include "commands/system/system_commands.h"
#include "platform/console.h"

namespace {

// Lines 2 and 4 end in a blank that belongs to them.
constexpr std::array<std::string_view, 22> HelpLines = {
    "              Tarnshell Commands",
    "------------------------------------------------------------------------------ ",
    " APPS         Select an application from the task list",
    " CD (CHDIR)   Change current directory ",
    " CDL [set]    Change to default directory; set default directory",
    " CHKDSK       Display system and disk info",
    " CLS          Clear the screen and buffer",
    " COPY         Copy files",
    " DATE         Display and set system date",
    " DEL (ERASE)  Erase files",
    " DOS          Shell to DOS; type EXIT to return",
    " EDIT         Run Notepad with file specified",
    " EXIT         End Tarnshell Session",
    " MD (MKDIR)   Make a directory",
    " PATH         Display path (cannot set path in Windows)",
    " PLAY         Plays a sound",
    " RD (RMDIR)   Remove a directory",
    " REN          Rename a file",
    " SHUTDOWN     End Windows session",
    " TIME         Display and set system time",
    " TYPE         List a file on screen",
    " You may execute any DOS or Windows program from Tarnshell",
};

// Every command line is a blank, the word column padded to 14 characters,
// and the description from column 15.
constexpr bool CommandColumnsAlign() {
    // Starts past the title and the rule and stops before the closing sentence, none of which
    // follows the columns. New commands belong between them, with the array's count raised to
    // match.
    for (std::size_t i = 2; i + 1 < HelpLines.size(); ++i) {
        const std::string_view line = HelpLines[i];
        // The length test comes first, so a short line fails before it is indexed. Indexes 13 and
        // 14 are columns 14 and 15: in the CD line the bracket closes at index 10, blanks fill 11
        // to 13, and Change starts at 14.
        if (line.size() < 15 || line[0] != ' ' || line[1] == ' ' || line[13] != ' ' ||
            line[14] == ' ') {
            return false;
        }
    }
    return true;
}
static_assert(CommandColumnsAlign(), "a description starts in column 15");

}  // namespace

void ShowHelp() {
    ConsoleClear();
    for (const std::string_view line : HelpLines) {
        ConsoleWriteLine(line);
    }
}
