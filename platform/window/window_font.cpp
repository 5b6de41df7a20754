/*
 * Finds a fixed-pitch font file, opens it and paints single character cells onto an SDL surface.
 * Open must succeed before anything is drawn, since it sets the font and the cell size that
 * DrawCell relies on. DrawCell fills the background, gets the character's white surface from the
 * cache in Glyph, tints it and blends it in. The cache owns its surfaces until the destructor
 * frees them.
 */
#include "platform/window/window_font.h"

#include <unistd.h>

#include <algorithm>

namespace {

// The console's cells never hold these, and a blank needs no glyph.
bool Invisible(char32_t character) {
    return character == U' ' || character < 32 || character == 0xA0;
}

}  // namespace

std::string FindMonospaceFont(const WindowLibraries& l) {
    if (!l.HasFontconfig) {
        return FallbackFontPath;
    }
    FcConfig* config = l.FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return FallbackFontPath;
    }
    std::string path = FallbackFontPath;
    FcPattern* pattern =
        l.FcNameParse(reinterpret_cast<const FcChar8*>("monospace:spacing=mono:style=Regular"));
    if (pattern != nullptr) {
        // FcFontMatch expects a pattern that has been through both substitutions, the
        // configuration's rules first and then the defaults.
        l.FcConfigSubstitute(config, pattern, FcMatchPattern);
        l.FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = l.FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            // Stays proportional, and so is refused below, when the match states no spacing.
            int spacing = FC_PROPORTIONAL;
            // A proportional font would scatter the columns: only a
            // fixed-pitch match is taken.
            if (l.FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                l.FcPatternGetInteger(match, FC_SPACING, 0, &spacing) == FcResultMatch &&
                spacing >= FC_DUAL && file != nullptr &&
                ::access(reinterpret_cast<const char*>(file), R_OK) == 0) {
                // The string belongs to the match, so it is copied before the pattern is
                // destroyed.
                path = reinterpret_cast<const char*>(file);
            }
            l.FcPatternDestroy(match);
        }
        l.FcPatternDestroy(pattern);
    }
    l.FcConfigDestroy(config);
    return path;
}

// Needs the SDL and font libraries still loaded and usable, as it calls into both. Blank
// characters have null entries, which hold nothing to free.
WindowFont::~WindowFont() {
    for (auto& [character, glyph] : glyphs_) {
        if (glyph != nullptr) {
            sdl_.SDL_FreeSurface(glyph);
        }
    }
    if (font_ != nullptr) {
        sdl_.TTF_CloseFont(font_);
    }
}

bool WindowFont::Open(std::string& error) {
    if (sdl_.TTF_Init() != 0) {
        error = std::string("the font renderer does not start: ") + sdl_.SDL_GetError();
        return false;
    }
    // The fallback is tried second, for a chosen file that is readable but does not open as a
    // font. path_ names the candidate that did open.
    for (const std::string& candidate : {FindMonospaceFont(sdl_), std::string(FallbackFontPath)}) {
        font_ = sdl_.TTF_OpenFont(candidate.c_str(), PixelSize);
        if (font_ != nullptr) {
            path_ = candidate;
            break;
        }
    }
    if (font_ == nullptr) {
        error = std::string("no fixed-pitch font opens (") + FallbackFontPath +
                ", of fonts-dejavu-core, is missing)";
        return false;
    }
    sdl_.TTF_SetFontHinting(font_, TTF_HINTING_NORMAL);
    int advance = 0;
    // In a fixed-pitch font the advance of one letter serves as the width of every column.
    if (sdl_.TTF_GlyphMetrics32(font_, 'M', nullptr, nullptr, nullptr, nullptr, &advance) != 0 ||
        advance <= 0) {
        error = "the font " + path_ + " has no usable glyphs";
        return false;
    }
    cellWidth_ = advance;
    cellHeight_ = sdl_.TTF_FontHeight(font_);
    return cellHeight_ > 0;
}

// The returned surface stays owned by glyphs_; callers must not free it. Its colour modulation is
// whatever the last draw left.
SDL_Surface* WindowFont::Glyph(char32_t character) {
    const auto found = glyphs_.find(character);
    if (found != glyphs_.end()) {
        return found->second;
    }
    SDL_Surface* glyph = nullptr;
    if (!Invisible(character)) {
        // Rendered white; the colour comes from the colour modulation when it
        // is blended into a cell.
        glyph = sdl_.TTF_RenderGlyph32_Blended(font_, static_cast<Uint32>(character),
                                               SDL_Color{255, 255, 255, 255});
        if (glyph == nullptr && character != 0xFFFD) {
            glyph = Glyph(0xFFFD);
            glyphs_[character] = nullptr;
            return glyph;
        }
    }
    glyphs_[character] = glyph;
    return glyph;
}

// The colour is split by shifts and narrowing: 0x123456 gives 0x12, 0x34 and 0x56. SDL_MapRGB then
// packs them in the surface's own pixel format.
void WindowFont::Fill(SDL_Surface* surface, const SDL_Rect& area, std::uint32_t colour) {
    SDL_Rect rect = area;
    sdl_.SDL_FillRect(surface, &rect,
                      sdl_.SDL_MapRGB(surface->format, static_cast<Uint8>(colour >> 16),
                                      static_cast<Uint8>(colour >> 8), static_cast<Uint8>(colour)));
}

void WindowFont::DrawCell(SDL_Surface* surface, int x, int y, char32_t character,
                          std::uint32_t foreground, std::uint32_t background, bool underline) {
    // The background goes first because the glyph's soft edges blend with what is already there,
    // which would otherwise be the cell's former character.
    Fill(surface, SDL_Rect{x, y, cellWidth_, cellHeight_}, background);
    if (SDL_Surface* glyph = Glyph(character)) {
        // Modulation multiplies, so white pixels take exactly the foreground. It is set on every
        // draw because one cached surface serves all colours.
        sdl_.SDL_SetSurfaceColorMod(glyph, static_cast<Uint8>(foreground >> 16),
                                    static_cast<Uint8>(foreground >> 8),
                                    static_cast<Uint8>(foreground));
        // A glyph larger than the cell is cut at the right and bottom, so it cannot spill into
        // cells that are not being redrawn.
        SDL_Rect source{0, 0, std::min(glyph->w, cellWidth_), std::min(glyph->h, cellHeight_)};
        SDL_Rect target{x, y, source.w, source.h};
        sdl_.SDL_UpperBlit(glyph, &source, surface, &target);
    }
    if (underline) {
        // A cell 32 pixels high gets a line of 4; below 24 the minimum of 2 applies.
        const int thickness = std::max(2, cellHeight_ / 8);
        Fill(surface, SDL_Rect{x, y + cellHeight_ - thickness, cellWidth_, thickness}, foreground);
    }
}
