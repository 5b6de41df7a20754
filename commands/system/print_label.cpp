#include "commands/system/system_commands.h"

// Not built yet: arrives with the system report.
void PrintLabel(std::string_view) {}
