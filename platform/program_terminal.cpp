#include "platform/program_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/console_signals.h"
#include "platform/host.h"
#include "platform/host_descriptor.h"
#include "platform/output_drain.h"
#include "platform/program_capture.h"
#include "platform/program_display.h"
#include "platform/program_screen.h"
#include "platform/tasks.h"
#include "platform/windows_exec.h"

namespace host {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;
// Keys typed ahead of a program that does not read them: beyond this the
// shell stops taking keys until the program takes some.
constexpr std::size_t PendingKeyLimit = 64 * 1024;
// What is still read after the program ended or stopped: what it wrote
// itself is in the terminal's buffer; a child writing on must not hold the
// shell.
constexpr std::size_t AfterEndLimit = 1024 * 1024;

// Reads the program's terminal out after the program ended or stopped.
template <typename Sink>
void DrainAfterEnd(int master, char* buffer, std::size_t size, Sink&& sink) {
    std::size_t after = 0;
    while (after < AfterEndLimit) {
        const ssize_t got = ::read(master, buffer, size);
        if (got <= 0) {
            break;
        }
        after += static_cast<std::size_t>(got);
        sink(buffer, static_cast<std::size_t>(got));
    }
}

int resizeEvents[2] = {-1, -1};
struct sigaction previousResize {};

// Async-signal-safe. The console's own handler (ncurses) hears of the
// resize too, so the console is redrawn to the new size when it comes back.
void OnResize(int signalNumber) {
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(resizeEvents[1], &byte, 1);
    if (!(previousResize.sa_flags & SA_SIGINFO) && previousResize.sa_handler != SIG_DFL &&
        previousResize.sa_handler != SIG_IGN && previousResize.sa_handler != nullptr) {
        previousResize.sa_handler(signalNumber);
    }
    errno = savedErrno;
}

winsize RealTerminalSize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        size.ws_row = 24;
        size.ws_col = 80;
    }
    return size;
}

void Drain(int descriptor) {
    char bytes[256];
    while (::read(descriptor, bytes, sizeof bytes) > 0) {
    }
}

// The real terminal gets the program's output unchanged; false when it is
// gone.
bool WriteAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd ready{descriptor, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

// The real terminal in raw mode while a program holds it: every key goes
// to the program's terminal unchanged, whose own line discipline makes
// Ctrl+C and Ctrl+Z signals. Restored however the program ends.
class RawRealTerminal {
  public:
    RawRealTerminal() {
        saved_ = ::tcgetattr(STDIN_FILENO, &modes_) == 0;
        if (saved_) {
            termios raw = modes_;
            ::cfmakeraw(&raw);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
        if (resizeEvents[0] < 0) {
            ::pipe2(resizeEvents, O_CLOEXEC | O_NONBLOCK);
        }
        struct sigaction action {};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, &previousResize);
    }
    ~RawRealTerminal() {
        ::sigaction(SIGWINCH, &previousResize, nullptr);
        if (saved_) {
            ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
        }
    }
    RawRealTerminal(const RawRealTerminal&) = delete;
    RawRealTerminal& operator=(const RawRealTerminal&) = delete;

  private:
    termios modes_{};
    bool saved_ = false;
};

enum class Outcome { Ended, Stopped };

// Feeds the program's screen beside the pass-through: parsing a fast
// program's output costs about as much as the real terminal's own drawing,
// and done in turn with the writes it would almost double the time the
// program takes to show. The screen is the feeder's alone until Finish.
class ScreenFeeder {
  public:
    explicit ScreenFeeder(ProgramScreen& screen) : screen_(screen) {
        // The shell's signals are handled in its own thread, which waits
        // for them.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            worker_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread: the screen is fed in turn instead.
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~ScreenFeeder() { Finish(); }
    ScreenFeeder(const ScreenFeeder&) = delete;
    ScreenFeeder& operator=(const ScreenFeeder&) = delete;

    void Feed(const char* bytes, std::size_t count) {
        if (!worker_.joinable()) {
            screen_.Feed(bytes, count);
            return;
        }
        Queue(Chunk{std::string(bytes, count), 0, 0});
    }

    // After the output written before it, as on a real terminal.
    void Resize(int rows, int columns) {
        if (!worker_.joinable()) {
            screen_.Resize(rows, columns);
            return;
        }
        Queue(Chunk{std::string(), rows, columns});
    }

    // Every byte fed has reached the screen when this returns.
    void Finish() {
        if (!worker_.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
            ready_.notify_one();
        }
        worker_.join();
    }

  private:
    static constexpr std::size_t QueueLimit = 8 * 1024 * 1024;

    struct Chunk {
        std::string Bytes;
        int Rows;  // a resize when not 0
        int Columns;
    };

    void Queue(Chunk chunk) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounded: a screen falling behind holds the pass-through back.
        room_.wait(lock, [this] { return queued_ < QueueLimit; });
        queued_ += chunk.Bytes.size();
        chunks_.push_back(std::move(chunk));
        ready_.notify_one();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return !chunks_.empty() || finishing_; });
            if (chunks_.empty()) {
                return;
            }
            Chunk chunk = std::move(chunks_.front());
            chunks_.pop_front();
            queued_ -= chunk.Bytes.size();
            room_.notify_one();
            lock.unlock();
            if (chunk.Rows != 0) {
                screen_.Resize(chunk.Rows, chunk.Columns);
            } else {
                screen_.Feed(chunk.Bytes.data(), chunk.Bytes.size());
            }
            lock.lock();
        }
    }

    ProgramScreen& screen_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Chunk> chunks_;
    std::size_t queued_ = 0;
    bool finishing_ = false;
};

