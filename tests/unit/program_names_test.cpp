// The programs a typed word may be completed to: what WinExec would start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/windows_exec.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/scoped_environment.h"

namespace {

class ProgramNamesTest : public DosFixture {};

TEST_F(ProgramNamesTest, ExecutablesOfTheCurrentDirectoryAndBothPaths) {
    MakeDirectory("drive");
    MakeDirectory("drive/bin");
    MakeDirectory("drive/toolDir");
    MakeDirectory("outside");
    MakeFile("drive/Tool1", "", 0755);
    MakeFile("drive/tool2.txt", "", 0644);    // not executable
    MakeFile("drive/tool blank", "", 0755);   // no word holds it
    MakeFile("drive/bin/toolbin", "", 0755);  // on the DOS PATH
    MakeFile("drive/bin/other", "", 0755);
    MakeFile("outside/toolout", "", 0755);  // on the host PATH only
    MakeFile("outside/.toolhidden", "", 0755);
    MakeFile("outside/Tool1", "", 0755);  // the same name again: once
    const ScopedEnvironment path("PATH", Path("drive/bin") + ":relative:" + Path("outside"));
    Map({{'C', "drive"}}, "drive");
    EXPECT_EQ(host::ProgramNamesStartingWith("t", ActiveDos()),
              (std::vector<std::string>{"Tool1", "taskman", "toolbin", "toolout"}));
    EXPECT_EQ(host::ProgramNamesStartingWith("TOOLB", ActiveDos()),
              std::vector<std::string>{"toolbin"});
    EXPECT_EQ(host::ProgramNamesStartingWith("no", ActiveDos()),
              std::vector<std::string>{"notepad"});
}

}  // namespace
