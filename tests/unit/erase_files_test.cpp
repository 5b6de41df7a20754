/*
 * Runs EraseFiles on scripted command lines and checks the lines it writes, the answers it takes
 * and the files it leaves. One group of tests works on real host files under C:\WORK, some of
 * which change while a question waits; the other puts FileChangesDos in place of the DOS services,
 * for attributes and statuses that a host directory does not give. Arguments travel through the
 * global ShellState, and the console and the DOS services are installed for the lifetime of their
 * objects, so a test creates these before it runs the command. Keys are scripted beforehand and
 * handed over when the command reads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/alias_collisions.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_file_changes.h"
#include "tests/unit/file_tree.h"

namespace {

// Expected only where the pattern covers a whole directory, as in `*.*`, `C:*.*` and
// `C:\WORK\SUB\*.*`; `X*.*` goes straight to the question about prompting.
const std::string Warning = "WARNING! All files in directory will be erased!";
const std::string Continue = "Do you wish to continue?";
// Expected for patterns with a star but not for `A?.TXT`. Enter alone counts as yes here, while
// Enter alone at the warning ends the command.
const std::string PromptEach = "Prompt before erasing each file?";
// A search of all files in a directory that is not a drive's root finds
// these first.
const std::string Dot = ". is a hidden or system file";
const std::string DotDot = ".. is a hidden or system file";

// Both fields are set on each run because ShellState is global and would otherwise keep the values
// of an earlier test.
void RunDel(std::string_view arguments) {
    ShellState.Arguments = arguments;
    ShellState.HasArguments = !arguments.empty();
    EraseFiles();
}

// Each answer is typed only when the command reads, as a user answers a
// question once it is shown; keys typed together are one answer.
void TypeAnswers(FakeConsole& console, const std::vector<std::string>& answers) {
    // The poll count is far beyond what a case reaches by polling, so an answer arrives through a
    // blocking read, which takes one scripted entry at a time. Keys in one string therefore arrive
    // together: in "yy" the second y is already waiting when the first has answered, and DEL has
    // to drop it rather than use it for the next file.
    for (const std::string& answer : answers) {
        console.TypeAfterPolls(1000000, answer);
    }
}

// ---- On host directories: argument lines x answers x fixture files ----

struct TreeCase {
    // Names the case in the test's name and in failure messages.
    std::string What;
    // A trailing `/` makes a directory, `:r` a read-only file and `:p` a FIFO; After uses the same
    // notation.
    std::vector<std::string> Before;  // under C:\WORK, the current directory
    std::string Arguments;
    // One string for each question, in the order asked. Answers to line questions carry their own
    // `\r`; answers about a single file are one key without it.
    std::vector<std::string> Answers;
    // The whole screen, with the echoed answers. Trailing blanks are trimmed, so a space typed at
    // "Erase B.TXT? " leaves just "Erase B.TXT?".
    std::vector<std::string> Lines;
    std::vector<std::string> After;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.What;
}

// The fixture already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class DelTree : public FileTreeFixture, public testing::WithParamInterface<TreeCase> {};

TEST_P(DelTree, WritesLinesAndLeavesFiles) {
    const TreeCase& c = GetParam();
    MakeTree(c.Before);
    FakeConsole console;
    TypeAnswers(console, c.Answers);
    RunDel(c.Arguments);
    EXPECT_EQ(console.Lines(), c.Lines);
    EXPECT_EQ(Tree(), c.After);
    // Catches a question that was not asked. The opposite error, a question without a scripted
    // answer, is reported by FakeConsole itself at the read.
    EXPECT_EQ(console.PendingKeys(), 0u) << "every answer is read";
}

// "C:\WORK", "\." as often as makes the argument 120 characters, "\A.TXT".
const std::string LongestArgument = [] {
    std::string path = "C:\\WORK";
    // A `\.` step stays in the same directory, so the argument grows while it still names A.TXT in
    // C:\WORK. The 2 is the length of one more step and the 6 that of the closing `\A.TXT`.
    while (path.size() + 2 + 6 <= 120) {
        path += "\\.";
    }
    return path + "\\A.TXT";
}();

// The rows fix which questions a pattern brings, then what becomes of each entry found. Expected
// lines follow the order of the names, so in SUB the directory INNER is reported after A.TXT is
// erased. Entries that are skipped get a line but do not count in the summary, and when nothing
// was erased there is no summary at all. GoogleTest needs the names that CaseName returns to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Erase, DelTree,
    testing::Values(
        TreeCase{"a plain name asks nothing",
                 {"bar.txt", "foo.txt"},
                 "FOO.TXT",
                 {},
                 {"...erasing FOO.TXT", "1 file(s) erased"},
                 {"bar.txt"}},
        TreeCase{"question marks ask nothing",
                 {"a1.txt", "a2.txt", "b.txt"},
                 "A?.TXT",
                 {},
                 {"...erasing A1.TXT", "...erasing A2.TXT", "2 file(s) erased"},
                 {"b.txt"}},
        TreeCase{"a name in a directory",
                 {"sub/", "sub/a.txt"},
                 "SUB\\A.TXT",
                 {},
                 {"...erasing A.TXT", "1 file(s) erased"},
                 {"sub/"}},
        TreeCase{"a drive without a directory",
                 {"a.txt"},
                 "C:A.TXT",
                 {},
                 {"...erasing A.TXT", "1 file(s) erased"},
                 {}},
        TreeCase{"an argument of 120 characters",
                 {"a.txt"},
                 LongestArgument,
                 {},
                 {"...erasing A.TXT", "1 file(s) erased"},
                 {}},
        TreeCase{"a long host name by its alias",
                 {"My Program.html"},
                 "MY_P~PTO.HTM",
                 {},
                 {"...erasing MY_P~PTO.HTM", "1 file(s) erased"},
                 {}},
        TreeCase{"all files, yes, then no prompting",
                 {"a.txt", "b.txt"},
                 "*.*",
                 {"y\r", "n\r"},
                 {Warning, Continue + " y", PromptEach + " n", Dot, DotDot, "...erasing A.TXT",
                  "...erasing B.TXT", "2 file(s) erased"},
                 {}},
        // The editor keeps what the one-character answer holds: the rest
        // of the typed word is refused, not echoed.
        TreeCase{"only the first character of a line answer counts",
                 {"a.txt"},
                 "*.*",
                 {"Yes\r", "No\r"},
                 {Warning, Continue + " Y", PromptEach + " N", Dot, DotDot, "...erasing A.TXT",
                  "1 file(s) erased"},
                 {}},
        TreeCase{
            "Enter alone at the warning", {"a.txt"}, "*.*", {"\r"}, {Warning, Continue}, {"a.txt"}},
        TreeCase{
            "no at the warning", {"a.txt"}, "*.*", {"n\r"}, {Warning, Continue + " n"}, {"a.txt"}},
        TreeCase{"a drive and all files",
                 {"a.txt"},
                 "C:*.*",
                 {"y\r", "n\r"},
                 {Warning, Continue + " y", PromptEach + " n", Dot, DotDot, "...erasing A.TXT",
                  "1 file(s) erased"},
                 {}},
        TreeCase{"a directory and all files, with . and .. and a directory in it",
                 {"sub/", "sub/a.txt", "sub/inner/"},
                 "C:\\WORK\\SUB\\*.*",
                 {"Y\r", "N\r"},
                 {Warning, Continue + " Y", PromptEach + " N", Dot, DotDot, "...erasing A.TXT",
                  "INNER is a hidden or system file", "1 file(s) erased"},
                 {"sub/", "sub/inner/"}},
        TreeCase{"a name with a star brings no warning",
                 {"xa.txt", "xb.doc", "y.txt"},
                 "X*.*",
                 {"n\r"},
                 {PromptEach + " n", "...erasing XA.TXT", "...erasing XB.DOC", "2 file(s) erased"},
                 {"y.txt"}},
        TreeCase{"Enter alone at the prompt question asks for each file",
                 {"a.txt", "b.txt", "c.txt"},
                 "*.TXT",
                 {"\r", "y", "n", "Y"},
                 {PromptEach, "Erase A.TXT? y", "...erasing A.TXT", "Erase B.TXT? n",
                  "Erase C.TXT? Y", "...erasing C.TXT", "2 file(s) erased"},
                 {"b.txt"}},
        TreeCase{"any other key keeps the file",
                 {"a.txt", "b.txt"},
                 "*.TXT",
                 {"y\r", "x", " "},
                 {PromptEach + " y", "Erase A.TXT? x", "Erase B.TXT?"},
                 {"a.txt", "b.txt"}},
        TreeCase{"the key typed right after an answer is dropped",
                 {"a.txt", "b.txt"},
                 "*.TXT",
                 {"\r", "y\r", "yy"},
                 {PromptEach, "Erase A.TXT? y", "...erasing A.TXT", "Erase B.TXT? y",
                  "...erasing B.TXT", "2 file(s) erased"},
                 {}},
        TreeCase{"a read-only file",
                 {"a.txt", "ro.txt:r"},
                 "*.TXT",
                 {"n\r"},
                 {PromptEach + " n", "...erasing A.TXT", "RO.TXT is read-only", "1 file(s) erased"},
                 {"ro.txt:r"}},
        TreeCase{"only a read-only file",
                 {"ro.txt:r"},
                 "RO.TXT",
                 {},
                 {"RO.TXT is read-only"},
                 {"ro.txt:r"}},
        TreeCase{"a directory by its name",
                 {"temp/", "temp/a.txt"},
                 "TEMP",
                 {},
                 {"TEMP is a hidden or system file"},
                 {"temp/", "temp/a.txt"}},
        TreeCase{"a FIFO", {"pipe:p"}, "PIPE", {}, {"PIPE is a hidden or system file"}, {"pipe:p"}},
        TreeCase{"nothing found", {"a.txt"}, "NOPE.TXT", {}, {"File not found"}, {"a.txt"}},
        TreeCase{"a directory that does not exist",
                 {"a.txt"},
                 "NOSUCH\\*.TXT",
                 {"n\r"},
                 {PromptEach + " n", "File not found"},
                 {"a.txt"}},
        TreeCase{"a wildcard in the directory part",
                 {"sub/", "sub/a.txt"},
                 "S*\\A.TXT",
                 {"n\r"},
                 {PromptEach + " n", "File not found"},
                 {"sub/", "sub/a.txt"}},
        TreeCase{"only a switch", {"a.txt"}, "/Q", {}, {"File not found"}, {"a.txt"}},
        TreeCase{"an unmapped drive", {"a.txt"}, "Q:A.TXT", {}, {"File not found"}, {"a.txt"}},
        TreeCase{"quotes are part of the name",
                 {"a.txt"},
                 "\"A.TXT\"",
                 {},
                 {"File not found"},
                 {"a.txt"}}),
    CaseName<TreeCase>);

// ---- Changes by others while DEL asks: the entry asked about is the one erased ----

const AliasChain Chain = FindAliasChain();

// What another program does to work/ while a question waits; work is its
// host path.
using Happening = std::function<void(const std::string& work)>;

// The directory's times are set to ones no map has seen, so its cached map
// is read again at the next look, as after a second or more.
void MapReadAgain(const std::string& work) {
    // The first element is the access time, the second the modification time. Erasing or creating
    // a file stamps the directory with the current time, so setting the same old value again later
    // is once more a change. A failed ASSERT here leaves only this function; the command under
    // test runs on.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, work.c_str(), times, 0), 0);
}

void Create(const std::string& work, const std::string& name) {
    // O_EXCL makes the call fail if the name already exists, so a case cannot go on with a file
    // that was there before.
    const int fd = open((work + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
}

// A TreeCase whose questions each come with an event. The event runs just before its keys are
// delivered, so DEL has already shown the name when the directory changes and acts on the answer
// afterwards.
struct ChangeCase {
    std::string What;
    std::vector<std::string> Before;
    // Holds a star in each row, so the question about prompting comes first. The test answers that
    // one itself, and Answers begins with the first file.
    std::string Arguments;
    // Each answer in the order the questions come, with what happens while
    // its question waits.
    std::vector<std::pair<std::string, Happening>> Answers;
    std::vector<std::string> Lines;
    std::vector<std::string> After;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.What;
}

class DelWhileChanged : public FileTreeFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(DelWhileChanged, ErasesExactlyTheFilesAnsweredYes) {
    const ChangeCase& c = GetParam();
    // The rows are built from the chain's names even if no chain was found; the check stops such a
    // row before it makes files with empty names.
    ASSERT_FALSE(Chain.First.empty()) << "no alias chain among the candidate names";
    MakeTree(c.Before);
    const std::string work = Path("work");
    FakeConsole console;
    console.TypeAfterPolls(1000000, "y\r");
    // The lambda keeps references to work and to the pair inside the parameter. Both outlive the
    // console that holds the lambda, because work is declared before it and the parameter lasts
    // for the whole test.
    for (const auto& [answer, happening] : c.Answers) {
        console.TypeAfterPolls(1000000, answer, [&work, &happening] {
            // The console sees a non-empty function in any case, since this lambda wraps the
            // event. A row with nullptr has to be caught here, as calling an empty std::function
            // throws.
            if (happening) {
                happening(work);
            }
        });
    }
    RunDel(c.Arguments);
    EXPECT_EQ(console.Lines(), c.Lines);
    EXPECT_EQ(Tree(), c.After);
    EXPECT_EQ(console.PendingKeys(), 0u) << "every answer is read";
}

// Builds the rows at run time because names and aliases come from the chain found on start. An
// alias depends on which of the colliding files exist: with all three present the second file has
// SecondAlias, but alone it has FirstAlias. A DEL that looked the alias up again after the answer
// could therefore erase a different file from the one it asked about.
std::vector<ChangeCase> ChangeCases() {
    const std::string erase = "Erase ";
    const std::string& a = Chain.First;
    const std::string& b = Chain.Second;
    const std::string& c = Chain.Third;
    // The chain's three files, each question answered as kept says and the
    // map read again while each waits: exactly the others go.
    const auto chainCase = [&](const std::string& what, const std::string& kept) {
        // Pairs each alias, valid while all three files exist, with the host file it stands for at
        // the time of the search.
        std::vector<std::pair<std::string, std::string>> asked = {
            {Chain.FirstAlias, a}, {Chain.SecondAlias, b}, {Chain.ThirdAlias, c}};
        // DEL asks in the order of the aliases, which need not be the order of the host names;
        // pairs compare by their first member, the alias.
        std::sort(asked.begin(), asked.end());
        ChangeCase row{what, {a, b, c}, "*.TXT", {}, {PromptEach + " y"}, {kept}};
        for (const auto& [alias, host] : asked) {
            // Decided by host name, not alias, because the alias may name another file by then.
            // With the third file kept, the answers for the first two are y; once the first is
            // gone, the second's alias belongs to the third, which must still survive.
            const bool yes = host != kept;
            row.Answers.emplace_back(yes ? "y" : "n", MapReadAgain);
            row.Lines.push_back(erase + alias + "? " + (yes ? "y" : "n"));
            if (yes) {
                row.Lines.push_back("...erasing " + alias);
            }
        }
        // Three files less the one kept.
        row.Lines.push_back("2 file(s) erased");
        return row;
    };

    return {
        // The second's alias then names the third, asked about last.
        chainCase("an erase frees an alias that the others take once the map is read again", c),
        // The third's alias then names nothing.
        chainCase("yes, no, yes while the aliases move", b),
        ChangeCase{"a new file that sorts first takes the alias asked about",
                   {b},
                   "*.TXT",
                   {{"y",
                     [a](const std::string& work) {
                         // The times are set last, since creating the file stamps the directory
                         // with the current time and would undo them.
                         Create(work, a);
                         MapReadAgain(work);
                     }}},
                   {PromptEach + " y", erase + Chain.FirstAlias + "? y",
                    "...erasing " + Chain.FirstAlias, "1 file(s) erased"},
                   {a}},
        ChangeCase{"another file put in the place of the one asked about is kept",
                   {"a.txt", "b.txt", "other"},
                   "*.TXT",
                   {{"y",
                     [](const std::string& work) {
                         // The rename replaces a.txt in one step, so the name still exists but
                         // stands for a different file. DEL writes status 2 for it, leaves it in
                         // place and does not count it.
                         ASSERT_EQ(rename((work + "/other").c_str(), (work + "/a.txt").c_str()), 0);
                     }},
                    {"y", nullptr}},
                   {PromptEach + " y", "Erase A.TXT? y", "...erasing A.TXT", "2", "Erase B.TXT? y",
                    "...erasing B.TXT", "1 file(s) erased"},
                   {"a.txt"}},
        ChangeCase{
            "a file gone while asked about, and DEL goes on",
            {"a.txt", "b.txt"},
            "*.TXT",
            {{"y",
              [](const std::string& work) { ASSERT_EQ(unlink((work + "/a.txt").c_str()), 0); }},
             {"y", nullptr}},
            {PromptEach + " y", "Erase A.TXT? y", "...erasing A.TXT", "2", "Erase B.TXT? y",
             "...erasing B.TXT", "1 file(s) erased"},
            {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Erase, DelWhileChanged, testing::ValuesIn(ChangeCases()),
                         CaseName<ChangeCase>);

TEST(DelArguments, NoArgumentAsksForOne) {
    FakeConsole console;
    FileChangesDos dos;
    // A pattern is left in the text while the flag says there is none: the flag alone must decide,
    // or this call would search for all files. The empty Patterns below shows that no search was
    // started.
    ShellState.Arguments = "*.*";
    ShellState.HasArguments = false;
    EraseFiles();
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"You must specify a file to erase"});
    EXPECT_TRUE(dos.Patterns.empty());
}

// ---- Attribute values and failures a host directory cannot be made to give ----

using Entry = FakeDos::Entry;

// Uses the DOS attribute bits: 1 read-only, 2 hidden, 4 system, 8 volume label, 16 directory, 32
// archive. Any of 2, 4, 8 and 16 gives the hidden or system line, and only then does bit 1 count:
// 3 is 2 + 1 and reads as hidden, 33 is 32 + 1 and reads as read-only. The archive bit alone does
// not stop an erase.
TEST(DelAttributes, EachKindOfEntryIsTreatedByItsBits) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0, "...erasing A.TXT"},
        {32, "...erasing A.TXT"},
        {1, "A.TXT is read-only"},
        {33, "A.TXT is read-only"},
        {2, "A.TXT is a hidden or system file"},
        {3, "A.TXT is a hidden or system file"},  // hidden wins over read-only
        {4, "A.TXT is a hidden or system file"},
        {8, "A.TXT is a hidden or system file"},
        {16, "A.TXT is a hidden or system file"},
        {34, "A.TXT is a hidden or system file"},
    };
    for (const auto& [attribute, line] : cases) {
        FakeConsole console;
        FileChangesDos dos;
        dos.Entries = {Entry{attribute, 0, 0, "A.TXT"}};
        RunDel("A.TXT");
        // Taken from the expected line, so a row needs no separate flag: only the erasing line
        // begins with dots.
        const bool erased = line.starts_with("...");
        std::vector<std::string> lines = {line};
        if (erased) {
            lines.push_back("1 file(s) erased");
        }
        EXPECT_EQ(console.Lines(), lines) << int{attribute};
        EXPECT_EQ(dos.Erases.size(), erased ? 1u : 0u) << int{attribute};
        // 63 is 1 + 2 + 4 + 8 + 16 + 32. The search has to ask for all six kinds, or hidden
        // entries and directories would go unfound instead of being reported. The single element
        // also shows that one search was started.
        EXPECT_EQ(dos.Masks, std::vector<std::uint8_t>{63});
    }
}

// One status that erasing the first of two files returns, with the lines it adds. Status 5 brings
// a second line that the file is in use; 2 and 19 bring the number alone.
struct FailureCase {
    std::string What;
    std::uint16_t Status;
    std::vector<std::string> Lines;  // after the "...erasing" line of the file
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.What;
}

class DelFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DelFailure, WritesTheStatusAndGoesOn) {
    const FailureCase& c = GetParam();
    FakeConsole console;
    FileChangesDos dos;
    dos.Entries = {Entry{0, 0, 0, "A.TXT"}, Entry{0, 0, 0, "B.TXT"}};
    // The key is the full path DEL must build, the directory part of the argument followed by the
    // name found; with another spelling the status would not apply and the erase would succeed.
    dos.Statuses["D:\\X\\A.TXT"] = c.Status;
    TypeAnswers(console, {"n\r"});
    RunDel("D:\\X\\*.TXT");
    std::vector<std::string> lines = {PromptEach + " n", "...erasing A.TXT"};
    lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
    lines.insert(lines.end(), {"...erasing B.TXT", "1 file(s) erased"});
    EXPECT_EQ(console.Lines(), lines);
    EXPECT_EQ(dos.Patterns, std::vector<std::string>{"D:\\X\\*.TXT"});
    // Both paths are recorded, the failed one too: the failure neither ends the loop nor leads to
    // a second try, and only the summary's count leaves it out.
    EXPECT_EQ(dos.Erases, (std::vector<std::string>{"D:\\X\\A.TXT", "D:\\X\\B.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, DelFailure,
                         testing::Values(
                             // The path in the line carries the directory part as typed.
                             FailureCase{"access denied", 5, {"5", "D:\\X\\A.TXT is in use"}},
                             FailureCase{"vanished since the search", 2, {"2"}},
                             FailureCase{"read only file system", 19, {"19"}}),
                         CaseName<FailureCase>);

// With a count of 0 the output ends after the status lines, with no "0 file(s) erased".
TEST(DelFailure, NothingErasedWritesNoSummary) {
    FakeConsole console;
    FileChangesDos dos;
    dos.Entries = {Entry{0, 0, 0, "A.TXT"}};
    dos.Statuses["A.TXT"] = 5;
    RunDel("A.TXT");
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{"...erasing A.TXT", "5", "A.TXT is in use"}));
}

TEST(DelKeys, ANonAsciiKeyIsOneAnswer) {
    FakeConsole console;
    FileChangesDos dos;
    dos.Entries = {Entry{0, 0, 0, "A.TXT"}, Entry{0, 0, 0, "B.TXT"}};
    // The second answer is one character of two UTF-8 bytes. If DEL took only the first byte, the
    // other would be left over as a key of its own, apart from the answer meant for B.TXT.
    TypeAnswers(console, {"\r", "\xc3\xa9", "y"});
    RunDel("*.TXT");
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{PromptEach, "Erase A.TXT? \xc3\xa9", "Erase B.TXT? y",
                                        "...erasing B.TXT", "1 file(s) erased"}));
}

TEST(DelCount, CountsBeyondSixteenBits) {
    FakeConsole console;
    FileChangesDos dos;
    // 70000 does not fit in 16 bits, where it would wrap to 70000 - 65536 = 4464. The entries may
    // share one name, since the test counts the erase calls.
    dos.Entries.assign(70000, Entry{0, 0, 0, "A.TXT"});
    RunDel("A.TXT");
    EXPECT_EQ(dos.Erases.size(), 70000u);
    // Only the last line is compared: the console buffer has 200 rows, so the early lines have
    // long scrolled away.
    EXPECT_EQ(console.Lines().back(), "70000 file(s) erased");
}

}  // namespace
