#include "platform/console_headless.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/console_signals.h"

HeadlessFrontEnd::HeadlessFrontEnd(int input, int output)
    : input_(input), output_(output), buffer_(std::make_unique<char[]>(BufferCapacity)) {}

void HeadlessFrontEnd::Close(ConsoleModel& model) {
    // Text written without a line end just before the end is not lost.
    if (model.CursorRowUnfinished()) {
        LeavingRow(model, model.CursorRow());
    }
    Flush();
    EndProcess(0);
}

void HeadlessFrontEnd::Service(ConsoleModel& model) {
    if (console_signals::CloseRequested()) {
        WindowClosed(model);
    }
}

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
    Emit("\f\n");
}

int HeadlessFrontEnd::WriteBuffer() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t written = write(output_, buffer_.get() + done, used_ - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            pollfd wait{output_, POLLOUT, 0};
            poll(&wait, 1, -1);
        } else {
            failed_ = true;
            used_ = 0;
            return written < 0 ? errno : EIO;
        }
    }
    used_ = 0;
    return 0;
}

void HeadlessFrontEnd::Flush() {
    if (failed_) {
        used_ = 0;
        return;
    }
    if (const int error = WriteBuffer()) {
        ConsoleFatal(std::string("writing the console output: ") + std::strerror(error));
    }
}

void HeadlessFrontEnd::FlushAtExit() {
    if (failed_ || used_ == 0) {
        return;
    }
    if (const int error = WriteBuffer()) {
        const std::string message =
            std::string("tarnshell: run-time error: writing the console output: ") +
            std::strerror(error) + "\n";
        [[maybe_unused]] const ssize_t ignored =
            write(STDERR_FILENO, message.data(), message.size());
        _exit(1);
    }
}

void HeadlessFrontEnd::WindowClosed(ConsoleModel& model) {
    // A key poll leaves a character cut by a write's end pending; it was
    // written all the same.
    model.ResolvePending();
    if (model.CursorRowUnfinished()) {
        LeavingRow(model, model.CursorRow());
    }
    Flush();
    EndProcess(255);
}

bool HeadlessFrontEnd::WaitForKeys(ConsoleModel& model) {
    Flush();
    for (;;) {
        if (console_signals::CloseRequested()) {
            WindowClosed(model);
        }
        while (input_position_ < input_end_) {
            const unsigned char byte = input_buffer_[input_position_++];
            // CR LF is one Enter: the LF is dropped when it comes, so nothing
            // is read ahead of the shell.
            const bool pairedLineFeed = after_carriage_return_ && byte == '\n';
            after_carriage_return_ = byte == '\r';
            if (pairedLineFeed) {
                continue;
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
        // A hang-up landing just before a blocking read would go unseen until
        // the next key; waiting in slices keeps the flag checked.
        pollfd ready{input_, POLLIN, 0};
        const int polled = poll(&ready, 1, 250);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = read(input_, input_buffer_, sizeof input_buffer_);
        if (got > 0) {
            input_position_ = 0;
            input_end_ = static_cast<std::size_t>(got);
        } else if (got == 0) {
            WindowClosed(model);
        } else if (errno != EINTR && errno != EAGAIN) {
            ConsoleFatal(std::string("reading the keyboard: ") + std::strerror(errno));
        }
    }
}