// What the program's terminal is joined to while the program runs in the
// foreground: the real terminal, or the console window that shows the
// program's screen.
class ForegroundSide {
  public:
    virtual ~ForegroundSide() = default;
    // Polled for the keys typed, -1 where they come another way.
    virtual int KeyDescriptor() const { return -1; }
    // Reads the keys typed (KeyDescriptor was readable); false when no more
    // will come.
    virtual bool ReadKeys(std::string&) { return true; }
    // Keys the side has for the program without a descriptor: the window's,
    // and the emulator's answers to the program's queries.
    virtual void TakeKeys(std::string&) {}
    // Readable when the size may have changed.
    virtual int WakeDescriptor() const = 0;
    // The wake descriptor was readable: the program's terminal gets the
    // size that is now the side's.
    virtual void Woken(int master) = 0;
    virtual void Output(const char* bytes, std::size_t count) = 0;
    virtual bool Closed() const { return false; }
};

// The real terminal: the program's output passes through unchanged and
// feeds its screen beside, the keys pass to it unchanged, and the real
// terminal's size is its terminal's.
class RealTerminalSide : public ForegroundSide {
  public:
    explicit RealTerminalSide(ProgramScreen& screen) : feeder_(screen) {}

    int KeyDescriptor() const override { return STDIN_FILENO; }
    bool ReadKeys(std::string& keys) override {
        char bytes[4096];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got > 0) {
            keys.append(bytes, static_cast<std::size_t>(got));
            return true;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
    int WakeDescriptor() const override { return resizeEvents[0]; }
    void Woken(int master) override {
        Drain(resizeEvents[0]);
        const winsize size = RealTerminalSize();
        ::ioctl(master, TIOCSWINSZ, &size);
        feeder_.Resize(size.ws_row, size.ws_col);
    }
    void Output(const char* bytes, std::size_t count) override {
        WriteAll(STDOUT_FILENO, bytes, count);
        feeder_.Feed(bytes, count);
    }

  private:
    RawRealTerminal raw_;
    ScreenFeeder feeder_;
};

// The console window: the program's screen is all it has of a terminal. Its
// output feeds the screen the window draws; the keys typed there, encoded by
// the screen's keyboard, and the emulator's answers to the program's
// queries go to the program; the window's size is the terminal's.
class WindowSide : public ForegroundSide {
  public:
    WindowSide(const std::shared_ptr<ProgramScreen>& screen, ProgramDisplay& display)
        : screen_(screen), display_(display) {
        screen_->AnswerProgram(true);
        display_.Show(screen_);
        display_.Size(rows_, columns_);
    }
    ~WindowSide() override {
        // Between runs nobody reads the answers.
        screen_->AnswerProgram(false);
    }
    WindowSide(const WindowSide&) = delete;
    WindowSide& operator=(const WindowSide&) = delete;

    void TakeKeys(std::string& keys) override { keys += screen_->TakeAnswers(); }
    int WakeDescriptor() const override { return display_.WakeDescriptor(); }
    void Woken(int master) override {
        display_.DrainWake();
        int rows = 0;
        int columns = 0;
        display_.Size(rows, columns);
        if (rows != rows_ || columns != columns_) {
            rows_ = rows;
            columns_ = columns;
            winsize size{};
            size.ws_row = static_cast<unsigned short>(rows);
            size.ws_col = static_cast<unsigned short>(columns);
            ::ioctl(master, TIOCSWINSZ, &size);
            screen_->Resize(rows, columns);
        }
    }
    void Output(const char* bytes, std::size_t count) override {
        screen_->Feed(bytes, count);
        display_.ScreenChanged();
    }
    bool Closed() const override { return display_.Closed(); }

