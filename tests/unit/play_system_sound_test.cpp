/*
 * Hands each line of a table to RunTypedLine and compares the beeps that reach the fake Windows
 * and the lines on the fake console. A parameter that matches, in upper or lower case, beeps once
 * and prints nothing; whatever else is typed prints the refusal and does not beep.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/fake_console.h"
#include "tests/unit/fake_windows.h"
#include "tests/unit/run_typed_line.h"

namespace {

struct PlayCase {
    std::string Typed;
    std::vector<std::uint16_t> Beeps;
    std::vector<std::string> Lines;
};

const std::string Refusal = "Valid sound parameters are *, !, ?, BEEP, and STOP";

TEST(PlaySystemSound, ExactMatchesOnly) {
    const PlayCase cases[] = {
        {"PLAY *", {MbIconAsterisk}, {}},
        {"PLAY !", {MbIconExclamation}, {}},
        {"PLAY ?", {MbIconQuestion}, {}},
        {"PLAY STOP", {MbIconHand}, {}},
        {"play stop", {MbIconHand}, {}},
        {"PLAY Stop", {MbIconHand}, {}},
        {"PLAY beep", {0}, {}},
        {"PLAY STOP   ", {MbIconHand}, {}},
        // The parser keeps the second blank at the front of the arguments.
        {"PLAY  STOP", {}, {Refusal}},
        {"PLAY BEEP!", {}, {Refusal}},
        {"PLAY **", {}, {Refusal}},
        {"PLAY STOP X", {}, {Refusal}},
        {"PLAY ASTERISK", {}, {Refusal}},
        {"PLAY", {}, {Refusal}},
    };
    for (const PlayCase& c : cases) {
        // New fakes for each case keep one line's beeps and output out of the next comparison.
        FakeConsole console;
        FakeWindows windows;
        RunTypedLine(c.Typed);
        EXPECT_EQ(windows.Beeps, c.Beeps) << c.Typed;
        EXPECT_EQ(console.Lines(), c.Lines) << c.Typed;
    }
}

}  // namespace
