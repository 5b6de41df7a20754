/*
 * Converts a whole field of decimal or $-prefixed hexadecimal text, checking it against a 32-bit
 * range but handing back only the low 16 bits. Leading blanks and one sign are accepted; a
 * trailing blank or other stray character fails the field. On failure value keeps what the caller
 * put there.
 */
#include <cstdint>
#include <string_view>

#include "commands/system/system_commands.h"

namespace {

int DigitValue(char c, bool hexadecimal) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hexadecimal && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (hexadecimal && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

bool ConvertNumber(std::string_view field, std::uint16_t& value) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') {
        ++at;
    }
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
        negative = field[at] == '-';
        ++at;
    }
    const bool hexadecimal = at < field.size() && field[at] == '$';
    if (hexadecimal) {
        ++at;
    }
    // Refuses an empty or blank field, and a sign or $ with no digit after it.
    if (at == field.size()) {
        return false;
    }
    // Decimal may reach 2^31 in magnitude, for -2147483648; hexadecimal any
    // 32-bit pattern. The limit is tested after every digit, so the
    // magnitude never grows past 36 bits.
    const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (; at < field.size(); ++at) {
        const int digit = DigitValue(field[at], hexadecimal);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        if (magnitude > limit) {
            return false;
        }
    }
    // Negation is done unsigned, where wrapping is defined. The cut to 16 bits is no error: 65537
    // gives 1, and -1 gives 65535.
    const auto bits = static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::uint16_t>(negative ? 0u - bits : bits);
    return true;
}
