#pragma once

// A program's output read into the console as lines, for the front ends
// that give programs no terminal of their own.

#include <cstddef>
#include <string_view>

#include "platform/tasks.h"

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

// Reads `output` (the read end of the program's one pipe) into the console
// until the program `pid` has ended or stopped, then what it left in the
// pipe; says which. Background children may still hold the pipe: their
// later output is not read here.
ProgramState CaptureWhileRunning(int pid, int output);

}  // namespace host
