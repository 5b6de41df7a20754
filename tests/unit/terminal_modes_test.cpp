#include "platform/terminal_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ModeCase {
    const char* Name;
    std::vector<std::string> Writes;  // as the program wrote them
    std::string Resetting;
    std::string Restoring;
};

const ModeCase ModeCases[] = {
    {"NothingChanged", {"plain text\r\n"}, "", ""},
    {"SetAndSetBack", {"\033[?1000h\033[?2004h", "\033[?1000l\033[?2004l"}, "", ""},
    // Every kind of mouse reporting, and its encodings.
    {"Mouse",
     {"\033[?1000;1002;1003;1006h\033[?1005h\033[?1015h"},
     "\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l\033[?1015l",
     "\033[?1000h\033[?1002h\033[?1003h\033[?1005h\033[?1006h\033[?1015h"},
    {"PasteAndFocus",
     {"\033[?2004h\033[?1004h"},
     "\033[?1004l\033[?2004l",
     "\033[?1004h\033[?2004h"},
    // The alternate screen resets first, so the rest applies to the normal one.
    {"AlternateScreenFirst",
     {"\033[?1h\033=\033[?1049h"},
     "\033[?1049l\033[?1l\033>",
     "\033[?1049h\033[?1h\033="},
    {"KeypadBackToNumeric", {"\033=", "\033>"}, "", ""},
    // Modes a terminal has on by default come back on.
    {"CursorHiddenAndNoWrap", {"\033[?25l\033[?7l"}, "\033[?7h\033[?25h", "\033[?7l\033[?25l"},
    {"CursorShape", {"\033[5 q"}, "\033[0 q", "\033[5 q"},
    {"InsertMode", {"\033[4h"}, "\033[4l", "\033[4h"},
    {"CharacterSets", {"\033(0\033)0\x0e"}, "\033(B\033)B\x0f", "\033(0\033)0\x0e"},
    {"CharacterSetBackToAscii", {"\033(0", "\033(B"}, "", ""},
    // A full reset, and a soft one, leave nothing to reset.
    {"FullReset", {"\033[?1000h\033[?1049h\033=\033(0\033[3 q", "\033c"}, "", ""},
    {"SoftReset", {"\033[?1h\033=\033[?25l\033(0", "\033[!p"}, "", ""},
    // Cut between two writes, a sequence still counts.
    {"CutSequences",
     {"\033[?10", "00h\033", "[?2004", "h"},
     "\033[?1000l\033[?2004l",
     "\033[?1000h\033[?2004h"},
    // Modes no one resets and sequences that are no mode change.
    {"OtherSequences", {"\033[?9999h\033[1;31m\033[2J\033]0;title\007\033[?1000;x h"}, "", ""},
};

class TerminalModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TerminalModesTest, Followed) {
    host::TerminalModes modes;
    for (const std::string& write : GetParam().Writes) {
        modes.Feed(write);
    }
    EXPECT_EQ(modes.Resetting(), GetParam().Resetting);
    EXPECT_EQ(modes.Restoring(), GetParam().Restoring);
}

INSTANTIATE_TEST_SUITE_P(TerminalModes, TerminalModesTest, ::testing::ValuesIn(ModeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Restoring and then resetting goes back where it began: what a program
// stopped and resumed gets, and leaves.
TEST(TerminalModes, RestoringIsWhatResettingUndoes) {
    host::TerminalModes modes;
    modes.Feed("\033[?1049h\033[?1002;1006h\033[?25l\033=\033(0");
    host::TerminalModes again;
    again.Feed(modes.Restoring());
    EXPECT_EQ(again.Resetting(), modes.Resetting());
    again.Feed(modes.Resetting());
    EXPECT_EQ(again.Resetting(), "");
}

}  // namespace
