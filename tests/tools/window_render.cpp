// Draws console rows the way the window draws them, with the same font and
// cell code, into a PPM image: the window tests compare a screenshot of the
// real window with it cell by cell.
//
//     window_render OUT.ppm [CARET_COLUMN CARET_ROW] < rows
//
// Each line of the input is one row (UTF-8); the image is 80 columns by as
// many rows. Prints the cell width and height.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console/console_model.h"
#include "platform/window/window_font.h"
#include "platform/window/window_libraries.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: window_render OUT.ppm [CARET_COLUMN CARET_ROW] < rows\n");
        return 2;
    }
    const int caretColumn = argc == 4 ? std::stoi(argv[2]) : 0;
    const int caretRow = argc == 4 ? std::stoi(argv[3]) : 0;
    std::string error;
    const WindowLibraries* sdl = LoadWindowLibraries(error);
    if (sdl == nullptr) {
        std::fprintf(stderr, "window_render: %s\n", error.c_str());
        return 1;
    }
    WindowFont font(*sdl);
    if (!font.Open(error)) {
        std::fprintf(stderr, "window_render: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::u32string> rows;
    for (std::string line; std::getline(std::cin, line);) {
        std::u32string cells;
        TextDecoder decoder;
        auto keep = [&cells](char32_t c, const unsigned char*, int) { cells.push_back(c); };
        for (const char byte : line) {
            decoder.Feed(static_cast<unsigned char>(byte), keep);
        }
        decoder.Flush(keep);
        cells.resize(80, U' ');
        rows.push_back(cells);
    }
    const int width = 80 * font.CellWidth();
    const int height = static_cast<int>(rows.size()) * font.CellHeight();
    SDL_Surface* surface =
        sdl->SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) {
        std::fprintf(stderr, "window_render: %s\n", sdl->SDL_GetError());
        return 1;
    }
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < 80; ++x) {
            const bool caret = static_cast<int>(y) + 1 == caretRow && x + 1 == caretColumn;
            font.DrawCell(surface, x * font.CellWidth(), static_cast<int>(y) * font.CellHeight(),
                          rows[y][static_cast<std::size_t>(x)], ConsoleTextColour,
                          ConsoleBackgroundColour, caret);
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const unsigned char*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < width; ++x) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(row[x] >> 16),
                                          static_cast<unsigned char>(row[x] >> 8),
                                          static_cast<unsigned char>(row[x])};
            std::fwrite(rgb, 1, 3, out);
        }
    }
    std::fclose(out);
    sdl->SDL_FreeSurface(surface);
    std::printf("%d %d\n", font.CellWidth(), font.CellHeight());
    return 0;
}
