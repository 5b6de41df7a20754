/*
 * Built-in output is decoded into a row of character cells, joined into lines and passed in blocks
 * to a target that writes to a descriptor, discards the bytes or appends them to a line feed.
 * ConsoleSendOutput puts a target and the Redirection writing to it into one static State, and
 * ConsoleRestoreOutput finishes and removes both. Between those calls, StartQuestion hides the
 * redirection from Active() and EndQuestionRow makes it visible again, without touching lines
 * already gathered.
 */
#include "platform/console_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/utf8.h"
#include "platform/console.h"
#include "platform/line_feed.h"

namespace console_redirect {

namespace {

// Whole-buffer writes: a line's bytes are gathered and written in blocks.
constexpr std::size_t BlockSize = 65536;

class FileTarget final : public Target {
  public:
    FileTarget(int fd, bool append) : fd_(fd) {
        if (append && fd_ >= 0) {
            // The current flags are read first so that adding O_APPEND keeps the others. They
            // belong to the open file description, so descriptors duplicated from this one append
            // too.
            const int flags = ::fcntl(fd_, F_GETFL);
            ::fcntl(fd_, F_SETFL, flags | O_APPEND);
        }
    }
    bool Put(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            // A result of 0 counts as failure too; otherwise the loop could repeat the same write
            // for ever.
            if (put <= 0) {
                return false;
            }
            // A write may take only part of the bytes: if 40000 of 65536 go out, the next round
            // offers the remaining 25536.
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

  private:
    // Not closed here. It must stay open until ConsoleRestoreOutput, which may still write
    // gathered lines to it.
    int fd_;
};

class NulTarget final : public Target {
  public:
    bool Put(std::string_view) override { return true; }
};

class PipeTarget final : public Target {
  public:
    PipeTarget() : feed_(std::make_shared<host::LineFeed>()) {}
    bool Put(std::string_view bytes) override { return feed_->Append(bytes); }
    bool Finish() override {
        host::KeepLineFeed(feed_);
        return true;
    }

