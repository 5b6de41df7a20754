// The history file: where it is, what of it is recalled, and what a file
// that cannot serve does (nothing, and no hang).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console_history.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/scoped_environment.h"

namespace {

// Checks the history file at two levels. HistoryFile::Lines and DefaultPath are called directly,
// on a text in memory and on environment variables, while the HistoryFileTest cases build real
// files and compare what Load gives with what the file holds. The limit of 500 lines is tested on
// both sides: Lines returns only the newest ones, and Append cuts the file itself. The last test
// runs two processes on one file to show that neither loses the other's lines.
struct LinesCase {
    const char* name;
    std::string text;
    bool cut;
    std::vector<std::string> lines;
};

// Lines leaves out a bad line whole instead of repairing it: one with a tab or an escape goes
// missing entirely, and one of 127 bytes is dropped where one of 126 is kept. The last row sets
// cut, which says that the text begins inside a line, so "ame.txt" is discarded and only "dir"
// remains.
const LinesCase LinesCases[] = {
    {"OneLineAShellLine", "dir\ncd work\n", false, {"dir", "cd work"}},
    {"LastLineWithoutItsEnd", "dir\ncd work", false, {"dir", "cd work"}},
    {"CrLfLines", "dir\r\ncd\r\n", false, {"dir", "cd"}},
    {"EmptyLinesLeftOut", "\n\ndir\n\n", false, {"dir"}},
    {"ControlCharactersLeaveTheLineOut", "a\tb\ndel *.*\x1b[A\nok\n", false, {"ok"}},
    {"InvalidUtf8StaysAsItIs", "type caf\xe9.txt\n", false, {"type caf\xe9.txt"}},
    {"LongerThanALineLeftOut",
     std::string(127, 'x') + "\n" + std::string(126, 'y'),
     false,
     {std::string(126, 'y')}},
    {"ACutFirstLineIsDropped", "ame.txt\ndir\n", true, {"dir"}},
};

class HistoryLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(HistoryLines, AreTheLinesToRecall) {
    EXPECT_EQ(HistoryFile::Lines(GetParam().text, GetParam().cut), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(HistoryFile, HistoryLines, ::testing::ValuesIn(LinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryFileLines, OnlyTheLastFiveHundred) {
    std::string text;
    for (int n = 0; n < 700; ++n) {
        text += "rem " + std::to_string(n) + "\n";
    }
    const std::vector<std::string> lines = HistoryFile::Lines(text, false);
    ASSERT_EQ(lines.size(), 500U);
    EXPECT_EQ(lines.front(), "rem 200");
    EXPECT_EQ(lines.back(), "rem 699");
}

TEST(HistoryFilePath, FromTheSettings) {
    {
        const ScopedEnvironment named("TARNSHELL_HISTFILE", "/tmp/h");
        EXPECT_EQ(HistoryFile::DefaultPath(), "/tmp/h");
    }
    {
        // Set but empty is not the same as unset: it gives no path at all, whatever the
        // directories tried below would have offered.
        const ScopedEnvironment none("TARNSHELL_HISTFILE", "");
        EXPECT_EQ(HistoryFile::DefaultPath(), "");
    }
    // These two stay in force to the end of the test, because a value in TARNSHELL_HISTFILE would
    // win over the directories tried below.
    const ScopedEnvironment unset("TARNSHELL_HISTFILE", std::nullopt);
    const ScopedEnvironment home("HOME", "/home/u");
    {
        const ScopedEnvironment state("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(HistoryFile::DefaultPath(), "/var/state/tarnshell/history");
    }
    {
        const ScopedEnvironment relative("XDG_STATE_HOME", "state");
        EXPECT_EQ(HistoryFile::DefaultPath(), "/home/u/.local/state/tarnshell/history");
    }
    const ScopedEnvironment noHome("HOME", std::nullopt);
    const ScopedEnvironment noState("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(HistoryFile::DefaultPath(), "");
}

class HistoryFileTest : public DosFixture {
  protected:
    std::vector<std::string> FileLines(const std::string& relative) {
        std::vector<std::string> lines;
        std::istringstream text(Read(relative));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so a
    // comparison with 0700 also fails on an extra bit. If stat fails, the zeroed status gives mode
    // 0 after the failure is recorded.
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
};

TEST_F(HistoryFileTest, MadePrivateAndAppendedALineAtATime) {
    const std::string path = Path("state/tarnshell/history");
    HistoryFile file(path);
    // The modes below are read before the first Append, so the directories and the file have to
    // exist once Load has returned.
    EXPECT_TRUE(file.Load().empty());
    EXPECT_EQ(Mode(Path("state")), 0700U);
    EXPECT_EQ(Mode(Path("state/tarnshell")), 0700U);
    EXPECT_EQ(Mode(path), 0600U);
    file.Append("dir");
    file.Append("cd my documents");
    EXPECT_EQ(FileLines("state/tarnshell/history"),
              (std::vector<std::string>{"dir", "cd my documents"}));
    EXPECT_EQ(HistoryFile(path).Load(), (std::vector<std::string>{"dir", "cd my documents"}));
}

TEST_F(HistoryFileTest, CutToTheLastFiveHundredLines) {
    std::string text;
    for (int n = 0; n < 499; ++n) {
        text += "rem " + std::to_string(n) + "\n";
    }
    MakeFile("history", text, 0600);
    HistoryFile file(Path("history"));
    // This makes 500 lines, exactly the limit, so nothing is cut. The next one makes 501 and
    // pushes out "rem 0".
    file.Append("rem 499");
    EXPECT_EQ(FileLines("history").size(), 500U);
    file.Append("rem 500");
    const std::vector<std::string> lines = FileLines("history");
    ASSERT_EQ(lines.size(), 500U);
    EXPECT_EQ(lines.front(), "rem 1");
    EXPECT_EQ(lines.back(), "rem 500");
}

TEST_F(HistoryFileTest, HugeFileReadFromItsEndAndCutOnAppend) {
    std::string text;
    for (int n = 0; n < 100'000; ++n) {
        text += "rem line number " + std::to_string(n) + "\n";
    }
    MakeFile("history", text, 0600);
    HistoryFile file(Path("history"));
    const std::vector<std::string> lines = file.Load();
    ASSERT_EQ(lines.size(), 500U);
    EXPECT_EQ(lines.back(), "rem line number 99999");
    file.Append("dir");
    const std::vector<std::string> kept = FileLines("history");
    ASSERT_EQ(kept.size(), 500U);
    // 499 old lines, 99501 to 99999, and the new one make up the 500.
    EXPECT_EQ(kept.front(), "rem line number 99501");
    EXPECT_EQ(kept.back(), "dir");
}

TEST_F(HistoryFileTest, WhatCannotServeIsLeftAlone) {
    MakeDirectory("directory");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    MakeFile("readonly", "dir\n", 0400);
    for (const char* name : {"directory", "fifo"}) {
        HistoryFile file(Path(name));
        // A FIFO with no writer would block an open or a read that waits.
        EXPECT_TRUE(file.Load().empty()) << name;
        file.Append("dir");
    }
    struct stat status {};
    ASSERT_EQ(stat(Path("fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // A file the user may only read gives its lines and is not written.
    if (geteuid() != 0) {
        HistoryFile file(Path("readonly"));
        EXPECT_EQ(file.Load(), std::vector<std::string>{"dir"});
        file.Append("cd");
        EXPECT_EQ(Read("readonly"), "dir\n");
        MakeFile("unreadable", "dir\n", 0);
        EXPECT_TRUE(HistoryFile(Path("unreadable")).Load().empty());
    }
    // A directory where the file's directory should be.
    MakeFile("plain", "x");
    HistoryFile below(Path("plain/history"));
    EXPECT_TRUE(below.Load().empty());
    below.Append("dir");
    EXPECT_EQ(Read("plain"), "x");
}

// Two shells appending at once: every line arrives whole, none is lost, and
// a cut keeps the newest lines of both.
TEST_F(HistoryFileTest, TwoShellsAppendingAtOnce) {
    const std::string path = Path("history");
    const auto appendLines = [&](const char* who, int count) {
        // Each process makes its own HistoryFile after the fork, so the two share the file on disk
        // and no object in memory.
        HistoryFile file(path);
        file.Load();
        for (int n = 0; n < count; ++n) {
            file.Append(std::string(who) + " " + std::to_string(n));
        }
    };
    // 200 lines each make 400 and stay under the limit; 400 each make 800, which has to be cut to
    // 500.
    for (const int count : {200, 400}) {
        unlink(path.c_str());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            appendLines("child", count);
            // _exit ends the child without running the exit handlers and stream flushes it
            // inherited from the test program.
            _exit(0);
        }
        appendLines("parent", count);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::vector<std::string> lines = FileLines("history");
        const std::set<std::string> distinct(lines.begin(), lines.end());
        // Each line carries its writer's name and a number used once, so a set smaller than the
        // list would mean a duplicated line.
        EXPECT_EQ(distinct.size(), lines.size());
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::min(2 * count, 500)));
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("child ") || line.starts_with("parent ")) << line;
        }
        for (const char* who : {"child", "parent"}) {
            // The last line of each writer survives the cuts even at 400: at most 400 lines of the
            // other can come after it, fewer than the 500 kept.
            EXPECT_TRUE(distinct.count(std::string(who) + " " + std::to_string(count - 1))) << who;
        }
    }
}

}  // namespace
