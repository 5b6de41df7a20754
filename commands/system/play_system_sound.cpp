#include <array>
#include <cstdint>
#include <string_view>

#include "commands/system/system_commands.h"
#include "core/report_status.h"
#include "core/shell_state.h"
#include "platform/windows.h"

namespace {

constexpr std::uint16_t StatusBadSound = 101;

struct SoundRow {
    std::string_view Argument;
    std::uint16_t Beep;
};

constexpr std::array<SoundRow, 5> Sounds{{
    {"*", MbIconAsterisk},
    {"!", MbIconExclamation},
    {"?", MbIconQuestion},
    {"STOP", MbIconHand},
    {"BEEP", 0},
}};

}  // namespace

// The arguments must match a row exactly: the parser has upper-cased them,
// and a second blank before STOP is kept, so "PLAY  STOP" is no sound.
void PlaySystemSound() {
    for (const SoundRow& row : Sounds) {
        if (ShellState.Arguments.View() == row.Argument) {
            MessageBeep(row.Beep);
            return;
        }
    }
    ReportStatus(StatusBadSound);
}
