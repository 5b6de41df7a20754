#pragma once

// The console window the shell writes to and reads from: one buffer of 80
// columns by ScreenLines rows with a cursor and a key queue. The shell and its
// commands use only the functions below; which front end shows the buffer
// (a terminal, a headless transcript, a test's scripted keys) is chosen by the
// platform.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_string.h"

constexpr int ConsoleColumns = 80;
constexpr char KeyEnter = 13;
constexpr char KeyEscape = 27;
constexpr char KeyBackspace = 8;

// Start-up: chooses the front end (a terminal when stdin and stdout are one,
// else headless) and connects it; nothing is shown yet.
void ConsoleInitialize();

// In place of the console, for the command line's answers (--help,
// --version): writes text whole on the process's standard output, as a
// command-line tool does. False, after a line on stderr, when it cannot.
bool ConsoleWriteStandardOutput(std::string_view text);

// Settings made before ConsoleOpen.
void ConsoleSetBufferSize(int columns, int lines);
void ConsoleSetTitle(std::string_view title);

// Runs the shell until a console operation ends the process, then stops the
// front end and the platform's threads, hands the terminal back and gives
// the exit code for main to return. The shell itself never sees the end:
// to it, the operation that ends the process does not return.
int ConsoleRun(const std::function<void()>& shell);

void ConsoleOpen();
// Destroys the window and ends the process with exit code 0.
[[noreturn]] void ConsoleClose();

// Text is decoded as UTF-8 where it is valid UTF-8, else byte by byte as
// Windows-1252; one cell per character. Control characters act as the
// console's table says (13, 8, 7; 9 moves to the next tab stop of every 8
// columns; the rest are ignored).
void ConsoleWrite(std::string_view text);
void ConsoleWrite(char c);
void ConsoleWriteNumber(std::int64_t number);
// Ends the line: the cursor goes to column 1 of the next line.
void ConsoleWriteLine();
// ConsoleWrite of the text, then ConsoleWriteLine.
void ConsoleWriteLine(std::string_view text);

constexpr std::size_t ConsoleLineLimit = 126;

// The user edits one line of at most `capacity` bytes (never more than 126):
// a key whose bytes do not fit is refused, so the line echoed is the line
// returned. F3 brings back the rest of the line typed last.
std::string ConsoleReadLineText(std::size_t capacity = ConsoleLineLimit);
template <std::size_t N>
void ConsoleReadLine(BoundedString<N>& target) {
    target = ConsoleReadLineText(N);
}

// The loop's read of the command line. Where a person types (a terminal, the
// window) Tab completes the word before the cursor through the completer,
// Arrow Up and Down bring back the lines entered before, and Esc empties the
// line; elsewhere it is the plain read above.
std::string ConsoleReadCommandLineText(std::size_t capacity);
template <std::size_t N>
void ConsoleReadCommandLine(BoundedString<N>& target) {
    target = ConsoleReadCommandLineText(N);
}

// One way the word being completed may go on.
struct ConsoleCandidate {
    // What replaces the word: quoting and the "\" of a directory or the
    // blank after a file included.
    std::string Text;
    // How the list of candidates shows it.
    std::string Shown;
};

struct ConsoleCompletion {
    // Where in the line the word being completed begins (a byte offset).
    std::size_t WordStart = 0;
    // In the order the list shows them.
    std::vector<ConsoleCandidate> Candidates;
};

// What the command line's editor asks when Tab is pressed: the shell knows
// its words, its programs and how a name must be written where it goes.
class ConsoleCompleter {
  public:
    virtual ~ConsoleCompleter() = default;
    // The line as typed so far, the cursor at its end.
    virtual ConsoleCompletion Complete(std::string_view line) = 0;
};

// Handed down once at start-up; nullptr: Tab is ignored.
void ConsoleSetCompleter(ConsoleCompleter* completer);

bool ConsoleKeyWaiting();
// True once the user has closed the window (a hang-up or SIGTERM came), which
// the next console operation turns into the end of the process. A command in
// the middle of a long change asks first, to undo what it has half done.
bool ConsoleCloseRequested();
// Waits for one typed character and returns it without echo; a character of
// several UTF-8 bytes is one key and comes back as its first byte.
char ConsoleReadKey();
// The same wait, giving the key's whole character: its UTF-8 bytes, or the
// one byte of a key that is no UTF-8. For a key answer that is echoed.
std::string ConsoleReadKeyText();

int ConsoleColumn();  // 1 to 80
int ConsoleRow();     // 1 to ScreenLines
void ConsoleMoveTo(int column, int row);
void ConsoleClear();

// Break keys (Ctrl+C, Ctrl+Break) ending the program; the shell turns them off.
void ConsoleSetBreakKeys(bool enabled);

// A built-in's output sent elsewhere by its line (`dir > files.txt`, `dir
// | sort`): what the command writes goes to the target as UTF-8 lines ending
// in LF, each the row as the command laid it out, never broken at column 80;
// tabs stay, other control characters are dropped. A read (a question) shows
// its unfinished row and the answer's echo on the console and is answered
// from the keyboard. No key is seen waiting meanwhile, so listings never
// pause; after a failed write one is, an Esc, so a listing ends.
enum class ConsoleOutput {
    Console,
    // fileHandle: a DosFile the DOS services opened for writing; append
    // writes at its end whatever its position.
    File,
    Nul,
    // Kept for the pipe of the line's next stage.
    Pipe,
};
void ConsoleSendOutput(ConsoleOutput where, int fileHandle = -1, bool append = false);
// Output goes to the console again; false when a write to the target failed.
bool ConsoleRestoreOutput();
// Whether output goes elsewhere now: a listing then writes no banner.
bool ConsoleOutputElsewhere();

// The fatal console failure: one line on stderr, exit code 1.
[[noreturn]] void ConsoleFatal(std::string_view what);
