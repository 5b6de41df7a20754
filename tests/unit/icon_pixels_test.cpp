/*
 * Decodes XPM images into ARGB pixels and compares them with expected values, first for the
 * program's own prompt icon and then for a table of small images. Bad images must give no result
 * at all, not a partly filled one.
 */
#include "platform/window/icon_pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows.h"
#include "platform/windows/windows_icons.h"

namespace {

TEST(IconPixels, PromptIconDecodesWhole) {
    const auto icon = DecodeXpm(host::IconImage(LoadIcon("PromptIcon")));
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->Width, 32);
    EXPECT_EQ(icon->Height, 32);
    // Stops the test here if the size is wrong, as the lines below index into the pixels.
    ASSERT_EQ(icon->Argb.size(), 32u * 32u);
    // The upper left corner is background: transparent, as the window
    // system must show it.
    EXPECT_EQ(icon->Argb[0], 0u);
    // Row 1, column 21 is the top of the bolt's black outline; row 2,
    // column 21 its yellow inside.
    EXPECT_EQ(icon->Argb[0 * 32 + 20], 0xFF000000u);
    // Rows and columns above count from 1, so this is index 1 * 32 + 20 = 52. The leading FF makes
    // the pixel opaque.
    EXPECT_EQ(icon->Argb[1 * 32 + 20], 0xFFFFFF00u);
}

struct XpmCase {
    const char* Name;
    std::vector<const char*> Rows;
    bool Decodes;
    std::vector<std::uint32_t> Pixels;
};

// The first string gives width, height, number of colours and characters per pixel. In "2 1 2 1"
// the row "ab" is two pixels: a becomes opaque 0xFF102030, and b, being None, becomes 0.
const XpmCase XpmCases[] = {
    {"two colours", {"2 1 2 1", "a c #102030", "b c None", "ab"}, true, {0xFF102030u, 0u}},
    {"two characters a pixel", {"1 1 1 2", "ab c #FFFFFF", "ab"}, true, {0xFFFFFFFFu}},
    {"pixel character c", {"1 1 1 1", "c c #0000FF", "c"}, true, {0xFF0000FFu}},
    {"other keys before c", {"1 1 1 1", "x s edge m #000000 c #00FF00", "x"}, true, {0xFF00FF00u}},
    {"no rows", {}, false, {}},
    {"bad header", {"2 x 1 1", "a c None", "aa"}, false, {}},
    {"zero width", {"0 1 1 1", "a c None", ""}, false, {}},
    {"rows missing", {"1 2 1 1", "a c None", "a"}, false, {}},
    {"row too short", {"2 1 1 1", "a c None", "a"}, false, {}},
    {"pixel not in palette", {"1 1 1 1", "a c None", "b"}, false, {}},
    {"colour by name", {"1 1 1 1", "a c red", "a"}, false, {}},
    {"short colour", {"1 1 1 1", "a c #FFF", "a"}, false, {}},
    {"no colour key", {"1 1 1 1", "a m #FFFFFF", "a"}, false, {}},
    {"too wide", {"5000 1 1 1", "a c None", "a"}, false, {}},
};

TEST(IconPixels, DecodesOrRefusesWhole) {
    for (const XpmCase& c : XpmCases) {
        const auto icon = DecodeXpm(c.Rows);
        ASSERT_EQ(icon.has_value(), c.Decodes) << c.Name;
        if (icon) {
            EXPECT_EQ(icon->Argb, c.Pixels) << c.Name;
        }
    }
}

}  // namespace
