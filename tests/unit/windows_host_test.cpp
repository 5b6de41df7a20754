#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/windows.h"
#include "platform/windows/windows_display.h"
#include "platform/windows/windows_icons.h"

namespace {

// Keeps bare pointers and copies no text, so the array handed in must outlive the object.
class LoginName {
  public:
    explicit LoginName(char* name) : previous_(program_invocation_name) {
        program_invocation_name = name;
    }
    ~LoginName() { program_invocation_name = previous_; }

  private:
    char* previous_;
};

TEST(WindowsHost, ProgramManagerExistsUnlessLoginShell) {
    char plain[] = "tarnshell";
    // A leading dash in the program name is the Unix mark of a login shell.
    char login[] = "-tarnshell";
    {
        LoginName name(plain);
        EXPECT_EQ(FindWindow("", "Program Manager"), host::ProgramManagerHandle);
    }
    {
        // The first guard is gone by now. The same lookup must give another answer, so the name
        // has to be read on each call and not remembered.
        LoginName name(login);
        EXPECT_EQ(FindWindow("", "Program Manager"), 0u);
    }
    EXPECT_EQ(FindWindow("", "Some Other Window"), 0u);
    EXPECT_EQ(FindWindow("Progman", "Program Manager"), 0u);
}

TEST(WindowsHost, PromptIconBecomesTheConsoleClassIcon) {
    const WindowHandle console = GetActiveWindow();
    ASSERT_NE(console, 0u);
    const IconHandle icon = LoadIcon("PromptIcon");
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(LoadIcon("NoSuchIcon"), 0u);

    SetClassWord(console, GcwHIcon, icon);
    EXPECT_EQ(host::ClassIcon(console), icon);
    // Another index is no class icon.
    SetClassWord(console, -12, 0);
    EXPECT_EQ(host::ClassIcon(console), icon);
}

// The image is a 32 x 32 XPM of 16 colours with a transparent background,
// a blue C and ">" and a yellow bolt outlined in black.
TEST(WindowsHost, PromptIconImage) {
    const auto image = host::IconImage(LoadIcon("PromptIcon"));
    ASSERT_FALSE(image.empty());
    std::istringstream header(image[0]);
    int width = 0, height = 0, colours = 0, perPixel = 0;
    header >> width >> height >> colours >> perPixel;
    ASSERT_EQ(width, 32);
    ASSERT_EQ(height, 32);
    ASSERT_EQ(colours, 16);
    ASSERT_EQ(perPixel, 1);
    // One header, 16 colour rows and 32 pixel rows make 49 strings: colours at 1 to 16, pixels at
    // 17 to 48.
    ASSERT_EQ(image.size(), static_cast<std::size_t>(1 + colours + height));

    std::map<char, std::string> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string row = image[i];
        ASSERT_GE(row.size(), 5u);
        ASSERT_EQ(row.substr(1, 3), " c ");
        palette[row[0]] = row.substr(4);
    }
    // A key character used twice would overwrite its entry and leave fewer than 16.
    ASSERT_EQ(palette.size(), 16u);

    std::map<std::string, int> used;
    for (int y = 0; y < height; ++y) {
        const std::string row = image[1 + colours + y];
        ASSERT_EQ(row.size(), 32u) << "row " << y;
        for (char pixel : row) {
            // Must come before the lookup below, since operator[] would quietly add an unknown
            // character to the palette.
            ASSERT_TRUE(palette.count(pixel)) << "row " << y;
            ++used[palette[pixel]];
        }
    }
    const char* corners[] = {image[1 + colours], image[1 + colours + height - 1]};
    for (const char* row : corners) {
        EXPECT_EQ(palette[row[0]], "None");
    }
    // 1024 / 3 is 341 in whole numbers, so at least 342 pixels must be transparent.
    EXPECT_GT(used["None"], 32 * 32 / 3);
    EXPECT_GT(used["#0000FF"], 50);
    EXPECT_GT(used["#FFFF00"], 50);
    EXPECT_GT(used["#000000"], 30);
    EXPECT_EQ(host::IconImage(0).size(), 0u);
}

TEST(WindowsHost, ReportStandIns) {
    EXPECT_TRUE(MessageBeep(MbIconAsterisk));
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(GetWinFlags(), WfEnhanced | Wf80x87 | WfCpu486);
#else
    EXPECT_EQ(GetWinFlags(), WfEnhanced);
#endif
    const std::uint32_t version = GetVersion();
    // The major number is in the low byte and the minor in the next, so 3.10 reads as 0x0A03 in
    // the low word.
    EXPECT_EQ(version & 0xFF, 3u);
    EXPECT_EQ((version >> 8) & 0xFF, 10u);
    // Starts at 0 so that the 1 below proves the call wrote to it.
    std::uint16_t fastSwitch = 0;
    EXPECT_TRUE(SystemParametersInfo(SpiGetFastTaskSwitch, 0, fastSwitch, 0));
    EXPECT_EQ(fastSwitch, 1);
    EXPECT_LE(GetFreeSystemResources(GfsrSystemResources), 100);
}

// One row of the depth table: what the terminal claims and the bits per pixel expected. "24bit"
// beats a count of 8 colours, while "yes" is no known claim and leaves 256 colours to give 8 bits.
struct DepthCase {
    const char* ColorTerm;
    int Colors;
    int BitsPerPixel;
};

TEST(WindowsHost, TerminalDepth) {
    const DepthCase cases[] = {
        {"truecolor", 256, 24},
        {"24bit", 8, 24},
        {"", 1 << 24, 24},
        {"", 256, 8},
        {"", 88, 4},
        {"", 16, 4},
        {"", 8, 4},
        {"", 2, 1},
        {"", 0, 1},
        {"", -1, 1},
        {"yes", 256, 8},
    };
    for (const DepthCase& c : cases) {
        EXPECT_EQ(host::TerminalBitsPerPixel(c.ColorTerm, c.Colors), c.BitsPerPixel)
            << "COLORTERM=" << c.ColorTerm << " colors " << c.Colors;
    }
}

TEST(WindowsHost, TerminalPixelsOrCells) {
    // With no pixel sizes a cell counts as 8 x 16, so 100 x 30 cells give 800 x 480.
    const host::DisplayReading cells = host::TerminalDisplay(100, 30, 0, 0, 8);
    EXPECT_EQ(cells.Width, 800);
    EXPECT_EQ(cells.Height, 480);
    EXPECT_EQ(cells.BitsPerPixel, 8);
    const host::DisplayReading pixels = host::TerminalDisplay(100, 30, 1000, 600, 24);
    EXPECT_EQ(pixels.Width, 1000);
    EXPECT_EQ(pixels.Height, 600);
    // Only one of the two pixel sizes told: the cells decide.
    EXPECT_EQ(host::TerminalDisplay(100, 30, 1000, 0, 4).Width, 800);
}

}  // namespace
