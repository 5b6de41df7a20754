/*
 * Checks the line ReportStatus puts on the console for a status code, one case per code. A code
 * without a message of its own gives its number followed by "unknown error".
 */
#include <gtest/gtest.h>

#include <string>

#include "core/report_status.h"
#include "tests/unit/fake_console.h"

namespace {

struct StatusCase {
    // 65535 is the largest value of this type and must print as such; taken as a signed 16-bit
    // number it would come out as -1.
    std::uint16_t Code;
    std::string Line;
};

class ReportStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(ReportStatusTest, WritesOneLine) {
    FakeConsole console;
    ReportStatus(GetParam().Code);
    EXPECT_EQ(console.Lines(), std::vector<std::string>{GetParam().Line});
    // Column 1 means the line was ended, so whatever is written next starts on a row of its own.
    EXPECT_EQ(console.Column(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportStatusTest,
    testing::Values(StatusCase{0, "Missing parameter"},
                    StatusCase{101, "Valid sound parameters are *, !, ?, BEEP, and STOP"},
                    StatusCase{201, "File not found"},
                    StatusCase{1101, "Invalid date entered. Use format DD/MM/YEAR."},
                    StatusCase{1701, "Invalid time entered. Use 24 hour format HH:MM."},
                    StatusCase{2301,
                               "Correct usage is REN [drive:] [path\\] oldname.ext newname.ext"},
                    StatusCase{2302, "File or path not found"},
                    // The codes between the REN messages have none of their own.
                    StatusCase{2303, "2303 unknown error"}, StatusCase{2304, "2304 unknown error"},
                    StatusCase{2305, "Access denied - new name is an existing directory or file"},
                    StatusCase{2501, "Directory not found"},
                    StatusCase{2502, "Drive not found or not ready"},
                    StatusCase{5, "5 unknown error"}, StatusCase{16, "16 unknown error"},
                    StatusCase{65535, "65535 unknown error"}));

}  // namespace
