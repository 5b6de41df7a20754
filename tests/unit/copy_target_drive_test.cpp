// A copy's target directory moved while the copy runs: kept where it is
// still inside the drive, removed where it has left it.

#include <dirent.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/fake_console.h"

namespace {

// C: is drive/ of the fixture, C:\WORK current; drive/work/sub is the
// target directory and outside/ lies beside the drive.
class CopyTargetMoved : public DosFixture {
  protected:
    void SetUp() override {
        DosFixture::SetUp();
        MakeDirectory("drive");
        MakeDirectory("drive/work");
        MakeDirectory("drive/work/sub");
        MakeDirectory("outside");
        MakeFile("drive/work/sub/old.txt", "old");
        Map({{'C', "drive"}}, "drive/work");
    }

    // The names in a fixture directory, sorted.
    std::vector<std::string> Names(const std::string& relative) const {
        std::vector<std::string> names;
        if (DIR* directory = opendir(Path(relative).c_str())) {
            while (const dirent* item = readdir(directory)) {
                const std::string name = item->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(directory);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CopyTargetMoved, IsKeptOnlyWhileItsDirectoryIsInsideTheDrive) {
    struct Case {
        const char* What;
        const char* Target;   // the DOS path written
        const char* MovedTo;  // where drive/work/sub goes meanwhile
        bool Kept;
        std::vector<std::string> After;  // what the moved directory holds
    };
    const Case cases[] = {
        {"a new file, moved out", "C:\\WORK\\SUB\\NEW.TXT", "outside/sub", false, {"old.txt"}},
        {"a replaced file, moved out", "C:\\WORK\\SUB\\OLD.TXT", "outside/sub", false, {"old.txt"}},
        {"a new file, moved within the drive",
         "C:\\WORK\\SUB\\NEW.TXT",
         "drive/moved",
         true,
         {"new.txt", "old.txt"}},
        {"a replaced file, moved within the drive",
         "C:\\WORK\\SUB\\OLD.TXT",
         "drive/moved",
         true,
         {"old.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        DosFile target = FileCreateTarget(c.Target, "");
        ASSERT_EQ(IoStatus(), StatusOk);
        FileWriteBlock(target, "new", 3);
        ASSERT_EQ(IoStatus(), StatusOk);
        ASSERT_EQ(rename(Path("drive/work/sub").c_str(), Path(c.MovedTo).c_str()), 0);
        FileClose(target);
        EXPECT_EQ(IoStatus(), c.Kept ? StatusOk : StatusAccessDenied);
        EXPECT_EQ(Names(c.MovedTo), c.After);
        const bool replacing = std::string(c.Target).ends_with("OLD.TXT");
        EXPECT_EQ(Read(std::string(c.MovedTo) + "/old.txt"), c.Kept && replacing ? "new" : "old");
    }
}

TEST_F(CopyTargetMoved, CopyReportsAWriteErrorAndLeavesNothingOutside) {
    // The directory moves while the copy is under way: after its first
    // call for blocks (the kernel may move them all in it), before the end.
    MakeFile("drive/work/big.txt", std::string(5 * 32768, 'x'));
    FakeConsole console;
    console.AtCloseQuery(2, [this] {
        ASSERT_EQ(rename(Path("drive/work/sub").c_str(), Path("outside/sub").c_str()), 0);
    });
    ShellState.Arguments = "BIG.TXT SUB";
    ShellState.HasArguments = true;
    CopyFiles();
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{"Copying C:\\WORK\\BIG.TXT",
                                                         "Error writing SUB\\BIG.TXT"}));
    EXPECT_EQ(Names("outside/sub"), std::vector<std::string>{"old.txt"});
}

}  // namespace
