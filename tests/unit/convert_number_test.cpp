/*
 * Checks ConvertNumber, which turns a text field into a 16-bit value, with a table of fields and
 * then with a sweep over all byte values. Success is the return value; the number comes back
 * through the second argument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "commands/system/system_commands.h"

namespace {

struct NumberCase {
    std::string Field;
    std::optional<std::uint16_t> Value;  // nullopt: the field is no number
};

// The number must fit in 32 bits, and its low 16 bits are the result: 65536 gives 0 and -1 gives
// 65535, but 2147483648 fails. Hexadecimal after "$" may use all 32 bits. Blanks are accepted in
// front of the sign or digits, not after or between them.
const NumberCase NumberCases[] = {
    {"0", 0},
    {"7", 7},
    {"007", 7},
    {"65535", 65535},
    {"65536", 0},
    {"   42", 42},
    {"+42", 42},
    {"-1", 65535},
    {"-0", 0},
    {"2147483647", 0xFFFF},
    {"-2147483648", 0},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999", std::nullopt},
    {"$0C", 12},
    {"$0c", 12},
    {"$ff", 255},
    {"-$1", 65535},
    {"+$10", 16},
    {"$FFFFFFFF", 0xFFFF},
    {"$0000000010", 16},
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"-$", std::nullopt},
    {"42 ", std::nullopt},
    {"4 2", std::nullopt},
    {"- 1", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"$-1", std::nullopt},
    {"$ 1", std::nullopt},
    {"1.5", std::nullopt},
    {"0x10", std::nullopt},
    {"$G", std::nullopt},
    {"12a", std::nullopt},
    {"\t1", std::nullopt},
    {"\xD9\xA1", std::nullopt},
};

TEST(ConvertNumber, Table) {
    for (const NumberCase& c : NumberCases) {
        // No number in the table converts to 4321, so a changed value shows on failure.
        std::uint16_t value = 4321;
        const bool converted = ConvertNumber(c.Field, value);
        EXPECT_EQ(converted, c.Value.has_value()) << "\"" << c.Field << "\"";
        // A failure leaves the value as it was.
        EXPECT_EQ(value, c.Value.value_or(4321)) << "\"" << c.Field << "\"";
    }
}

// Every byte, alone, after a digit and after "$": only the digits of the
// base make a number.
TEST(ConvertNumber, EveryByte) {
    // Byte 0 is tested like the others, since std::string keeps it as a character.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool decimal = c >= '0' && c <= '9';
        const bool hexadecimal = decimal || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        std::uint16_t value = 0;
        EXPECT_EQ(ConvertNumber(std::string(1, c), value), decimal) << "byte " << byte;
        EXPECT_EQ(ConvertNumber(std::string("1") + c, value), decimal) << "byte " << byte;
        EXPECT_EQ(ConvertNumber(std::string("$") + c, value), hexadecimal) << "byte " << byte;
    }
}

}  // namespace
