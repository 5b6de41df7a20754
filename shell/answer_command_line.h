#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// What `tarnshell --help` and `tarnshell --version` write on stdout. Any other
// command line, including these words beside others, gives nothing: the shell
// then starts and ignores it, as it ignores every command line.
std::optional<std::string> AnswerCommandLine(std::span<const char* const> arguments,
                                             std::string_view version);
