#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_rename.h"
#include "tests/unit/file_tree.h"

namespace {

class DosRename : public FileTreeFixture {
  protected:
    void SetUp() override {
        FileTreeFixture::SetUp();
        MakeTree({"a.txt", "b.txt", "sub/", "sub/x", "empty/", "link"});
        unlink(Path("work/link").c_str());
        MakeLink("a.txt", "work/link");
        work_ = open(Path("work").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(work_, 0);
    }
    void TearDown() override {
        close(work_);
        FileTreeFixture::TearDown();
    }
    int work_ = -1;
};

struct FallbackCase {
    const char* What;
    const char* From;
    const char* To;
    bool TakenInTheMap;  // what a fresh look at the name map says
    int Error;
    const char* Tree;  // work/ afterwards, one line
};

std::string OneLine(const std::vector<std::string>& entries) {
    std::string line;
    for (const std::string& entry : entries) {
        line += (line.empty() ? "" : " ") + entry;
    }
    return line;
}

// Where the file system has no RENAME_NOREPLACE: nothing is ever replaced.
TEST_F(DosRename, WithoutTheNoReplaceFlagNothingIsReplaced) {
    const FallbackCase cases[] = {
        {"file to a free name", "a.txt", "c.txt", false, 0, "b.txt c.txt empty/ link sub/ sub/x"},
        {"file to a taken name", "a.txt", "b.txt", false, EEXIST,
         "a.txt b.txt empty/ link sub/ sub/x"},
        {"file to a directory's name", "a.txt", "empty", false, EEXIST,
         "a.txt b.txt empty/ link sub/ sub/x"},
        {"link, not its target", "link", "l2", false, 0, "a.txt b.txt empty/ l2 sub/ sub/x"},
        {"file that is gone", "gone.txt", "c.txt", false, ENOENT,
         "a.txt b.txt empty/ link sub/ sub/x"},
        {"directory to a free name", "sub", "new", false, 0, "a.txt b.txt empty/ link new/ new/x"},
        // A plain rename would replace an empty directory.
        {"directory to an empty directory", "sub", "empty", false, EEXIST,
         "a.txt b.txt empty/ link sub/ sub/x"},
        {"directory to a name the map has taken", "sub", "new", true, EEXIST,
         "a.txt b.txt empty/ link sub/ sub/x"},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.What);
        const int error = doshost::RenameWithoutNoReplaceFlag(work_, c.From, work_, c.To,
                                                              [&] { return c.TakenInTheMap; });
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(OneLine(Tree()), c.Tree);
        if (error == 0) {
            ASSERT_EQ(rename(Path(std::string("work/") + c.To).c_str(),
                             Path(std::string("work/") + c.From).c_str()),
                      0);
        }
    }
    EXPECT_EQ(Read("work/a.txt"), "work/a.txt");
    EXPECT_EQ(Read("work/b.txt"), "work/b.txt");
}

// A name taken after the name map was read (by another program, in a race)
// is not replaced either.
TEST_F(DosRename, ANameTakenSinceTheMapWasReadIsKept) {
    EXPECT_EQ(doshost::RenameWithoutReplacing(work_, "a.txt", work_, "b.txt", [] { return false; }),
              EEXIST);
    EXPECT_EQ(Read("work/a.txt"), "work/a.txt");
    EXPECT_EQ(Read("work/b.txt"), "work/b.txt");
}

// Makes renameat2 with RENAME_NOREPLACE fail with EINVAL in this process, as
// on a file system without the flag; plain renames (renameat2 without flags
// where the C library uses it for them) still work.
bool RefuseNoReplaceFlag() {
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 2),  // else to 4
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 1, 0),  // set: to 5
        /* 4 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 5 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether this machine lets a process install the filter at all.
bool CanRefuseNoReplaceFlag() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(RefuseNoReplaceFlag() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(DosRename, RenamesWhereTheFileSystemLacksTheNoReplaceFlag) {
    if (!CanRefuseNoReplaceFlag()) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!RefuseNoReplaceFlag()) {
                _exit(2);
            }
            // The missing names would give ENOENT where the flag is known.
            const bool flagRefused =
                renameat2(work_, "none", work_, "other", RENAME_NOREPLACE) == -1 && errno == EINVAL;
            struct stat info {};
            FileRename("A.TXT", "C.TXT");
            const bool fileRenamed = IoStatus() == 0 &&
                                     lstat(Path("work/c.txt").c_str(), &info) == 0 &&
                                     info.st_nlink == 1 && !Exists("work/a.txt");
            FileRename("SUB", "NEW");
            const bool directoryRenamed = IoStatus() == 0 && Exists("work/new/x");
            FileRename("NEW", "EMPTY");
            const bool emptyKept = IoStatus() == 5 && Exists("work/new/x") && Exists("work/empty");
            FileRename("C.TXT", "B.TXT");
            const bool fileKept = IoStatus() == 5 && Read("work/b.txt") == "work/b.txt";
            _exit(flagRefused && fileRenamed && directoryRenamed && emptyKept && fileKept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
