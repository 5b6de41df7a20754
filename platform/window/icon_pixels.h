#pragma once

// An XPM image (the form the program's icon resources are kept in) as 32-bit
// ARGB pixels, for a window system that takes icons as pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct IconPixels {
    int Width = 0;
    int Height = 0;
    // Row after row, 0xAARRGGBB; the colour "None" is fully transparent.
    std::vector<std::uint32_t> Argb;
};

// Colours are "#RRGGBB" or "None" (the key "c"); nullopt for anything the
// decoder cannot read whole, so a broken image shows no icon rather than a
// wrong one.
std::optional<IconPixels> DecodeXpm(std::span<const char* const> rows);
