// The command line's editor: completion through the completer it is handed,
// recall of the lines entered before, Esc, and what a paste may answer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_model.h"

namespace {

class Typist : public ConsoleFrontEnd {
  public:
    explicit Typist(bool edits) : edits_(edits) {}
    [[noreturn]] void Close(ConsoleModel&) override { std::exit(0); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
    bool EditsCommandLine() const override { return edits_; }
    void ReadingCommandLine(bool reading) override { readings.push_back(reading); }
    std::vector<bool> readings;

  private:
    bool edits_;
};

// What Load gives and what Append receives are kept apart, so a line entered during a test can be
// recalled only if the model remembers it itself, not by loading again.
class MemoryHistory : public ConsoleHistoryStore {
  public:
    std::vector<std::string> Load() override {
        ++loads;
        return kept;
    }
    void Append(std::string_view line) override { appended.emplace_back(line); }
    std::vector<std::string> kept;
    std::vector<std::string> appended;
    int loads = 0;
};

class TableCompleter : public ConsoleCompleter {
  public:
    // The whole line has to match a key of the table. Any other line gets no candidates and a
    // start at its end, so there is no word to replace.
    ConsoleCompletion Complete(std::string_view line) override {
        asked.emplace_back(line);
        const auto found = table.find(std::string(line));
        return found != table.end() ? found->second : ConsoleCompletion{line.size(), {}};
    }
    std::map<std::string, ConsoleCompletion> table;
    std::vector<std::string> asked;
};

// A key of the script: text typed, or a key without a character.
struct Key {
    std::string Text;
    // Zero means that Text is queued; otherwise this key is queued and Text is ignored.
    char32_t Special = 0;
};
const Key Up{"", ConsoleModel::KeyRecallPrevious};
const Key Down{"", ConsoleModel::KeyRecallNext};

struct Editor {
    explicit Editor(bool edits = true) : typist(edits), model(80, 200, &typist) {
        model.SetHistoryStore(&history);
        model.SetCompleter(&completer);
        model.Open();
    }
    void Type(const std::vector<Key>& keys) {
        for (const Key& key : keys) {
            if (key.Special != 0) {
                model.QueueSpecialKey(key.Special);
            } else {
                model.QueueKeys(key.Text);
            }
        }
    }
    // The prompt, then the command line's read of what was typed.
    std::string Read(const std::vector<Key>& keys) {
        model.Write("C:\\>");
        Type(keys);
        // Read supplies the Enter, so a script passed to it should not hold one: the read would
        // end there and leave the rest queued.
        Type({{"\r"}});
        return model.ReadCommandLine(120);
    }
    // Rows run down to the cursor, so after an Enter the list ends with the empty row the cursor
    // has moved to.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int row = 1; row <= model.CursorRow(); ++row) {
            rows.push_back(model.RowText(row));
        }
        return rows;
    }

    Typist typist;
    MemoryHistory history;
    TableCompleter completer;
    // Declared last because it is built with the address of typist and is handed the other two: it
    // is destroyed before the objects it points to.
    ConsoleModel model;
};

struct RecallCase {
    const char* name;
    std::vector<std::string> kept;
    std::vector<Key> keys;
    std::string line;
};

