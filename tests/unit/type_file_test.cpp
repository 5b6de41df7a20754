#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "tests/unit/case_name.h"
#include "tests/unit/dos_fixture.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"

namespace {

const std::string Rule(50, '-');
const std::string Title = " PRESS ANY KEY TO STOP/START SCROLL, ESC TO ABORT ";

void RunType(std::string_view arguments) {
    ShellState.Arguments = arguments;
    ShellState.HasArguments = !arguments.empty();
    TypeFile();
}

// The screen rows that a text of one line takes on the 80-column console.
std::vector<std::string> Wrapped(const std::string& line) {
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < line.size(); at += 80) {
        rows.push_back(line.substr(at, 80));
    }
    return rows;
}

// The screen drops the title's last blank, as it drops every trailing blank.
std::vector<std::string> Header(std::vector<std::string> body) {
    body.insert(body.begin(), {Rule, Title.substr(0, Title.size() - 1), Rule});
    return body;
}

// ---- Contents ----

struct ContentsCase {
    std::string What;
    std::string Contents;
    std::vector<std::string> Shown;  // the rows under the header
};

void PrintTo(const ContentsCase& c, std::ostream* out) {
    *out << c.What;
}

class TypeContentsTest : public testing::TestWithParam<ContentsCase> {};

TEST_P(TypeContentsTest, ShowsTheLinesUnderTheHeader) {
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {GetParam().Contents};
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(), Header(GetParam().Shown));
    // Every line is ended, the last one too.
    EXPECT_EQ(console.Column(), 1);
    EXPECT_EQ(dos.TextOpens, 1);
    EXPECT_EQ(dos.TextCloses, 1);
}

const std::string Long600 = [] {
    std::string line;
    for (int i = 0; i < 600; ++i) {
        line += static_cast<char>('a' + i % 26);
    }
    return line;
}();

std::vector<std::string> Then(std::vector<std::string> rows, const std::vector<std::string>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// A line of é: two bytes each, so the first chunk of 255 bytes ends inside one.
const std::string Accents = [] {
    std::string line;
    for (int i = 0; i < 200; ++i) {
        line += "\xc3\xa9";
    }
    return line;
}();

const ContentsCase ContentsCases[] = {

    ContentsCase{"empty", "", {}},
    ContentsCase{"cr_lf", "one\r\ntwo\r\n", {"one", "two"}},
    ContentsCase{"lf", "one\ntwo\n", {"one", "two"}},
    ContentsCase{"cr", "one\rtwo\r", {"one", "two"}},
    ContentsCase{"no_final_line_end", "one\r\ntwo", {"one", "two"}},
    ContentsCase{"empty_lines_kept", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
    ContentsCase{"ctrl_z_ends_the_file", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
    ContentsCase{"ctrl_z_at_a_line_start", "one\r\n\x1atwo\r\n", {"one"}},
    // 255 + 255 + 90 characters on one console line, which wraps it; the
    // line is ended once, so the next one starts right below.
    ContentsCase{"line_of_600", Long600 + "\r\nnext\r\n", Then(Wrapped(Long600), {"next"})},
    ContentsCase{"line_of_255", Long600.substr(0, 255) + "\nnext",
                 Then(Wrapped(Long600.substr(0, 255)), {"next"})},
    ContentsCase{"line_of_256", Long600.substr(0, 256) + "\nnext",
                 Then(Wrapped(Long600.substr(0, 256)), {"next"})},
    ContentsCase{"utf8", "caf\xc3\xa9 \xe2\x98\x95 \xe2\x82\xac\n", {"café ☕ €"}},
    ContentsCase{"utf8_across_chunks",
                 Accents + "\n",
                 {std::string(Accents.substr(0, 160)), std::string(Accents.substr(160, 160)),
                  std::string(Accents.substr(320, 80))}},
};

INSTANTIATE_TEST_SUITE_P(Files, TypeContentsTest, testing::ValuesIn(ContentsCases),
                         CaseName<ContentsCase>);

// The same files through the host's text services, on real files.
class TypeHostContentsTest : public DosFixture, public testing::WithParamInterface<ContentsCase> {};

TEST_P(TypeHostContentsTest, ShowsTheLinesUnderTheHeader) {
    MakeDirectory("c");
    MakeFile("c/note.txt", GetParam().Contents);
    Map({{'C', "c"}}, "c");
    FakeConsole console;
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(), Header(GetParam().Shown));
    EXPECT_EQ(console.Column(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, TypeHostContentsTest, testing::ValuesIn(ContentsCases),
                         CaseName<ContentsCase>);

// ---- Refusals and failures ----

class TypeHostRefusalTest : public DosFixture, public testing::WithParamInterface<std::string> {};

// Nothing but an existing file opens: no header is written for the rest.
TEST_P(TypeHostRefusalTest, IsFileNotFound) {
    MakeDirectory("c");
    MakeDirectory("c/sub");
    MakeFile("c/note.txt", "x\n");
    Map({{'C', "c"}}, "c");
    FakeConsole console;
    RunType(GetParam());
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"File not found"});
}

INSTANTIATE_TEST_SUITE_P(Names, TypeHostRefusalTest,
                         testing::Values("MISSING.TXT", "NOTE", "SUB", "\\SUB", "*.TXT", "NOTE.*",
                                         "NOTE.TX?", "Q:NOTE.TXT", "\\NOWHERE\\NOTE.TXT"));

TEST(TypeFailures, NoArgumentIsFileNotSpecified) {
    FakeConsole console;
    FakeDos dos;
    RunType("");
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"File not specified"});
    EXPECT_EQ(dos.TextOpens, 0);
}

