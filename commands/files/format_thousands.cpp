#include "commands/files/file_commands.h"

#include <string>

// Not built yet.
std::string FormatThousands(std::int64_t value) { return std::to_string(value); }
