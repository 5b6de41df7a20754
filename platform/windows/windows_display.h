#pragma once

// The screen the system report describes: the X screen where one can be
// opened, else the terminal the shell runs in.

#include <string_view>

namespace host {

struct DisplayReading {
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 1;
};

DisplayReading ReadDisplay();

// The depth a terminal stands for: 24 when COLORTERM says true colour,
// else from the number of colours its terminfo entry gives (negative or 0
// when it gives none).
int TerminalBitsPerPixel(std::string_view colorTerm, int colors);

// Cells of 8 by 16 pixels when the terminal tells no pixel size.
DisplayReading TerminalDisplay(int cellColumns, int cellRows, int pixelWidth, int pixelHeight,
                               int bitsPerPixel);

}  // namespace host
