#pragma once

// One turn of the command loop without the prompt: the per-turn resets,
// the parser and the dispatcher, for tests that type a whole command line.

#include <string_view>

#include "core/shell_state.h"
#include "shell/shell.h"

inline void RunTypedLine(std::string_view line) {
    FillCommandTable();
    ResetTurn();
    ShellState.InputLine = line;
    ParseCommandLine();
    DispatchCommand();
}
