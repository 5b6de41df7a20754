#include "platform/console_headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8.h"
#include "platform/console.h"
#include "platform/console_signals.h"
#include "platform/tasks.h"

HeadlessFrontEnd::HeadlessFrontEnd(int input, int output)
    : input_(input), output_(output), buffer_(std::make_unique<char[]>(BufferCapacity)) {}

void HeadlessFrontEnd::Close(ConsoleModel& model) {
    // Text written without a line end just before the end is not lost.
    if (model.CursorRowUnfinished()) {
        LeavingRow(model, model.CursorRow());
    }
    Flush();
    host::ProgramTasks().HangUp();
    EndProcess(0);
}

void HeadlessFrontEnd::Service(ConsoleModel& model) {
    if (console_signals::CloseRequested()) {
        WindowClosed(model);
    }
}

// The text must not exceed BufferCapacity, because the flush can make no more room than that.
void HeadlessFrontEnd::Emit(std::string_view text) {
    if (used_ + text.size() > BufferCapacity) {
        Flush();
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    if (used_ >= OutputBufferSize) {
        Flush();
    }
}

void HeadlessFrontEnd::LeavingRow(const ConsoleModel& model, int row) {
    // The row is encoded straight into the buffer, so room for the longest possible row and its
    // line end is secured first.
    if (used_ + model.RowTextLimit() + 1 > BufferCapacity) {
        Flush();
    }
    used_ += model.EncodeRowText(row, buffer_.get() + used_);
    buffer_[used_++] = '\n';
    if (used_ >= OutputBufferSize) {
        Flush();
    }
}

void HeadlessFrontEnd::Clearing(const ConsoleModel& model) {
    if (model.CursorRowUnfinished()) {
        LeavingRow(model, model.CursorRow());
    }
    // A transcript cannot be wiped, so a form feed on a line of its own marks the clearing, after
    // any unfinished row.
    Emit("\f\n");
}

// Gives 0, or the error number after dropping the buffered text and setting failed_. Partial
// writes continue at `done`; a full non-blocking output is waited for with poll, without a time
// limit, instead of spinning.
int HeadlessFrontEnd::WriteBuffer() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t written = write(output_, buffer_.get() + done, used_ - done);
        const int error = written < 0 ? errno : 0;
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (error == EINTR) {
            continue;
        } else if (error == EAGAIN) {
            pollfd wait{output_, POLLOUT, 0};
            poll(&wait, 1, -1);
        } else {
            failed_ = true;
            used_ = 0;
            return written < 0 ? error : EIO;
        }
    }
    used_ = 0;
    return 0;
}

void HeadlessFrontEnd::Flush() {
    // failed_ is set before ConsoleFatal runs, so a flush reached during that shutdown discards
    // its text instead of failing a second time.
    if (failed_) {
        used_ = 0;
        return;
    }
    if (const int error = WriteBuffer()) {
        ConsoleFatal(std::string("writing the console output: ") + std::strerror(error));
    }
}

std::string HeadlessFrontEnd::FlushAtExit() {
    if (failed_ || used_ == 0) {
        return {};
    }
    if (const int error = WriteBuffer()) {
        return std::string("writing the console output: ") + std::strerror(error);
    }
    return {};
}

void HeadlessFrontEnd::WindowClosed(ConsoleModel& model) {
    // A key poll leaves a character cut by a write's end pending; it was
    // written all the same.
    model.ResolvePending();
    if (model.CursorRowUnfinished()) {
        LeavingRow(model, model.CursorRow());
    }
    Flush();
    // Nobody is left to resume a stopped task or to wait for the program
    // that runs: they get the hang-up a closed terminal would give them.
    host::ProgramTasks().HangUp();
    EndProcess(255);
}

