#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "commands/system/system_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/windows.h"

namespace {

const std::string Rule(59, '-');

void WriteLabelled(std::string_view label, std::string_view value) {
    PrintLabel(label);
    ConsoleWriteLine(value);
}

void WriteBanner() {
    ConsoleWriteLine(Rule);
    ConsoleWriteLine("Tarnshell");
    ConsoleWriteLine("Written by the Tarnshell developers");
    ConsoleWriteLine("System Information");
    ConsoleWriteLine(Rule);
}

// Each set bit writes its own line, so no bit leaves the label open and the
// next label follows on the same line, and two bits give two lines.
void WriteProcessor(std::uint32_t flags) {
    PrintLabel("CPU");
    if (flags & WfCpu286) {
        ConsoleWriteLine("Intel 80286 or compatible");
    }
    if (flags & WfCpu386) {
        ConsoleWriteLine("Intel 80386 or compatible");
    }
    if (flags & WfCpu486) {
        ConsoleWriteLine("Intel 80486 or compatible");
    }
    WriteLabelled("Math coprocessor", flags & Wf80x87 ? "Installed" : "Not installed");
    PrintLabel("Windows mode");
    if (flags & WfEnhanced) {
        ConsoleWriteLine("386 enhanced");
    }
    if (flags & WfStandard) {
        ConsoleWriteLine("Standard");
    }
}

// Major version in the low byte, minor in the high one: 3.10, 6.22, 5.0.
void WriteVersion(std::string_view label, std::uint16_t version) {
    ConsoleWrite(label);
    ConsoleWriteNumber(version & 0xFF);
    ConsoleWrite('.');
    ConsoleWriteNumber(version >> 8);
    ConsoleWriteLine();
}

// One bit per pixel counts as 16 colours. A count of 2 to the power of the
// depth is exact up to 63 bits; 64 or more saturate at the largest 64-bit
// count, and a depth of 0 or less, which no screen has, counts none.
std::uint64_t ColorCount(std::int16_t bitsPerPixel) {
    if (bitsPerPixel == 1) {
        return 16;
    }
    if (bitsPerPixel <= 0) {
        return 0;
    }
    if (bitsPerPixel >= 64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return std::uint64_t{1} << bitsPerPixel;
}

void WriteDisplay() {
    // The report's frame window is never created, so its handle is null and
    // the context is the whole screen's.
    constexpr WindowHandle FrameWindow = 0;
    const std::uintptr_t context = GetDC(FrameWindow);
    const auto width = static_cast<std::int16_t>(GetSystemMetrics(SmCxScreen));
    const auto height = static_cast<std::int16_t>(GetSystemMetrics(SmCyScreen));
    const auto bitsPerPixel = static_cast<std::int16_t>(GetDeviceCaps(context, BitsPixel));
    ReleaseDC(FrameWindow, context);

    PrintLabel("Display");
    ConsoleWriteNumber(width);
    ConsoleWrite(" x ");
    ConsoleWriteNumber(height);
    ConsoleWrite(", ");
    ConsoleWrite(std::to_string(ColorCount(bitsPerPixel)));
    ConsoleWriteLine(" colors");
}

void WriteDriveCounts() {
    constexpr std::uint16_t Removable = 2;
    constexpr std::uint16_t Fixed = 3;
    constexpr std::uint16_t Remote = 4;
    std::uint16_t floppy = 0, hard = 0, other = 0;
    for (int drive = 0; drive < 26; ++drive) {
        switch (GetDriveType(drive)) {
            case Removable:
                ++floppy;
                break;
            case Fixed:
                ++hard;
                break;
            case Remote:
                ++other;
                break;
            default:
                break;
        }
    }
    WriteLabelled("Floppy disk drives", std::to_string(floppy));
    WriteLabelled("Hard disk drives", std::to_string(hard));
    WriteLabelled("Other drives", std::to_string(other));
}

// Truncated toward zero, so a disk short of full by a sliver shows 99%. An
// empty disk of 0 bytes has nothing in use: 0%.
std::int64_t PercentUsed(std::int64_t spaceFree, std::int64_t spaceTotal) {
    if (spaceTotal == 0) {
        return 0;
    }
    const double share =
        100.0 - static_cast<double>(spaceFree) / static_cast<double>(spaceTotal) * 100.0;
    // More free than total, as no real disk reports, must still convert.
    constexpr double Lowest = -1e18;
    return static_cast<std::int64_t>(share < Lowest ? Lowest : share);
}

void WriteDisk() {
    constexpr std::int64_t InvalidDrive = -1;
    constexpr std::string_view NotFound =
        "Free space on disk ..................... Drive not found";
    // "A" and "A:" both name drive A; "@" (code 64) names the current drive;
    // a digit or a blank wraps round to a drive number that does not exist.
    const std::uint8_t drive =
        ShellState.HasArguments
            ? static_cast<std::uint8_t>(static_cast<unsigned char>(ShellState.Arguments.At(1)) - 64)
            : 0;
    const std::int64_t spaceTotal = DiskTotalBytes(drive);
    if (spaceTotal == InvalidDrive) {
        ConsoleWriteLine(NotFound);
        return;
    }
    WriteLabelled("Total space on disk", FormatThousands(spaceTotal) + " bytes");

    const std::int64_t spaceFree = DiskFreeBytes(drive);
    // A drive that goes away between the two readings has no free space to
    // show; a share computed from -1 would be a made-up figure.
    if (spaceFree == InvalidDrive) {
        ConsoleWriteLine(NotFound);
        return;
    }
    WriteLabelled("Free space on disk", FormatThousands(spaceFree) + " bytes");
    WriteLabelled("Percent of disk used", std::to_string(PercentUsed(spaceFree, spaceTotal)) + "%");
}

}  // namespace

void ShowSystemInfo() {
    WriteBanner();
    WriteProcessor(GetWinFlags());

    WriteLabelled("Available memory", std::to_string(GetFreeSpace(GmemNotBanked) / 1024) + "k");
    WriteLabelled("Free system resources",
                  std::to_string(GetFreeSystemResources(GfsrSystemResources)) + "%");
    std::uint16_t fastSwitch = 0;
    const bool answered = SystemParametersInfo(SpiGetFastTaskSwitch, 0, fastSwitch, 0);
    WriteLabelled("Fast task switching", answered && fastSwitch != 0 ? "Enabled" : "Disabled");

    WriteVersion("Windows version ........................ ",
                 static_cast<std::uint16_t>(GetVersion() & 0xFFFF));
    WriteVersion("DOS version ............................ ", DosVersionWord());
    WriteDisplay();
    WriteDriveCounts();
    WriteDisk();
    ShowPath(true);
}
