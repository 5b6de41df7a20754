/*
 * Runs RenameFiles on many argument lines and checks the screen together with what was really
 * renamed. The RenTree cases work on a small tree of host files: MakeTree builds it, RunRen runs
 * the command, and the tree is read back. The remaining tests use FileChangesDos, which hands out
 * scripted directory entries and records the patterns, masks and renames it receives. RenameFiles
 * takes no parameters, so the fakes and ShellState must be in place before it is called.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_file_changes.h"
#include "tests/unit/file_tree.h"

namespace {

// These are the texts ReportStatus writes for 2301, 2302 and 2305. They are spelled out here
// instead of being taken from the command, so a changed message fails these tests. Exists also
// answers a new name that is not valid 8.3, as with B+C.TXT.
const std::string Usage = "Correct usage is REN [drive:] [path\\] oldname.ext newname.ext";
const std::string NotFound = "File or path not found";
const std::string Exists = "Access denied - new name is an existing directory or file";

// Puts the text straight into ShellState without the parser, so blanks reach RenameFiles
// untouched: " A.TXT B.TXT" keeps its leading space and is answered with the usage line.
// HasArguments follows from the text, so the two cannot disagree here;
// NoArgumentsIsAMissingParameter sets them by hand for that.
void RunRen(std::string_view arguments) {
    ShellState.Arguments = arguments;
    ShellState.HasArguments = !arguments.empty();
    RenameFiles();
}

// The screen of a run that renamed these files: each line (wrapped at 80
// columns), an empty line and the count.
std::vector<std::string> Renamed(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        // The old name of 72 characters makes a line of 72 + 12 + 67 = 151 characters, which the
        // screen shows as one row of 80 and one of 71. A line of exactly 80 gives one row and no
        // empty one, because the loop ends when at reaches the size.
        for (std::size_t at = 0; at < line.size(); at += 80) {
            rows.push_back(line.substr(at, 80));
        }
    }
    rows.push_back("");
    rows.push_back(std::to_string(lines.size()) + " file(s) renamed");
    return rows;
}
// With nothing renamed there is no empty line above the count, unlike in Renamed. A command
// stopped by Usage or Exists writes no count at all.
const std::vector<std::string> NothingRenamed = {NotFound, "0 file(s) renamed"};

// "C:\WORK", as many "\." as make the path `length` characters long, then
// "\" and `tail` (length less the tail's length must be even).
std::string PaddedPath(std::size_t length, const std::string& tail) {
    std::string path = "C:\\WORK";
    // Each round adds two characters and leaves room for the last "\" and the tail. For length 72
    // and AB.TXT the path grows from 7 to 65 characters in 29 rounds, and 65 + 1 + 6 = 72. With an
    // odd difference the result would come out one character short. The added "\." steps stay in
    // the same directory, so the path still leads into C:\WORK.
    while (path.size() + 2 + 1 + tail.size() <= length) {
        path += "\\.";
    }
    path += "\\" + tail;
    return path;
}

// ---- On host directories: argument lines x fixture files ----

struct TreeCase {
    std::string What;
    // A trailing "/" makes a directory, ":r" a read-only file and ":p" a FIFO; After uses the same
    // marks.
    std::vector<std::string> Before;  // under C:\WORK, the current directory
    std::string Arguments;
    std::vector<std::string> Lines;
    // The whole tree afterwards, in the order Tree() lists it: B.Txt stands before a.txt. Files
    // the command must leave alone are named too.
    std::vector<std::string> After;
    // Files whose content shows which file got the name: {name, content}.
    std::vector<std::pair<std::string, std::string>> Holds = {};
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TreeCase. A failing case then prints its description and not the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.What;
}

class RenTree : public FileTreeFixture, public testing::WithParamInterface<TreeCase> {};

TEST_P(RenTree, WritesLinesAndLeavesNames) {
    const TreeCase& c = GetParam();
    MakeTree(c.Before);
    FakeConsole console;
    RunRen(c.Arguments);
    EXPECT_EQ(console.Lines(), c.Lines);
    EXPECT_EQ(Tree(), c.After);
    // Names alone cannot show which file was renamed. After "*.TXT ONE.TXT" both b.txt and one.txt
    // exist, and only the content work/a.txt, the path the file was created under, proves that
    // A.TXT got the name and B.TXT did not replace it. Cases without Holds skip the loop.
    for (const auto& [name, content] : c.Holds) {
        EXPECT_EQ(Read("work/" + name), content) << name;
    }
}

// A star may stand in name parts or in extension parts, but a mix of the two gets the usage line:
// "*.TXT *.BAK" and "FOO.* BAR.*" run, "*.TXT B.*" and "A.* *.B" do not. With a star on the old
// side only, the first match takes the new name, and the second finds it taken and ends the
// command without a count. A question mark does not count as a star here, yet it still matches in
// the search: "?.TXT" finds A.TXT and B.TXT.
INSTANTIATE_TEST_SUITE_P(
    Rename, RenTree,
    testing::Values(
        TreeCase{"one file",
                 {"a.txt"},
                 "A.TXT B.TXT",
                 Renamed({"A.TXT renamed to B.TXT"}),
                 {"b.txt"},
                 {{"b.txt", "work/a.txt"}}},
        TreeCase{"both paths carry the old directory",
                 {"sub/", "sub/a.txt"},
                 "C:\\WORK\\SUB\\A.TXT B.TXT",
                 Renamed({"C:\\WORK\\SUB\\A.TXT renamed to C:\\WORK\\SUB\\B.TXT"}),
                 {"sub/", "sub/b.txt"}},
        TreeCase{"the new name's directory is dropped",
                 {"a.txt", "sub/"},
                 "A.TXT SUB\\B.TXT",
                 Renamed({"A.TXT renamed to B.TXT"}),
                 {"b.txt", "sub/"}},
        TreeCase{"every extension changed",
                 {"a.txt", "b.txt", "c.doc"},
                 "*.TXT *.BAK",
                 Renamed({"A.TXT renamed to A.BAK", "B.TXT renamed to B.BAK"}),
                 {"a.bak", "b.bak", "c.doc"}},
        TreeCase{"every name changed, extensions kept",
                 {"foo", "foo.doc", "foo.txt", "fob.txt"},
                 "FOO.* BAR.*",
                 Renamed({"FOO renamed to BAR", "FOO.DOC renamed to BAR.DOC",
                          "FOO.TXT renamed to BAR.TXT"}),
                 {"bar", "bar.doc", "bar.txt", "fob.txt"}},
        TreeCase{"new name wild alone",
                 {"a.txt"},
                 "A.TXT *.BAK",
                 Renamed({"A.TXT renamed to A.BAK"}),
                 {"a.bak"}},
        TreeCase{"new extension wild alone",
                 {"a.txt"},
                 "A.TXT B.*",
                 Renamed({"A.TXT renamed to B.TXT"}),
                 {"b.txt"}},
        TreeCase{"the whole found name replaces the new name part",
                 {"foo.txt"},
                 "*.TXT X*.BAK",
                 Renamed({"FOO.TXT renamed to FOO.BAK"}),
                 {"foo.bak"}},
        TreeCase{"old name wild alone",
                 {"a.txt", "b.txt"},
                 "*.TXT ONE.TXT",
                 {"A.TXT renamed to ONE.TXT", Exists},
                 {"b.txt", "one.txt"},
                 {{"one.txt", "work/a.txt"}}},
        TreeCase{"old extension wild alone",
                 {"a.doc", "a.txt"},
                 "A.* B.TXT",
                 {"A.DOC renamed to B.TXT", Exists},
                 {"a.txt", "b.txt"},
                 {{"b.txt", "work/a.doc"}}},
        TreeCase{"a question mark sets no flag",
                 {"a.txt", "b.txt"},
                 "?.TXT Z.TXT",
                 {"A.TXT renamed to Z.TXT", Exists},
                 {"b.txt", "z.txt"}},
        TreeCase{"old name and extension wild", {"a.txt"}, "*.* X.Y", {Usage}, {"a.txt"}},
        TreeCase{"old name and new extension wild", {"a.txt"}, "*.TXT B.*", {Usage}, {"a.txt"}},
        TreeCase{"old extension and new name wild", {"a.txt"}, "A.* *.B", {Usage}, {"a.txt"}},
        TreeCase{"new name and extension wild", {"a.txt"}, "A.TXT *.*", {Usage}, {"a.txt"}},
        TreeCase{"old name of one character", {"a"}, "A B", {Usage}, {"a"}},
        TreeCase{"old name of two characters", {"ab"}, "AB X", Renamed({"AB renamed to X"}), {"x"}},
        TreeCase{"no new name", {"a.txt"}, "A.TXT", {Usage}, {"a.txt"}},
        TreeCase{"a space first", {"a.txt"}, " A.TXT B.TXT", {Usage}, {"a.txt"}},
        TreeCase{"new name of 13 characters", {"a.txt"}, "A.TXT ABCDEFGH.TXTX", {Usage}, {"a.txt"}},
        TreeCase{"new name of 12 characters",
                 {"a.txt"},
                 "A.TXT ABCDEFGH.TXT",
                 Renamed({"A.TXT renamed to ABCDEFGH.TXT"}),
                 {"abcdefgh.txt"}},
        TreeCase{"a long name part is cut",
                 {"a.txt"},
                 "A.TXT ABCDEFGHIJ.T",
                 Renamed({"A.TXT renamed to ABCDEFGH.T"}),
                 {"abcdefgh.t"}},
        TreeCase{"a long extension is cut",
                 {"a.txt"},
                 "A.TXT B.TEXT",
                 Renamed({"A.TXT renamed to B.TEX"}),
                 {"b.tex"}},
        TreeCase{"a read-only file is passed over",
                 {"ro.txt:r"},
                 "RO.TXT X.TXT",
                 NothingRenamed,
                 {"ro.txt:r"}},
        TreeCase{"a directory",
                 {"sub/", "sub/keep"},
                 "SUB NEW",
                 Renamed({"SUB renamed to NEW"}),
                 {"new/", "new/keep"}},
        TreeCase{"a FIFO", {"pipe:p"}, "PIPE TUBE", Renamed({"PIPE renamed to TUBE"}), {"tube:p"}},
        TreeCase{"a long host name by its alias",
                 {"My Program.html"},
                 "MY_P~PTO.HTM PAGE.HTM",
                 Renamed({"MY_P~PTO.HTM renamed to PAGE.HTM"}),
                 {"page.htm"}},
        // Cut to 8.3, the old names would be NOTES.MAR and ABCDEFGH.TXT:
        // other files, which keep their names.
        TreeCase{"a long host name by its own name",
                 {"notes.mar", "notes.markdown"},
                 "NOTES.MARKDOWN PAGE.TXT",
                 Renamed({"NOTE~5NV.MAR renamed to PAGE.TXT"}),
                 {"notes.mar", "page.txt"},
                 {{"page.txt", "work/notes.markdown"}}},
        TreeCase{"a name part longer than 8",
                 {"abcdefgh.txt", "abcdefghij.txt"},
                 "ABCDEFGHIJ.TXT B.TXT",
                 Renamed({"ABCD~RHU.TXT renamed to B.TXT"}),
                 {"abcdefgh.txt", "b.txt"},
                 {{"b.txt", "work/abcdefghij.txt"}}},
        TreeCase{"a long old name no entry has",
                 {"abcdefgh.txt"},
                 "ABCDEFGHIJ.TXT B.TXT",
                 NothingRenamed,
                 {"abcdefgh.txt"}},
        TreeCase{"a long old name with a wildcard",
                 {"abcdefgh.txt", "abcdefgh.doc"},
                 "ABCDEFGHIJ*.TXT *.BAK",
                 Renamed({"ABCDEFGH.TXT renamed to ABCDEFGH.BAK"}),
                 {"abcdefgh.bak", "abcdefgh.doc"}},
        TreeCase{"nothing found", {"a.txt"}, "NOPE.TXT X.TXT", NothingRenamed, {"a.txt"}},
        TreeCase{"a directory that does not exist",
                 {"a.txt"},
                 "NOSUCH\\A.TXT X.TXT",
                 NothingRenamed,
                 {"a.txt"}},
        TreeCase{"a wildcard in the directory part",
                 {"sub/", "sub/a.txt"},
                 "S*\\A.TXT X.TXT",
                 NothingRenamed,
                 {"sub/", "sub/a.txt"}},
        TreeCase{"an unmapped drive", {"a.txt"}, "Q:A.TXT X.TXT", NothingRenamed, {"a.txt"}},
        TreeCase{"quotes are part of the name",
                 {"a.txt"},
                 "\"A.TXT\" \"B.TXT\"",
                 NothingRenamed,
                 {"a.txt"}},
        TreeCase{"the new name is taken",
                 {"a.txt", "b.txt"},
                 "A.TXT B.TXT",
                 {Exists},
                 {"a.txt", "b.txt"}},
        TreeCase{"the new name is taken by a directory",
                 {"a.txt", "b/"},
                 "A.TXT B",
                 {Exists},
                 {"a.txt", "b/"}},
        TreeCase{"the new name is taken in another case",
                 {"B.Txt", "a.txt"},
                 "A.TXT B.TXT",
                 {Exists},
                 {"B.Txt", "a.txt"}},
        TreeCase{"the new name is an alias",
                 {"My Program.html", "a.txt"},
                 "A.TXT MY_P~PTO.HTM",
                 {Exists},
                 {"My Program.html", "a.txt"}},
        TreeCase{"the new name is the old one", {"a.txt"}, "A.TXT A.TXT", {Exists}, {"a.txt"}},
        TreeCase{"the new name is not valid 8.3", {"a.txt"}, "A.TXT B+C.TXT", {Exists}, {"a.txt"}},
        // Two spaces leave the second at the front of the new name.
        TreeCase{"two spaces between the names", {"a.txt"}, "A.TXT  B.TXT", {Exists}, {"a.txt"}},
        // Cut to REN's 72 characters, the name would be ABC.TX, another file.
        TreeCase{"an old name of 73 characters",
                 {"abc.tx", "abc.txt"},
                 PaddedPath(73, "ABC.TXT") + " B",
                 NothingRenamed,
                 {"abc.tx", "abc.txt"}},
        TreeCase{"an argument line of 120 characters",
                 {"ab.txt"},
                 PaddedPath(114, "AB.TXT") + " B.TXT",
                 NothingRenamed,
                 {"ab.txt"}},
        TreeCase{"only a switch", {"a.txt"}, "/X", {Usage}, {"a.txt"}},
        TreeCase{"only switches", {"a.txt"}, "/X /Y", NothingRenamed, {"a.txt"}},
        TreeCase{"an old name of 72 characters",
                 {"ab.txt"},
                 PaddedPath(72, "AB.TXT") + " B",
                 Renamed({PaddedPath(72, "AB.TXT") + " renamed to " +
                          PaddedPath(72, "AB.TXT").substr(0, 66) + "B"}),
                 {"b"}},
        // Cut to 67 characters, the directory part would end in PROJECT
        // without its "\\", and the name would be PROJECTA in C:\\WORK.
        TreeCase{"a directory part of 68 characters",
                 {"project/", "project/a", "projecta"},
                 PaddedPath(69, "PROJECT\\A") + " B",
                 NothingRenamed,
                 {"project/", "project/a", "projecta"}}),
    CaseName<TreeCase>);

TEST(RenArguments, NoArgumentsIsAMissingParameter) {
    FakeConsole console;
    FileChangesDos dos;
    // The text is a valid pair of names on purpose: only the false flag can cause the message, so
    // the test fails if the command goes by the text instead.
    ShellState.Arguments = "A.TXT B.TXT";
    ShellState.HasArguments = false;
    RenameFiles();
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"Missing parameter"});
    EXPECT_TRUE(dos.Patterns.empty());
    EXPECT_TRUE(dos.Renames.empty());
}

// ---- Attribute values and failures a host directory cannot be made to give ----

using Entry = FakeDos::Entry;

struct AttributeCase {
    std::uint8_t Attribute;
    bool Renamed;
};

// The attribute is compared as a whole value, not tested bit by bit. 1 and 2 alone are passed
// over, while 3 (both bits), 33 (32 + 1) and 34 (32 + 2) are renamed. A change to a bit test would
// pass over those files too and fail here.
TEST(RenAttributes, OnlyExactlyReadOnlyOrExactlyHiddenArePassedOver) {
    const AttributeCase cases[] = {
        {0, true},  {1, false}, {2, false}, {3, true},  {4, true},  {16, true},
        {17, true}, {18, true}, {32, true}, {33, true}, {34, true}, {35, true},
    };
    for (const AttributeCase& c : cases) {
        FakeConsole console;
        FileChangesDos dos;
        dos.Entries = {Entry{c.Attribute, 0, 0, "A.TXT"}};
        RunRen("A.TXT B.TXT");
        if (c.Renamed) {
            EXPECT_EQ(dos.Renames,
                      (std::vector<std::pair<std::string, std::string>>{{"A.TXT", "B.TXT"}}))
                << int{c.Attribute};
            EXPECT_EQ(console.Lines(), Renamed({"A.TXT renamed to B.TXT"})) << int{c.Attribute};
        } else {
            EXPECT_TRUE(dos.Renames.empty()) << int{c.Attribute};
            EXPECT_EQ(console.Lines(), NothingRenamed) << int{c.Attribute};
        }
    }
}

TEST(RenAttributes, PassedOverEntriesAreNotCounted) {
    FakeConsole console;
    FileChangesDos dos;
    dos.Entries = {Entry{1, 0, 0, "A.TXT"}, Entry{33, 0, 0, "B.TXT"}, Entry{2, 0, 0, "C.TXT"},
                   Entry{34, 0, 0, "D.TXT"}};
    RunRen("*.TXT *.BAK");
    EXPECT_EQ(dos.Patterns, std::vector<std::string>{"*.TXT"});
    // 63 includes the bits 1 and 2, so the search asks for read-only and hidden entries as well;
    // leaving them out is the command's own decision.
    EXPECT_EQ(dos.Masks, std::vector<std::uint8_t>{63});
    // Four entries, two of them passed over: the count is 2. The passed-over A.TXT comes first and
    // does not stop the walk.
    EXPECT_EQ(console.Lines(), Renamed({"B.TXT renamed to B.BAK", "D.TXT renamed to D.BAK"}));
}

// How one failing rename ends the command. Status 2 and 3 share a message and 5 has the one about
// an existing name; 4 and 19 print their number, as in "19 unknown error".
struct FailureCase {
    std::string What;
    std::uint16_t Status;  // of the second rename
    std::string Line;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.What;
}

class RenFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RenFailure, EndsTheCommandAndKeepsEarlierRenames) {
    const FailureCase& c = GetParam();
    FakeConsole console;
    FileChangesDos dos;
    dos.Entries = {Entry{0, 0, 0, "A.TXT"}, Entry{0, 0, 0, "B.TXT"}, Entry{0, 0, 0, "C.TXT"}};
    // The status is keyed by the full old path, so the rename of A.TXT still succeeds and the
    // failure falls in the middle of the three files.
    dos.Statuses["D:\\X\\B.TXT"] = c.Status;
    RunRen("D:\\X\\*.TXT *.BAK");
    EXPECT_EQ(dos.Patterns, std::vector<std::string>{"D:\\X\\*.TXT"});
    // No count line, and the third file is not tried.
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{"D:\\X\\A.TXT renamed to D:\\X\\A.BAK", c.Line}));
    // The fake records the attempt that failed as well: the two are A.TXT and B.TXT, and a third
    // would mean the command went on.
    EXPECT_EQ(dos.Renames.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RenFailure,
                         testing::Values(FailureCase{"file not found", 2, NotFound},
                                         FailureCase{"path not found", 3, NotFound},
                                         FailureCase{"access denied", 5, Exists},
                                         // A failure the table has no message for is not a rename.
                                         FailureCase{"too many open files", 4, "4 unknown error"},
                                         FailureCase{"read only file system", 19,
                                                     "19 unknown error"}),
                         CaseName<FailureCase>);

// 70,000 is above 65,535, the largest 16-bit value; a 16-bit count would wrap to 70,000 - 65,536 =
// 4,464. The same name can serve for each entry because the fake hands out its list without regard
// to what was renamed.
TEST(RenCount, CountsBeyondSixteenBits) {
    FakeConsole console;
    FileChangesDos dos;
    // Screen lines are not what is checked: 70,000 of them scroll away.
    dos.Entries.assign(70000, Entry{0, 0, 0, "A.TXT"});
    RunRen("*.TXT *.BAK");
    EXPECT_EQ(dos.Renames.size(), 70000u);
    const std::vector<std::string> lines = console.Lines();
    EXPECT_EQ(lines.back(), "70000 file(s) renamed");
}

}  // namespace
