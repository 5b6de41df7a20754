/*
 * Converts between window pixels, buffer cells and scroll positions in integer arithmetic, and
 * copies a range of cells as UTF-8. CellAt yields the kind of Cell that SelectedText takes as
 * either end of its range, while ThumbOf and TopForThumb map top line and thumb position in
 * opposite directions.
 */
#include "platform/window/window_view.h"

#include <algorithm>
#include <cstddef>

#include "common/utf8.h"

namespace window_view {

Cell CellAt(int x, int y, int cellWidth, int cellHeight, int columns, int rows, int top,
            int lines) {
    const int column = std::clamp(x / cellWidth, 0, columns - 1);
    const int row = std::clamp(y / cellHeight, 0, rows - 1);
    return {std::min(top + row, lines), column};
}

Thumb ThumbOf(int rows, int cellHeight, int extent, int top, int bottomTop) {
    const int track = rows * cellHeight;
    Thumb thumb;
    thumb.Height = std::max(std::min(track, cellHeight / 2 + 1), track * rows / extent);
    const int span = bottomTop - 1;
    // The pixels the thumb leaves free are spread over the tops: 25 rows of 16 pixels over 100
    // lines give height 100, so top 76 of 76 lands at 300.
    thumb.Y = span > 0 ? (track - thumb.Height) * (top - 1) / span : 0;
    return thumb;
}

int TopForThumb(int y, int travel, int bottomTop) {
    const int span = bottomTop - 1;
    if (travel <= 0 || span <= 0) {
        return 1;
    }
    // Adding half the travel rounds to the nearest: with travel 300 and span 75, y 1 gives top 1
    // and y 2 gives top 2.
    return 1 + (std::clamp(y, 0, travel) * span + travel / 2) / travel;
}

std::string SelectedText(std::span<const char32_t> cells, int columns, int lines, Cell from,
                         Cell to) {
    if (to < from) {
        std::swap(from, to);
    }
    std::string text;
    for (int row = from.Row; row <= to.Row && row <= lines; ++row) {
        const int first = row == from.Row ? from.Column : 0;
        const int last = row == to.Row ? to.Column : columns - 1;
        std::string line;
        for (int column = first; column <= last; ++column) {
            AppendUtf8(line, cells[static_cast<std::size_t>((row - 1) * columns + column)]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        // The break goes before each later row, so blank rows still count and no newline ends the
        // text.
        if (row != from.Row) {
            text.push_back('\n');
        }
        text += line;
    }
    return text;
}

}  // namespace window_view
