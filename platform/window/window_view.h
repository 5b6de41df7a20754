#pragma once

// The window's view arithmetic, apart from SDL: which buffer cell a pixel
// falls on, where the scroll bar's thumb sits and what top line a dragged
// thumb asks for, and the text a selection copies.

#include <span>
#include <string>

namespace window_view {

// A cell of the console's buffer: row 1-based, column 0-based.
struct Cell {
    int Row = 0;
    int Column = 0;
    auto operator<=>(const Cell&) const = default;
};

// The cell under pixel (x, y) of the text area, the view showing `rows`
// rows of `columns` from `top`; a pixel past the text's edge takes the
// nearest cell, and no row past the buffer's `lines`.
Cell CellAt(int x, int y, int cellWidth, int cellHeight, int columns, int rows, int top, int lines);

struct Thumb {
    int Y = 0;
    int Height = 0;
};

// The thumb on a track of `rows` rows of `cellHeight` pixels, the view at
// `top` (1-based) of tops 1 to `bottomTop`, over `extent` lines. Never
// shorter than half a row, so that it can still be grabbed.
Thumb ThumbOf(int rows, int cellHeight, int extent, int top, int bottomTop);

// The top line for the thumb dragged to `y` (0 to `travel`, the pixels it
// can move), over tops 1 to `bottomTop`: the nearest.
int TopForThumb(int y, int travel, int bottomTop);

// The text from `from` to `to` (both included, in either order) of a
// buffer of `columns` a row: rows joined by '\n', each without the blanks
// at its end; rows past `lines` give nothing.
std::string SelectedText(std::span<const char32_t> cells, int columns, int lines, Cell from,
                         Cell to);

}  // namespace window_view
