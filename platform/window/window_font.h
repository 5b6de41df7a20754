#pragma once

// The console window's fixed-pitch font and the cells drawn with it: glyphs
// are rendered once per character and kept, then blended into a cell in any
// colour.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/window/window_libraries.h"

// The console's colours (0xRRGGBB): light grey on black, as a DOS prompt.
inline constexpr std::uint32_t ConsoleTextColour = 0xC0C0C0;
inline constexpr std::uint32_t ConsoleBackgroundColour = 0x000000;

// The font package the program depends on, taken when fontconfig finds no
// fixed-pitch font (or is not installed).
inline constexpr const char* FallbackFontPath =
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The file of the fixed-pitch font fontconfig chooses for "monospace"; the
// fallback when fontconfig is missing or its choice is not fixed-pitch.
std::string FindMonospaceFont(const WindowLibraries& libraries);

class WindowFont {
  public:
    static constexpr int PixelSize = 15;

    explicit WindowFont(const WindowLibraries& libraries) : sdl_(libraries) {}
    ~WindowFont();
    WindowFont(const WindowFont&) = delete;
    WindowFont& operator=(const WindowFont&) = delete;

    // Opens the chosen font, else the fallback; false with the reason.
    bool Open(std::string& error);
    const std::string& Path() const { return path_; }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }

    // Fills the cell at pixel (x, y) of `surface` with `background` and blends
    // the character into it in `foreground` (0xRRGGBB), clipped to the cell.
    // `underline` draws the caret along the cell's bottom.
    void DrawCell(SDL_Surface* surface, int x, int y, char32_t character, std::uint32_t foreground,
                  std::uint32_t background, bool underline = false);
    void Fill(SDL_Surface* surface, const SDL_Rect& area, std::uint32_t colour);

  private:
    SDL_Surface* Glyph(char32_t character);

    const WindowLibraries& sdl_;
    TTF_Font* font_ = nullptr;
    std::string path_;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
    // Null entries stand for characters without anything to draw.
    std::unordered_map<char32_t, SDL_Surface*> glyphs_;
};
