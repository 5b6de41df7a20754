#pragma once

#include <array>
#include <cstdint>

#include "common/bounded_string.h"

constexpr std::uint16_t NoCommand = 99;
constexpr std::size_t CommandCount = 32;

// The interpreter's one global record, alive for the whole run.
struct ShellRecord {
    BoundedString<120> InputLine;
    BoundedString<120> CommandWord;
    BoundedString<120> Arguments;
    // CommandWord and Arguments in the case the user typed them: built-in
    // words match upper-case, but a host program gets its arguments as typed
    // (host names and options are case-sensitive).
    BoundedString<120> TypedCommandWord;
    BoundedString<120> TypedArguments;
    bool HasArguments = false;
    std::uint16_t CommandNumber = NoCommand;  // 1 to 32, or 99 for no built-in command
    std::uint8_t ExitFlag = 0;                // 0 run, 1 end requested
    BoundedString<72> PromptText;
    // A full DOS path holds 255 characters: a remembered directory is never cut.
    BoundedString<255> DefaultDirectory;  // a single space: not set
    std::int16_t ScreenLines = 200;
    std::array<BoundedString<8>, CommandCount> CommandTable;
};

extern ShellRecord ShellState;