  private:
    std::shared_ptr<host::LineFeed> feed_;
};

// The redirection holds a plain pointer to the target, so the target is declared first and thus
// destroyed last.
struct State {
    std::unique_ptr<Target> target;
    std::unique_ptr<Redirection> redirection;
    bool asking = false;
    bool answered = false;
};

State& Current() {
    static State state;
    return state;
}

bool IsControl(char32_t c) {
    return c < 32 || c == 127 || (c >= 0x80 && c < 0xA0);
}

}  // namespace

void Redirection::Put(char32_t c) {
    if (c == 13) {
        WriteLine();
        return;
    }
    // Backspace blanks the cell but does not shorten the row: "ab" and one backspace give "a" and
    // a space, with the next character replacing that space.
    if (c == 8) {
        if (column_ > 0) {
            --column_;
            if (static_cast<std::size_t>(column_) < cells_.size()) {
                cells_[static_cast<std::size_t>(column_)] = U' ';
            }
        }
        return;
    }
    // A line feed is dropped here, so a CR LF pair ends one line, not two.
    if (c != 9 && IsControl(c)) {
        return;
    }
    const std::size_t at = static_cast<std::size_t>(column_);
    // MoveTo can leave the column beyond the row's end; the cells between become spaces.
    if (cells_.size() <= at) {
        cells_.resize(at + 1, U' ');
    }
    cells_[at] = c;
    ++column_;
    // A tab at column_ 3 is stored in cell 3, then cells 4 to 7 are marked Passed and column_ ends
    // at 8. At column_ 7 it marks none.
    if (c == 9) {
        // The columns after a tab are those the console gives it: a later
        // move or write keeps its place in the row.
        while (column_ % 8 != 0) {
            const std::size_t gap = static_cast<std::size_t>(column_);
            if (cells_.size() <= gap) {
                cells_.resize(gap + 1, U' ');
            }
            cells_[gap] = Passed;
            ++column_;
        }
    }
}

void Redirection::Write(std::string_view text) {
    for (const char byte : text) {
        decoder_.Feed(static_cast<unsigned char>(byte),
                      [this](char32_t c, const unsigned char*, int) { Put(c); });
    }
}

std::string Redirection::RowText() const {
    std::string text;
    text.reserve(cells_.size());
    for (const char32_t c : cells_) {
        if (c != Passed) {
            AppendUtf8(text, c);
        }
    }
    return text;
}

void Redirection::Emit(std::string_view bytes) {
    if (failed_) {
        return;
    }
    pending_ += bytes;
    // The whole buffer goes out, not exactly one block: 65000 bytes plus a line of 600 make one
    // Put of 65600. After a failed Put, later lines are dropped.
    if (pending_.size() >= BlockSize) {
        failed_ = !target_->Put(pending_);
        pending_.clear();
    }
}

void Redirection::WriteLine() {
    decoder_.Flush([this](char32_t c, const unsigned char*, int) { Put(c); });
    std::string line = RowText();
    line += '\n';
    Emit(line);
    cells_.clear();
    column_ = 0;
}

void Redirection::MoveTo(int column) {
    // Characters the decoder still holds belong at the old column, so they are placed before the
    // move.
    decoder_.Flush([this](char32_t c, const unsigned char*, int) { Put(c); });
    column_ = column < 1 ? 0 : column - 1;
}

std::string Redirection::TakeUnfinished() {
    decoder_.Flush([this](char32_t c, const unsigned char*, int) { Put(c); });
    std::string text = RowText();
    cells_.clear();
    column_ = 0;
    return text;
}

bool Redirection::Finish() {
    decoder_.Flush([this](char32_t c, const unsigned char*, int) { Put(c); });
    // Cells decide, not the column: a cursor moved along an empty row adds no line.
    if (!cells_.empty()) {
        // A last row the command left unended is a line too.
        WriteLine();
    }
    if (!failed_ && !pending_.empty()) {
        failed_ = !target_->Put(pending_);
    }
    pending_.clear();
    // The target's own Finish runs only after every Put has succeeded, so a pipe's feed is not
    // handed on after a failure.
    if (!failed_) {
        failed_ = !target_->Finish();
    }
    return !failed_;
}

Redirection* Active() {
    State& state = Current();
    return state.asking ? nullptr : state.redirection.get();
}

Redirection* Installed() {
    return Current().redirection.get();
}

bool AskingOnConsole() {
    return Current().asking;
}

void StartQuestion() {
    State& state = Current();
    if (state.redirection && !state.asking) {
        const std::string row = state.redirection->TakeUnfinished();
        // Set before the write, so that Active() is already null and the row goes to the console
        // instead of back into the redirection.
        state.asking = true;
        ConsoleWrite(row);
    }
}

void EndQuestionRow() {
    State& state = Current();
    if (state.asking) {
        state.asking = false;
        state.answered = true;
    }
}

bool JustAnswered() {
    return Current().answered;
}

void ClearJustAnswered() {
    Current().answered = false;
}

}  // namespace console_redirect

void ConsoleSendOutput(ConsoleOutput where, int fileHandle, bool append) {
    using namespace console_redirect;
    State& state = Current();
    // Any earlier redirection is finished before its target is replaced; for Console that is all
    // there is to do.
    ConsoleRestoreOutput();
    switch (where) {
        case ConsoleOutput::Console:
            return;
        case ConsoleOutput::File:
            state.target = std::make_unique<FileTarget>(fileHandle, append);
            break;
        case ConsoleOutput::Nul:
            state.target = std::make_unique<NulTarget>();
            break;
        case ConsoleOutput::Pipe:
            state.target = std::make_unique<PipeTarget>();
            break;
    }
    state.redirection = std::make_unique<Redirection>(state.target.get());
}

bool ConsoleRestoreOutput() {
    using namespace console_redirect;
    State& state = Current();
    if (!state.redirection) {
        return true;
    }
    if (state.asking) {
        // A question's row the command never ended stays on the console.
        state.asking = false;
    }
    // Finish still writes through the target, so it must come before both resets.
    const bool written = state.redirection->Finish();
    state.redirection.reset();
    state.target.reset();
    state.answered = false;
    return written;
}

bool ConsoleOutputElsewhere() {
    return console_redirect::Active() != nullptr;
}
