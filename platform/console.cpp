#include "platform/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "platform/console_headless.h"
#include "platform/console_history.h"
#include "platform/console_line_mode.h"
#include "platform/console_model.h"
#include "platform/console_signals.h"
#include "platform/console_terminal.h"
#include "platform/console_window.h"
#include "platform/host.h"
#include "platform/output_drain.h"
#include "platform/process_end.h"
#include "platform/program_display.h"

namespace {

struct HostConsole {
    // The front end chosen at start-up, and the one that serves when the
    // chosen one cannot drive its device.
    std::unique_ptr<ConsoleFrontEnd> chosen;
    std::unique_ptr<ConsoleFrontEnd> fallback;
    std::unique_ptr<ConsoleModel> model;
    // The lines entered at a terminal's or the window's prompt; only their
    // line editor reads and writes it.
    std::unique_ptr<HistoryFile> history;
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

void WriteFatalLine(const char* what) {
    std::fprintf(stderr, "tarnshell: run-time error: %s\n", what);
    std::fflush(stderr);
}

// The console's part of the end: the front end gives its device back and
// stops its threads (the window's, its bell's), the fatal line follows on
// the terminal as the user has it again, then what is still buffered is
// written out. Gives the exit code.
int EndConsole(int code, const char* failure) {
    ConsoleFrontEnd* frontEnd = ActiveConsole().FrontEnd();
    frontEnd->Restore();
    if (failure != nullptr) {
        WriteFatalLine(failure);
    }
    const std::string unwritten = frontEnd->FlushAtExit();
    if (!unwritten.empty()) {
        WriteFatalLine(unwritten.c_str());
        code = 1;
    }
    std::fflush(nullptr);
    return code;
}

// The orderly end: the console's part, then the platform's other threads
// (the output drain) are stopped and joined, so that none runs while the
// static destructors do.
int EndProcess(int code, const char* failure) {
    code = EndConsole(code, failure);
    host::StopOutputDrain();
    return code;
}

// A failure that escaped every catch, in a thread of the platform or through
// a function that may not throw: the terminal is still handed back, but no
// other thread can be stopped in order (the failing one may hold what they
// need) and the process ends at once, without the static destructors that
// threads still running would trip over.
[[noreturn]] void OnTerminate() {
    const char* what = "an unexpected failure";
    int code = 1;
    std::string ended;
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const host::ProcessEnd& end) {
            code = end.Code;
            ended = end.Failure;
            what = ended.empty() ? nullptr : ended.c_str();
        } catch (const std::bad_alloc&) {
            what = "out of memory";
        } catch (const std::exception& exception) {
            what = exception.what();
        } catch (...) {
        }
    }
    std::_Exit(EndConsole(code, what));
}

}  // namespace

void ConsoleInitialize() {
    HostConsole& host = Host();
    if (host.model) {
        return;
    }
    console_signals::Install();
    const char* setting = std::getenv("TARNSHELL_FRONTEND");
    const std::string asked = setting != nullptr ? setting : "";
    const bool terminals = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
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
    if (!host.chosen && (asked == "terminal" || (asked != "headless" && terminals))) {
        host.chosen = std::make_unique<TerminalFrontEnd>();
    }
    if (terminals && asked != "headless") {
        // A terminal ncurses cannot drive, or one without cursor addressing,
        // still gets its prompt before the user types and a single echo.
        host.fallback = std::make_unique<LineModeFrontEnd>(STDIN_FILENO, STDOUT_FILENO);
    } else {
        host.fallback = std::make_unique<HeadlessFrontEnd>(STDIN_FILENO, STDOUT_FILENO);
    }
    // Every front end but the window reads the terminal when stdin is one.
    console_signals::IgnoreStops(STDIN_FILENO, window == nullptr && isatty(STDIN_FILENO) == 1);
    ConsoleFrontEnd* frontEnd = host.chosen ? host.chosen.get() : host.fallback.get();
    host.model = std::make_unique<ConsoleModel>(ConsoleColumns, 200, frontEnd);
    if (window != nullptr) {
        window->Attach(*host.model);
    }
    host.model->SetFallbackFrontEnd(host.fallback.get());
    if (host.chosen) {
        host.history = std::make_unique<HistoryFile>(HistoryFile::DefaultPath());
        host.model->SetHistoryStore(host.history.get());
    }
    UseConsole(host.model.get());
    host::InstallTerminateHandler();
}

int ConsoleRun(const std::function<void()>& shell) {
    try {
        shell();
    } catch (const host::ProcessEnd& end) {
        return EndProcess(end.Code, end.Failure.empty() ? nullptr : end.Failure.c_str());
    } catch (const std::bad_alloc&) {
        return EndProcess(1, "out of memory");
    } catch (const std::exception& exception) {
        return EndProcess(1, exception.what());
    } catch (...) {
        return EndProcess(1, "an unexpected failure");
    }
    // The command loop never returns; a shell that did has ended well.
    return EndProcess(0, nullptr);
}

bool ConsoleWriteStandardOutput(std::string_view text) {
    // write may take only part of the text: if 10 bytes are given and 4 go out, the next round
    // sends the other 6. A result of 0 counts as failure, since retrying it could loop for ever.
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            constexpr std::string_view message = "tarnshell: cannot write to stdout\n";
            if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
                // Nowhere is left to tell.
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

namespace host {

void InstallTerminateHandler() {
    std::set_terminate(OnTerminate);
}

void SuspendConsoleForProgram() {
    if (ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->Suspend();
    }
}

void ConsoleProgramStart(int& row, int& column) {
    row = 0;
    column = 0;
    if (const ConsoleFrontEnd* frontEnd = Serving()) {
        frontEnd->ProgramStart(row, column);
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

bool ConsoleGivesPseudoTerminals() {
    const ConsoleFrontEnd* frontEnd = Serving();
    return frontEnd != nullptr && frontEnd->ProgramsGetPseudoTerminal();
}

ProgramDisplay* ConsoleProgramDisplay() {
    ConsoleFrontEnd* frontEnd = Serving();
    return frontEnd != nullptr ? frontEnd->DisplayForPrograms() : nullptr;
}

}  // namespace host
