// A platform implementation with no host behind it: the default DOS and
// Windows services answer as if nothing were there. Linked in place of the
// host implementation, it shows that the commands need nothing but the
// platform's interfaces.

#include "platform/dos.h"
#include "platform/windows.h"
#include "tests/unit/fake_dos.h"

namespace {

class InertWindows final : public WindowsServices {
  public:
    std::uint16_t WinExec(std::string_view, std::uint16_t) override { return 2; }
    WindowHandle FindWindow(std::string_view, std::string_view) override { return 0; }
    bool ExitWindows(std::uint32_t, std::uint16_t) override { return false; }
    WindowHandle GetActiveWindow() override { return 0; }
    IconHandle LoadIcon(std::string_view) override { return 0; }
    std::uintptr_t SetClassWord(WindowHandle, int, std::uintptr_t) override { return 0; }
    bool MessageBeep(std::uint16_t) override { return true; }
    std::uint32_t GetWinFlags() override { return 0; }
    std::uint64_t GetFreeSpace(std::uint16_t) override { return 0; }
    std::uint16_t GetFreeSystemResources(std::uint16_t) override { return 0; }
    bool SystemParametersInfo(std::uint16_t, std::uint16_t, std::uint16_t&,
                              std::uint16_t) override {
        return false;
    }
    std::uint32_t GetVersion() override { return 0; }
    std::uintptr_t GetDC(WindowHandle) override { return 0; }
    void ReleaseDC(WindowHandle, std::uintptr_t) override {}
    int GetSystemMetrics(int) override { return 0; }
    int GetDeviceCaps(std::uintptr_t, int) override { return 0; }
    std::uint16_t GetDriveType(int) override { return 1; }
};

}  // namespace

DosServices& DefaultDos() {
    static InertDos services;
    return services;
}

WindowsServices& DefaultWindows() {
    static InertWindows services;
    return services;
}
