/*
 * Drives the console on a terminal whose own line editor collects whole lines: keys come in one at
 * a time in key mode, and ReadLine switches to line mode just for its read. A row goes out as
 * plain text when the cursor leaves it, so an unfinished one, such as a prompt, is sent before
 * ReadLine or WaitForKeys waits. shownRow_ and shownText_ remember that part, and LeavingRow later
 * sends what is still due. Start must have saved the terminal's settings before either mode can be
 * set.
 */
#include "platform/console_line_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/utf8.h"
#include "platform/console.h"
#include "platform/console_signals.h"
#include "platform/program_terminal.h"
#include "platform/tasks.h"

LineModeFrontEnd::LineModeFrontEnd(int input, int output) : HeadlessFrontEnd(input, output) {
    DropEscapeSequences();
}

bool LineModeFrontEnd::Start(const ConsoleModel&) {
    if (started_) {
        return true;
    }
    // Fails when the input is no terminal; ConsoleModel::Open then turns to its fallback front
    // end, if it has one.
    if (tcgetattr(Input(), &saved_) != 0) {
        return false;
    }
    started_ = true;
    KeyMode();
    return true;
}

void LineModeFrontEnd::KeyMode() {
    if (!started_) {
        return;
    }
    // Built from the saved settings, not the current ones, so nothing LineMode set stays on. With
    // ISIG off, Ctrl+C comes in as byte 3, which ConsoleModel::TakeBreakKey looks for.
    termios mode = saved_;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG));
    mode.c_iflag &= static_cast<tcflag_t>(~IXON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(Input(), TCSANOW, &mode);
    taken_ = true;
}

void LineModeFrontEnd::LineMode() {
    if (!started_) {
        return;
    }
    termios mode = saved_;
    mode.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
    mode.c_lflag &= static_cast<tcflag_t>(~ISIG);
    mode.c_iflag &= static_cast<tcflag_t>(~IXON);
    // Enter sends a carriage return; it has to become the newline that ends the loop in ReadLine.
    mode.c_iflag |= ICRNL;
    // Ctrl+D is no end of input here: closing the terminal is.
    mode.c_cc[VEOF] = _POSIX_VDISABLE;
    tcsetattr(Input(), TCSANOW, &mode);
    taken_ = true;
}

void LineModeFrontEnd::Restore() {
    if (taken_) {
        tcsetattr(Input(), TCSANOW, &saved_);
        taken_ = false;
    }
}

void LineModeFrontEnd::Close(ConsoleModel& model) {
    // As in the full-screen front end: a stopped program would get the
    // hang-up with its unsaved work.
    host::ResumeStoppedTasks(host::ProgramTasks());
    HeadlessFrontEnd::Close(model);
}

void LineModeFrontEnd::Suspend() {
    Flush();
    Restore();
}

void LineModeFrontEnd::Resume(ConsoleModel&) {
    if (started_) {
        KeyMode();
    }
}

void LineModeFrontEnd::Service(ConsoleModel& model) {
    // The next operation after a line read: rows from here on are new.
    echoedLine_ = false;
    HeadlessFrontEnd::Service(model);
}

void LineModeFrontEnd::ShowUnfinishedRow(const ConsoleModel& model) {
    const int row = model.CursorRow();
    // Up to the cursor, blanks included: "(Y/N)? " keeps its space.
    std::string text;
    const char32_t* cells = model.RowCells(row);
    // Cursor columns count from 1, cells from 0: with the cursor in column 5, cells 0 to 3 are
    // taken.
    for (int column = 0; column + 1 < model.CursorColumn(); ++column) {
        AppendUtf8(text, cells[column]);
    }
    if (row == shownRow_ && text.compare(0, shownText_.size(), shownText_) == 0) {
        Emit(std::string_view(text).substr(shownText_.size()));
    } else {
        if (row == shownRow_) {
            Emit("\r");
        }
        Emit(text);
    }
    shownRow_ = row;
    shownText_ = std::move(text);
    Flush();
}

void LineModeFrontEnd::LeavingRow(const ConsoleModel& model, int row) {
    // The line and its newline are on the terminal already; sending the row as the model moves on
    // would show it twice. Rows count from 1, so 0 stands for no row shown.
    if (echoedLine_) {
        shownRow_ = 0;
        shownText_.clear();
        return;
    }
    if (row != shownRow_) {
        HeadlessFrontEnd::LeavingRow(model, row);
        return;
    }
    // Part of the row went out before a read: only the rest follows, or the
    // whole row again when it has changed since.
    const std::string text = model.RowText(row);
    const bool extends = text.compare(0, shownText_.size(), shownText_) == 0;
    // RowText drops trailing blanks: "Name: " shown earlier comes back as "Name:", which differs
    // in blanks alone, so the newline is enough.
    const bool shownBlanks = !extends && shownText_.compare(0, text.size(), text) == 0 &&
                             shownText_.find_first_not_of(' ', text.size()) == std::string::npos;
    if (extends) {
        Emit(std::string_view(text).substr(shownText_.size()));
    } else if (!shownBlanks) {
        Emit("\r");
        Emit(text);
    }
    Emit("\n");
    shownRow_ = 0;
    shownText_.clear();
}

void LineModeFrontEnd::Clearing(const ConsoleModel& model) {
    HeadlessFrontEnd::Clearing(model);
    // Kept, the old text could pass for the beginning of a new row with the same number, and that
    // part would not be sent.
    shownRow_ = 0;
    shownText_.clear();
}

void LineModeFrontEnd::Bell() {
    Emit("\a");
}

bool LineModeFrontEnd::ReadLine(ConsoleModel& model, std::string& typed) {
    ShowUnfinishedRow(model);
    typed.clear();
    // Keys read ahead as single keys were not echoed: they begin the line.
    std::string ahead = TakeBufferedBytes();
    if (const std::size_t end = ahead.find_first_of("\r\n"); end != std::string::npos) {
        typed = ahead.substr(0, end);
        Emit(typed);
        Emit("\n");
        Flush();
        echoedLine_ = true;
        return true;
    }
    typed = ahead;
    Emit(typed);
    Flush();
    LineMode();
    char block[4096];
    for (;;) {
        if (console_signals::CloseRequested()) {
            KeyMode();
            WindowClosed(model);
        }
        // After a signal, a request to close is checked before the next wait.
        if (console_signals::WaitForInput(Input()) == console_signals::Waking::Signal) {
            continue;
        }
        const ssize_t got = read(Input(), block, sizeof block);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            KeyMode();
            WindowClosed(model);
        }
        typed.append(block, static_cast<std::size_t>(got));
        // In line mode a read gives one line at most, so its newline can only be the last byte; a
        // line longer than the block is joined from several reads.
        if (!typed.empty() && typed.back() == '\n') {
            typed.pop_back();
            break;
        }
    }
    KeyMode();
    // EditLine now puts the line into the model; the flag keeps LeavingRow silent until the next
    // Service.
    echoedLine_ = true;
    return true;
}

void LineModeFrontEnd::PollKeys(ConsoleModel& model) {
    // Bytes already buffered come first, which keeps the order of typing; input is read only when
    // they give no key.
    if (!QueueBufferedKey(model) && ReadInput(0)) {
        QueueBufferedKey(model);
    }
}

bool LineModeFrontEnd::WaitForKeys(ConsoleModel& model) {
    ShowUnfinishedRow(model);
    return HeadlessFrontEnd::WaitForKeys(model);
}
