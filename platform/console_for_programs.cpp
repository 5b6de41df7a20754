// The console as programs and tasks see it, handed down to them before
// main runs, so that whatever starts a program (a test as well as the shell)
// finds the console the commands write to.

#include "platform/console.h"
#include "platform/host.h"
#include "platform/programs/console_writer.h"

namespace {

class ConsoleForPrograms final : public host::ConsoleWriter {
  public:
    void Write(std::string_view text) override { ConsoleWrite(text); }
    void WriteLine(std::string_view text) override { ConsoleWriteLine(text); }
    int Column() override { return ConsoleColumn(); }
    std::string ReadLine() override { return ConsoleReadLineText(); }
    void SuspendForProgram() override { host::SuspendConsoleForProgram(); }
    void ResumeAfterProgram() override { host::ResumeConsoleAfterProgram(); }
    void ProgramStart(int& row, int& column) override { host::ConsoleProgramStart(row, column); }
    host::ProgramDisplay* Display() override { return host::ConsoleProgramDisplay(); }
};

ConsoleForPrograms console;
[[maybe_unused]] const bool handedDown = (host::SetConsoleWriter(&console), true);

}  // namespace
