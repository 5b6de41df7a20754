#include <charconv>
#include <string>

#include "commands/files/file_commands.h"

// The separators are counted over the digits alone, the sign kept in front:
// counted over the whole text, -123456 would come out as "-,123,456".
std::string FormatThousands(std::int64_t value) {
    char digits[24];
    // The magnitude of the most negative value does not fit in int64_t.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude);
    (void)error;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));

    std::string result;
    result.reserve(text.size() + 3);
    if (value < 0) {
        result.push_back('-');
    }
    // At most two separators: the one before the last three digits, and the
    // one before the last seven characters once that comma is in.
    const std::size_t length = text.size();
    if (length <= 3) {
        result.append(text);
    } else if (length <= 6) {
        result.append(text.substr(0, length - 3));
        result.push_back(',');
        result.append(text.substr(length - 3));
    } else {
        result.append(text.substr(0, length - 6));
        result.push_back(',');
        result.append(text.substr(length - 6, 3));
        result.push_back(',');
        result.append(text.substr(length - 3));
    }
    return result;
}
