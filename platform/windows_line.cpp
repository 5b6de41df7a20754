#include "platform/windows_line.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/line_feed.h"
#include "platform/tasks.h"

namespace host {

namespace {

// A file stream's descriptor: the DOS services' handle is the host's.
int StreamDescriptor(const ProgramStream& stream, bool writing,
                     std::vector<HostDescriptor>& owned) {
    if (stream.Nul) {
        owned.emplace_back(::open("/dev/null", (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
        return owned.back().Get();
    }
    if (stream.FileHandle < 0) {
        return -1;
    }
    if (stream.Append) {
        const int flags = ::fcntl(stream.FileHandle, F_GETFL);
        if (flags >= 0) {
            ::fcntl(stream.FileHandle, F_SETFL, flags | O_APPEND);
        }
    }
    return stream.FileHandle;
}

}  // namespace

std::uint16_t RunLine(std::vector<KeptStage>& stages, std::string_view typedLine,
                      std::shared_ptr<const LineFeed> feed, TaskList& tasks,
                      ProgramConsole console) {
    if (stages.empty()) {
        return WinExecFileNotFound;
    }
    auto pipes = std::make_shared<std::vector<HostDescriptor>>();
    // Room for every pipe and NUL: the references below must stay valid.
    pipes->reserve(4 * stages.size() + 4);
    std::vector<SpawnRequest> requests;
    requests.reserve(stages.size() + 1);
    if (feed) {
        SpawnRequest feeder;
        feeder.Feed = feed;
        requests.push_back(std::move(feeder));
    }
    for (KeptStage& stage : stages) {
        SpawnRequest request = stage.Request;
        request.Input = StreamDescriptor(stage.Streams.Input, false, *pipes);
        request.StandardOutput = StreamDescriptor(stage.Streams.Output, true, *pipes);
        request.ErrorOutput = StreamDescriptor(stage.Streams.Error, true, *pipes);
        request.ErrorToOutput = stage.Streams.ErrorToOutput;
        requests.push_back(std::move(request));
    }
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return WinExecOutOfMemory;
        }
        pipes->emplace_back(ends[0]);
        pipes->emplace_back(ends[1]);
        // A stage with its own target or source keeps it: the pipe beside
        // it is then empty for the next one.
        if (requests[i].StandardOutput < 0) {
            requests[i].StandardOutput = ends[1];
        }
        if (requests[i + 1].Input < 0) {
            requests[i + 1].Input = ends[0];
        }
    }
    SpawnRequest head = std::move(requests.front());
    head.WorkingDirectoryFd = stages.front().Request.WorkingDirectoryFd;
    head.Line.assign(std::make_move_iterator(requests.begin() + 1),
                     std::make_move_iterator(requests.end()));
    head.LinePipes = pipes;
    // One program is known by its word, a line by the whole of it.
    const std::string name =
        stages.size() == 1 && !feed ? stages.front().Name : std::string(typedLine);
    return RunPrepared(head, name, std::string(typedLine), tasks, console);
}

}  // namespace host
