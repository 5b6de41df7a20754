#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/posix/console_signals.h"
#include "platform/programs/tasks.h"
#include "platform/programs/windows_exec.h"
#include "platform/windows/windows_task_list.h"
#include "tests/unit/fake_console.h"

namespace fs = std::filesystem;

namespace {

// The session ends when every task has ended; one that ignores the request
// is given this long before it counts as refusing.
constexpr auto Grace = std::chrono::seconds(3);

// The test framework builds a new fixture for each test, so the directory, the list and the task
// numbers start afresh.
class TaskFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tarnshell-tasks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // Whatever a test left behind is killed by group, which also reaches a script's own
        // children. SIGKILL works on stopped tasks and on those that trap signals. The wait
        // collects the process, and only then is the directory removed.
        for (const host::Task& task : tasks_.Tasks()) {
            ::killpg(task.Group, SIGKILL);
            ::waitpid(task.Pid, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // Starts a fixture script headless and records it as WinExec does.
    const host::Task& Start(const std::string& name, const std::string& body) {
        const fs::path script = root_ / name;
        // The stream is a temporary and closes at the end of this statement. The script is then
        // complete, and no open writer makes the kernel refuse to run it.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        host::SpawnRequest request;
        request.HostPath = script.string();
        request.Argv = {script.string()};
        request.WorkingDirectory = root_.string();
        const host::SpawnOutcome outcome = host::SpawnProgram(request);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function must
        // return one.
        EXPECT_GT(outcome.Pid, 0);
        EXPECT_EQ(outcome.Failure, 0);
        // The child's pid serves as its process group too, which TearDown relies on. The result
        // refers to the recorded task, so callers take what they need before the list changes.
        return tasks_.Add(outcome.Pid, outcome.Pid, name);
    }

    // Waits for what the test itself caused (a signal, a file); bounded so a
    // fault shows as a failure, not a hang.
    template <typename Condition>
    bool Eventually(Condition condition) {
        // 500 rounds of 10 ms give about five seconds. Reaping comes first, so the condition sees
        // the newest states.
        for (int i = 0; i < 500; ++i) {
            tasks_.Reap();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Signal 0 only asks whether the pid exists. A stopped process or an uncollected zombie counts
    // as alive too.
    bool Alive(int pid) { return ::kill(pid, 0) == 0; }

    fs::path root_;
    host::TaskList tasks_;
};

TEST_F(TaskFixture, EndAllEndsTasksThatAgree) {
    const int first = Start("SLEEPER", "exec sleep 30").Pid;
    const int second = Start("LOOPER", "while :; do sleep 0.05; done").Pid;
    EXPECT_TRUE(tasks_.EndAll(Grace));
    EXPECT_TRUE(tasks_.Tasks().empty());
    // -1 means there is no such child left to wait for. A zombie would return its pid and a
    // running child 0.
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), -1);
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), -1);
}

TEST_F(TaskFixture, EndAllReachesAHangUpOnlyTask) {
    // Ends on SIGHUP although it ignores SIGTERM: the hang-up is sent too.
    Start("HUPONLY", "trap '' TERM; exec sleep 30");
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM just as the shell did.
    EXPECT_TRUE(tasks_.EndAll(Grace));
    EXPECT_TRUE(tasks_.Tasks().empty());
}

TEST_F(TaskFixture, EndAllContinuesAStoppedTask) {
    const host::Task& task = Start("STOPPED", "exec sleep 30");
    const int pid = task.Pid;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The list must have noted the stop before EndAll runs. A stopped process does not act on
    // SIGTERM until it is continued, so without that step the grace time would run out.
    ASSERT_TRUE(Eventually([&] {
        return !tasks_.Tasks().empty() && tasks_.Tasks()[0].State == host::TaskState::Stopped;
    }));
    EXPECT_TRUE(tasks_.EndAll(Grace));
    EXPECT_TRUE(tasks_.Tasks().empty());
}

TEST_F(TaskFixture, RefusingTaskIsLeftRunning) {
    const fs::path ready = root_ / "ready";
    const int refusing = Start("REFUSER", "trap '' TERM HUP; : > \"" + ready.string() +
                                              "\"; while :; do sleep 0.05; done")
                             .Pid;
    const int agreeing = Start("AGREER", "exec sleep 30").Pid;
    // The script makes this file after setting its trap, so the file proves that the signals are
    // already ignored. Without the wait, EndAll could end the task before it refuses.
    ASSERT_TRUE(Eventually([&] { return fs::exists(ready); }));

    EXPECT_FALSE(tasks_.EndAll(Grace));
    EXPECT_TRUE(Alive(refusing));
    ASSERT_EQ(tasks_.Tasks().size(), 1u);
    EXPECT_EQ(tasks_.Tasks()[0].Pid, refusing);
    EXPECT_EQ(::waitpid(agreeing, nullptr, WNOHANG), -1);
    // TearDown kills the refusing task's group.
}

