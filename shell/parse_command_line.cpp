/*
 * Splits ShellState.InputLine into a command word, its arguments and the command number that
 * DispatchCommand acts on. The upper-cased line is used for matching, while a parallel copy keeps
 * the typed case. Special forms are tested before the general one: a bare drive, then a glued
 * shorthand, then the word before the first space. ResetTurn must run first, because a blank line
 * returns with HasArguments and CommandNumber as they were.
 */
#include "common/ascii.h"
#include "core/shell_state.h"
#include "shell/shell.h"

namespace {

void UpperCase(BoundedString<120>& text) {
    for (std::size_t position = 1; position <= text.Length(); ++position) {
        text.Set(position, UpperAscii(text.At(position)));
    }
}

void TakeRestAsArguments(const BoundedString<120>& typed) {
    ShellState.Arguments = ShellState.InputLine.View();
    ShellState.TypedArguments = typed.View();
    ShellState.HasArguments = !ShellState.Arguments.Empty();
}

}  // namespace

void ParseCommandLine() {
    auto& line = ShellState.InputLine;
    ShellState.Arguments.SetLength(0);
    ShellState.CommandWord.SetLength(0);
    ShellState.TypedArguments.SetLength(0);
    ShellState.TypedCommandWord.SetLength(0);

    // The line as typed, cut exactly as the upper-cased one: upper-casing
    // keeps every character's position, so each cut applies to both.
    BoundedString<120> typed = line;
    UpperCase(line);
    while (line.First() == ' ') {
        line.Delete(1, 1);
        typed.Delete(1, 1);
    }
    while (line.Last() == ' ') {
        line.SetLength(line.Length() - 1);
        typed.SetLength(line.Length());
    }
    if (line.Empty()) {
        return;
    }

    // "C:" is a command without a word: the whole line becomes the argument and CommandWord stays
    // empty.
    if (line.Length() == 2 && line.Find(':') == 2) {
        ShellState.CommandNumber = 25;
        ShellState.HasArguments = true;
        ShellState.Arguments = line.View();
        ShellState.TypedArguments = typed.View();
        return;
    }

    struct Shorthand {
        std::string_view Prefix;
        std::uint16_t Number;
    };
    // These need no space after the word. Two characters are deleted, so "CD\WORK" leaves "\WORK"
    // and "CD.." leaves "..".
    static constexpr Shorthand Shorthands[] = {{"CD\\", 5}, {"CD..", 5}, {"MD\\", 7}, {"RD\\", 9}};
    for (const auto& shorthand : Shorthands) {
        if (line.StartsWith(shorthand.Prefix)) {
            ShellState.CommandNumber = shorthand.Number;
            line.Delete(1, 2);
            typed.Delete(1, 2);
            TakeRestAsArguments(typed);
            return;
        }
    }

    // Positions count from 1, and 0 means not found. "COPY A B" has its space at 5: the word takes
    // 4 characters, and deleting 5 leaves "A B".
    const std::size_t space = line.Find(' ');
    if (space != 0) {
        ShellState.CommandWord = line.View().substr(0, space - 1);
        ShellState.TypedCommandWord = typed.View().substr(0, space - 1);
        line.Delete(1, space);
        typed.Delete(1, space);
        if (!line.Empty()) {
            TakeRestAsArguments(typed);
        }
    } else {
        ShellState.CommandWord = line.View();
        ShellState.TypedCommandWord = typed.View();
        ShellState.HasArguments = false;
    }

    ShellState.CommandNumber = NoCommand;
    // A match at position 1 with equal lengths means the whole word is equal. The first such row
    // wins; without one, NoCommand sends the word to RunProgram.
    for (std::size_t i = 0; i < CommandCount; ++i) {
        const auto& entry = ShellState.CommandTable[i];
        if (ShellState.CommandWord.Find(entry.View()) == 1 &&
            entry.Length() == ShellState.CommandWord.Length()) {
            ShellState.CommandNumber = static_cast<std::uint16_t>(i + 1);
            break;
        }
    }
}
