// libFuzzer target: any bytes as a typed line. The parser must hold its
// invariants whatever it is given; a broken one aborts, which the fuzzer keeps.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/shell_state.h"
#include "shell/shell.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool filled = (FillCommandTable(), true);
    (void)filled;
    ResetTurn();
    ShellState.InputLine = std::string_view(reinterpret_cast<const char*>(data), size);

    ParseCommandLine();

    const std::uint16_t number = ShellState.CommandNumber;
    Require((number >= 1 && number <= CommandCount) || number == NoCommand);
    Require(ShellState.HasArguments == !ShellState.Arguments.Empty());
    Require(ShellState.CommandWord.Find(' ') == 0);
    for (const char c : ShellState.InputLine.View()) {
        Require(c < 'a' || c > 'z');
    }
    if (!ShellState.CommandWord.Empty() && number != NoCommand) {
        Require(ShellState.CommandWord == ShellState.CommandTable[number - 1].View());
    }
    if (ShellState.CommandWord.Empty() && number != NoCommand) {
        // Only the drive form and the shorthands set a number without a word.
        Require(number == 25 || number == 5 || number == 7 || number == 9);
        Require(ShellState.HasArguments);
    }
    return 0;
}