// The line being typed is the entry below the newest one. In DownGoesBackToTheLineTyped, "ty" is
// set aside by the first Up, the second reaches "dir", and two Downs pass "type a.txt" and return
// to "ty". Esc forgets that draft too, so a Down after it gives an empty line. Recalled text is
// edited like typed text: "dir" less two characters plus "el" is "del".
const RecallCase RecallCases[] = {
    {"UpGivesTheNewest", {"dir", "type a.txt"}, {Up}, "type a.txt"},
    {"UpTwiceGivesTheOneBefore", {"dir", "type a.txt"}, {Up, Up}, "dir"},
    {"UpStopsAtTheOldest", {"dir", "type a.txt"}, {Up, Up, Up, Up}, "dir"},
    {"DownGoesBackToTheLineTyped", {"dir", "type a.txt"}, {{"ty"}, Up, Up, Down, Down}, "ty"},
    {"DownAtTheNewestChangesNothing", {"dir"}, {{"cd"}, Down}, "cd"},
    {"TypingAfterRecallEditsTheLine", {"dir"}, {Up, {"\b\bel"}}, "del"},
    {"EscEmptiesTheLine", {}, {{"del *.*"}, {"\x1b"}, {"dir"}}, "dir"},
    {"EscEmptiesARecalledLine", {"dir"}, {Up, {"\x1b"}}, ""},
    {"EscThenDownGivesNoOldDraft", {"dir"}, {{"cd"}, Up, {"\x1b"}, Down}, ""},
    {"NoHistoryUpDoesNothing", {}, {{"cd"}, Up}, "cd"},
    // Lines already in the store come back as they are kept.
    // What the screen would not show is no part of the line either.
    {"ControlCharacterOfAKeptLineIsLeftOut",
     {"a\xc2\x85"
      "b"},
     {Up},
     "ab"},
    {"LongestLineComesBackWhole", {std::string(120, 'x')}, {Up}, std::string(120, 'x')},
};

class Recall : public ::testing::TestWithParam<RecallCase> {};

TEST_P(Recall, GivesTheLine) {
    const RecallCase& c = GetParam();
    Editor editor;
    // The model is already open here, so these lines are seen only because it loads the history
    // later than Open.
    editor.history.kept = c.kept;
    EXPECT_EQ(editor.Read(c.keys), c.line);
    // What the screen shows is what the shell got.
    EXPECT_EQ(editor.model.RowText(1), "C:\\>" + c.line.substr(0, 76));
}

