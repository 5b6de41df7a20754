#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/shell_state.h"

struct CommandRow {
    std::string_view Word;
    void (*Operation)();
};

// The built-in words in the fixed order of their command numbers: row i is
// command i + 1. Aliases are rows of their own.
extern const std::array<CommandRow, CommandCount> BuiltInCommands;
