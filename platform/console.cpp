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
    // The front end chosen at start-up, and the one that serves when the
    // chosen one cannot drive its device.
    std::unique_ptr<ConsoleFrontEnd> chosen;
    std::unique_ptr<ConsoleFrontEnd> fallback;
    std::unique_ptr<ConsoleModel> model;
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
    const char* setting = std::getenv("TARNSHELL_FRONTEND");
    const std::string asked = setting != nullptr ? setting : "";
    WindowFrontEnd* window = nullptr;
    if (asked == "window") {
        std::string error;
        if (std::unique_ptr<WindowFrontEnd> opened = WindowFrontEnd::Create(error)) {
            window = opened.get();
            host.chosen = std::move(opened);
        } else {
            // The front end chosen without the setting follows.
            std::fprintf(stderr, "tarnshell: the window cannot open: %s\n", error.c_str());
        }
    }
    if (!host.chosen && (asked == "terminal" || (asked != "headless" && isatty(STDIN_FILENO) == 1 &&
                                                 isatty(STDOUT_FILENO) == 1))) {
        host.chosen = std::make_unique<TerminalFrontEnd>();
    }
    ConsoleFrontEnd* frontEnd = host.chosen ? host.chosen.get() : host.fallback.get();
    host.model = std::make_unique<ConsoleModel>(ConsoleColumns, 200, frontEnd);
    if (window != nullptr) {
        window->Attach(*host.model);
    }
    // A terminal ncurses cannot drive still gets a usable console.
    host.model->SetFallbackFrontEnd(host.fallback.get());
    UseConsole(host.model.get());
    std::atexit(AtExit);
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

bool ConsoleRingsBell() {
    const ConsoleFrontEnd* frontEnd = Serving();
    return frontEnd != nullptr && frontEnd->RingsBell();
}

void ShowConsoleIcon(std::span<const char* const> xpm) {
    if (ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->SetIcon(xpm);
    }
}

}  // namespace host
