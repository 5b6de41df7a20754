#pragma once

// Tab at the command prompt: which word of the line is being completed, and
// the ways it may go on.

#include <string_view>

#include "platform/console.h"

// The line as typed so far, the cursor at its end.
ConsoleCompletion CompleteCommandLine(std::string_view line);

class ShellCompleter : public ConsoleCompleter {
  public:
    ConsoleCompletion Complete(std::string_view line) override { return CompleteCommandLine(line); }
};