// Queues at most one key a call. False means that more input is needed; the buffer then holds
// nothing, or the start of one character.
bool HeadlessFrontEnd::QueueBufferedKey(ConsoleModel& model) {
    while (input_position_ < input_end_) {
        const unsigned char* bytes = input_buffer_ + input_position_;
        const std::size_t available = input_end_ - input_position_;
        std::size_t length = Utf8Length(bytes, available);
        // No more bytes can complete the character, so each goes out as a key of its own: a final
        // E2 82 gives two keys.
        if (length == 0 && input_ended_) {
            length = 1;
        }
        if (length == 0) {
            // A character cut between two reads: its rest is read first.
            std::memmove(input_buffer_, bytes, available);
            input_position_ = 0;
            input_end_ = available;
            return false;
        }
        input_position_ += length;
        const unsigned char byte = bytes[0];
        // CR LF is one Enter: the LF is dropped when it comes, so nothing is
        // read ahead of the shell.
        const bool pairedLineFeed = after_carriage_return_ && byte == '\n';
        after_carriage_return_ = byte == '\r';
        if (pairedLineFeed) {
            continue;
        }
        // Only a sequence whose second byte has already been read is dropped; an ESC that is last
        // in the buffer counts as the Escape key.
        if (drop_escape_sequences_ && byte == 27 && input_position_ < input_end_ &&
            (input_buffer_[input_position_] == '[' || input_buffer_[input_position_] == 'O')) {
            SkipEscapeSequence();
            continue;
        }
        if (length > 1) {
            model.QueueKeys(std::string_view(reinterpret_cast<const char*>(bytes), length));
            return true;
        }
        char key = static_cast<char>(byte);
        if (byte == '\r' || byte == '\n') {
            key = KeyEnter;
        } else if (byte == 127) {
            key = KeyBackspace;
        }
        model.QueueKeys(std::string_view(&key, 1));
        return true;
    }
    input_position_ = 0;
    input_end_ = 0;
    return false;
}

// After the ESC: "O" and one byte, or "[", parameter and intermediate bytes
// and one final byte, as far as they have been read.
void HeadlessFrontEnd::SkipEscapeSequence() {
    const unsigned char introducer = input_buffer_[input_position_++];
    if (introducer == 'O') {
        input_position_ = std::min(input_end_, input_position_ + 1);
        return;
    }
    // For ESC [ 3 ~ this loop passes the 3 (0x33), and the test after it takes the ~ (0x7E) as the
    // final byte. A byte outside both ranges stays for the next key.
    while (input_position_ < input_end_ && input_buffer_[input_position_] >= 0x20 &&
           input_buffer_[input_position_] < 0x40) {
        ++input_position_;
    }
    if (input_position_ < input_end_ && input_buffer_[input_position_] >= 0x40 &&
        input_buffer_[input_position_] <= 0x7E) {
        ++input_position_;
    }
}

// The unread bytes are copied before the positions are reset, so the caller gets them and no later
// key repeats them.
std::string HeadlessFrontEnd::TakeBufferedBytes() {
    std::string bytes(reinterpret_cast<const char*>(input_buffer_) + input_position_,
                      input_end_ - input_position_);
    input_position_ = 0;
    input_end_ = 0;
    return bytes;
}

// A negative timeout waits without limit. True means that something changed, either bytes added or
// the end of input noted; false means a timeout, a signal or a passing error, and the caller may
// try again.
bool HeadlessFrontEnd::ReadInput(int timeoutMilliseconds) {
    if (input_ended_) {
        return false;
    }
    if (timeoutMilliseconds < 0) {
        // An end of input or a broken one is for the read to tell.
        if (console_signals::WaitForInput(input_) == console_signals::Waking::Signal) {
            return false;
        }
    } else {
        pollfd ready{input_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMilliseconds) <= 0) {
            return false;
        }
    }
    // New bytes go behind those kept from a cut character, so the two parts join up.
    const ssize_t got = read(input_, input_buffer_ + input_end_, sizeof input_buffer_ - input_end_);
    const int error = got < 0 ? errno : 0;
    if (got > 0) {
        input_end_ += static_cast<std::size_t>(got);
        return true;
    }
    if (got == 0) {
        input_ended_ = true;
        return true;
    }
    if (error != EINTR && error != EAGAIN) {
        ConsoleFatal(std::string("reading the keyboard: ") + std::strerror(error));
    }
    return false;
}

// Only the file and the close signals wake it: the input is a script's.
FileWait HeadlessFrontEnd::WaitForFile(ConsoleModel&, int fd) {
    Flush();
    for (;;) {
        if (console_signals::WaitForInput(fd) != console_signals::Waking::Signal) {
            return FileWait::Ready;
        }
        if (console_signals::CloseRequested()) {
            return FileWait::Closing;
        }
    }
}

bool HeadlessFrontEnd::WaitForKeys(ConsoleModel& model) {
    Flush();
    for (;;) {
        if (console_signals::CloseRequested()) {
            WindowClosed(model);
        }
        if (QueueBufferedKey(model)) {
            return true;
        }
        // Keys typed ahead of the end of input are all served first; only then does it count as a
        // closed window.
        if (input_ended_ && input_position_ == input_end_) {
            WindowClosed(model);
        }
        // The result is not needed: each round checks for a close request, a key and the end of
        // input afresh.
        ReadInput(-1);
    }
}
