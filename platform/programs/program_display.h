#pragma once

// Where a program on its pseudo-terminal is seen and typed at when the
// console is a window of its own rather than a terminal: the window draws the
// program's screen and types the keys at that screen's keyboard, and the
// shell's thread carries bytes between the screen and the program.

#include <memory>

namespace host {

class ProgramScreen;

class ProgramDisplay {
  public:
    virtual ~ProgramDisplay() = default;

    // The size the program's terminal gets: the window's rows by the
    // console's columns.
    virtual void Size(int& rows, int& columns) const = 0;
    // The window shows this screen in place of the console, and keys typed
    // there go to it, until the console comes back
    // (ResumeConsoleAfterProgram).
    virtual void Show(std::shared_ptr<ProgramScreen> screen) = 0;
    // Readable when the screen may hold keys for the program, the size may
    // have changed or the window was closed; DrainWake empties it.
    virtual int WakeDescriptor() const = 0;
    virtual void DrainWake() = 0;
    virtual bool Closed() const = 0;
    // The shell's thread fed the screen: the window draws it at its next
    // frame.
    virtual void ScreenChanged() = 0;
};

}  // namespace host
