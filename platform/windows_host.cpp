// Placeholder until the Windows stand-ins land.
#include "platform/windows.h"

namespace {

class PlaceholderWindows final : public WindowsServices {
public:
    std::uint16_t WinExec(std::string_view, std::uint16_t) override { return 2; }
    WindowHandle FindWindow(std::string_view, std::string_view) override { return 1; }
    bool ExitWindows(std::uint32_t, std::uint16_t) override { return true; }
    WindowHandle GetActiveWindow() override { return 1; }
    IconHandle LoadIcon(std::string_view) override { return 0; }
    std::uintptr_t SetClassWord(WindowHandle, int, std::uintptr_t) override { return 0; }
    bool MessageBeep(std::uint16_t) override { return true; }
    std::uint32_t GetWinFlags() override { return WfEnhanced; }
    std::uint64_t GetFreeSpace(std::uint16_t) override { return 0; }
    std::uint16_t GetFreeSystemResources(std::uint16_t) override { return 0; }
    bool SystemParametersInfo(std::uint16_t, std::uint16_t, std::uint16_t&,
                              std::uint16_t) override {
        return false;
    }
    std::uint32_t GetVersion() override { return 3 | (10 << 8); }
    std::uintptr_t GetDC(WindowHandle) override { return 0; }
    void ReleaseDC(WindowHandle, std::uintptr_t) override {}
    int GetSystemMetrics(int) override { return 0; }
    int GetDeviceCaps(std::uintptr_t, int) override { return 0; }
    std::uint16_t GetDriveType(int) override { return 1; }
};

PlaceholderWindows placeholder;
WindowsServices* active = &placeholder;

}  // namespace

WindowsServices& ActiveWindows() { return *active; }
WindowsServices* UseWindowsServices(WindowsServices* services) {
    WindowsServices* previous = active;
    active = services ? services : &placeholder;
    return previous;
}
