#pragma once

// What programs and their tasks need of the console above them: their kept
// lines and notices written where the console writes, and the console's
// device handed to a program and taken back. The start-up hands the
// console's own implementation down (SetConsoleWriter), so that nothing
// here reaches up into the console.

#include <string>
#include <string_view>

namespace host {

class ProgramDisplay;

class ConsoleWriter {
  public:
    virtual ~ConsoleWriter() = default;

    virtual void Write(std::string_view text) = 0;
    // The text, then the end of the line.
    virtual void WriteLine(std::string_view text) = 0;
    // Where the console's cursor is: 1 to 80.
    virtual int Column() = 0;

    // The terminal front end hands the terminal to a started program and
    // takes it back; elsewhere these do nothing.
    virtual void SuspendForProgram() = 0;
    virtual void ResumeAfterProgram() = 0;
    // Where on the terminal (0-based) a program started after
    // SuspendForProgram begins: below the console's rows the front end left
    // on it; 0 and 0 elsewhere.
    virtual void ProgramStart(int& row, int& column) = 0;
    // The window's display for programs; nullptr when programs run on the
    // real terminal (or on none).
    virtual ProgramDisplay* Display() = 0;
};

// Before any is handed down the console is one that shows nothing.
void SetConsoleWriter(ConsoleWriter* console);
ConsoleWriter& ConsoleOfPrograms();

}  // namespace host
