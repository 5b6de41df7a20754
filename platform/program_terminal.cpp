#include "platform/program_terminal.h"

#include "platform/tasks.h"
#include "platform/windows_exec.h"

namespace host {

std::uint16_t RunOnPseudoTerminal(SpawnRequest&, std::string_view, std::string_view, TaskList&) {
    return 0;
}
void ResumeOnPseudoTerminal(TaskList&, int) {}
void ResumeStoppedTasks(TaskList&) {}

}  // namespace host
