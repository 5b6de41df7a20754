/*
 * Tests the opens that a file copy needs, then a whole copy run through the shell command. A table
 * checks the status that each kind of source or target gives. The copy test lists the target
 * directory before and after copying and once more after a remapping, and the last two listings
 * must agree.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/fake_console.h"

namespace {

// C: is the fixture root, current in C:\WORK:
//   work/  a.txt  ro.txt (0444)  pipe (FIFO)  sub/  Long Name.txt
class CopyServices : public DosFixture {
  protected:
    void SetUp() override {
        DosFixture::SetUp();
        MakeDirectory("work");
        MakeFile("work/a.txt", "alpha");
        MakeFile("work/ro.txt", "read only", 0444);
        ASSERT_EQ(mkfifo(Path("work/pipe").c_str(), 0644), 0);
        MakeDirectory("work/sub");
        MakeFile("work/Long Name.txt", "long");
        Map({{'C', ""}}, "work");
    }

    // Collects the DOS names a pattern matches, in the order the search gives them. The loop ends
    // at the first status other than StatusOk, so an error and the normal end of a search look
    // alike, and no match gives an empty list.
    static std::vector<std::string> Names(const std::string& pattern) {
        std::vector<std::string> names;
        FindRecord record;
        SearchFirst(pattern, AttrAnyEntry, record);
        while (DosStatus() == StatusOk) {
            names.push_back(record.Name.Str());
            SearchNext(record);
        }
        return names;
    }
};

TEST_F(CopyServices, StatusOfOpensAndTargetsThatCannotBe) {
    struct Case {
        const char* What;
        bool Target;
        const char* Path;
        std::uint16_t Status;
    };
    const Case cases[] = {
        {"read a read-only file", false, "RO.TXT", StatusOk},
        {"read a missing file", false, "NOPE.TXT", StatusFileNotFound},
        {"read a FIFO", false, "PIPE", StatusAccessDenied},
        {"read a directory", false, "SUB", StatusAccessDenied},
        {"read a wildcard", false, "*.TXT", StatusFileNotFound},
        {"target a read-only file", true, "RO.TXT", StatusAccessDenied},
        {"target a FIFO", true, "PIPE", StatusAccessDenied},
        {"target a directory", true, "SUB", StatusAccessDenied},
        {"target a wildcard", true, "*.BAK", StatusAccessDenied},
        {"target a name too long", true, "LONGERNAME.TXT", StatusAccessDenied},
        {"target in a missing directory", true, "NOPE\\X.TXT", StatusPathNotFound},
        {"target on a missing drive", true, "Q:\\X.TXT", StatusInvalidDrive},
    };
    for (const Case& c : cases) {
        DosFile file = c.Target ? FileCreateTarget(c.Path, "") : FileOpenRead(c.Path);
        // The status is taken before the file is released, since a close sets a status of its own.
        EXPECT_EQ(IoStatus(), c.Status) << c.What;
        if (file.Handle >= 0) {
            c.Target ? FileDiscard(file) : FileClose(file);
        }
    }
    EXPECT_EQ(Read("work/ro.txt"), "read only");
    // LONGERNA is LONGERNAME cut to eight characters: the name must be refused, not shortened.
    EXPECT_FALSE(Exists("work/longerna.txt"));
}

// The copies' names go into the cached name map as they are made; what a
// later search lists must be what a fresh read of the directory gives.
TEST_F(CopyServices, CopiesAreListedUnderTheNamesAFreshReadGives) {
    MakeDirectory("work/src");
    MakeDirectory("dst");
    MakeFile("dst/Long Name Two.txt", "already there");
    MakeFile("dst/zz.txt", "z");
    for (const char* name : {"Long Name One.txt", "Long Name Two.txt", "Long Name Three.txt",
                             "b.txt", "My Program.html", "UPPER.TXT", "zz.txt"}) {
        // Each file holds its own name, so reading a copy tells which source it came from. Two of
        // the seven names are in dst already and get overwritten, which leaves five new entries.
        MakeFile(std::string("work/src/") + name, name);
    }
    FakeConsole console;
    const std::vector<std::string> before = Names("C:\\DST\\*.*");  // cached now
    ShellState.Arguments = "SRC\\*.* C:\\DST";
    ShellState.HasArguments = true;
    CopyFiles();
    ASSERT_EQ(console.Lines().back(), "7 files copied");
    const std::vector<std::string> cached = Names("C:\\DST\\*.*");
    // Mapping again runs DosInitialize, so the next listing is the fresh read to compare with. The
    // cached listing has to be taken before this.
    Map({{'C', ""}}, "work");
    EXPECT_EQ(cached, Names("C:\\DST\\*.*"));
    EXPECT_EQ(Read("dst/Long Name One.txt"), "Long Name One.txt");
    EXPECT_EQ(Read("dst/Long Name Two.txt"), "Long Name Two.txt");
    EXPECT_EQ(Read("dst/UPPER.TXT"), "UPPER.TXT");
    EXPECT_GT(cached.size(), before.size());
}

}  // namespace
