#pragma once

// The console as a window of its own: an SDL2 window of 80 columns drawn in a
// fixed-pitch font. SDL's events and drawing run in a thread of their own, so
// the window stays painted and answers its window manager while the shell is
// busy; that thread reads the console model under the model's lock and hands
// typed keys over through a queue. The shell's own code stays on its one
// thread. A program started from the window runs on a pseudo-terminal of
// the window's size, whose screen the window draws while the program runs.

#include <memory>
#include <span>
#include <string>

#include "platform/console_model.h"
#include "platform/program_display.h"

class WindowFrontEnd : public ConsoleFrontEnd, public host::ProgramDisplay {
  public:
    static constexpr int FirstRows = 25;

    // Loads SDL2 and its font libraries, opens the display, the font and a
    // window not shown yet; nullptr with the reason when any of it fails (no
    // display, a library or font missing).
    static std::unique_ptr<WindowFrontEnd> Create(std::string& error);
    ~WindowFrontEnd() override;

    // The model this window shows; from now on every operation of the model
    // holds the lock the window's thread reads it under.
    void Attach(ConsoleModel& model);
    // An image that does not decode is ignored.
    void SetIcon(std::span<const char* const> xpm) override;
    // Ends the window's thread and destroys the window; only on the way out
    // of the process (at exit, before a fatal message).
    void Restore() override;
    bool RingsBell() const override { return true; }
    bool ProgramsGetTerminal() const override { return true; }
    bool ProgramsGetPseudoTerminal() const override { return true; }
    host::ProgramDisplay* DisplayForPrograms() override { return this; }
    void Resume(ConsoleModel& model) override;

    void Size(int& rows, int& columns) const override;
    void Show(std::shared_ptr<host::ProgramScreen> screen) override;
    int WakeDescriptor() const override;
    void DrainWake() override;
    bool Closed() const override;
    void ScreenChanged() override;

    void Open(ConsoleModel& model) override;
    [[noreturn]] void Close(ConsoleModel& model) override;
    void Service(ConsoleModel& model) override;
    void Bell() override;
    bool EditsCommandLine() const override { return true; }
    void ReadingCommandLine(bool reading) override;
    void PollKeys(ConsoleModel& model) override;
    bool Quiet() const override;
    bool WaitForKeys(ConsoleModel& model) override;
    FileWait WaitForFile(ConsoleModel& model, int fd) override;

    struct Shared;
    class Thread;

  private:
    WindowFrontEnd();
    // The close button: running programs are hung up, then exit code 255.
    [[noreturn]] void WindowClosed();

    std::unique_ptr<Shared> shared_;
};
