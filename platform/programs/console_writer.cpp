/*
 * Holds the process-wide console pointer that SetConsoleWriter sets and ConsoleOfPrograms reads,
 * falling back to a silent console.
 */
#include "platform/programs/console_writer.h"

namespace host {
namespace {

class NoConsole final : public ConsoleWriter {
  public:
    void Write(std::string_view) override {}
    void WriteLine(std::string_view) override {}
    // Columns count from 1, so this means the start of a line.
    int Column() override { return 1; }
    void SuspendForProgram() override {}
    void ResumeAfterProgram() override {}
    void ProgramStart(int& row, int& column) override {
        row = 0;
        column = 0;
    }
    ProgramDisplay* Display() override { return nullptr; }
};

ConsoleWriter* handedDown = nullptr;

}  // namespace

void SetConsoleWriter(ConsoleWriter* console) {
    // Not owned: the console must outlive its use here; null brings back the silent one.
    handedDown = console;
}

ConsoleWriter& ConsoleOfPrograms() {
    static NoConsole none;
    return handedDown != nullptr ? *handedDown : none;
}

}  // namespace host
