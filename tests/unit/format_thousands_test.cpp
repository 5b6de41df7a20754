#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "commands/files/file_commands.h"

namespace {

struct ThousandsCase {
    std::int64_t Value;
    std::string Text;
};

class FormatThousandsTest : public ::testing::TestWithParam<ThousandsCase> {};

TEST_P(FormatThousandsTest, InsertsAtMostTwoSeparators) {
    EXPECT_EQ(FormatThousands(GetParam().Value), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatThousandsTest,
    ::testing::Values(
        ThousandsCase{0, "0"}, ThousandsCase{7, "7"}, ThousandsCase{512, "512"},
        ThousandsCase{999, "999"}, ThousandsCase{1000, "1,000"}, ThousandsCase{123456, "123,456"},
        ThousandsCase{999999, "999,999"}, ThousandsCase{1000000, "1,000,000"},
        ThousandsCase{1234567, "1,234,567"}, ThousandsCase{12345678, "12,345,678"},
        // Past seven digits the front part just grows: no third comma.
        ThousandsCase{1234567890, "1234,567,890"}, ThousandsCase{2147483647, "2147,483,647"},
        // Over 32 bits: the true value, not a wrapped one.
        ThousandsCase{4294967296, "4294,967,296"}, ThousandsCase{5000000000, "5000,000,000"},
        ThousandsCase{1099511627776, "1099511,627,776"},
        ThousandsCase{std::numeric_limits<std::int64_t>::max(), "9223372036854,775,807"},
        // The sign stays in front and never gets a comma of its own.
        ThousandsCase{-1, "-1"}, ThousandsCase{-100, "-100"}, ThousandsCase{-1000, "-1,000"},
        ThousandsCase{-123456, "-123,456"}, ThousandsCase{-1234567, "-1,234,567"},
        ThousandsCase{-5000000000, "-5000,000,000"},
        ThousandsCase{std::numeric_limits<std::int64_t>::min(), "-9223372036854,775,808"}));

}  // namespace