  private:
    std::shared_ptr<ProgramScreen> screen_;
    ProgramDisplay& display_;
    int rows_ = 0;
    int columns_ = 0;
};

// Runs the program in the foreground until it ends or stops: its output to
// the side, the keys from the side to its terminal, the side's size to its
// terminal.
Outcome RunForeground(int pid, int master, ForegroundSide& side) {
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const int events = ChildEventDescriptor();
    static char buffer[ChunkSize];
    std::string keys;
    bool masterOpen = true;
    bool keyboardOpen = side.KeyDescriptor() >= 0;
    Outcome outcome = Outcome::Ended;
    for (;;) {
        const ProgramState state = WaitState(pid, true);
        if (state != ProgramState::Running) {
            outcome = state == ProgramState::Stopped ? Outcome::Stopped : Outcome::Ended;
            break;
        }
        if (console_signals::CloseRequested() || side.Closed()) {
            // The console's next operation ends the shell, and the program
            // gets its terminal's hang-up then.
            break;
        }
        if (keys.size() < PendingKeyLimit) {
            side.TakeKeys(keys);
        }
        pollfd polled[4] = {
            {events, POLLIN, 0},
            {side.WakeDescriptor(), POLLIN, 0},
            {keyboardOpen && keys.size() < PendingKeyLimit ? side.KeyDescriptor() : -1, POLLIN, 0},
            {masterOpen ? master : -1, static_cast<short>(POLLIN | (keys.empty() ? 0 : POLLOUT)),
             0},
        };
        if (::poll(polled, 4, -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            DrainChildEvents();
        }
        if (polled[1].revents != 0) {
            side.Woken(master);
        }
        if (polled[2].revents != 0 && !side.ReadKeys(keys)) {
            keyboardOpen = false;
        }
        if (masterOpen && !keys.empty() && (polled[3].revents & POLLOUT)) {
            const ssize_t written = ::write(master, keys.data(), keys.size());
            if (written > 0) {
                keys.erase(0, static_cast<std::size_t>(written));
            }
        }
        if (masterOpen && (polled[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                side.Output(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // EIO: no process holds the program's terminal any more.
                masterOpen = false;
            }
        }
    }
    if (masterOpen) {
        DrainAfterEnd(master, buffer, sizeof buffer,
                      [&](const char* bytes, std::size_t count) { side.Output(bytes, count); });
    }
    return outcome;
}

// The program in the foreground, on the real terminal or in the window.
// Every byte of its output has reached its screen when this returns.
Outcome RunProgram(int pid, int master, const std::shared_ptr<ProgramScreen>& screen) {
    if (ProgramDisplay* display = ConsoleProgramDisplay()) {
        WindowSide side(screen, *display);
        return RunForeground(pid, master, side);
    }
    RealTerminalSide side(*screen);
    return RunForeground(pid, master, side);
}

// The size the program's terminal starts with.
winsize ProgramTerminalSize() {
    if (const ProgramDisplay* display = ConsoleProgramDisplay()) {
        int rows = 0;
        int columns = 0;
        display->Size(rows, columns);
        winsize size{};
        size.ws_row = static_cast<unsigned short>(std::max(1, rows));
        size.ws_col = static_cast<unsigned short>(std::max(1, columns));
        return size;
    }
    return RealTerminalSize();
}

// On the real terminal the program starts below the console's rows, which
// are not the program's to keep.
void StartBelowConsole(ProgramScreen& screen) {
    int row = 0;
    int column = 0;
    ConsoleProgramStart(row, column);
    if (row > 0 || column > 0) {
        screen.StartBelow(row, column);
    }
}

// How the session's keeper said the program ended; nothing when it did not.
ProgramEnd ReportedEnd(const Task& task) {
    int status = 0;
    if (task.EndReport && ::read(task.EndReport->Get(), &status, sizeof status) ==
                              static_cast<ssize_t>(sizeof status)) {
        return EndOfStatus(status);
    }
    return ProgramEnd{};
}

// Writes to the real terminal, where the program ran on it.
void WriteToRealTerminal(const std::string& bytes) {
    if (!bytes.empty() && ConsoleProgramDisplay() == nullptr) {
        WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    }
}

// What the program left on its normal screen goes into the console, wrapped
// at 80; the console then comes back over it, on a terminal with none of the
// modes the program left set.
void FinishForeground(TaskList& tasks, int number, Outcome outcome) {
    Task* task = tasks.Find(number);
    if (task == nullptr) {
        ResumeConsoleAfterProgram();
        return;
    }
    WriteToRealTerminal(task->Screen->ModesResetting());
    if (outcome == Outcome::Ended && task->Screen->OnAlternateScreen()) {
        // A full-screen program that died on its alternate screen: what it
        // left on the normal one is what stays.
        task->Screen->Feed("\033[?1049l", 8);
    }
    ConsoleLineWriter writer;
    for (const std::string& line : task->Screen->TakeLines()) {
        writer.Feed(line);
        writer.Feed("\n");
    }
    writer.Finish();
    const std::string name = task->Name;
    ProgramEnd end;
    if (outcome == Outcome::Stopped) {
        task->State = TaskState::Stopped;
    } else {
        task->LeaderEnded = true;
        end = ReportedEnd(*task);
    }
    task->Output->Drop();
    tasks.Reap();
    if (outcome == Outcome::Stopped) {
        ConsoleWriteLine("Stopped: " + name + " (TASKMAN resumes it)");
    } else {
        ReportProgramEnd(name, end);
    }
    ResumeConsoleAfterProgram();
}

}  // namespace

std::uint16_t RunOnPseudoTerminal(SpawnRequest& request, std::string_view name,
                                  std::string_view commandLine, TaskList& tasks) {
    const winsize size = ProgramTerminalSize();
    SuspendConsoleForProgram();
    // The program's terminal starts with the kernel's sane modes: the real
    // terminal's carry the console's signal keys switched off, and Ctrl+C and
    // Ctrl+Z must reach the program as signals.
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ResumeConsoleAfterProgram();
        return 0;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    auto output = std::make_shared<TaskOutput>(master);
    HostDescriptor slaveSide(slave);
    request.TerminalSlave = slaveSide.Get();
    int reportEnds[2] = {-1, -1};
    auto endReport = std::make_shared<HostDescriptor>();
    HostDescriptor keeperEnd;
    if (::pipe2(reportEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
        endReport->Reset(reportEnds[0]);
        keeperEnd.Reset(reportEnds[1]);
        request.EndReport = keeperEnd.Get();
    }
    const SpawnOutcome outcome = SpawnProgram(request);
    // Only the program holds its terminal's slave side: when the program and
    // its children have all closed it, reading the master side says so.
    slaveSide.Reset();
    keeperEnd.Reset();
    if (outcome.Pid < 0) {
        ResumeConsoleAfterProgram();
        return outcome.Failure;
    }
    Task& task = tasks.Add(outcome.Pid, outcome.Group, commandLine);
    task.Name = std::string(name);
    task.Output = output;
    task.Screen = std::make_shared<ProgramScreen>(size.ws_row, size.ws_col);
    task.EndReport = endReport;
    StartBelowConsole(*task.Screen);
    const int number = task.Number;
    const std::shared_ptr<ProgramScreen> screen = task.Screen;
    const Outcome ended = RunProgram(outcome.Pid, master, screen);
    FinishForeground(tasks, number, ended);
    return 33;
}

namespace {

// The console's rows (a notice among them) are on the terminal above the
// program, which goes on with the modes it had set.
void Resume(TaskList& tasks, int number) {
    Task* task = tasks.Find(number);
    if (task == nullptr || !task->Screen || task->LeaderEnded) {
        if (task != nullptr) {
            tasks.Continue(number);
        }
        return;
    }
    SuspendConsoleForProgram();
    task->Output->Reclaim();
    const winsize size = ProgramTerminalSize();
    ::ioctl(task->Output->Descriptor(), TIOCSWINSZ, &size);
    task->Screen->Resize(size.ws_row, size.ws_col);
    WriteToRealTerminal(task->Screen->ModesRestoring());
    StartBelowConsole(*task->Screen);
    tasks.Continue(number);
    const int pid = task->Pid;
    const int master = task->Output->Descriptor();
    // The screen stays alive while the program runs, even if the task list
    // changes meanwhile.
    const std::shared_ptr<ProgramScreen> screen = task->Screen;
    const Outcome outcome = RunProgram(pid, master, screen);
    FinishForeground(tasks, number, outcome);
}

}  // namespace

void ResumeOnPseudoTerminal(TaskList& tasks, int number) {
    Resume(tasks, number);
}

void ResumeStoppedTasks(TaskList& tasks) {
    // A task stopped again while it had the terminal is resumed again, so
    // none is left stopped; a program that keeps stopping itself is given up
    // on after a bounded number of turns.
    constexpr int TurnLimit = 20;
    for (int turn = 0; turn < TurnLimit; ++turn) {
        tasks.Reap();
        std::vector<int> stopped;
        for (const Task& task : tasks.Tasks()) {
            if (task.State == TaskState::Stopped) {
                stopped.push_back(task.Number);
            }
        }
        if (stopped.empty()) {
            return;
        }
        for (int number : stopped) {
            Task* task = tasks.Find(number);
            if (task == nullptr || task->State != TaskState::Stopped) {
                continue;
            }
            const std::string notice = "Resuming " + task->Name + " before Tarnshell ends";
            ConsoleWriteLine(notice);
            if (task->Screen) {
                Resume(tasks, number);
            } else {
                tasks.WaitInForeground(number, true);
            }
        }
    }
}

}  // namespace host
