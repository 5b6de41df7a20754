#pragma once

// WinExec as a whole, and the task list screen it shows for TASKMAN.EXE:
// the parts of starting a program that talk with the user through the
// console, above the programs and their tasks.

#include <cstdint>
#include <string_view>

#include "platform/programs/windows_exec.h"

class DosServices;

namespace host {

class TaskList;

// The whole WinExec: find, start, record the task, and wait until the
// program has ended (or, on a terminal, been stopped).
std::uint16_t ExecuteCommandLine(std::string_view commandLine, const TaskLabel& label,
                                 DosServices& dos, HostProgramSearch& hostPrograms, TaskList& tasks,
                                 ProgramConsole console);

// TASKMAN.EXE: lists the tasks and lets the user resume or end one, through
// the console.
void RunTaskManager(TaskList& tasks, bool terminal);

}  // namespace host
