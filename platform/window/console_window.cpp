#include "platform/window/console_window.h"

#include "platform/window/window_parts.h"

namespace window_parts {

BellPlayer* bellPlayer = nullptr;
WindowFrontEnd::Shared* sharedOfDisplay = nullptr;

}  // namespace window_parts

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Create(std::string& error) {
    if (VideoDrivers().empty()) {
        error = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    const WindowLibraries* libraries = LoadWindowLibraries(error);
    if (libraries == nullptr) {
        return nullptr;
    }
    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd());
    Shared& s = *front->shared_;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "no pipe for the window's keys";
        return nullptr;
    }
    s.sdl = libraries;
    s.wakeRead.Reset(wake[0]);
    s.wakeWrite.Reset(wake[1]);
    s.thread = std::thread([&s, libraries] {
        // Blocked here, so the shell's signals (a hang-up, SIGTERM) reach
        // the shell's thread, which acts on them.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        Thread thread(s, *libraries);
        thread.Run();
        // Its thread pushes events to SDL, which the window's thread shuts.
        if (bellPlayer != nullptr) {
            bellPlayer->Stop();
        }
    });
    std::unique_lock<std::mutex> guard(s.startMutex);
    s.startChanged.wait(guard, [&s] { return s.startState != 0; });
    if (s.startState < 0) {
        error = s.startError;
        guard.unlock();
        s.thread.join();
        return nullptr;
    }
    return front;
}

WindowFrontEnd::~WindowFrontEnd() {
    Restore();
    // Destroyed on the window's own thread (a library's exit there): the
    // process is ending and nothing waits for the thread.
    if (shared_->thread.joinable()) {
        shared_->thread.detach();
    }
}

void WindowFrontEnd::Attach(ConsoleModel& model) {
    Shared& s = *shared_;
    model.SetLock(&s.lock);
    const std::lock_guard<ConsoleLock> guard(s.lock);
    s.model = &model;
}

void WindowFrontEnd::SetIcon(std::span<const char* const> xpm) {
    std::optional<IconPixels> icon = DecodeXpm(xpm);
    if (!icon) {
        return;
    }
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.icon = std::move(icon);
    }
    s.WakeWindowIfIdle();
}

void WindowFrontEnd::Restore() {
    Shared& s = *shared_;
    // Nothing to wait for when the process ends from the window's own thread
    // (a library calling exit) or that thread is parked for a lost display.
    if (!s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    if (s.displayLost.load()) {
        s.thread.detach();
        return;
    }
    // Only a failure no code caught restores inside a console operation (the
    // process ends right after, unwinding nothing): the window's thread must
    // be able to take the lock to finish its frame.
    if (s.lock.HeldByThisThread()) {
        s.lock.unlock();
    }
    s.stop.store(true);
    s.WakeWindow();
    s.thread.join();
}

// Called inside the model's Open, which holds the lock.
void WindowFrontEnd::Open(ConsoleModel& model) {
    Shared& s = *shared_;
    s.title = model.Title();
    s.showRequested = true;
}

void WindowFrontEnd::Close(ConsoleModel&) {
    // A stopped program would get the hang-up with its unsaved work: each is
    // shown once more before the shell ends.
    if (const auto& resume = host::HandedDownCalls().ResumeStoppedPrograms) {
        resume();
    }
    EndProcess(0);
}

void WindowFrontEnd::Resume(ConsoleModel&) {
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.program.reset();
    }
    s.WakeWindowIfIdle();
}

void WindowFrontEnd::Size(int& rows, int& columns) const {
    const Shared& s = *shared_;
    rows = s.viewRows.load();
    columns = s.model != nullptr ? s.model->Columns() : 80;
}

void WindowFrontEnd::Show(std::shared_ptr<host::ProgramScreen> screen) {
    Shared& s = *shared_;
    {
        const std::lock_guard<ConsoleLock> guard(s.lock);
        s.program = std::move(screen);
    }
    s.WakeWindowIfIdle();
}

int WindowFrontEnd::WakeDescriptor() const {
    return shared_->wakeRead.Get();
}

void WindowFrontEnd::DrainWake() {
    char drained[64];
    while (::read(shared_->wakeRead.Get(), drained, sizeof drained) > 0) {
    }
}

bool WindowFrontEnd::Closed() const {
    return shared_->closed.load();
}

void WindowFrontEnd::ScreenChanged() {
    shared_->WakeWindowIfIdle();
}

void WindowFrontEnd::WindowClosed() {
    // A closed terminal hangs up what runs on it; a closed window does the
    // same to the programs started from it.
    if (const auto& hangUp = host::HandedDownCalls().HangUpPrograms) {
        hangUp();
    }
    EndProcess(255);
}

void WindowFrontEnd::Service(ConsoleModel&) {
    shared_->WakeWindowIfIdle();
    if (shared_->closed.load() || console_signals::CloseRequested()) {
        WindowClosed();
    }
}

void WindowFrontEnd::Bell() {
    ++shared_->bells;
}

void WindowFrontEnd::ReadingCommandLine(bool reading) {
    shared_->commandLine.store(reading);
}

void WindowFrontEnd::PollKeys(ConsoleModel& model) {
    Shared& s = *shared_;
    if (!s.keys.empty()) {
        for (const Shared::Typed& typed : s.keys) {
            if (typed.Special != 0) {
                model.QueueSpecialKey(typed.Special);
            } else if (typed.Paste) {
                model.QueuePaste(typed.Text);
            } else {
                model.QueueKeys(typed.Text);
            }
        }
        s.keys.clear();
    }
    s.keysTyped.store(false, std::memory_order_relaxed);
}

bool WindowFrontEnd::Quiet() const {
    const Shared& s = *shared_;
    return !s.keysTyped.load(std::memory_order_acquire) && !s.closed.load() &&
           !console_signals::CloseRequested();
}

// As WaitForKeys, inside a model operation; waiting releases the lock.
FileWait WindowFrontEnd::WaitForFile(ConsoleModel& model, int fd) {
    Shared& s = *shared_;
    s.drawNow.store(true);
    s.WakeWindow();
    for (;;) {
        if (s.closed.load() || console_signals::CloseRequested()) {
            WindowClosed();
        }
        PollKeys(model);
        if (model.TakeBreakKey()) {
            return FileWait::Break;
        }
        s.lock.unlock();
        const console_signals::FileWaking waking =
            console_signals::WaitForFileOrInput(fd, s.wakeRead.Get());
        s.lock.lock();
        char drained[64];
        while (::read(s.wakeRead.Get(), drained, sizeof drained) > 0) {
        }
        if (waking == console_signals::FileWaking::File) {
            return FileWait::Ready;
        }
    }
}

// Called inside a model operation, which holds the lock; waiting releases it.
bool WindowFrontEnd::WaitForKeys(ConsoleModel& model) {
    Shared& s = *shared_;
    if (s.keys.empty()) {
        s.drawNow.store(true);
        s.WakeWindow();
    }
    s.waiting = true;
    while (s.keys.empty()) {
        if (s.closed.load() || console_signals::CloseRequested()) {
            WindowClosed();
        }
        s.lock.unlock();
        console_signals::WaitForInput(s.wakeRead.Get());
        s.lock.lock();
        char drained[64];
        while (::read(s.wakeRead.Get(), drained, sizeof drained) > 0) {
        }
    }
    s.waiting = false;
    PollKeys(model);
    return true;
}
