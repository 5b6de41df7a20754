#include "platform/console_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_descriptor.h"

namespace {

volatile sig_atomic_t closeRequested = 0;
// The wake pipe's writing end as the handler sees it; -1 before the pipe
// exists and once it is being closed.
volatile sig_atomic_t wakeWriteFd = -1;

// A self-pipe: the handler writes a byte, so a wait that polls the reading
// end beside its input returns whenever the signal lands, also in the gap
// between checking the flag and starting to wait.
struct WakePipe {
    HostDescriptor Read;
    HostDescriptor Write;

    WakePipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            Read.Reset(ends[0]);
            Write.Reset(ends[1]);
            wakeWriteFd = ends[1];
        }
    }
    ~WakePipe() { wakeWriteFd = -1; }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
};

WakePipe& Wake() {
    static WakePipe pipe;
    return pipe;
}

void OnClose(int) {
    const int saved = errno;
    closeRequested = 1;
    if (const int fd = wakeWriteFd; fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up: nothing is lost.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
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

FileWaking WaitForFileOrInput(int file, int input) {
    if (CloseRequested()) {
        return FileWaking::Signal;
    }
    const int wake = Wake().Read.Get();
    pollfd waits[3] = {{file, POLLIN, 0}, {input, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(waits, wake >= 0 ? 3 : 2, -1) < 0) {
        return FileWaking::Signal;
    }
    if ((waits[2].revents & POLLIN) != 0) {
        char drained[64];
        while (read(wake, drained, sizeof drained) > 0) {
        }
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
    const int wake = Wake().Read.Get();
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(waits, wake >= 0 ? 2 : 1, -1);
    if (ready < 0) {
        // Another signal (a resize, a child's end) interrupted the wait.
        return Waking::Signal;
    }
    if ((waits[1].revents & POLLIN) != 0) {
        char drained[64];
        while (read(wake, drained, sizeof drained) > 0) {
        }
        return Waking::Signal;
    }
    if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return Waking::HungUp;
    }
    return Waking::Input;
}

}  // namespace console_signals
