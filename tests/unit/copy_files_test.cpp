/*
 * Runs the COPY command against drives held in memory and checks its output lines, the files left
 * behind and that no file stays open. Each test makes a FakeConsole and a MemoryDos, fills the
 * drives, adds its own faults and then runs the command, which takes its arguments from the global
 * ShellState. One table covers faults and file attributes, another a window closed part way. The
 * remaining tests look at block size, event order, long paths and large counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_file_dos.h"

// COPY over drives in memory: the faults a host gives only by chance, and
// attribute bytes a host cannot give. What real files come out as is tested
// end to end (tests/e2e/test_copy_table.py).

namespace {

// Given to the source files so that a test can check that a copy takes over its source's time.
const std::uint32_t SourceTime = FakeDos::PackTime(1995, 3, 7, 13, 7);
// Long enough for four blocks: three of 32768 bytes and one of 1696. The pattern repeats every 23
// bytes, which does not divide the block size, so a lost or repeated block would shift the letters
// and fail the comparison.
const std::string Big = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += static_cast<char>('a' + i % 23);
    }
    return text;
}();

// Makes C:\WORK the current directory of C, so bare names in the arguments mean files there. Drive
// D starts with no files.
void Fill(MemoryDos& dos) {
    dos.Directories = {"C:\\", "C:\\WORK", "D:\\"};
    dos.Current['C'] = "C:\\WORK";
    dos.AddFile("C:\\WORK\\A.TXT", "alpha", SourceTime);
    dos.AddFile("C:\\WORK\\B.TXT", "bee", SourceTime);
    dos.AddFile("C:\\WORK\\BIG.DAT", Big, SourceTime);
}

// The command has no parameters of its own. ShellState outlives each test, so both fields are set
// on every run.
void RunCopy(std::string_view arguments) {
    ShellState.Arguments = arguments;
    ShellState.HasArguments = !arguments.empty();
    CopyFiles();
}

struct FaultCase {
    std::string What;
    std::function<void(MemoryDos&)> Arrange;
    std::string Arguments;
    std::vector<std::string> Lines;
    // Contents afterwards; nullopt: the file must not exist.
    std::map<std::string, std::optional<std::string>> Files;
};

// GoogleTest finds this overload through the namespace of the argument's type, so it must stay in
// the same namespace as the struct. A failing case is then shown by its description.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.What;
}

class CopyFaultTest : public testing::TestWithParam<FaultCase> {};

// The case's own arrangement runs after Fill, so it can add to the standard files, replace them or
// clear them.
TEST_P(CopyFaultTest, WritesItsLineAndLosesNothing) {
    FakeConsole console;
    MemoryDos dos;
    Fill(dos);
    GetParam().Arrange(dos);
    RunCopy(GetParam().Arguments);
    EXPECT_EQ(console.Lines(), GetParam().Lines);
    for (const auto& [path, contents] : GetParam().Files) {
        const auto file = dos.Files.find(path);
        // A missing expected file is reported by name here, since reading through the end iterator
        // would be undefined.
        if (!contents) {
            EXPECT_EQ(file, dos.Files.end()) << path << " is left";
        } else if (file == dos.Files.end()) {
            ADD_FAILURE() << path << " is missing";
        } else {
            EXPECT_EQ(file->second.Contents, *contents) << path;
        }
    }
    // Paths that stop early have to close their files too, so this is checked after each fault.
    EXPECT_EQ(dos.OpenFiles(), 0u) << "every file is closed";
}

// For cases that need no more than the standard files.
const auto Nothing = [](MemoryDos&) {};

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFaultTest,
    testing::Values(
        FaultCase{"full disk for a new target: the earlier copy stays, the partial one goes",
                  [](MemoryDos& dos) {
                      // The sources take 100008 bytes, which leaves 40000. The copies of A.TXT and
                      // B.TXT use 8 of them, so 39992 remain for BIG.DAT: enough for its first
                      // block of 32768, but not for all of it.
                      dos.Capacity = static_cast<std::int64_t>(Big.size()) + 8 + 40000;
                  },
                  "*.* D:\\",
                  {"Copying C:\\WORK\\A.TXT", "Copying C:\\WORK\\B.TXT",
                   "Copying C:\\WORK\\BIG.DAT", "Insufficient disk space"},
                  {{"D:\\A.TXT", "alpha"}, {"D:\\B.TXT", "bee"}, {"D:\\BIG.DAT", std::nullopt}}},
        FaultCase{"full disk for an existing target: it stays as it was",
                  [](MemoryDos& dos) {
                      dos.AddFile("D:\\BIG.DAT", "old");
                      // With the sources and the old target stored, 19989 bytes are free, less
                      // than one block.
                      dos.Capacity = static_cast<std::int64_t>(Big.size()) + 20000;
                  },
                  "BIG.DAT D:\\",
                  {"Copying C:\\WORK\\BIG.DAT", "Insufficient disk space"},
                  {{"D:\\BIG.DAT", "old"}}},
        FaultCase{"read error: its line, the new target removed, no count",
                  [](MemoryDos& dos) {
                      dos.ReadFaultPath = "C:\\WORK\\BIG.DAT";
                      // Offset 40000 lies in the second block, so the new target already holds
                      // data when the read fails and has to be removed.
                      dos.ReadFaultAt = 40000;
                  },
                  "*.* D:\\",
                  {"Copying C:\\WORK\\A.TXT", "Copying C:\\WORK\\B.TXT",
                   "Copying C:\\WORK\\BIG.DAT", "Error reading C:\\WORK\\BIG.DAT"},
                  {{"D:\\A.TXT", "alpha"}, {"D:\\BIG.DAT", std::nullopt}}},
        FaultCase{"write error onto an existing target: its line, the target as it was",
                  [](MemoryDos& dos) {
                      dos.AddFile("D:\\NEW.TXT", "keep");
                      // The fault sits on the target's path. The old contents must survive it, not
                      // just the file's name.
                      dos.WriteFaultPath = "D:\\NEW.TXT";
                  },
                  "A.TXT D:\\NEW.TXT",
                  {"Copying C:\\WORK\\A.TXT", "Error writing D:\\NEW.TXT"},
                  {{"D:\\NEW.TXT", "keep"}}},
        FaultCase{"completing the write fails: reported as a write error, nothing left",
                  [](MemoryDos& dos) { dos.CloseFaultPath = "D:\\A.TXT"; },
                  "A.TXT D:\\",
                  {"Copying C:\\WORK\\A.TXT", "Error writing D:\\A.TXT"},
                  {{"D:\\A.TXT", std::nullopt}}},
        FaultCase{"a source that vanished after the search: a new target is removed",
                  [](MemoryDos& dos) { dos.VanishOnOpen.insert("C:\\WORK\\B.TXT"); },
                  "*.TXT D:\\",
                  {"Copying C:\\WORK\\A.TXT", "Critical error: unable to open source file"},
                  {{"D:\\A.TXT", "alpha"}, {"D:\\B.TXT", std::nullopt}}},
        FaultCase{"a source that vanished after the search: an existing target is kept",
                  [](MemoryDos& dos) {
                      dos.AddFile("D:\\A.TXT", "older");
                      // No "Copying" line is expected for this file: it appears once the source is
                      // open, and here the opening fails.
                      dos.VanishOnOpen.insert("C:\\WORK\\A.TXT");
                  },
                  "A.TXT D:\\",
                  {"Critical error: unable to open source file"},
                  {{"D:\\A.TXT", "older"}}},
        FaultCase{"a read-only target ends the command before the source is read",
                  [](MemoryDos& dos) { dos.AddFile("D:\\A.TXT", "ro", 0, AttrReadOnly); },
                  "*.TXT D:\\",
                  {" Unable to create D:\\A.TXT. Is disk write-protected?"},
                  {{"D:\\A.TXT", "ro"}, {"D:\\B.TXT", std::nullopt}}},
        FaultCase{"the same file under another name: unchanged, and counted",
                  [](MemoryDos& dos) { dos.SameFile["C:\\WORK\\LINK.TXT"] = "C:\\WORK\\A.TXT"; },
                  "A.TXT LINK.TXT",
                  {"Copying C:\\WORK\\A.TXT", "1 file copied"},
                  {{"C:\\WORK\\A.TXT", "alpha"}, {"C:\\WORK\\LINK.TXT", std::nullopt}}},
        FaultCase{
            "attribute bytes: label, hidden and system passed over; read-only and archive taken",
            [](MemoryDos& dos) {
                // Starts from no files, so each copied file owes its place to its attributes.
                // Hidden rules a file out even together with archive. The subdirectory matches
                // "*.*" as well but is not a file to copy.
                dos.Files.clear();
                dos.AddFile("C:\\WORK\\LABEL", "l", 0, AttrVolumeLabel);
                dos.AddFile("C:\\WORK\\HIDDEN.34", "h", 0, AttrHidden | AttrArchive);
                dos.AddFile("C:\\WORK\\SYSTEM", "s", 0, AttrSystem);
                dos.AddFile("C:\\WORK\\TAKEN.33", "t", 0, AttrReadOnly | AttrArchive);
                dos.AddFile("C:\\WORK\\TAKEN.1", "o", 0, AttrReadOnly);
                dos.Directories.insert("C:\\WORK\\SUB");
            },
            "*.* D:\\",
            {"Copying C:\\WORK\\TAKEN.1", "Copying C:\\WORK\\TAKEN.33", "2 files copied"},
            {{"D:\\TAKEN.33", "t"},
             {"D:\\TAKEN.1", "o"},
             {"D:\\LABEL", std::nullopt},
             {"D:\\HIDDEN.34", std::nullopt},
             {"D:\\SYSTEM", std::nullopt},
             {"D:\\SUB", std::nullopt}}}),
    CaseName<FaultCase>);

// A closed window: the command stops before its next target and takes back
// the one under way. The count is of ConsoleCloseRequested calls answered no:
// COPY asks before each target and after each block written.
struct CloseCase {
    std::string What;
    std::function<void(MemoryDos&)> Arrange;
    std::string Arguments;
    // With 0 the question before the first target is already answered yes, so nothing is created.
    // With 1 that question is answered no, and the one after the first block yes.
    int QueriesBeforeClose;
    std::vector<std::string> Lines;
    std::map<std::string, std::optional<std::string>> Files;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.What;
}

class CopyCloseTest : public testing::TestWithParam<CloseCase> {};

TEST_P(CopyCloseTest, LeavesNoHalfWrittenFile) {
    FakeConsole console;
    MemoryDos dos;
    Fill(dos);
    GetParam().Arrange(dos);
    console.CloseAfterQueries(GetParam().QueriesBeforeClose);
    RunCopy(GetParam().Arguments);
    // A closed window leaves neither a count nor an error among the expected lines.
    EXPECT_EQ(console.Lines(), GetParam().Lines);
    for (const auto& [path, contents] : GetParam().Files) {
        const auto file = dos.Files.find(path);
        if (!contents) {
            EXPECT_EQ(file, dos.Files.end()) << path << " is left";
        } else if (file == dos.Files.end()) {
            ADD_FAILURE() << path << " is missing";
        } else {
            EXPECT_EQ(file->second.Contents, *contents) << path;
        }
    }
    EXPECT_EQ(dos.OpenFiles(), 0u) << "every file is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Close, CopyCloseTest,
    testing::Values(CloseCase{"closed before the first target: nothing is created",
                              Nothing,
                              "*.* D:\\",
                              0,
                              {},
                              {{"D:\\A.TXT", std::nullopt}, {"D:\\BIG.DAT", std::nullopt}}},
                    CloseCase{"closed after the first block: the new target is removed",
                              Nothing,
                              "BIG.DAT D:\\",
                              1,
                              {"Copying C:\\WORK\\BIG.DAT"},
                              {{"D:\\BIG.DAT", std::nullopt}}},
                    CloseCase{"closed after the first block: an existing target stays as it was",
                              [](MemoryDos& dos) { dos.AddFile("D:\\BIG.DAT", "old"); },
                              "BIG.DAT D:\\",
                              1,
                              {"Copying C:\\WORK\\BIG.DAT"},
                              {{"D:\\BIG.DAT", "old"}}},
                    CloseCase{
                        "closed between two files: the finished copy stays, the next is not begun",
                        Nothing,
                        "*.TXT D:\\",
                        3,
                        {"Copying C:\\WORK\\A.TXT"},
                        {{"D:\\A.TXT", "alpha"}, {"D:\\B.TXT", std::nullopt}}}),
    CaseName<CloseCase>);

// Uses a plain successful copy to check how the work is done: the block size, the single buffer,
// the time carried over and the order of opening.
TEST(CopyFiles, MovesDataThroughOneBufferInBlocksOf32768AndOpensTheTargetFirst) {
    FakeConsole console;
    MemoryDos dos;
    Fill(dos);
    RunCopy("*.* D:\\");
    ASSERT_EQ(dos.Files.count("D:\\BIG.DAT"), 1u);
    EXPECT_EQ(dos.Files["D:\\BIG.DAT"].Contents, Big);
    EXPECT_EQ(dos.Files["D:\\BIG.DAT"].Time, SourceTime);
    // Every read asks for a full block, even for a file of five bytes, so the set of sizes has one
    // member.
    EXPECT_EQ(dos.ReadSizes, std::set<std::uint32_t>{32768});
    EXPECT_EQ(dos.Buffers.size(), 1u);
    // Opening the target before reading the source is what lets a read-only target end the command
    // with no source data read.
    EXPECT_EQ(dos.Events.front(), "target D:\\A.TXT");
    EXPECT_EQ(dos.Events[1], "read C:\\WORK\\A.TXT");
}

// The current directory may hold 255 characters: with the source's name the
// search pattern outgrows the 240 of the typed one, and must not be cut.
TEST(CopyFiles, SearchesTheWholePatternOfADeepCurrentDirectory) {
    FakeConsole console;
    MemoryDos dos;
    Fill(dos);
    std::string deep = "C:";
    // Each level adds 8 characters, so the directory has 2 + 30 * 8 = 242, and "\A.TXT" makes 248.
    // Starting at 1000 keeps each number at four digits. Each level is registered, so all the
    // parent directories exist.
    for (int i = 0; i < 30; ++i) {
        deep += "\\DIR" + std::to_string(1000 + i);
        dos.Directories.insert(deep);
    }
    dos.AddFile(deep + "\\A.TXT", "deep");
    dos.Current['C'] = deep;
    RunCopy("A.TXT D:\\");
    EXPECT_EQ(console.Lines().back(), "1 file copied");
    EXPECT_EQ(dos.Files["D:\\A.TXT"].Contents, "deep");
}

TEST(CopyFiles, CountsBeyondSixteenBits) {
    FakeConsole console;
    MemoryDos dos;
    Fill(dos);
    dos.Files.clear();
    // One more than 65536, so a 16-bit counter would wrap round and report 1. Clearing the
    // standard files first makes the total exactly the number added here.
    for (int i = 0; i < 65537; ++i) {
        dos.AddFile("C:\\WORK\\F" + std::to_string(100000 + i), "");
    }
    RunCopy("*.* D:\\");
    EXPECT_EQ(console.Lines().back(), "65537 files copied");
}

}  // namespace
