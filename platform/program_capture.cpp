#include "platform/program_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console.h"
#include "platform/console_signals.h"
#include "platform/tasks.h"

namespace host {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

bool Visible(unsigned char byte) {
    return byte >= 32 && byte != 127;
}

}  // namespace

void ConsoleLineWriter::Text(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    ConsoleWrite(bytes);
    // The console ends a line at a CR: only what follows the last one is on
    // the cursor's row.
    const std::size_t lastReturn = bytes.rfind('\r');
    if (lastReturn != std::string_view::npos) {
        lineHasText_ = false;
        bytes.remove_prefix(lastReturn + 1);
    }
    for (const char c : bytes) {
        if (Visible(static_cast<unsigned char>(c))) {
            lineHasText_ = true;
            break;
        }
    }
}

void ConsoleLineWriter::EndLine() {
    if (!(lineHasText_ && ConsoleColumn() == 1)) {
        ConsoleWriteLine();
    }
    lineHasText_ = false;
}

void ConsoleLineWriter::Feed(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (pendingReturn_) {
        pendingReturn_ = false;
        if (bytes.front() != '\n') {
            Text("\r");
        }
    }
    while (!bytes.empty()) {
        const std::size_t lineFeed = bytes.find('\n');
        if (lineFeed == std::string_view::npos) {
            if (bytes.back() == '\r') {
                pendingReturn_ = true;
                bytes.remove_suffix(1);
            }
            Text(bytes);
            return;
        }
        std::string_view line = bytes.substr(0, lineFeed);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        Text(line);
        EndLine();
        bytes.remove_prefix(lineFeed + 1);
    }
}

void ConsoleLineWriter::Finish() {
    if (pendingReturn_) {
        pendingReturn_ = false;
        lineHasText_ = false;
        EndLine();
        return;
    }
    if (lineHasText_ || ConsoleColumn() > 1) {
        EndLine();
    }
}

void CapturedOutput::Feed(std::string_view bytes) {
    scanner_.Scan(
        bytes, [this](std::string_view text) { writer_.Feed(text); },
        [](const TerminalSequence&) {});
}

void CapturedOutput::Finish() {
    writer_.Finish();
}

ProgramState CaptureWhileRunning(int pid, int output, ProgramEnd& end) {
    const int flags = ::fcntl(output, F_GETFL);
    ::fcntl(output, F_SETFL, flags | O_NONBLOCK);
    const int events = ChildEventDescriptor();
    CapturedOutput writer;
    static char buffer[ChunkSize];
    bool open = true;
    ProgramState state;
    while ((state = WaitState(pid, true, &end)) == ProgramState::Running) {
        if (console_signals::CloseRequested()) {
            // The next console operation ends the shell as the user asked,
            // hanging up the program first.
            ConsoleWrite("");
        }
        pollfd polled[3] = {{events, POLLIN, 0},
                            {open ? output : -1, POLLIN, 0},
                            {console_signals::CloseDescriptor(), POLLIN, 0}};
        if (::poll(polled, 3, -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            DrainChildEvents();
        }
        if (open && polled[1].revents != 0) {
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got > 0) {
                writer.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The program closed its output and goes on.
                open = false;
            }
        }
    }
    // What the program wrote itself is all in the pipe once it has ended or
    // stopped: no more than that is read, so a child writing on is neither
    // waited for nor let into the transcript.
    int left = 0;
    if (!open || ::ioctl(output, FIONREAD, &left) != 0) {
        left = 0;
    }
    while (left > 0) {
        const ssize_t got =
            ::read(output, buffer, std::min(sizeof buffer, static_cast<std::size_t>(left)));
        if (got <= 0) {
            break;
        }
        left -= static_cast<int>(got);
        writer.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    writer.Finish();
    return state;
}

}  // namespace host
