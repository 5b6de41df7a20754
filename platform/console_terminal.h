#pragma once

// The full-screen front end on a terminal, drawn with ncurses.

#include <cstdint>
#include <memory>

#include "platform/console_model.h"
#include "platform/console_signals.h"

class TerminalFrontEnd : public ConsoleFrontEnd {
  public:
    TerminalFrontEnd();
    ~TerminalFrontEnd() override;

    // Takes over the terminal; false when ncurses cannot drive it.
    bool Start(const ConsoleModel& model) override;
    [[noreturn]] void Close(ConsoleModel& model) override;
    // A started program gets the terminal, and the console takes it back.
    void Suspend() override;
    void Resume(ConsoleModel& model) override;
    void ProgramStart(int& row, int& column) const override;
    bool ProgramsGetTerminal() const override;
    bool ProgramsGetPseudoTerminal() const override { return ProgramsGetTerminal(); }
    void Restore() override;
    void Service(ConsoleModel& model) override;
    void Bell() override;
    bool RingsBell() const override { return true; }
    void PollKeys(ConsoleModel& model) override;
    bool WaitForKeys(ConsoleModel& model) override;
    bool CloseRequested() const override { return console_signals::CloseRequested(); }
    bool EditsCommandLine() const override;
    void ReadingCommandLine(bool reading) override;
    FileWait WaitForFile(ConsoleModel& model, int fd) override;

  private:
    struct State;
    void Draw(const ConsoleModel& model);
    // Queues a typed key, or scrolls or redraws the view for the keys that do.
    void TakeInput(ConsoleModel& model, int status, unsigned int key);
    void EndPan(const ConsoleModel& model);
    void ShowConsoleBelowProgram();
    [[noreturn]] void WindowClosed();

    std::unique_ptr<State> state_;
};