INSTANTIATE_TEST_SUITE_P(LineEditor, Recall, ::testing::ValuesIn(RecallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, EnteredLinesAreKeptOnceAndInOrder) {
    Editor editor;
    for (const char* line : {"dir", "dir", "", "   ", "cd work", "dir"}) {
        editor.Read({{line}});
    }
    // A line equal to the one just before it is not stored again, nor are empty and blank ones;
    // the last "dir" is stored because "cd work" came between.
    EXPECT_EQ(editor.history.appended, (std::vector<std::string>{"dir", "cd work", "dir"}));
    EXPECT_EQ(editor.history.loads, 1);
    EXPECT_EQ(editor.Read({Up, Up}), "cd work");
}

// A byte that is no UTF-8 was typed as a key of its own, and comes back as
// one: shown as Windows-1252, handed back as the byte.
TEST(LineEditor, InvalidUtf8ComesBackByteForByte) {
    Editor editor;
    editor.history.kept = {"type caf\xe9.txt"};
    EXPECT_EQ(editor.Read({Up}), "type caf\xe9.txt");
    EXPECT_EQ(editor.model.RowText(1), "C:\\>type caf\xc3\xa9.txt");
}

TEST(LineEditor, KeepsTheLastFiveHundredLines) {
    Editor editor;
    for (int n = 0; n < 600; ++n) {
        editor.history.kept.push_back("rem " + std::to_string(n));
    }
    // One Up more than the 500 lines kept, 100 to 599, shows that recall stops at the oldest.
    std::vector<Key> ups(501, Up);
    EXPECT_EQ(editor.Read(ups), "rem 100");
}

TEST(LineEditor, RecallTellsTheFrontEndWhileTheCommandLineIsRead) {
    Editor editor;
    editor.Read({{"dir"}});
    EXPECT_EQ(editor.typist.readings, (std::vector<bool>{true, false}));
    // An answer read by ReadLine reports nothing, so the count stays at the two entries of the
    // command line before it.
    editor.Type({{"y\r"}});
    editor.model.ReadLine(1);
    EXPECT_EQ(editor.typist.readings.size(), 2U);
}

// Headless input and a terminal's own editor keep the plain line, and an
// answer's read never recalls or completes.
TEST(LineEditor, PlainReadsIgnoreTabEscAndRecall) {
    for (const bool edits : {false, true}) {
        Editor editor(edits);
        editor.history.kept = {"dir"};
        // The table and the history both have something to offer for this script, so a Tab or an
        // Up that was acted on would change the line.
        editor.completer.table["a"] = {0, {{"abc ", "abc"}}};
        editor.model.Write("? ");
        editor.Type({{"a"}, {"\t"}, Up, {"\x1b"}, {"b\r"}});
        const std::string line =
            edits ? editor.model.ReadLine(10) : editor.model.ReadCommandLine(120);
        EXPECT_EQ(line, "ab") << edits;
        EXPECT_TRUE(editor.completer.asked.empty());
        EXPECT_TRUE(editor.history.appended.empty());
        EXPECT_EQ(editor.history.loads, 0);
    }
}

struct CompletionCase {
    const char* name;
    std::string typed;
    // The number is the byte offset at which the replaced word starts; each candidate has the text
    // to insert and then the name to list.
    ConsoleCompletion completion;
    std::string line;
    int bells;
};

// One candidate replaces the word; several insert only their common beginning and ring the bell.
// "readme.txt " and "README.md " agree without regard to case up to "readme.", spelled as the
// first has it. The accented pair shares the byte C3 but no whole character after "d", so nothing
// is added. For the limit of 120 bytes, the text before the word counts with the whole candidate:
// 110 + 11 is refused, 110 + 10 fits.
const CompletionCase CompletionCases[] = {
    {"OneCandidateCompletes",
     "cd my d",
     {3, {{"my documents\\", "my documents\\"}}},
     "cd my documents\\",
     0},
    {"FileGetsItsBlank", "type no", {5, {{"notes.txt ", "notes.txt"}}}, "type notes.txt ", 0},
    {"QuotedCandidateReplacesTheWord",
     "cat lo",
     {4, {{"\"long name.txt\" ", "long name.txt"}}},
     "cat \"long name.txt\" ",
     0},
    {"SeveralGiveTheCommonPartAndTheBell",
     "a",
     {0, {{"abc1 ", "abc1"}, {"abc2 ", "abc2"}}},
     "abc",
     1},
    {"CommonPartIsCaseBlind", "rea", {0, {{"readme.txt ", ""}, {"README.md ", ""}}}, "readme.", 1},
    {"NothingCommonBeyondTheWordKeepsIt",
     "READ",
     {0, {{"readme ", ""}, {"ready ", ""}}},
     "READ",
     1},
    {"NoCandidateRingsTheBell", "zz", {0, {}}, "zz", 1},
    {"CommonPartStopsBeforeACutCharacter",
     "d",
     {0, {{"d\xc3\xa9j\xc3\xa0 ", ""}, {"d\xc3\xa8s ", ""}}},
     "d",
     1},
    {"WhatDoesNotFitIsNotInserted",
     std::string(116, 'x'),
     {110, {{"abcdefghij ", ""}}},
     std::string(116, 'x'),
     1},
    {"WhatFitsExactlyIsInserted",
     std::string(110, 'x'),
     {110, {{"abcdefghi ", ""}}},
     std::string(110, 'x') + "abcdefghi ",
     0},
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, CompletesTheWord) {
    const CompletionCase& c = GetParam();
    Editor editor;
    editor.completer.table[c.typed] = c.completion;
    EXPECT_EQ(editor.Read({{c.typed}, {"\t"}}), c.line);
    EXPECT_EQ(editor.model.Bells(), c.bells);
    EXPECT_EQ(editor.completer.asked, std::vector<std::string>{c.typed});
}

INSTANTIATE_TEST_SUITE_P(LineEditor, Completion, ::testing::ValuesIn(CompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, SecondTabListsInColumnsThenThePromptAndTheLine) {
    Editor editor;
    ConsoleCompletion several{3, {}};
    for (const char* name : {"alpha\\", "beta.txt", "gamma.txt", "delta-with-a-long-name.txt"}) {
        several.Candidates.push_back({name, name});
    }
    // The names have no common beginning, so the first Tab only rings and the second one lists.
    // They run down a column before the next begins: two columns of two names here, since a third
    // would end at cell 28 + 28 + 26 = 82.
    editor.completer.table["cd "] = several;
    EXPECT_EQ(editor.Read({{"cd "}, {"\t"}, {"\t"}, {"x"}}), "cd x");
    // 26 characters and two blanks a column: three columns in 80.
    EXPECT_EQ(editor.Rows(), (std::vector<std::string>{
                                 "C:\\>cd",
                                 "alpha\\                      gamma.txt",
                                 "beta.txt                    delta-with-a-long-name.txt",
                                 "C:\\>cd x",
                                 "",
                             }));
    EXPECT_EQ(editor.model.Bells(), 1);
}

TEST(LineEditor, ListOfNamesAsWideAsTheConsoleTakesOneRowEach) {
    Editor editor;
    const std::string wide(80, 'w');
    // Each name is 81 characters long, so it wraps and leaves its last character on a row of its
    // own. The list still has one column and starts every name on a new row.
    editor.completer.table[""] = {0, {{wide + "1", wide + "1"}, {"v" + wide, "v" + wide}}};
    editor.Read({{"\t"}, {"\t"}});
    EXPECT_EQ(editor.Rows(), (std::vector<std::string>{"C:\\>", wide, "1", "v" + wide.substr(1),
                                                       "w", "C:\\>", ""}));
}

TEST(LineEditor, ATabBetweenOtherKeysDoesNotList) {
    Editor editor;
    editor.completer.table["a"] = {0, {{"ab ", "ab"}, {"ac ", "ac"}}};
    editor.completer.table["ab"] = {0, {{"ab ", "ab"}, {"abc ", "abc"}}};
    // The first Tab finds only "a" in common and rings. The "b" typed next makes the second Tab a
    // first one again, for the line "ab", so it rings too and the screen has just the line and the
    // row after Enter.
    editor.Read({{"a"}, {"\t"}, {"b"}, {"\t"}});
    EXPECT_EQ(editor.Rows().size(), 2U);
    EXPECT_EQ(editor.model.Bells(), 2);
}

TEST(LineEditor, WithoutACompleterTabDoesNothing) {
    Editor editor;
    editor.model.SetCompleter(nullptr);
    EXPECT_EQ(editor.Read({{"di"}, {"\t"}, {"r"}}), "dir");
    EXPECT_EQ(editor.model.Bells(), 0);
}

// A paste answers one question at most: a key read takes one key of it and
// drops the rest; a line read takes it up to its first line end.
TEST(Paste, AKeyReadTakesOneKeyOfIt) {
    Editor editor;
    editor.model.QueuePaste("yyyyy");
    EXPECT_EQ(editor.model.ReadKeyText(), "y");
    EXPECT_FALSE(editor.model.KeyWaiting());
}

TEST(Paste, KeysTypedAfterItStay) {
    Editor editor;
    editor.model.QueuePaste("yy");
    editor.model.QueueKeys("n");
    // Each paste is a unit of its own. The first read takes one "y" and drops the other but not
    // the typed "n"; the last takes both bytes of the accented letter as one key and drops "zz".
    editor.model.QueuePaste("\xc3\xa9zz");
    EXPECT_EQ(editor.model.ReadKeyText(), "y");
    EXPECT_EQ(editor.model.ReadKeyText(), "n");
    EXPECT_EQ(editor.model.ReadKeyText(), "\xc3\xa9");
    EXPECT_EQ(editor.model.QueuedKeys(), 0U);
}

TEST(Paste, ALineReadTakesItsFirstLine) {
    Editor editor;
    editor.model.QueuePaste("rem one\r\nrem two\n");
    // The paste's own line end does not enter the line; this typed Enter does. If the paste had
    // ended the read, the Enter would still be queued and the count below would be 1.
    editor.Type({{"\r"}});
    EXPECT_EQ(editor.model.ReadLine(120), "rem one");
    EXPECT_EQ(editor.model.QueuedKeys(), 0U);
}

// Only the control bytes go: after the escape is removed, "[2~" stays as plain text. The first
// line end stops the copy, so "d" is lost, and a text that starts with one gives nothing.
TEST(Paste, TextKeepsNoControlCharacters) {
    EXPECT_EQ(ConsoleModel::PastedText("a\tb\x1b[2~c\x7f\nd"), "ab[2~c");
    EXPECT_EQ(ConsoleModel::PastedText("\nx"), "");
}

}  // namespace
