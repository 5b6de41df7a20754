#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/console_headless.h"
#include "platform/console_model.h"
#include "platform/console_signals.h"
#include "platform/console_terminal.h"
#include "platform/host.h"

namespace {

volatile sig_atomic_t closeRequested = 0;

void OnClose(int) {
    closeRequested = 1;
}
// A handler rather than SIG_IGN: an ignored signal would stay ignored in
// every program the shell starts.
void OnNothing(int) {}

struct HostConsole {
    // The front end chosen at start-up, and the one that serves when the
    // chosen one cannot drive its device.
    std::unique_ptr<ConsoleFrontEnd> chosen;
    std::unique_ptr<ConsoleFrontEnd> fallback;
    std::unique_ptr<ConsoleModel> model;
    bool started = false;
};

HostConsole& Host() {
    static HostConsole host;
    return host;
}

// The front end serving the program's own console; null before start-up.
ConsoleFrontEnd* Serving() {
    HostConsole& host = Host();
    return host.model ? host.model->FrontEnd() : nullptr;
}

void AtExit() {
    if (ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->Restore();
        frontEnd->FlushAtExit();
    }
}

}  // namespace

namespace console_signals {

void Install() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnClose;
    // No SA_RESTART: a waiting read returns, so the close is seen at once.
    action.sa_flags = 0;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnNothing;
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
}

bool CloseRequested() {
    return closeRequested != 0;
}

}  // namespace console_signals

void ConsoleInitialize() {
    HostConsole& host = Host();
    if (host.model) {
        return;
    }
    console_signals::Install();
    host.fallback = std::make_unique<HeadlessFrontEnd>(STDIN_FILENO, STDOUT_FILENO);
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
        host.chosen = std::make_unique<TerminalFrontEnd>();
    }
    ConsoleFrontEnd* frontEnd = host.chosen ? host.chosen.get() : host.fallback.get();
    host.model = std::make_unique<ConsoleModel>(ConsoleColumns, 200, frontEnd);
    UseConsole(host.model.get());
    std::atexit(AtExit);
}

void ConsoleSetBufferSize(int columns, int lines) {
    ActiveConsole().SetSize(columns, lines);
}
void ConsoleSetTitle(std::string_view title) {
    ActiveConsole().SetTitle(title);
}

void ConsoleOpen() {
    HostConsole& host = Host();
    ConsoleModel& console = ActiveConsole();
    if (&console == host.model.get() && !host.started) {
        host.started = true;
        if (!console.FrontEnd()->Start(console)) {
            // A terminal ncurses cannot drive still gets a usable console.
            console.SetFrontEnd(host.fallback.get());
            host.fallback->Start(console);
        }
    }
    console.Open();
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
std::string ConsoleReadLineText() {
    return ActiveConsole().ReadLine();
}
bool ConsoleKeyWaiting() {
    return ActiveConsole().KeyWaiting();
}
char ConsoleReadKey() {
    return ActiveConsole().ReadKey();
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
    if (ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->Restore();
    }
    std::fprintf(stderr, "tarnshell: run-time error: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    std::exit(1);
}

namespace host {

void SuspendConsoleForProgram() {
    if (ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->Suspend();
    }
}

void ResumeConsoleAfterProgram() {
    HostConsole& host = Host();
    if (host.model) {
        host.model->FrontEnd()->Resume(*host.model);
    }
}

bool ConsoleIsTerminal() {
    const ConsoleFrontEnd* frontEnd = Serving();
    return frontEnd != nullptr && frontEnd->ProgramsGetTerminal();
}

}  // namespace host
