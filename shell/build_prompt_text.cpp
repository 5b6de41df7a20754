#include <string>
#include <string_view>

#include "core/shell_state.h"
#include "platform/dos.h"
#include "shell/shell.h"

// A directory too deep for the prompt shows its drive, "\...\" and the
// longest tail of whole components that keeps the prompt, ">" included,
// within its bound: cutting the text instead would lose the ">" and show a
// directory that is not the current one.
void BuildPromptText() {
    const std::string current = DirCurrent(0);
    constexpr std::size_t Bound = decltype(ShellState.PromptText)::Capacity;
    if (current.size() + 1 <= Bound) {
        ShellState.PromptText = current;
        ShellState.PromptText.Append('>');
        return;
    }
    const std::string_view drive = std::string_view(current).substr(0, 2);
    constexpr std::string_view Elision = "\\...\\";
    const std::size_t room = Bound - drive.size() - Elision.size() - 1;
    // The tail starts after a backslash; the last component (at most 12
    // characters) always fits.
    std::size_t start = current.rfind('\\') + 1;
    for (std::size_t at = start - 1; at > 2; --at) {
        if (current[at - 1] == '\\') {
            if (current.size() - at > room) {
                break;
            }
            start = at;
        }
    }
    std::string prompt(drive);
    prompt += Elision;
    prompt += std::string_view(current).substr(start);
    prompt += '>';
    ShellState.PromptText = prompt;
}
