#include <string_view>

#include "commands/files/file_commands.h"
#include "commands/files/listing_keys.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::string_view HeaderRule = "--------------------------------------------------";
constexpr std::string_view HeaderText = " PRESS ANY KEY TO STOP/START SCROLL, ESC TO ABORT ";

// A fault can surface in any of the text services, the end tests included.
// What was shown stays; the user must not take it for the whole file.
bool ReadFailed() {
    if (IoStatus() == StatusOk) {
        return false;
    }
    if (ConsoleColumn() > 1) {
        ConsoleWriteLine();
    }
    ConsoleWriteLine("Error reading file");
    return true;
}

}  // namespace

void TypeFile() {
    if (!ShellState.HasArguments || ShellState.Arguments.Empty()) {
        ConsoleWriteLine("File not specified");
        return;
    }

    TextFile file = TextOpen(ShellState.Arguments.View());
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine("File not found");
        return;
    }

    // The banner speaks of keys: output that goes elsewhere has none.
    if (!ConsoleOutputElsewhere()) {
        ConsoleWriteLine(HeaderRule);
        ConsoleWriteLine(HeaderText);
        ConsoleWriteLine(HeaderRule);
    }

    BoundedString<255> chunk;
    for (;;) {
        const bool atEnd = TextEndOfFile(file);
        if (ReadFailed() || atEnd) {
            break;
        }
        TextReadString(file, chunk);
        // Written as read: a UTF-8 character cut by the chunk's end waits in
        // the console and is decoded whole with the next chunk. Bytes read
        // before a fault are shown too.
        ConsoleWrite(chunk.View());
        if (TextEndOfLine(file)) {
            ConsoleWriteLine();
            TextSkipLine(file);
        }
        if (ReadFailed() || !ListingGoesOnAfterKeys()) {
            break;
        }
    }
    TextClose(file);
}
