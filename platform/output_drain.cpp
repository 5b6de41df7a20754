#include "platform/output_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/wake_pipe.h"

namespace host {

namespace {

// One thread serves every dropped descriptor. The process's orderly end
// stops and joins it; its state is never destroyed all the same, since a
// process that ends otherwise (a test's main returning) may still have the
// thread polling while static destructors run.
struct Drain {
    std::mutex lock;
    std::vector<int> watched;
    WakePipe wake;
    pthread_t thread{};
    bool started = false;
    bool stopping = false;
};

Drain& TheDrain() {
    static Drain* drain = new Drain;
    return *drain;
}

void* Serve(void*) {
    Drain& drain = TheDrain();
    std::vector<pollfd> polled;
    char buffer[65536];
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(drain.lock);
            if (drain.stopping) {
                return nullptr;
            }
            polled.assign(1, pollfd{drain.wake.ReadEnd(), POLLIN, 0});
            for (int descriptor : drain.watched) {
                polled.push_back(pollfd{descriptor, POLLIN, 0});
            }
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            drain.wake.Drain();
        }
        std::lock_guard<std::mutex> guard(drain.lock);
        for (std::size_t i = 1; i < polled.size(); ++i) {
            const int descriptor = polled[i].fd;
            if (polled[i].revents == 0 || std::find(drain.watched.begin(), drain.watched.end(),
                                                    descriptor) == drain.watched.end()) {
                continue;
            }
            // Reading under the lock: once Reclaim has the lock, no byte of
            // the owner's output is taken from it here any more.
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                // End of file, or EIO of a pseudo-terminal nobody holds open.
                drain.watched.erase(
                    std::find(drain.watched.begin(), drain.watched.end(), descriptor));
            }
        }
    }
    return nullptr;
}

bool Start(Drain& drain) {
    if (drain.started) {
        return true;
    }
    if (!drain.wake.Valid() || drain.stopping) {
        return false;
    }
    // Every signal blocked in the thread: the shell's handlers run in the
    // main thread, where the shell waits for them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool created = ::pthread_create(&drain.thread, nullptr, Serve, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!created) {
        return false;
    }
    drain.started = true;
    return true;
}

}  // namespace

// The drain stops reading before the descriptor closes.
TaskOutput::~TaskOutput() {
    Reclaim();
}

void TaskOutput::Drop() {
    Drain& drain = TheDrain();
    std::lock_guard<std::mutex> guard(drain.lock);
    if (!Start(drain)) {
        return;
    }
    const int flags = ::fcntl(descriptor_.Get(), F_GETFL);
    ::fcntl(descriptor_.Get(), F_SETFL, flags | O_NONBLOCK);
    if (std::find(drain.watched.begin(), drain.watched.end(), descriptor_.Get()) ==
        drain.watched.end()) {
        drain.watched.push_back(descriptor_.Get());
    }
    drain.wake.Wake();
}

void TaskOutput::Reclaim() {
    Drain& drain = TheDrain();
    std::lock_guard<std::mutex> guard(drain.lock);
    drain.watched.erase(std::remove(drain.watched.begin(), drain.watched.end(), descriptor_.Get()),
                        drain.watched.end());
    if (drain.started) {
        drain.wake.Wake();
    }
}

void StopOutputDrain() {
    Drain& drain = TheDrain();
    bool join = false;
    {
        std::lock_guard<std::mutex> guard(drain.lock);
        drain.stopping = true;
        join = drain.started;
        drain.started = false;
        if (join) {
            drain.wake.Wake();
        }
    }
    if (join) {
        ::pthread_join(drain.thread, nullptr);
    }
}

}  // namespace host
