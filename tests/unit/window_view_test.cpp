#include "platform/window/window_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using window_view::Cell;

TEST(WindowView, CellAtClampsToTheTextAndTheBuffer) {
    // Cells of 8 by 16 pixels, 80 columns by 25 rows, the view at line 10 of
    // a buffer of 30 lines.
    const struct {
        int x, y;
        Cell cell;
    } cases[] = {
        {0, 0, {10, 0}},   {15, 31, {11, 1}},
        {16, 32, {12, 2}}, {639, 399, {30, 79}},  // the last pixel: row 34 is past the buffer
        {-5, -5, {10, 0}}, {5000, 5000, {30, 79}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_view::CellAt(c.x, c.y, 8, 16, 80, 25, 10, 30), c.cell)
            << c.x << "," << c.y;
    }
}

TEST(WindowView, ThumbFollowsTheViewAndStaysGrabbable) {
    // A track of 25 rows of 16 pixels: 400.
    const struct {
        int extent, top, bottomTop;
        window_view::Thumb thumb;
    } cases[] = {
        {25, 1, 1, {0, 400}},      // everything shown: the whole track
        {50, 1, 26, {0, 200}},     // half shown, at the top
        {50, 26, 26, {200, 200}},  // half shown, at the bottom
        {50, 6, 26, {40, 200}},    // a fifth of the way down
        {9999, 1, 9975, {0, 9}},   // a long buffer: half a row and one pixel
        {9999, 9975, 9975, {391, 9}},
    };
    for (const auto& c : cases) {
        const window_view::Thumb thumb = window_view::ThumbOf(25, 16, c.extent, c.top, c.bottomTop);
        EXPECT_EQ(thumb.Y, c.thumb.Y) << c.extent << " " << c.top;
        EXPECT_EQ(thumb.Height, c.thumb.Height) << c.extent << " " << c.top;
    }
}

TEST(WindowView, DraggedThumbGivesTheNearestTop) {
    const struct {
        int y, travel, bottomTop, top;
    } cases[] = {
        {0, 200, 26, 1},    {200, 200, 26, 26},
        {100, 200, 26, 14}, {-30, 200, 26, 1},  // dragged above the track
        {900, 200, 26, 26},                     // and below it
        {50, 0, 26, 1},                         // no room to move
        {50, 200, 1, 1},                        // nothing to scroll
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_view::TopForThumb(c.y, c.travel, c.bottomTop), c.top) << c.y;
    }
    // Every top the thumb can show is reached by dragging it there.
    for (int top = 1; top <= 26; ++top) {
        const window_view::Thumb thumb = window_view::ThumbOf(25, 16, 50, top, 26);
        EXPECT_EQ(window_view::TopForThumb(thumb.Y, 400 - thumb.Height, 26), top);
    }
}

TEST(WindowView, SelectedTextJoinsRowsWithoutTheirTrailingBlanks) {
    // Three rows of four columns.
    const std::u32string buffer =
        U"ab  "
        U"    "
        U"c\u00e9d ";
    const std::vector<char32_t> cells(buffer.begin(), buffer.end());
    const struct {
        Cell from, to;
        int lines;
        std::string text;
    } cases[] = {
        {{1, 0}, {1, 3}, 3, "ab"},
        {{1, 1}, {3, 1}, 3, "b\n\nc\xc3\xa9"},
        {{3, 1}, {1, 1}, 3, "b\n\nc\xc3\xa9"},  // dragged upwards
        {{2, 0}, {2, 3}, 3, ""},
        {{1, 0}, {3, 3}, 2, "ab\n"},  // rows past the buffer give nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_view::SelectedText(cells, 4, c.lines, c.from, c.to), c.text);
    }
}

}  // namespace
