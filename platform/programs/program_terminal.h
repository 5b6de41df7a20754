#pragma once

// Programs started from the terminal front end: each runs on a
// pseudo-terminal of its own whose output passes through to the real
// terminal and feeds an emulated screen, so what the program leaves on its
// normal screen can be kept in the console when it ends or stops.

#include <cstdint>
#include <string_view>

namespace host {

class TaskList;
struct SpawnRequest;

// Starts the program on a pseudo-terminal sized like the real one, records
// its task and runs it in the foreground until it ends or is stopped.
std::uint16_t RunOnPseudoTerminal(SpawnRequest& request, std::string_view name,
                                  std::string_view commandLine, TaskList& tasks);

// Gives a stopped task of the pseudo-terminal its terminal again, continues
// it and runs it in the foreground as at its start.
void ResumeOnPseudoTerminal(TaskList& tasks, int number);

// Before the shell ends: every stopped task is resumed in turn, so none is
// left to a hang-up with unsaved work.
void ResumeStoppedTasks(TaskList& tasks);

}  // namespace host
