#pragma once

// A command line of several stages, or of one program with redirections:
// its programs found first, then started together as one task.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_descriptor.h"
#include "platform/windows.h"
#include "platform/windows_exec.h"

namespace host {

class LineFeed;
class TaskList;

struct KeptStage {
    SpawnRequest Request;
    // The working directory's descriptor the request names.
    std::shared_ptr<HostDescriptor> WorkingDirectory;
    std::string Name;
    ProgramStreams Streams;
};

// Starts the stages as one process group, each one's stdout into the next
// one's stdin; a feed (the built-in's output) goes before the first. The
// task is known by the typed line. Waits as WinExec does.
std::uint16_t RunLine(std::vector<KeptStage>& stages, std::string_view typedLine,
                      std::shared_ptr<const LineFeed> feed, TaskList& tasks,
                      ProgramConsole console);

}  // namespace host
