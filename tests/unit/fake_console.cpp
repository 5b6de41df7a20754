/*
 * Stands in for the keyboard and window behind a ConsoleModel, so that commands run against
 * scripted keys and a screen held in memory. FakeConsole makes its model the active console and
 * puts the previous one back at its end. The model calls back into Script, which hands over
 * delayed keys on a poll or a blocking read, answers whether the window is closed and records rows
 * as the cursor leaves them. The inspection methods that read rows or the cursor first let the
 * model settle its pending bytes.
 */
#include "tests/unit/fake_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <utility>

#include "platform/console_model.h"

namespace {

// A faulty command loop could read empty lines for ever; after this many
// reads with no key left the window counts as closed.
constexpr int DryReadLimit = 1000;

}  // namespace

struct FakeConsole::Script : ConsoleFrontEnd {
    struct Delayed {
        int polls;
        std::string keys;
        std::function<void()> happening;
    };

    // Receives a pointer to this Script before the members below exist, so opening it is left to
    // FakeConsole's constructor, when the whole Script is built.
    ConsoleModel model{80, 200, this};
    ConsoleModel* previous = nullptr;
    std::list<Delayed> delayed;
    int dryReads = 0;
    // Counts down inside the const CloseRequested, hence mutable; a negative value means off.
    mutable int queriesBeforeClose = -1;
    mutable int queriesBeforeHappening = -1;
    std::function<void()> happening;
    std::vector<std::string> rowsAsLeft;

    // RowText drops trailing blanks, so they are put back up to the cursor: text "ab" with the
    // cursor at column 5 has 4 cells before it and gets 2 blanks. A row without the cursor is
    // stored as it is.
    void LeavingRow(const ConsoleModel& console, int row) override {
        std::string text = console.RowText(row);
        if (console.CursorRow() == row) {
            std::size_t cells = 0;
            for (const char c : text) {
                // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character
                // counts as one cell however many bytes it takes.
                cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            }
            const auto cursorCells = static_cast<std::size_t>(console.CursorColumn() - 1);
            if (cursorCells > cells) {
                text.append(cursorCells - cells, ' ');
            }
        }
        rowsAsLeft.push_back(std::move(text));
    }
    void Clearing(const ConsoleModel&) override { rowsAsLeft.clear(); }

    [[noreturn]] void Close(ConsoleModel&) override { std::exit(0); }

    bool CloseRequested() const override {
        // With 2, two queries count down and the third runs the event; the counter then stands at
        // -1, so it runs once.
        if (queriesBeforeHappening >= 0 && queriesBeforeHappening-- == 0 && happening) {
            happening();
        }
        if (queriesBeforeClose < 0) {
            return false;
        }
        // Stays at 0 from here on, so later queries also answer yes.
        if (queriesBeforeClose == 0) {
            return true;
        }
        --queriesBeforeClose;
        return false;
    }

    // With polls at 2, the first two calls count to 1 and 0 and the third delivers. Entries count
    // down side by side, so several can fall due in one call.
    void PollKeys(ConsoleModel& console) override {
        // A count reaching 0 makes the keys due at the next call, not this one.
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->polls <= 0) {
                if (it->happening) {
                    it->happening();
                }
                console.QueueKeys(it->keys);
                it = delayed.erase(it);
            } else {
                --it->polls;
                ++it;
            }
        }
    }

    // Takes the entry scripted first, whatever its remaining polls, and only that one; the rest
    // wait for later reads. The event comes before the keys, so its effects are in place when the
    // command sees the answer.
    bool WaitForKeys(ConsoleModel& console) override {
        if (!delayed.empty()) {
            if (delayed.front().happening) {
                delayed.front().happening();
            }
            console.QueueKeys(delayed.front().keys);
            delayed.pop_front();
            return true;
        }
        ADD_FAILURE() << "the console was read but no typed key is left (cursor at column "
                      << console.CursorColumn() << ", row " << console.CursorRow() << ")";
        if (++dryReads >= DryReadLimit) {
            std::fprintf(stderr, "FakeConsole: %d reads with no key left; ending the test run\n",
                         DryReadLimit);
            std::exit(255);
        }
        return false;
    }
};

FakeConsole::FakeConsole() : script_(std::make_unique<Script>()) {
    script_->model.Open();
    script_->previous = UseConsole(&script_->model);
}

// Restores what was active at construction, so nested consoles have to end in reverse order.
FakeConsole::~FakeConsole() {
    UseConsole(script_->previous);
}

void FakeConsole::Type(std::string_view keys) {
    script_->model.QueueKeys(keys);
}

void FakeConsole::CloseAfterQueries(int queries) {
    script_->queriesBeforeClose = queries;
}

void FakeConsole::AtCloseQuery(int queries, std::function<void()> happening) {
    script_->queriesBeforeHappening = queries;
    script_->happening = std::move(happening);
}

void FakeConsole::TypeF3() {
    script_->model.QueueSpecialKey(ConsoleModel::KeyF3);
}

void FakeConsole::TypeAfterPolls(int polls, std::string_view keys) {
    // Nothing to wait for, so the keys are queued now, ahead of delayed ones.
    if (polls <= 0) {
        Type(keys);
        return;
    }
    script_->delayed.push_back({polls, std::string(keys), nullptr});
}

void FakeConsole::TypeAfterPolls(int polls, std::string_view keys,
                                 std::function<void()> happening) {
    // Even with 0 the entry is delayed, since its event must run during a poll or read of the
    // command, not here.
    script_->delayed.push_back({std::max(polls, 0), std::string(keys), std::move(happening)});
}

std::string FakeConsole::Row(int row) const {
    script_->model.ResolvePending();
    const ConsoleModel& model = script_->model;
    if (row < 1 || row > model.Lines()) {
        ADD_FAILURE() << "FakeConsole::Row(" << row << ") is outside rows 1 to " << model.Lines();
        return {};
    }
    return model.RowText(row);
}

std::vector<std::string> FakeConsole::Lines() const {
    script_->model.ResolvePending();
    const ConsoleModel& model = script_->model;
    int last = model.CursorRow();
    // A finished cursor row is left out: after one complete line the cursor is on row 2 and only
    // row 1 is returned.
    if (!model.CursorRowUnfinished()) {
        --last;
    }
    std::vector<std::string> lines;
    for (int row = 1; row <= last; ++row) {
        lines.push_back(model.RowText(row));
    }
    return lines;
}

int FakeConsole::Column() const {
    script_->model.ResolvePending();
    return script_->model.CursorColumn();
}
int FakeConsole::RowNumber() const {
    script_->model.ResolvePending();
    return script_->model.CursorRow();
}

std::size_t FakeConsole::PendingKeys() const {
    std::size_t count = script_->model.QueuedKeys();
    for (const auto& entry : script_->delayed) {
        // Counts bytes, so a two-byte character that is not yet due adds 2.
        count += entry.keys.size();
    }
    return count;
}

int FakeConsole::Bells() const {
    return script_->model.Bells();
}

std::vector<std::string> FakeConsole::RowsAsLeft() const {
    return script_->rowsAsLeft;
}
