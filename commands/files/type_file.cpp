#include <cstring>
#include <string_view>

#include "commands/files/file_commands.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "shell/shell_state.h"

namespace {

constexpr std::string_view HeaderRule = "--------------------------------------------------";
constexpr std::string_view HeaderText = " PRESS ANY KEY TO STOP/START SCROLL, ESC TO ABORT ";

// A key pauses the output until the next key; ESC at either point ends it.
// False when the output must end.
bool ContinueAfterKeys() {
    if (!ConsoleKeyWaiting()) {
        return true;
    }
    if (ConsoleReadKey() == KeyEscape) {
        return false;
    }
    return ConsoleReadKey() != KeyEscape;
}

// The bytes at the end of text that begin a UTF-8 character whose remaining
// bytes are still to come; 0 when text ends on a whole character.
std::size_t UnfinishedCharacterLength(std::string_view text) {
    const std::size_t look = text.size() < 3 ? text.size() : 3;
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (byte < 0x80) {
            return 0;
        }
        if (byte >= 0xC0) {
            const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return needed > back ? back : 0;
        }
    }
    return 0;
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

    ConsoleWriteLine(HeaderRule);
    ConsoleWriteLine(HeaderText);
    ConsoleWriteLine(HeaderRule);

    BoundedString<255> chunk;
    // A chunk can end inside a UTF-8 character of a long line. Its first bytes
    // wait to be written with the next chunk, so the console decodes the
    // character whole instead of showing its bytes as separate characters.
    char joined[3 + 255];
    std::size_t carried = 0;
    while (!TextEndOfFile(file)) {
        TextReadString(file, chunk);
        if (IoStatus() != StatusOk) {
            // What was shown stays; the user must not take it for the whole file.
            if (ConsoleColumn() > 1) {
                ConsoleWriteLine();
            }
            ConsoleWriteLine("Error reading file");
            break;
        }
        std::string_view text = chunk.View();
        if (carried > 0) {
            std::memcpy(joined + carried, text.data(), text.size());
            text = std::string_view(joined, carried + text.size());
            carried = 0;
        }
        const bool lineEnds = TextEndOfLine(file);
        if (!lineEnds) {
            carried = UnfinishedCharacterLength(text);
            text.remove_suffix(carried);
        }
        ConsoleWrite(text);
        if (carried > 0) {
            std::memmove(joined, text.data() + text.size(), carried);
        }
        if (lineEnds) {
            ConsoleWriteLine();
            TextSkipLine(file);
        }
        if (!ContinueAfterKeys()) {
            break;
        }
    }
    TextClose(file);
}
