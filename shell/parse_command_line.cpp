#include "common/ascii.h"
#include "core/shell_state.h"
#include "shell/shell.h"

namespace {

void UpperCase(BoundedString<120>& text) {
    for (std::size_t position = 1; position <= text.Length(); ++position) {
        text.Set(position, UpperAscii(text.At(position)));
    }
}

void TakeRestAsArguments() {
    ShellState.Arguments = ShellState.InputLine.View();
    ShellState.HasArguments = !ShellState.Arguments.Empty();
}

}  // namespace

void ParseCommandLine() {
    auto& line = ShellState.InputLine;
    ShellState.Arguments.SetLength(0);
    ShellState.CommandWord.SetLength(0);

    UpperCase(line);
    while (line.First() == ' ') {
        line.Delete(1, 1);
    }
    while (line.Last() == ' ') {
        line.SetLength(line.Length() - 1);
    }
    if (line.Empty()) {
        return;
    }

    if (line.Length() == 2 && line.Find(':') == 2) {
        ShellState.CommandNumber = 25;
        ShellState.HasArguments = true;
        ShellState.Arguments = line.View();
        return;
    }

    struct Shorthand {
        std::string_view Prefix;
        std::uint16_t Number;
    };
    static constexpr Shorthand Shorthands[] = {{"CD\\", 5}, {"CD..", 5}, {"MD\\", 7}, {"RD\\", 9}};
    for (const auto& shorthand : Shorthands) {
        if (line.StartsWith(shorthand.Prefix)) {
            ShellState.CommandNumber = shorthand.Number;
            line.Delete(1, 2);
            TakeRestAsArguments();
            return;
        }
    }

    const std::size_t space = line.Find(' ');
    if (space != 0) {
        ShellState.CommandWord = line.View().substr(0, space - 1);
        line.Delete(1, space);
        if (!line.Empty()) {
            TakeRestAsArguments();
        }
    } else {
        ShellState.CommandWord = line.View();
        ShellState.HasArguments = false;
    }

    ShellState.CommandNumber = NoCommand;
    for (std::size_t i = 0; i < CommandCount; ++i) {
        const auto& entry = ShellState.CommandTable[i];
        if (ShellState.CommandWord.Find(entry.View()) == 1 &&
            entry.Length() == ShellState.CommandWord.Length()) {
            ShellState.CommandNumber = static_cast<std::uint16_t>(i + 1);
            break;
        }
    }
}
