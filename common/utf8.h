#pragma once

// The UTF-8 form of a character, for the one place each layer writes it.

#include <cstddef>
#include <string>

// Writes the UTF-8 bytes of c at out, which has room for four; gives the
// position after them.
constexpr char* EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

inline void AppendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(EncodeUtf8(c, bytes) - bytes));
}

// Bytes of the character that starts at bytes[0]: a whole valid UTF-8
// sequence (no overlong form, surrogate or code point beyond U+10FFFF), else
// 1, a byte of its own. 0 when the bytes so far begin a valid sequence that
// `available` cuts off.
constexpr std::size_t Utf8Length(const unsigned char* bytes, std::size_t available) {
    const unsigned char lead = bytes[0];
    const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 1;
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= available) {
            return 0;
        }
        const unsigned char low = i > 1 ? 0x80 : lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = i > 1 ? 0xBF : lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (bytes[i] < low || bytes[i] > high) {
            return 1;
        }
    }
    return need;
}