TEST_F(TaskFixture, ReapNotesStopsAndEnds) {
    const fs::path go = root_ / "go";
    const host::Task& task =
        Start("WAITER", "while [ ! -e \"" + go.string() + "\" ]; do sleep 0.01; done");
    const int pid = task.Pid;
    const int number = task.Number;

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks()[0].State == host::TaskState::Stopped; }));

    // The state must change at once, as no Reap comes between this call and the check.
    tasks_.Continue(number);
    EXPECT_EQ(tasks_.Tasks()[0].State, host::TaskState::Running);
    // Creates the empty file that ends the script's loop. With parentheses in place of braces this
    // would declare a variable named go.
    std::ofstream{go};
    EXPECT_TRUE(Eventually([&] { return tasks_.Tasks().empty(); }));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // reaped, not a zombie
}

TEST_F(TaskFixture, EndedProgramIsCollectedWhileTheShellWaits) {
    // The shell may sit at the prompt for hours: an ended program must not
    // stay a zombie until the next command happens to look at the list. The
    // wait for a key collects it.
    const fs::path script = root_ / "QUICK";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    fs::permissions(script, fs::perms::owner_all);
    host::SpawnRequest request;
    request.HostPath = script.string();
    request.Argv = {script.string()};
    request.WorkingDirectory = root_.string();
    const int pid = host::SpawnProgram(request).Pid;
    ASSERT_GT(pid, 0);
    host::TaskList& shellTasks = host::ProgramTasks();
    shellTasks.Add(pid, pid, "QUICK");

    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    // The key comes once the program is gone, or at the latest after five
    // seconds, when the test fails.
    std::thread typist([&] {
        for (int i = 0; i < 500 && !(::kill(pid, 0) != 0 && errno == ESRCH); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        [[maybe_unused]] const ssize_t written = ::write(keys[1], "k", 1);
    });
    // The child's end interrupts the wait, which is then taken up again as
    // every front end does.
    while (console_signals::WaitForInput(keys[0]) != console_signals::Waking::Input) {
    }
    typist.join();
    ::close(keys[0]);
    ::close(keys[1]);
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    EXPECT_TRUE(shellTasks.Tasks().empty());
}

TEST_F(TaskFixture, EndOneTask) {
    const int kept = Start("KEPT", "exec sleep 30").Pid;
    const host::Task& ended = Start("ENDED", "exec sleep 30");
    const int endedNumber = ended.Number;
    EXPECT_TRUE(tasks_.End(endedNumber, Grace));
    ASSERT_EQ(tasks_.Tasks().size(), 1u);
    EXPECT_EQ(tasks_.Tasks()[0].Pid, kept);
    EXPECT_EQ(tasks_.Find(endedNumber), nullptr);
}

TEST_F(TaskFixture, NumbersAreNotReused) {
    const int first = Start("ONE", "exit 0").Number;
    // The list is empty before the second start, so a number taken from the list's size would come
    // out as 1 again.
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks().empty(); }));
    const int second = Start("TWO", "exec sleep 30").Number;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);  // the first task's number stays spent
}

TEST_F(TaskFixture, StartedProgramDoesNotInheritIgnoredSignals) {
    // The shell ignores SIGINT, SIGQUIT and the stop signals; a program it
    // starts must not.
    const int ignored[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction ignore {
    }, previous[std::size(ignored)]{};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < std::size(ignored); ++i) {
        ::sigaction(ignored[i], &ignore, &previous[i]);
    }
    const fs::path out = root_ / "ignored";
    const int pid =
        Start("SHOWSIG", "grep SigIgn /proc/self/status > \"" + out.string() + "\"").Pid;
    for (std::size_t i = 0; i < std::size(ignored); ++i) {
        ::sigaction(ignored[i], &previous[i], nullptr);
    }
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks().empty(); }));
    std::ifstream file(out);
    std::string label, mask;
    file >> label >> mask;
    ASSERT_FALSE(mask.empty()) << pid;
    const unsigned long long bits = std::stoull(mask, nullptr, 16);
    for (const int signalNumber : ignored) {
        EXPECT_EQ(bits & (1ull << (signalNumber - 1)), 0u) << "signal " << signalNumber;
    }
}

// Waits until the program has ended, looking without collecting it. Not by
// its zombie state in /proc: a leader shown so may still wait for another
// thread of its group (a sanitizer's) to end, and only then can a wait
// learn of it.
bool EndedAndUncollected(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(TaskFixture, EndedProgramKeepsItsStatusForTheWait) {
    // No handler collects behind the back of a wait for one program: how it
    // ended (here by Ctrl+C's signal) is still there for that wait to read,
    // however long after the end it looks.
    const host::Task& task = Start("INTERRUPTED", "kill -INT $$");
    const int pid = task.Pid;
    ASSERT_TRUE(EndedAndUncollected(pid));
    EXPECT_EQ(host::WaitState(pid, true), host::ProgramState::Ended);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, pid);
    EXPECT_EQ(info.si_code, CLD_KILLED);
    EXPECT_EQ(info.si_status, SIGINT);
    // The task list then collects it and lets the task go.
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks().empty(); }));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(TaskFixture, StartedProgramGetsNoDescriptorOfTheShell) {
    // Whatever the shell holds open, with or without close-on-exec, stays
    // behind: a program sees its standard three only.
    const fs::path held = root_ / "held";
    std::ofstream(held) << "x";
    // Opened without close-on-exec, so a plain fork and exec would pass it on.
    const int descriptor = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    const fs::path out = root_ / "fds";
    Start("SHOWFDS", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"" + out.string() + "\"");
    ::close(descriptor);
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks().empty(); }));
    std::ifstream file(out);
    int lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        EXPECT_NE(line, held.string());
    }
    // Without this, an empty output file would pass the loop above unchecked.
    EXPECT_GT(lines, 0);
}

