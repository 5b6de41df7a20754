// The console functions over the active console model, whichever front end
// shows it.

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/console_model.h"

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
void ConsoleWrite(std::string_view text) {
    ActiveConsole().Write(text);
}
void ConsoleWrite(char c) {
    ActiveConsole().WriteChar(c);
}
void ConsoleWriteNumber(std::int64_t number) {
    ActiveConsole().WriteNumber(number);
}
void ConsoleWriteLine() {
    ActiveConsole().WriteLine();
}
void ConsoleWriteLine(std::string_view text) {
    ConsoleModel& console = ActiveConsole();
    console.Write(text);
    console.WriteLine();
}
std::string ConsoleReadLineText(std::size_t capacity) {
    return ActiveConsole().ReadLine(capacity);
}
std::string ConsoleReadCommandLineText(std::size_t capacity) {
    return ActiveConsole().ReadCommandLine(capacity);
}
void ConsoleSetCompleter(ConsoleCompleter* completer) {
    ActiveConsole().SetCompleter(completer);
}
bool ConsoleKeyWaiting() {
    return ActiveConsole().KeyWaiting();
}
bool ConsoleCloseRequested() {
    return ActiveConsole().CloseRequested();
}
char ConsoleReadKey() {
    return ActiveConsole().ReadKey();
}
std::string ConsoleReadKeyText() {
    return ActiveConsole().ReadKeyText();
}
int ConsoleColumn() {
    return ActiveConsole().Column();
}
int ConsoleRow() {
    return ActiveConsole().Row();
}
void ConsoleMoveTo(int column, int row) {
    ActiveConsole().MoveTo(column, row);
}
void ConsoleClear() {
    ActiveConsole().Clear();
}

// Ctrl+C always arrives as key 3 here and SIGINT never ends the process, so
// turning the break keys off changes nothing.
void ConsoleSetBreakKeys(bool) {}

void ConsoleFatal(std::string_view what) {
    ConsoleFrontEnd* frontEnd = ActiveConsole().FrontEnd();
    frontEnd->Restore();
    std::fprintf(stderr, "tarnshell: run-time error: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    frontEnd->EndProcess(1);
}
