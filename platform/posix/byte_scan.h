#pragma once

// Scans over text that TYPE runs through once a byte: sixteen bytes a step
// with SSE2, eight with word operations elsewhere.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_scan {

namespace detail {

constexpr std::uint64_t Ones = 0x0101010101010101ULL;
constexpr std::uint64_t TopBits = 0x8080808080808080ULL;

inline std::uint64_t Load(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The top bit of each zero byte; bytes above the lowest zero byte may show
// false marks, the lowest mark is always a true one.
constexpr std::uint64_t ZeroBytes(std::uint64_t word) {
    return (word - Ones) & ~word & TopBits;
}

// The top bit of each byte that is not printable ASCII (32 to 126): a byte at
// or above 0x80 shows in its own top bit, 0x7F in the top bit of byte + 1, and
// a byte below 0x20 in the borrow of byte + 1 - 0x21. Exact up to the lowest
// mark, as above.
constexpr std::uint64_t Unprintable(std::uint64_t word) {
    const std::uint64_t next = word + Ones;
    return (word | next | ((next - 0x21 * Ones) & ~next)) & TopBits;
}

// The first byte in memory is the lowest one only on little-endian machines;
// elsewhere the byte loops after the word loops find the exact place.
constexpr bool MarksInOrder = std::endian::native == std::endian::little;

inline std::size_t LowestMark(std::uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

}  // namespace detail

inline bool Printable(unsigned char byte) {
    return byte >= 32 && byte < 127;
}

// The length of the run of printable ASCII at the start of `size` bytes.
inline std::size_t PrintableRun(const unsigned char* bytes, std::size_t size) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i high = _mm_set1_epi8(0x7F);
    for (; at + 16 <= size; at += 16) {
        // Signed compares: bytes at or above 0x80 are negative, below 0x20.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFU;
        if (bad != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(bad));
        }
    }
#endif
    for (; at + 8 <= size; at += 8) {
        if (const std::uint64_t marks = detail::Unprintable(detail::Load(bytes + at))) {
            if constexpr (detail::MarksInOrder) {
                return at + detail::LowestMark(marks);
            }
            break;
        }
    }
    while (at < size && Printable(bytes[at])) {
        ++at;
    }
    return at;
}

// The offset of the first CR or LF among `size` bytes, or `size`.
inline std::size_t LineEnd(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const unsigned found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (found != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
#endif
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = detail::Load(bytes + at);
        const std::uint64_t marks = detail::ZeroBytes(word ^ (detail::Ones * '\r')) |
                                    detail::ZeroBytes(word ^ (detail::Ones * '\n'));
        if (marks != 0) {
            if constexpr (detail::MarksInOrder) {
                return at + detail::LowestMark(marks);
            }
            break;
        }
    }
    while (at < size && bytes[at] != '\r' && bytes[at] != '\n') {
        ++at;
    }
    return at;
}

}  // namespace byte_scan
