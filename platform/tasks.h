#pragma once

// The programs started from the shell, as the task list program and the end
// of the session see them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HostDescriptor;

namespace host {

enum class TaskState { Running, Stopped };

class TaskOutput;
class ProgramScreen;

struct Task {
    int Number = 0;  // shown to the user; never reused within a run
    int Pid = 0;
    int Group = 0;
    std::string CommandLine;  // as the user typed it
    // The program's word as typed, for the lines that name the task.
    std::string Name;
    TaskState State = TaskState::Running;
    // The program itself has ended (on a pseudo-terminal: its keeper); its
    // group may still hold children. The group's leader is then kept
    // unreaped, a zombie the shell holds, so that the group's number cannot
    // come to name another group while the task is listed.
    bool LeaderEnded = false;
    // The pipe or pseudo-terminal the program wrote to, kept open while the
    // task lives.
    std::shared_ptr<TaskOutput> Output;
    // On a pseudo-terminal: the program's screen, kept for a resume.
    std::shared_ptr<ProgramScreen> Screen;
    // On a pseudo-terminal: where the session's keeper tells how the
    // program ended.
    std::shared_ptr<HostDescriptor> EndReport;
};

class TaskList {
  public:
    Task& Add(int pid, int group, std::string_view commandLine);
    const std::vector<Task>& Tasks() const { return tasks_; }
    Task* Find(int number);

    // Without blocking: notes which programs were stopped, continued or
    // ended meanwhile, collects every ended child of the shell that leads no
    // listed task (the descendants handed to it as their subreaper), and
    // ends each task whose group has no living member left; only then is
    // the group's leader collected.
    void Reap();

    // The task whose program the shell waits for now, headless; 0 for none.
    void SetWaitedFor(int number) { waitedFor_ = number; }
    // Before the shell ends: SIGHUP to the program waited for and to every
    // stopped task (SIGCONT to a stopped one too), since nobody is left to
    // resume them. Tasks running in the background are left running.
    void HangUp();

    // Hands the terminal to the task's group (continuing it when asked) until
    // it ends or is stopped, then takes the terminal back for the console.
    void WaitInForeground(int number, bool resume);
    // Headless resume: the task goes on in the background.
    void Continue(int number);
    // SIGTERM to the task's group; true when it ended within the grace time.
    bool End(int number, std::chrono::milliseconds grace);

    // SIGHUP and SIGTERM to every task's group (SIGCONT to a stopped one);
    // true when all have ended within the grace time. Those that have not
    // are left running.
    bool EndAll(std::chrono::milliseconds grace);

  private:
    void NoteLeaderState(Task& task);
    void CollectStrays() const;
    void Release(int number);
    bool WaitUntilGone(const std::vector<int>& pids, std::chrono::milliseconds grace);

    std::vector<Task> tasks_;
    int nextNumber_ = 1;
    int waitedFor_ = 0;
};

// Makes the shell the subreaper of its programs' descendants and installs
// (once) the SIGCHLD handler, which only wakes whoever waits: the waits for
// a key collect the ended children through the task list.
void PrepareForChildren();
// Readable after a child ended or stopped; DrainChildEvents empties it.
int ChildEventDescriptor();
void DrainChildEvents();

enum class ProgramState { Running, Stopped, Ended };

// How a program ended: the signal that ended it, 0 when it exited itself.
struct ProgramEnd {
    int Signal = 0;
    bool CoreDumped = false;
};
ProgramEnd EndOfStatus(int waitStatus);

// The state of one started child, without waiting; a stop is reported only
// when asked for, and only once. When it has ended, `end` (if given) says
// how; the ended child is left for the task list to collect.
ProgramState WaitState(int pid, bool stops, ProgramEnd* end = nullptr);

// The console line for a program ended by a signal ("htop ended: Killed",
// "a.out ended: Segmentation fault (core dumped)"); empty for an exit and
// for the signals a user expects to end a program quietly: Ctrl+C's
// interrupt, a broken pipe and a hang-up.
std::string ProgramEndLine(std::string_view name, const ProgramEnd& end);
// Writes that line to the console, when there is one.
void ReportProgramEnd(std::string_view name, const ProgramEnd& end);

// The task list of this run of the shell.
TaskList& ProgramTasks();

// TASKMAN.EXE: lists the tasks and lets the user resume or end one, through
// the console.
void RunTaskManager(TaskList& tasks, bool terminal);

// Makes the shell's process group the terminal's foreground group again.
void TakeTerminalBack();

}  // namespace host
