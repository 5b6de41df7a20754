#pragma once

// Windows functions that answer as if nothing were there, for tests and
// fuzzers; no test framework needed.

#include <cstdint>
#include <string_view>

#include "platform/windows.h"

// Every function answers as if nothing were there and changes nothing; a
// fake overrides the few its command uses.
class InertWindows : public WindowsServices {
  public:
    std::uint16_t WinExec(std::string_view, std::uint16_t) override { return 2; }
    void NameNextTask(std::string_view, std::string_view) override {}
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
