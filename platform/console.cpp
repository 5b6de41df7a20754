#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/console_headless.h"
#include "platform/console_model.h"
#include "platform/console_signals.h"
#include "platform/console_terminal.h"
#include "platform/console_window.h"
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
    std::unique_ptr<HeadlessFrontEnd> headless;
    std::unique_ptr<TerminalFrontEnd> terminal;
    std::unique_ptr<WindowFrontEnd> window;
    std::unique_ptr<ConsoleModel> model;
    bool terminalActive = false;
};

HostConsole& Host() {
    static HostConsole host;
    return host;
}

void AtExit() {
    HostConsole& host = Host();
    if (host.terminalActive) {
        host.terminal->Restore();
    }
    if (host.window) {
        host.window->Restore();
    }
    if (host.headless) {
        host.headless->FlushAtExit();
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
    host.headless = std::make_unique<HeadlessFrontEnd>(STDIN_FILENO, STDOUT_FILENO);
    ConsoleFrontEnd* frontEnd = host.headless.get();
    const char* setting = std::getenv("TARNSHELL_FRONTEND");
    const std::string chosen = setting != nullptr ? setting : "";
    if (chosen == "window") {
        std::string error;
        host.window = WindowFrontEnd::Start(error);
        if (!host.window) {
            // The front end chosen without the setting follows.
            std::fprintf(stderr, "tarnshell: the window cannot open: %s\n", error.c_str());
        }
    }
    if (host.window) {
        frontEnd = host.window.get();
    } else if (chosen == "terminal" ||
               (chosen != "headless" && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1)) {
        host.terminal = std::make_unique<TerminalFrontEnd>();
        frontEnd = host.terminal.get();
    }
    host.model = std::make_unique<ConsoleModel>(ConsoleColumns, 200, frontEnd);
    if (host.window) {
        host.window->Attach(*host.model);
    }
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
    if (&console == host.model.get() && host.terminal && !host.terminalActive &&
        console.FrontEnd() == host.terminal.get()) {
        if (host.terminal->Start(console)) {
            host.terminalActive = true;
        } else {
            // A terminal ncurses cannot drive still gets a usable console.
            console.SetFrontEnd(host.headless.get());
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
    HostConsole& host = Host();
    if (host.terminalActive) {
        host.terminal->Restore();
        host.terminalActive = false;
    }
    if (host.window) {
        host.window->Restore();
    }
    std::fprintf(stderr, "tarnshell: run-time error: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    std::exit(1);
}

namespace host {

void SuspendConsoleForProgram() {
    HostConsole& host = Host();
    if (host.terminalActive) {
        host.terminal->Suspend();
    } else if (host.headless) {
        // The program shares stdout: what the console wrote comes first.
        host.headless->Flush();
    }
}

void ResumeConsoleAfterProgram() {
    HostConsole& host = Host();
    if (host.terminalActive && host.model) {
        host.terminal->Resume(*host.model);
    }
}

bool ConsoleIsTerminal() {
    return Host().terminalActive;
}

bool ConsoleIsWindow() {
    return Host().window != nullptr;
}

void ShowConsoleIcon(std::span<const char* const> xpm) {
    if (HostConsole& host = Host(); host.window) {
        host.window->SetIcon(xpm);
    }
}

}  // namespace host