TEST(TypeFailures, UnopenableFileIsFileNotFoundWithoutHeader) {
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {"x\n"};
    RunType("OTHER.TXT");
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"File not found"});
    EXPECT_EQ(dos.TextCloses, 0);
}

struct ReadErrorCase {
    std::string What;
    std::string Contents;
    int FailingRead;
    std::vector<std::string> Shown;
    std::size_t FaultAt = std::string::npos;
};

void PrintTo(const ReadErrorCase& c, std::ostream* out) {
    *out << c.What;
}

class TypeReadErrorTest : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(TypeReadErrorTest, EndsWithAnErrorLineAndCloses) {
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {GetParam().Contents, GetParam().FailingRead, GetParam().FaultAt};
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(), Header(GetParam().Shown));
    EXPECT_EQ(console.Column(), 1);
    EXPECT_EQ(dos.TextCloses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TypeReadErrorTest,
    testing::Values(
        ReadErrorCase{"first_read", "one\n", 0, {"Error reading file"}},
        ReadErrorCase{"after_a_line", "one\ntwo\n", 1, {"one", "Error reading file"}},
        // Half a long line is shown: the message goes on a line of its own.
        ReadErrorCase{"inside_a_long_line", Long600.substr(0, 300) + "\n", 1,
                      Then(Wrapped(Long600.substr(0, 255)), {"Error reading file"})},
        // A fault can also surface while the file's end or a line
        // end is looked for, not only while a chunk is read.
        ReadErrorCase{"fault_at_the_first_byte", "one\n", -1, {"Error reading file"}, 0},
        ReadErrorCase{"fault_at_a_line_start", "one\ntwo\n", -1, {"one", "Error reading file"}, 4},
        ReadErrorCase{
            "fault_inside_a_line", "one\ntwo\n", -1, {"one", "t", "Error reading file"}, 5},
        ReadErrorCase{"fault_after_a_full_chunk", Long600.substr(0, 300) + "\n", -1,
                      Then(Wrapped(Long600.substr(0, 255)), {"Error reading file"}), 255}),
    CaseName<ReadErrorCase>);

// ---- Keys after every chunk ----

struct KeyCase {
    std::string What;
    int PollsBefore;  // chunks written before the keys arrive
    std::string Keys;
    std::vector<std::string> Shown;
    std::size_t KeysLeft;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.What;
}

class TypeKeysTest : public testing::TestWithParam<KeyCase> {};

TEST_P(TypeKeysTest, PauseResumeAndEscape) {
    const KeyCase& c = GetParam();
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {"one\ntwo\nthree\n"};
    console.TypeAfterPolls(c.PollsBefore, c.Keys);
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(), Header(c.Shown));
    EXPECT_EQ(console.PendingKeys(), c.KeysLeft);
    EXPECT_EQ(dos.TextCloses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypeKeysTest,
    testing::Values(KeyCase{"escape_first", 0, "\x1b", {"one"}, 0},
                    KeyCase{"escape_later", 1, "\x1b", {"one", "two"}, 0},
                    KeyCase{"escape_while_paused", 0, "p\x1b", {"one"}, 0},
                    KeyCase{"pause_and_resume", 0, "pr", {"one", "two", "three"}, 0},
                    KeyCase{"escape_after_resuming", 0, "pr\x1b", {"one", "two"}, 0},
                    // The keys are tested only after a chunk: one typed after
                    // the last chunk waits for the next command.
                    KeyCase{"key_after_the_last_chunk", 3, "k", {"one", "two", "three"}, 1}),
    CaseName<KeyCase>);

// The pause falls between the two bytes of an é: waiting for the keys must
// not show the first byte on its own.
TEST(TypeKeys, PauseInsideACutCharacterKeepsItWhole) {
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {Accents + "\n"};
    console.Type("pr");
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(),
              Header({std::string(Accents.substr(0, 160)), std::string(Accents.substr(160, 160)),
                      std::string(Accents.substr(320, 80))}));
    EXPECT_EQ(console.PendingKeys(), 0u);
}

TEST(TypeKeys, EscapeInsideALongLineLeavesTheRestUnread) {
    FakeConsole console;
    FakeDos dos;
    dos.TextFiles["NOTE.TXT"] = {Long600 + "\n"};
    console.Type("\x1b");
    RunType("NOTE.TXT");
    EXPECT_EQ(console.Lines(), Header(Wrapped(Long600.substr(0, 255))));
    EXPECT_EQ(dos.TextCloses, 1);
}

}  // namespace
