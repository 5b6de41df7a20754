/*
 * Runs the console without a screen, on plain files and pipes, and checks the transcript it
 * writes, the keys it reads and the ways it ends. A session calls the Console functions, which
 * work on the active ConsoleModel; the HeadlessFrontEnd behind it reads input bytes from one
 * descriptor and writes finished rows to another. Output is buffered, so a test flushes, or lets a
 * key read do so, before it looks at the file. Sessions that end the process run in a child under
 * EXPECT_EXIT, while the parent reads the transcript afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/console_headless.h"
#include "platform/console_model.h"
#include "platform/console_signals.h"

namespace {

// A file under the test's temporary directory, read and written by name.
class TempFile {
  public:
    // The random number keeps test runs that share the temporary directory apart. Opening with
    // trunc creates the file empty, so that Headless can open it for reading even when no input
    // was appended.
    explicit TempFile(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tarnshell_console_" + std::to_string(std::random_device{}()) + "_" + name)) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc);
    }
    // Uses the overload that reports through an error code, because a destructor must not throw.
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // when the call returns. A console already reading the file finds them at its next read.
    void Append(const std::string& bytes) const {
        std::ofstream(path_, std::ios::binary | std::ios::app) << bytes;
    }
    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A headless console on files: the keys come from `input`, the transcript
// goes to `output`. Installed as the active console while it lives.
class Headless {
  public:
    // Takes the output as a string so that a device such as /dev/full can stand in place of a
    // TempFile.
    Headless(const TempFile& input, const std::string& output)
        : in_(std::fopen(input.Path().c_str(), "rb")),
          out_(std::fopen(output.c_str(), "wb")),
          frontEnd_(fileno(in_), fileno(out_)),
          model_(80, 200, &frontEnd_) {
        previous_ = UseConsole(&model_);
    }
    // The former console comes back first, so that no Console call can reach this model once its
    // files are closed.
    ~Headless() {
        UseConsole(previous_);
        std::fclose(in_);
        std::fclose(out_);
    }
    void Flush() { frontEnd_.Flush(); }

  private:
    // The order of these fields matters: they are initialised as declared, the front end needs the
    // open files and the model needs the front end.
    std::FILE* in_;
    std::FILE* out_;
    HeadlessFrontEnd frontEnd_;
    ConsoleModel model_;
    ConsoleModel* previous_ = nullptr;
};

struct TranscriptCase {
    const char* name;
    std::function<void()> session;
    std::string transcript;
};

// Exactly one row of the 80-column model. It must stay above the table, which already uses it
// while being initialised.
const std::string Eighty(80, '=');

// A row is written when the cursor leaves it, not when text arrives. So 82 characters give only
// the first 80, with "ab" still pending, and 80 characters with a line end give an extra empty
// line, because the cursor had already wrapped to the next row.
const TranscriptCase TranscriptCases[] = {
    {"RowWrittenWhenTheLineEnds", [] { ConsoleWriteLine("hello"); }, "hello\n"},
    {"UnfinishedRowNotYetWritten", [] { ConsoleWrite("C:\\>"); }, ""},
    {"TrailingBlanksRemoved", [] { ConsoleWriteLine("a b   "); }, "a b\n"},
    {"EmptyLines",
     [] {
         ConsoleWriteLine();
         ConsoleWriteLine();
     },
     "\n\n"},
    {"WrapWritesTheFullRow", [] { ConsoleWrite(Eighty + "ab"); }, Eighty + "\n"},
    {"FullRowThenLineEndGivesEmptyLine", [] { ConsoleWriteLine(Eighty); }, Eighty + "\n\n"},
    {"CarriageReturnEndsTheRow", [] { ConsoleWrite("one\rtwo\r"); }, "one\ntwo\n"},
    {"RowShowsItsFinalText", [] { ConsoleWriteLine("abc\b\bX"); }, "aX\n"},
    {"MoveWithinTheRowWritesNothing",
     [] {
         ConsoleWrite("name");
         // Same row, other column: the cursor has not left the row, so nothing is due yet, not
         // even after more text.
         ConsoleMoveTo(20, ConsoleRow());
         ConsoleWrite("size");
     },
     ""},
    {"MoveToAnotherRowWritesTheRowLeft",
     [] {
         ConsoleWrite("left");
         // Leaving the row writes "left"; the rows jumped over were never left by the cursor and
         // add no empty lines.
         ConsoleMoveTo(1, 5);
         ConsoleWriteLine("five");
     },
     "left\nfive\n"},
    {"ClearWritesAFormFeedLine",
     [] {
         ConsoleWriteLine("x");
         ConsoleClear();
     },
     "x\n\f\n"},
    {"ClearWritesAnUnfinishedRowFirst",
     [] {
         ConsoleWrite("part");
         ConsoleClear();
     },
     "part\n\f\n"},
    {"BellWritesNothing", [] { ConsoleWriteLine("\a"); }, "\n"},
    {"Utf8Kept", [] { ConsoleWriteLine("gr\xc3\xbc\xc3\x9f"); }, "gr\xc3\xbc\xc3\x9f\n"},
    {"Windows1252BecomesUtf8", [] { ConsoleWriteLine("\x80 caf\xe9"); },
     "\xe2\x82\xac caf\xc3\xa9\n"},
    {"ScrollingWritesEveryRowOnce",
     [] {
         // More lines than the model's 200 rows, so the last ones scroll it; a row must not be
         // written again when it moves up or drops off the top.
         for (int i = 1; i <= 203; ++i) {
             ConsoleWriteLine(std::to_string(i));
         }
     },
     [] {
         std::string all;
         for (int i = 1; i <= 203; ++i) {
             all += std::to_string(i) + "\n";
         }
         return all;
     }()},
};

class HeadlessTranscript : public testing::TestWithParam<TranscriptCase> {};

// The block closes the console before the file is compared, and the Flush is needed because
// finished rows may still be in the buffer.
TEST_P(HeadlessTranscript, RowsAsTheCursorLeavesThem) {
    const TempFile input("in");
    const TempFile output("out");
    {
        Headless console(input, output.Path());
        GetParam().session();
        console.Flush();
    }
    EXPECT_EQ(output.Contents(), GetParam().transcript);
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HeadlessTranscript, testing::ValuesIn(TranscriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeysCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // ConsoleReadLineText results in order
};

// In "\r\r\n\n\r" the middle "\r\n" counts once, which leaves four Enters and four empty lines. In
// the deletion case both \b and \x7f take a character, so "abc" shrinks to "a" before the d; the
// literal is split there because \x7fd would be read as one escape.
const KeysCase KeysCases[] = {
    {"CarriageReturn", "a\rb\r", {"a", "b"}},
    {"LineFeed", "a\nb\n", {"a", "b"}},
    {"CarriageReturnLineFeedIsOneEnter", "a\r\nb\r\n", {"a", "b"}},
    {"EmptyLinesStayLines", "\r\r\n\n\r", {"", "", "", ""}},
    {"LineFeedThenCarriageReturnAreTwo", "a\n\rb\r", {"a", "", "b"}},
    {"BackspaceAndDelete",
     "abc\b\x7f"
     "d\r",
     {"ad"}},
    {"Utf8Bytes", "\xc3\xa9t\xc3\xa9\n", {"\xc3\xa9t\xc3\xa9"}},
};

class HeadlessKeys : public testing::TestWithParam<KeysCase> {};

// Each input holds as many line ends as there are expected lines, since a read past the end of
// input would end the shell.
TEST_P(HeadlessKeys, BytesOfTheInput) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append(GetParam().input);
    Headless console(input, output.Path());
    for (const std::string& expected : GetParam().lines) {
        EXPECT_EQ(ConsoleReadLineText(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessKeys, testing::ValuesIn(KeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessKeys, CarriageReturnLineFeedSplitAcrossReads) {
    const TempFile input("in");
    const TempFile output("out");
    Headless console(input, output.Path());
    input.Append("x\r");
    EXPECT_EQ(ConsoleReadLineText(), "x");
    // The first line came back at the \r without waiting for a possible \n. The \n arriving now
    // still belongs to that Enter and must be dropped, or this read would give an empty line.
    input.Append("\ny\r");
    EXPECT_EQ(ConsoleReadLineText(), "y");
}

// The poll says no although a byte is there, and it must not consume it: the read after it still
// gets the k.
TEST(HeadlessKeys, NeverWaitingForAPoll) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append("k");
    Headless console(input, output.Path());
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_EQ(ConsoleReadKey(), 'k');
}

// A key is a character: é is one answer, and a byte that starts no valid
// sequence, or a sequence the end of input cuts, is a key a byte.
struct CharacterKeysCase {
    const char* name;
    std::string input;
    std::vector<unsigned char> keys;  // the first byte of each key read
};

// In the second case 0xE9 opens a three-byte sequence, but the 27 after it cannot continue one, so
// 0xE9 stands alone; 0xE2 0x82 is cut by the Enter in the same way and gives two keys.
const CharacterKeysCase CharacterKeysCases[] = {
    {"WholeCharacters", "\xc3\xa9y\xe2\x82\xac\r", {0xC3, 'y', 0xE2, 13}},
    {"BytesOfNoCharacter", "\xe9\x1b\xe2\x82\r", {0xE9, 27, 0xE2, 0x82, 13}},
    {"CutByTheEndOfInput", "\xe2\x82", {0xE2, 0x82}},
};

class HeadlessCharacterKeys : public testing::TestWithParam<CharacterKeysCase> {};

TEST_P(HeadlessCharacterKeys, OneKeyPerCharacter) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append(GetParam().input);
    Headless console(input, output.Path());
    for (const unsigned char key : GetParam().keys) {
        // The cast is needed where char is signed: 0xC3 would come back negative and never equal
        // the unsigned value.
        EXPECT_EQ(static_cast<unsigned char>(ConsoleReadKey()), key);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessCharacterKeys, testing::ValuesIn(CharacterKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessKeys, CharacterSplitAcrossReadsIsOneKey) {
    const TempFile input("in");
    const TempFile output("out");
    Headless console(input, output.Path());
    // Reading the a must leave the two bytes of the cut character pending. They become one key
    // once \xac completes them, where a true end of input would give them out singly.
    input.Append("a\xe2\x82");
    EXPECT_EQ(ConsoleReadKey(), 'a');
    input.Append("\xacz");
    EXPECT_EQ(static_cast<unsigned char>(ConsoleReadKey()), 0xE2);
    EXPECT_EQ(ConsoleReadKey(), 'z');
}

TEST(HeadlessKeys, ReadKeyGivesEnterForEveryLineEnd) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append("\r\n\n\x7f");
    Headless console(input, output.Path());
    EXPECT_EQ(ConsoleReadKey(), KeyEnter);
    EXPECT_EQ(ConsoleReadKey(), KeyEnter);
    EXPECT_EQ(ConsoleReadKey(), KeyBackspace);
}

TEST(HeadlessTranscript, EchoOfTheTypedLine) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append("dir\r\n");
    {
        Headless console(input, output.Path());
        ConsoleWrite("C:\\>");
        ConsoleReadLineText();
        console.Flush();
    }
    EXPECT_EQ(output.Contents(), "C:\\>dir\n");
}

// Nothing calls Flush here: the read itself must write the transcript, so that whoever supplies
// the keys sees the output first.
TEST(HeadlessTranscript, WaitingForAKeyFlushesTheTranscript) {
    const TempFile input("in");
    const TempFile output("out");
    input.Append("\r");
    Headless console(input, output.Path());
    ConsoleWriteLine("before the read");
    ConsoleReadKey();
    EXPECT_EQ(output.Contents(), "before the read\n");
}

TEST(HeadlessTranscript, FullBufferIsWrittenWithoutWaitingForARead) {
    const TempFile input("in");
    const TempFile output("out");
    Headless console(input, output.Path());
    // One column short of a full row, so each line is 79 characters and a line end, 80 bytes, with
    // no wrapping. Dividing by 79 and adding 10 therefore gives more bytes than the buffer holds,
    // and at least one bufferful must be in the file without a Flush.
    const std::string line(79, 'w');
    const std::size_t lines = HeadlessFrontEnd::OutputBufferSize / line.size() + 10;
    for (std::size_t i = 0; i < lines; ++i) {
        ConsoleWriteLine(line);
    }
    EXPECT_GE(output.Contents().size(), HeadlessFrontEnd::OutputBufferSize);
}

struct EndCase {
    const char* name;
    std::string input;
    std::function<void()> session;
    std::string transcript;
};

// Each session ends at a read that finds no more input, or at the first Console call after a
// signal. The row the cursor is on is still written, with a line end, unless it is empty.
const EndCase EndCases[] = {
    {"EndOfInputAtThePromptWritesThePrompt", "",
     [] {
         ConsoleWriteLine("Tarnshell");
         ConsoleWrite("C:\\>");
         ConsoleReadLineText();
     },
     "Tarnshell\nC:\\>\n"},
    {"EndOfInputInsideATypedLine", "dir /w",
     [] {
         ConsoleWrite("C:\\>");
         ConsoleReadLineText();
     },
     "C:\\>dir /w\n"},
    {"EndOfInputOnAnEmptyRowAddsNothing", "",
     [] {
         ConsoleWriteLine("done");
         ConsoleReadKey();
     },
     "done\n"},
    {"EndOfInputWhileWaitingForAKeyKeepsAnUnfinishedCharacter", "",
     [] {
         // The lone 0xC3 could begin a UTF-8 character, so it is held back. As nothing completes
         // it, it is taken as Windows-1252, where it is U+00C3, written as the bytes C3 83.
         ConsoleWrite("caf\xc3");
         ConsoleReadKey();
     },
     "caf\xc3\x83\n"},
    {"HangUpEndsAtTheNextOperation", "",
     [] {
         ConsoleWrite("C:\\>");
         // raise returns only after the handler has run, so the signal is already noted when the
         // next write begins, and that write must end the shell before showing its text.
         std::raise(SIGHUP);
         ConsoleWrite("never shown");
     },
     "C:\\>\n"},
    {"TerminateEndsAtTheNextOperation", "",
     [] {
         ConsoleWriteLine("one");
         std::raise(SIGTERM);
         // Only asks for the cursor's place, yet ends the shell as well: a call need not write or
         // read to notice the signal.
         ConsoleColumn();
     },
     "one\n"},
};

class HeadlessWindowClosed : public testing::TestWithParam<EndCase> {};

// The child must be a plain fork, as in GoogleTest's fast style, so that it writes to the path the
// parent reads; a process started afresh would draw another random name. std::exit skips the
// destructors of locals, so the child does not remove the parent's files.
TEST_P(HeadlessWindowClosed, ExitsWith255AfterTheUnfinishedRow) {
    const EndCase& c = GetParam();
    const TempFile input("in");
    const TempFile output("out");
    input.Append(c.input);
    EXPECT_EXIT(
        {
            console_signals::Install();
            Headless console(input, output.Path());
            std::exit(ConsoleRun(c.session));
        },
        testing::ExitedWithCode(255), "");
    EXPECT_EQ(output.Contents(), c.transcript);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessWindowClosed, testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeadlessSignals, HangUpWhileWaitingForAKeyEndsTheWait) {
    const TempFile output("out");
    EXPECT_EXIT(
        {
            console_signals::Install();
            // The keys come from a pipe whose writer stays open: no key and no
            // end of input ever comes, only the hang-up.
            int keys[2];
            if (pipe(keys) != 0) {
                // A code of its own, so that a failed setup is not taken for the expected 255.
                std::exit(2);
            }
            std::FILE* out = std::fopen(output.Path().c_str(), "wb");
            HeadlessFrontEnd frontEnd(keys[0], fileno(out));
            ConsoleModel model(80, 200, &frontEnd);
            UseConsole(&model);
            ConsoleWrite("C:\\>");
            std::thread([] {
                // Gives the main thread time to settle in its wait for a key, which is the state
                // under test.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Sent to the process as a whole, as a real hang-up is; raise would aim it at this
                // helper thread.
                kill(getpid(), SIGHUP);
            }).detach();
            std::exit(ConsoleRun([] { ConsoleReadKey(); }));
        },
        testing::ExitedWithCode(255), "");
    EXPECT_EQ(output.Contents(), "C:\\>\n");
}

TEST(HeadlessSignals, InterruptDoesNotEndTheShellAndCloseKeepsTheLastRow) {
    const TempFile input("in");
    const TempFile output("out");
    EXPECT_EXIT(
        {
            console_signals::Install();
            Headless console(input, output.Path());
            std::exit(ConsoleRun([] {
                // By default SIGINT kills the process, so the exit code 0 and the rows that follow
                // show that the shell carried on.
                std::raise(SIGINT);
                ConsoleWriteLine("still here");
                ConsoleWrite("no line end");
                ConsoleClose();
            }));
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(output.Contents(), "still here\nno line end\n");
}

TEST(HeadlessOutput, FailedWriteIsTheFatalConsoleFailure) {
    const TempFile input("in");
    EXPECT_EXIT(
        {
            console_signals::Install();
            Headless console(input, "/dev/full");
            std::exit(ConsoleRun([&console] {
                ConsoleWriteLine("lost");
                // The line alone would sit in the buffer; the Flush forces the write, which
                // /dev/full refuses as if the disk were full.
                console.Flush();
            }));
        },
        testing::ExitedWithCode(1), "tarnshell: run-time error: writing the console output");
}

TEST(HeadlessOutput, ClosedPipeIsTheFatalConsoleFailure) {
    const TempFile input("in");
    EXPECT_EXIT(
        {
            console_signals::Install();
            // The reader ends at once; more than a pipe holds is written.
            std::FILE* pipe = popen(":", "w");
            std::FILE* in = std::fopen(input.Path().c_str(), "rb");
            HeadlessFrontEnd frontEnd(fileno(in), fileno(pipe));
            ConsoleModel model(80, 200, &frontEnd);
            UseConsole(&model);
            std::exit(ConsoleRun([&frontEnd] {
                // Each line is 18 characters and a line end, so about 1.9 million bytes go out,
                // far beyond the buffers between. Writing to a pipe without a reader raises
                // SIGPIPE, which kills by default; the expected code 1 and message require it to
                // arrive as a failed write.
                for (int i = 0; i < 100000; ++i) {
                    ConsoleWriteLine("into a closed pipe");
                }
                frontEnd.Flush();
            }));
        },
        testing::ExitedWithCode(1), "tarnshell: run-time error: writing the console output");
}

}  // namespace
