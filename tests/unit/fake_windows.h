/*
 * Installs itself as the Windows services, answers queries from fields the test sets beforehand,
 * and notes beeps and screen contexts for the test to look at afterwards. Arguments are checked on
 * the way with EXPECT_EQ, which marks the test as failed but lets the call go on and answer. GetDC
 * and ReleaseDC share a count of open contexts.
 */
#pragma once

// Windows functions for command tests. InertWindows answers as if nothing
// were there; FakeWindows holds the system report's readings in plain fields
// a test sets, records the calls a command makes, and is installed for its
// lifetime.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/windows.h"
#include "tests/unit/inert_windows.h"

class FakeWindows final : public InertWindows {
  public:
    // The array starts zeroed, so it is filled with 1 to begin with no drives at all.
    FakeWindows() : previous_(UseWindowsServices(this)) { DriveTypes.fill(1); }
    ~FakeWindows() override { UseWindowsServices(previous_); }
    FakeWindows(const FakeWindows&) = delete;
    FakeWindows& operator=(const FakeWindows&) = delete;

    std::uint32_t WinFlags = WfCpu486 | Wf80x87 | WfEnhanced;
    std::uint64_t FreeMemory = 0;
    std::uint16_t Resources = 0;
    bool FastSwitchAnswers = true;
    std::uint16_t FastSwitch = 1;
    // Major version in the low byte, minor in the next: 3 | (10 << 8) is 2563, for 3.10.
    std::uint32_t Version = 3 | (10 << 8);
    int ScreenWidth = 640;
    int ScreenHeight = 480;
    int BitsPerPixel = 4;
    std::array<std::uint16_t, 26> DriveTypes{};  // A: to Z:, 1 for none

    // What the command asked for.
    std::vector<std::uint16_t> Beeps;
    std::vector<WindowHandle> ContextWindows;
    // Back to 0 when each GetDC was matched by a ReleaseDC.
    int OpenContexts = 0;

    bool MessageBeep(std::uint16_t type) override {
        Beeps.push_back(type);
        return true;
    }

    std::uint32_t GetWinFlags() override { return WinFlags; }
    std::uint64_t GetFreeSpace(std::uint16_t flags) override {
        EXPECT_EQ(flags, GmemNotBanked);
        return FreeMemory;
    }
    std::uint16_t GetFreeSystemResources(std::uint16_t kind) override {
        EXPECT_EQ(kind, GfsrSystemResources);
        return Resources;
    }
    bool SystemParametersInfo(std::uint16_t action, std::uint16_t, std::uint16_t& value,
                              std::uint16_t) override {
        EXPECT_EQ(action, SpiGetFastTaskSwitch);
        // Written even when FastSwitchAnswers is false, so the return value alone tells that the
        // query failed.
        value = FastSwitch;
        return FastSwitchAnswers;
    }
    std::uint32_t GetVersion() override { return Version; }
    std::uintptr_t GetDC(WindowHandle window) override {
        ContextWindows.push_back(window);
        ++OpenContexts;
        return ScreenContext;
    }
    void ReleaseDC(WindowHandle, std::uintptr_t context) override {
        EXPECT_EQ(context, ScreenContext);
        --OpenContexts;
    }
    int GetSystemMetrics(int index) override {
        // Any other index reads as 0.
        return index == SmCxScreen ? ScreenWidth : index == SmCyScreen ? ScreenHeight : 0;
    }
    int GetDeviceCaps(std::uintptr_t context, int index) override {
        EXPECT_EQ(context, ScreenContext);
        return index == BitsPixel ? BitsPerPixel : 0;
    }
    std::uint16_t GetDriveType(int drive) override {
        // A number outside 0 to 25 answers as a missing drive instead of indexing past the array.
        return drive >= 0 && drive < 26 ? DriveTypes[static_cast<std::size_t>(drive)] : 1;
    }

  private:
    // The one context GetDC hands out, which lets the later calls check that they were given it
    // back.
    static constexpr std::uintptr_t ScreenContext = 0x5C;
    WindowsServices* previous_;
};
