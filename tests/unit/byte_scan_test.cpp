#include "platform/posix/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The scans go sixteen and eight bytes a step: every byte value at every
// place of a block, and in the tail after the blocks, must stop them exactly
// where a byte-by-byte loop stops.
TEST(ByteScan, StopsWhereAByteLoopStops) {
    for (const std::size_t size : {std::size_t{7}, std::size_t{23}, std::size_t{40}}) {
        for (int value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text(size, 'a');
                text[at] = static_cast<char>(value);
                const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                std::size_t printable = 0;
                while (printable < size && byte_scan::Printable(bytes[printable])) {
                    ++printable;
                }
                std::size_t lineEnd = 0;
                while (lineEnd < size && text[lineEnd] != '\r' && text[lineEnd] != '\n') {
                    ++lineEnd;
                }
                ASSERT_EQ(byte_scan::PrintableRun(bytes, size), printable)
                    << "byte " << value << " at " << at << " of " << size;
                ASSERT_EQ(byte_scan::LineEnd(text.data(), size), lineEnd)
                    << "byte " << value << " at " << at << " of " << size;
            }
        }
    }
}

TEST(ByteScan, FirstOfSeveralStopsCounts) {
    // A later stop in the same block must not hide an earlier one.
    std::string text(32, 'a');
    text[20] = '\n';
    text[5] = '\r';
    text[3] = '\x7f';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(byte_scan::LineEnd(text.data(), text.size()), 5u);
    EXPECT_EQ(byte_scan::PrintableRun(bytes, text.size()), 3u);
    EXPECT_EQ(byte_scan::LineEnd(text.data(), 5), 5u);  // the size bounds the scan
}

}  // namespace