TEST_F(TaskFixture, TaskManagerWithNoTasks) {
    FakeConsole console;
    // An empty list gives one line and returns with no prompt, so no keys are typed.
    host::RunTaskManager(tasks_, false);
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"No programs are running."});
    EXPECT_EQ(console.PendingKeys(), 0u);
}

TEST_F(TaskFixture, TaskManagerResumesAndEnds) {
    const int stopped = Start("FIRST ONE", "exec sleep 30").Pid;
    Start("SECOND", "exec sleep 30");
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    ASSERT_TRUE(Eventually([&] { return tasks_.Tasks()[0].State == host::TaskState::Stopped; }));

    FakeConsole console;
    console.Type("  \r");  // a blank reply leaves at once
    host::RunTaskManager(tasks_, false);
    // Six replies: an unknown letter, a letter without a number, a number not in the list, a
    // resume in upper case, an end with blanks around it, and an empty one to leave.
    console.Type("x 1\rr\re 3\rR 1\r e 2 \r\r");
    host::RunTaskManager(tasks_, false);

    const std::string help = "R and a number resumes a task, E and a number ends it, Enter leaves.";
    // Holds both runs: the first five lines are from the blank reply. The list is shown again
    // after each reply that does not leave, so the last one has lost SECOND and shows FIRST ONE
    // running.
    const std::vector<std::string> expected{"Task List",
                                            "  1  stopped  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task>",
                                            "Task List",
                                            "  1  stopped  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task> x 1",
                                            "Type R or E and a task number, or just Enter.",
                                            "Task List",
                                            "  1  stopped  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task> r",
                                            "Type R or E and a task number, or just Enter.",
                                            "Task List",
                                            "  1  stopped  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task> e 3",
                                            "There is no task 3.",
                                            "Task List",
                                            "  1  stopped  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task> R 1",
                                            "Task 1 goes on.",
                                            "Task List",
                                            "  1  running  FIRST ONE",
                                            "  2  running  SECOND",
                                            help,
                                            "Task>  e 2",
                                            "Task 2 has ended.",
                                            "Task List",
                                            "  1  running  FIRST ONE",
                                            help,
                                            "Task>"};
    EXPECT_EQ(console.Lines(), expected);
    ASSERT_EQ(tasks_.Tasks().size(), 1u);
    EXPECT_EQ(tasks_.Tasks()[0].Pid, stopped);
    // Resumed for real: the kernel no longer reports it stopped.
    std::ifstream status("/proc/" + std::to_string(stopped) + "/stat");
    // The state is the third field, and reading splits at blanks, so the command name must have
    // none, as with sleep.
    std::string pid, name, state;
    status >> pid >> name >> state;
    EXPECT_NE(state, "T");
}

}  // namespace

namespace {

struct EndCase {
    const char* Name;
    int Signal;
    bool CoreDumped;
    const char* Expected;
};

const EndCase EndCases[] = {
    {"Exited", 0, false, ""},
    {"Killed", SIGKILL, false, "htop ended: Killed"},
    {"CoreDumped", SIGSEGV, true, "a.out ended: Segmentation fault (core dumped)"},
    {"Terminated", SIGTERM, false, "htop ended: Terminated"},
    // The endings a user expects to be quiet.
    {"Interrupted", SIGINT, false, ""},
    {"BrokenPipe", SIGPIPE, false, ""},
    {"HungUp", SIGHUP, false, ""},
};

class ProgramEndLines : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndLines, SayHowItEnded) {
    const EndCase& c = GetParam();
    const std::string name = c.Signal == SIGSEGV ? "a.out" : "htop";
    EXPECT_EQ(host::ProgramEndLine(name, host::ProgramEnd{c.Signal, c.CoreDumped}), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Tasks, ProgramEndLines, ::testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Tasks, EndKnownLongAfterIt) {
    // The SIGCHLD handler collects nothing: a wait that looks long after the
    // end still learns how the program ended.
    host::PrepareForChildren();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::raise(SIGKILL);
        ::_exit(0);
    }
    ASSERT_TRUE(EndedAndUncollected(pid));
    host::ProgramEnd end;
    EXPECT_EQ(host::WaitState(pid, false, &end), host::ProgramState::Ended);
    EXPECT_EQ(end.Signal, SIGKILL);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), pid);
}

}  // namespace
