#pragma once

// The front end for a terminal that cannot address its cursor (TERM unset,
// "dumb", or no cursor motion in terminfo): rows go out as the headless
// transcript writes them, the unfinished row (a prompt) before every read so
// that it shows before the user types, and the terminal's own echo and
// editing serve the line editor. Keys outside a line read come one at a
// time; the signal keys stay off throughout.

#include <termios.h>

#include <string>

#include "platform/console/console_headless.h"

class LineModeFrontEnd : public HeadlessFrontEnd {
  public:
    LineModeFrontEnd(int input, int output);

    bool Start(const ConsoleModel& model) override;
    [[noreturn]] void Close(ConsoleModel& model) override;
    void Suspend() override;
    void Resume(ConsoleModel& model) override;
    bool ProgramsGetTerminal() const override { return true; }
    void Restore() override;
    void Service(ConsoleModel& model) override;
    void LeavingRow(const ConsoleModel& model, int row) override;
    void Clearing(const ConsoleModel& model) override;
    void Bell() override;
    bool ReadLine(ConsoleModel& model, std::string& typed) override;
    void PollKeys(ConsoleModel& model) override;
    bool WaitForKeys(ConsoleModel& model) override;

  private:
    // Single keys, no echo, no signal keys.
    void KeyMode();
    // The terminal's own line editing with its echo; still no signal keys.
    void LineMode();
    // Writes the cursor row as far as the cursor, so a prompt shows.
    void ShowUnfinishedRow(const ConsoleModel& model);

    termios saved_{};
    bool started_ = false;
    bool taken_ = false;  // the terminal is in one of our modes
    // The cursor row written before a read, and what of it went out.
    int shownRow_ = 0;
    std::string shownText_;
    // The rows of a line the terminal has echoed: not written again.
    bool echoedLine_ = false;
};
