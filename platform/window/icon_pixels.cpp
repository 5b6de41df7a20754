/*
 * Turns the strings of an XPM image into ARGB pixels. DecodeXpm reads four numbers from the
 * header, checks them against the number of rows, builds a palette from the colour rows and then
 * looks up each pixel's characters in it. The order matters, since the header fixes where the
 * colour rows end and how many characters make one pixel. A step that fails gives up the whole
 * image, and pixels gathered so far are dropped.
 */
#include "platform/window/icon_pixels.h"

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr int MaxSide = 1024;

// std::from_chars skips no blanks itself, so spaces before a number are passed over here. A
// missing or overflowing number fails; text after the last wanted number is ignored.
bool ReadNumbers(std::string_view text, int* numbers, int count) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < count; ++i) {
        while (p < end && *p == ' ') {
            ++p;
        }
        const auto [next, error] = std::from_chars(p, end, numbers[i]);
        if (error != std::errc() || next == p) {
            return false;
        }
        p = next;
    }
    return true;
}

// The colour key "c" among the keys after the pixel's characters: "c #RRGGBB"
// or "c None".
std::optional<std::uint32_t> ReadColour(std::string_view keys) {
    std::string_view value;
    bool found = false;
    while (!keys.empty()) {
        while (!keys.empty() && (keys.front() == ' ' || keys.front() == '\t')) {
            keys.remove_prefix(1);
        }
        const auto end = keys.find_first_of(" \t");
        const std::string_view word = keys.substr(0, end);
        keys.remove_prefix(end == std::string_view::npos ? keys.size() : end);
        if (found) {
            value = word;
            break;
        }
        // True only for the word just before the value: in "s name c #102030" the fourth word is
        // taken.
        found = word == "c";
    }
    if (value == "None" || value == "none") {
        return 0u;
    }
    // A row without the key ends here too, as its value stayed empty.
    if (value.size() != 7 || value.front() != '#') {
        return std::nullopt;
    }
    std::uint32_t rgb = 0;
    // Parsing stops at the first character that is no hex digit, so "#12G456" ends after two
    // digits and is refused by the check on next.
    const auto [next, error] = std::from_chars(value.data() + 1, value.data() + 7, rgb, 16);
    if (error != std::errc() || next != value.data() + 7) {
        return std::nullopt;
    }
    return 0xFF000000u | rgb;
}

}  // namespace

std::optional<IconPixels> DecodeXpm(std::span<const char* const> rows) {
    if (rows.empty() || rows[0] == nullptr) {
        return std::nullopt;
    }
    int header[4] = {};
    if (!ReadNumbers(rows[0], header, 4)) {
        return std::nullopt;
    }
    const int width = header[0];
    const int height = header[1];
    const int colours = header[2];
    const int perPixel = header[3];
    // A header of "16 16 3 1" needs 1 + 3 + 16 = 20 rows. The exact match keeps the row indexes
    // below inside the span.
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide || colours <= 0 ||
        perPixel <= 0 || perPixel > 2 ||
        rows.size() != static_cast<std::size_t>(1 + colours + height)) {
        return std::nullopt;
    }
    std::map<std::string, std::uint32_t, std::less<>> palette;
    for (int i = 0; i < colours; ++i) {
        const char* row = rows[1 + static_cast<std::size_t>(i)];
        if (row == nullptr || std::strlen(row) < static_cast<std::size_t>(perPixel)) {
            return std::nullopt;
        }
        const std::string_view entry(row);
        const auto colour = ReadColour(entry.substr(static_cast<std::size_t>(perPixel)));
        if (!colour) {
            return std::nullopt;
        }
        // A key listed twice keeps its last colour.
        palette[std::string(entry.substr(0, static_cast<std::size_t>(perPixel)))] = *colour;
    }
    IconPixels image;
    image.Width = width;
    image.Height = height;
    image.Argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const char* row = rows[1 + static_cast<std::size_t>(colours + y)];
        if (row == nullptr || std::strlen(row) != static_cast<std::size_t>(width) *
                                                      static_cast<std::size_t>(perPixel)) {
            return std::nullopt;
        }
        const std::string_view pixels(row);
        for (int x = 0; x < width; ++x) {
            // The exact row length keeps this in range: with two characters per pixel, pixel 3 is
            // characters 6 and 7.
            const auto found = palette.find(pixels.substr(static_cast<std::size_t>(x * perPixel),
                                                          static_cast<std::size_t>(perPixel)));
            if (found == palette.end()) {
                return std::nullopt;
            }
            image.Argb.push_back(found->second);
        }
    }
    return image;
}
