#include "platform/console_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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
    sigaction(SIGPIPE, &action, nullptr);
}

bool CloseRequested() {
    return closeRequested != 0;
}

Waking WaitForInput(int fd) {
    if (CloseRequested()) {
        return Waking::Signal;
    }
    const host::WakePipe& wake = Wake().Pipe;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}};
    const int ready = poll(waits, wake.Valid() ? 2 : 1, -1);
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
