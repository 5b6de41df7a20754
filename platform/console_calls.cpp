// The console functions over the active console model, whichever front end
// shows it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/console_model.h"
#include "platform/console_redirect.h"

void ConsoleSetBufferSize(int columns, int lines) {
    ActiveConsole().SetSize(columns, lines);
}
void ConsoleSetTitle(std::string_view title) {
    ActiveConsole().SetTitle(title);
}

void ConsoleOpen() {
    ActiveConsole().Open();
}

void ConsoleClose() {
    ActiveConsole().Close();
}
// While a line sends a built-in's output elsewhere, its writes go there;
// a read asks on the console (console_redirect.h).
namespace {

using console_redirect::Active;
using console_redirect::Installed;

// The row a question ends, on the console, closes the question.
void EndedRowOnConsole() {
    if (console_redirect::AskingOnConsole()) {
        console_redirect::EndQuestionRow();
    } else {
        console_redirect::ClearJustAnswered();
    }
}

}  // namespace

void ConsoleWrite(std::string_view text) {
    if (auto* redirection = Active()) {
        console_redirect::ClearJustAnswered();
        redirection->Write(text);
        return;
    }
    ActiveConsole().Write(text);
}
void ConsoleWrite(char c) {
    if (Active() != nullptr) {
        ConsoleWrite(std::string_view(&c, 1));
        return;
    }
    ActiveConsole().WriteChar(c);
}
void ConsoleWriteNumber(std::int64_t number) {
    if (Active() != nullptr) {
        ConsoleWrite(std::to_string(number));
        return;
    }
    ActiveConsole().WriteNumber(number);
}
void ConsoleWriteLine() {
    if (auto* redirection = Active()) {
        console_redirect::ClearJustAnswered();
        redirection->WriteLine();
        return;
    }
    ActiveConsole().WriteLine();
    EndedRowOnConsole();
}
void ConsoleWriteLine(std::string_view text) {
    ConsoleWrite(text);
    ConsoleWriteLine();
}
std::string ConsoleReadLineText(std::size_t capacity) {
    console_redirect::StartQuestion();
    std::string line = ActiveConsole().ReadLine(capacity);
    // Enter ended the row on the console.
    EndedRowOnConsole();
    return line;
}
std::string ConsoleReadCommandLineText(std::size_t capacity) {
    return ActiveConsole().ReadCommandLine(capacity);
}
void ConsoleSetCompleter(ConsoleCompleter* completer) {
    ActiveConsole().SetCompleter(completer);
}
bool ConsoleKeyWaiting() {
    if (const auto* redirection = Installed(); redirection != nullptr &&
                                               !console_redirect::AskingOnConsole() &&
                                               !console_redirect::JustAnswered()) {
        return redirection->Failed();
    }
    return ActiveConsole().KeyWaiting();
}
bool ConsoleCloseRequested() {
    return ActiveConsole().CloseRequested();
}
namespace {

// A listing whose target failed reads the Esc that ends it.
bool EndsListing() {
    const auto* redirection = Installed();
    return redirection != nullptr && redirection->Failed() &&
           !console_redirect::AskingOnConsole() && !console_redirect::JustAnswered();
}

void StartKeyQuestion() {
    if (!console_redirect::JustAnswered()) {
        console_redirect::StartQuestion();
    }
}

}  // namespace
char ConsoleReadKey() {
    if (EndsListing()) {
        return KeyEscape;
    }
    StartKeyQuestion();
    return ActiveConsole().ReadKey();
}
std::string ConsoleReadKeyText() {
    if (EndsListing()) {
        return std::string(1, KeyEscape);
    }
    StartKeyQuestion();
    return ActiveConsole().ReadKeyText();
}
int ConsoleColumn() {
    if (const auto* redirection = Active()) {
        return redirection->Column();
    }
    return ActiveConsole().Column();
}
int ConsoleRow() {
    return ActiveConsole().Row();
}
void ConsoleMoveTo(int column, int row) {
    if (auto* redirection = Active()) {
        redirection->MoveTo(column);
        return;
    }
    ActiveConsole().MoveTo(column, row);
}
void ConsoleClear() {
    // A file has no screen to clear.
    if (Active() != nullptr) {
        return;
    }
    ActiveConsole().Clear();
}

// Ctrl+C always arrives as key 3 here and SIGINT never ends the process, so
// turning the break keys off changes nothing.
void ConsoleSetBreakKeys(bool) {}

void ConsoleFatal(std::string_view what) {
    throw host::ProcessEnd{1, std::string(what)};
}
