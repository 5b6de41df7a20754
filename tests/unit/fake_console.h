#pragma once

// A console for tests: a fresh 80 x 200 buffer, opened, fed by scripted keys.
// While a FakeConsole lives, every function of platform/console.h acts on it.
//
// A read with no key left fails the test and gives Esc (ConsoleReadKey) or
// ends the line (the line editor), so a faulty command cannot hang; after
// 1000 such reads on one FakeConsole the process ends with 255, as if the window
// closed, which stops a loop that keeps reading. ConsoleClose ends the
// process with 0: test it with EXPECT_EXIT.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FakeConsole {
  public:
    FakeConsole();  // the previously active console comes back on destruction
    ~FakeConsole();
    FakeConsole(const FakeConsole&) = delete;
    FakeConsole& operator=(const FakeConsole&) = delete;

    // Keys waiting at once, read in the order typed; "\r" is Enter, "\x1b" Esc.
    void Type(std::string_view keys);
    // Keys that start waiting only after `polls` further ConsoleKeyWaiting
    // calls: with 2, the first two calls see no key (unless one is already
    // waiting) and the third sees these. A read that finds no waiting key
    // takes them at once, as a user typing while the shell waits.
    void TypeAfterPolls(int polls, std::string_view keys);
    // The same, with something done at the moment the keys are typed: what
    // another program does while the shell waits for an answer.
    void TypeAfterPolls(int polls, std::string_view keys, std::function<void()> happening);
    // The window counts as closed once `queries` ConsoleCloseRequested calls
    // have answered no. Unlike a real front end it never ends the process,
    // so a test sees what a command left behind.
    void CloseAfterQueries(int queries);
    // Something done at the ConsoleCloseRequested query after `queries`
    // earlier ones (a copy asks once a block): what another program does
    // while a command runs.
    void AtCloseQuery(int queries, std::function<void()> happening);
    // The F3 key of the line editor, after the keys typed so far.
    void TypeF3();

    // The inspections show an incomplete UTF-8 tail as Windows-1252, as the
    // console's next operation would.
    // 1-based row text, trailing blanks removed, UTF-8.
    std::string Row(int row) const;
    // Rows 1 to the cursor's row, trailing blanks removed; the cursor row is
    // left out when it is empty and the cursor is at column 1.
    std::vector<std::string> Lines() const;
    int Column() const;
    int RowNumber() const;
    std::size_t PendingKeys() const;  // waiting and not yet due keys
    int Bells() const;
    // Each row as the cursor left it since the last clear: its text up to the
    // cursor, so blanks written at a line's end are kept.
    std::vector<std::string> RowsAsLeft() const;

    struct Script;

  private:
    std::unique_ptr<Script> script_;
};
