/*
 * Runs the help command on a fake console that already shows other text and compares the whole
 * screen with a literal table. The table carries each line's length beside its text, so a blank
 * lost from the table is caught before the screen is judged. The cursor is checked last, because
 * its place shows that the final line was ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/system/system_commands.h"
#include "platform/console.h"
#include "tests/unit/fake_console.h"

namespace {

struct HelpLine {
    std::string Text;
    std::size_t Length;  // every character, trailing blanks included
};

// Two lines end in a blank that counts: the rule (78 dashes plus one, 79) and the CD line (39).
const HelpLine Help[] = {
    {"              Tarnshell Commands", 32},
    {std::string(78, '-') + " ", 79},
    {" APPS         Select an application from the task list", 54},
    {" CD (CHDIR)   Change current directory ", 39},
    {" CDL [set]    Change to default directory; set default directory", 64},
    {" CHKDSK       Display system and disk info", 42},
    {" CLS          Clear the screen and buffer", 41},
    {" COPY         Copy files", 24},
    {" DATE         Display and set system date", 41},
    {" DEL (ERASE)  Erase files", 25},
    {" DOS          Shell to DOS; type EXIT to return", 47},
    {" EDIT         Run Notepad with file specified", 45},
    {" EXIT         End Tarnshell Session", 35},
    {" MD (MKDIR)   Make a directory", 30},
    {" PATH         Display path (cannot set path in Windows)", 55},
    {" PLAY         Plays a sound", 27},
    {" RD (RMDIR)   Remove a directory", 32},
    {" REN          Rename a file", 27},
    {" SHUTDOWN     End Windows session", 33},
    {" TIME         Display and set system time", 41},
    {" TYPE         List a file on screen", 35},
    {" You may execute any DOS or Windows program from Tarnshell", 58},
};

// The help lines byte for byte, on a console cleared of what it showed.
TEST(ShowHelp, ClearsAndWritesTheTwentyTwoLines) {
    FakeConsole console;
    // Three rows go up first, so without a clear the title would not land in row 1.
    ConsoleWriteLine("C:\\>DIR");
    ConsoleWriteLine("an earlier line");
    ConsoleWrite("C:\\>HELP");
    ConsoleWriteLine();
    ShowHelp();

    std::vector<std::string> written;
    for (const HelpLine& line : Help) {
        ASSERT_EQ(line.Text.size(), line.Length) << line.Text;
        written.push_back(line.Text);
    }
    EXPECT_EQ(console.RowsAsLeft(), written);
    ASSERT_EQ(console.Lines().size(), 22u);
    EXPECT_EQ(console.Row(1), Help[0].Text);
    // Each of the 22 lines ends in a line break, which leaves the cursor at the start of row 23.
    EXPECT_EQ(console.RowNumber(), 23);
    EXPECT_EQ(console.Column(), 1);
}

}  // namespace
