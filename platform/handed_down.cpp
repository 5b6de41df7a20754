// What a lower subsystem needs of a higher one, handed down before main
// runs, so that whatever starts the console or a program (a test as well as
// the shell) finds them wired: programs write through the console, the
// front ends resume and hang up the programs and ring the bell's sound.

#include <signal.h>

#include "platform/console.h"
#include "platform/console/console_model.h"
#include "platform/console/upward_calls.h"
#include "platform/dos/slow_file_wait.h"
#include "platform/host.h"
#include "platform/programs/console_writer.h"
#include "platform/programs/program_terminal.h"
#include "platform/programs/tasks.h"
#include "platform/windows/windows_sound.h"

namespace {

class ConsoleForPrograms final : public host::ConsoleWriter {
  public:
    void Write(std::string_view text) override { ConsoleWrite(text); }
    void WriteLine(std::string_view text) override { ConsoleWriteLine(text); }
    int Column() override { return ConsoleColumn(); }
    void SuspendForProgram() override { host::SuspendConsoleForProgram(); }
    void ResumeAfterProgram() override { host::ResumeConsoleAfterProgram(); }
    void ProgramStart(int& row, int& column) override { host::ConsoleProgramStart(row, column); }
    host::ProgramDisplay* Display() override { return host::ConsoleProgramDisplay(); }
};

ConsoleForPrograms console;

void HangUpPrograms() {
    host::ProgramTasks().Reap();
    for (const host::Task& task : host::ProgramTasks().Tasks()) {
        ::killpg(task.Group, SIGHUP);
        if (task.State == host::TaskState::Stopped) {
            ::killpg(task.Group, SIGCONT);
        }
    }
}

bool HandDown() {
    host::SetConsoleWriter(&console);
    host::UpwardCalls& calls = host::HandedDownCalls();
    calls.ResumeStoppedPrograms = [] { host::ResumeStoppedTasks(host::ProgramTasks()); };
    calls.HangUpPrograms = HangUpPrograms;
    calls.HangUpLeftPrograms = [] { host::ProgramTasks().HangUp(); };
    calls.PlayBell = [] { return host::PlayEventSound(host::SoundEvents(0)); };
    doshost::SlowFileWait() = [](int fd) { return ActiveConsole().WaitForFile(fd); };
    return true;
}

[[maybe_unused]] const bool handedDown = HandDown();

}  // namespace
