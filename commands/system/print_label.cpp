#include <string_view>

#include "commands/system/system_commands.h"
#include "platform/console.h"

// Dots fill up to column 40, so the value of a line whose label starts in
// column 1 starts in column 42; a label of 39 characters or more gets none.
void PrintLabel(std::string_view label) {
    ConsoleWrite(label);
    ConsoleWrite(' ');
    while (ConsoleColumn() <= 40) {
        ConsoleWrite('.');
    }
    ConsoleWrite(' ');
}
