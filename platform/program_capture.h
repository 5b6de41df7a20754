#pragma once

// A program's output read into the console as lines, for the front ends
// that give programs no terminal of their own.

#include <cstddef>
#include <string_view>

#include "platform/tasks.h"
#include "platform/terminal_sequences.h"

namespace host {

// Splits bytes into console lines at LF, CR LF counting as one; a lone CR is
// the console's own line end. Nothing is held back but a CR that may be the
// first half of a CR LF, so a line of any length costs no memory.
class ConsoleLineWriter {
  public:
    void Feed(std::string_view bytes);
    // The last line, also without a line end.
    void Finish();

  private:
    void Text(std::string_view bytes);
    void EndLine();

    bool pendingReturn_ = false;
    // Something visible was written since the line began: a line that
    // filled all 80 columns has wrapped already and needs no line end.
    bool lineHasText_ = false;
};

// A program's captured output as the console gets it: its text in lines,
// the escape and control sequences it wrote for a terminal dropped whole
// (also one cut between two reads, or left unended at its end), so that a
// transcript holds no "[0m" or "[?1049h".
class CapturedOutput {
  public:
    void Feed(std::string_view bytes);
    void Finish();

  private:
    TerminalSequenceScanner scanner_;
    ConsoleLineWriter writer_;
};

// Reads `output` (the read end of the program's one pipe) into the console
// until the program `pid` has ended or stopped, then what it left in the
// pipe; says which, and `end` how it ended. Background children may still
// hold the pipe: their later output is not read here.
ProgramState CaptureWhileRunning(int pid, int output, ProgramEnd& end);

}  // namespace host
