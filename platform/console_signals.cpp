#include "platform/console_signals.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/wake_pipe.h"

namespace {

volatile sig_atomic_t closeRequested = 0;
// The wake pipe's writing end as the handler sees it; -1 before the pipe
// exists and once it is being closed.
volatile sig_atomic_t wakeWriteFd = -1;

// The handler writes to the pipe, so a wait that polls its reading end beside
// its input returns whenever the signal lands.
struct SignalWake {
    host::WakePipe Pipe;

    SignalWake() { wakeWriteFd = Pipe.WriteEnd(); }
    ~SignalWake() { wakeWriteFd = -1; }
    SignalWake(const SignalWake&) = delete;
    SignalWake& operator=(const SignalWake&) = delete;
};

SignalWake& Wake() {
    static SignalWake wake;
    return wake;
}

void OnClose(int) {
    const int saved = errno;
    closeRequested = 1;
    host::WakePipe::Wake(wakeWriteFd);
    errno = saved;
}

// A handler rather than SIG_IGN: an ignored signal would stay ignored in
// every program the shell starts.
void OnNothing(int) {}

int watchedFd = -1;
void (*onWatchedReady)() = nullptr;

}  // namespace

namespace console_signals {

void Install() {
    Wake();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnClose;
    // No SA_RESTART: a blocking call elsewhere (waiting for a program)
    // returns too, so the close is seen at once.
    action.sa_flags = 0;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnNothing;
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
}

void IgnoreStops(int terminal, bool waitForForeground) {
    // A group the kernel counts as orphaned is never stopped by SIGTTIN: it
    // looks again now and then instead of spinning.
    constexpr auto Pause = std::chrono::milliseconds(50);
    while (waitForForeground && !CloseRequested()) {
        const pid_t foreground = tcgetpgrp(terminal);
        if (foreground < 0 || foreground == getpgrp()) {
            break;
        }
        struct sigaction stop {
        }, previous{};
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGTTIN, &stop, &previous);
        kill(getpid(), SIGTTIN);
        sigaction(SIGTTIN, &previous, nullptr);
        if (tcgetpgrp(terminal) != getpgrp()) {
            std::this_thread::sleep_for(Pause);
        }
    }
    // Ignored, not handled: a terminal call from the background must go on
    // rather than be restarted for ever after a handler.
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTSTP, &ignore, nullptr);
    sigaction(SIGTTIN, &ignore, nullptr);
    sigaction(SIGTTOU, &ignore, nullptr);
}

bool CloseRequested() {
    return closeRequested != 0;
}

void WatchBeside(int descriptor, void (*onReady)()) {
    watchedFd = descriptor;
    onWatchedReady = onReady;
}

int CloseDescriptor() {
    return Wake().Pipe.ReadEnd();
}

FileWaking WaitForFileOrInput(int file, int input) {
    if (CloseRequested()) {
        return FileWaking::Signal;
    }
    const host::WakePipe& wake = Wake().Pipe;
    pollfd waits[4] = {
        {file, POLLIN, 0}, {input, POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}, {watchedFd, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 4, -1) < 0) {
            return FileWaking::Signal;
        }
        if ((waits[3].revents & POLLIN) != 0 && onWatchedReady != nullptr) {
            onWatchedReady();
        }
        if ((waits[0].revents | waits[1].revents | waits[2].revents) != 0) {
            break;
        }
    }
    if ((waits[2].revents & POLLIN) != 0) {
        wake.Drain();
        return FileWaking::Signal;
    }
    if (waits[0].revents != 0) {
        return FileWaking::File;
    }
    if ((waits[1].revents & POLLIN) == 0 &&
        (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return FileWaking::HungUp;
    }
    return FileWaking::Input;
}

Waking WaitForInput(int fd) {
    if (CloseRequested()) {
        return Waking::Signal;
    }
    const host::WakePipe& wake = Wake().Pipe;
    pollfd waits[3] = {{fd, POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}, {watchedFd, POLLIN, 0}};
    int ready;
    for (;;) {
        ready = poll(waits, 3, -1);
        if (ready < 0) {
            // The signal that interrupted may be the one the watched
            // descriptor tells of.
            pollfd watched{watchedFd, POLLIN, 0};
            waits[2].revents = poll(&watched, 1, 0) > 0 ? watched.revents : 0;
        }
        if ((waits[2].revents & POLLIN) != 0 && onWatchedReady != nullptr) {
            onWatchedReady();
        }
        if (ready <= 0 || (waits[0].revents | waits[1].revents) != 0) {
            break;
        }
    }
    if (ready < 0) {
        // Another signal (a resize, a child's end) interrupted the wait.
        return Waking::Signal;
    }
    if ((waits[1].revents & POLLIN) != 0) {
        wake.Drain();
        return Waking::Signal;
    }
    if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return Waking::HungUp;
    }
    return Waking::Input;
}

}  // namespace console_signals
