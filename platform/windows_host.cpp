// The Windows functions the shell calls, stood in for by the host.
#include <errno.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/line_feed.h"
#include "platform/tasks.h"
#include "platform/windows.h"
#include "platform/windows_display.h"
#include "platform/windows_exec.h"
#include "platform/windows_icons.h"
#include "platform/windows_line.h"
#include "platform/windows_sound.h"

namespace {

#include "resources/prompt_icon.xpm"

struct IconResource {
    std::string_view Name;
    std::span<const char* const> Image;
};

const IconResource IconResources[] = {
    {"PromptIcon", std::span<const char* const>(prompt_icon_xpm)},
};

// Icon handles are the resource's position plus one, so 0 stays "no icon".
std::map<WindowHandle, IconHandle>& ClassIcons() {
    static std::map<WindowHandle, IconHandle> icons;
    return icons;
}

std::uint64_t MemAvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") {
            return kilobytes * 1024;
        }
    }
    return 0;
}

// The free share of the host's threads, in percent, truncated: what Windows
// counted in its system heaps, the kernel counts in tasks.
std::uint16_t FreeThreadShare() {
    std::ifstream limitFile("/proc/sys/kernel/threads-max");
    std::ifstream loadFile("/proc/loadavg");
    double limit = 0;
    std::string one, five, fifteen, scheduling;
    if (!(limitFile >> limit) || !(loadFile >> one >> five >> fifteen >> scheduling) ||
        limit <= 0) {
        return 90;
    }
    // "running/existing": the second count is every thread of the host.
    const auto slash = scheduling.find('/');
    const double threads =
        slash == std::string::npos ? 0 : std::atof(scheduling.c_str() + slash + 1);
    const double free = 100.0 * (1.0 - threads / limit);
    return static_cast<std::uint16_t>(free < 0 ? 0 : free);
}

// Every x86 processor this program runs on is a 486 or later; the
// coprocessor bit follows the processor's own FPU flag.
std::uint32_t ProcessorFlags() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool fpu = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & 1) != 0;
    return WfCpu486 | (fpu ? Wf80x87 : 0);
#elif defined(__aarch64__)
    return (::getauxval(AT_HWCAP) & HWCAP_FP) != 0 ? Wf80x87 : 0;
#else
    return 0;
#endif
}

bool IsNetworkFileSystem(long type) {
    constexpr long Nfs = 0x6969;
    constexpr long Smb = 0x517B;
    constexpr long Cifs = 0xFF534D42;
    constexpr long Smb2 = 0xFE534D42;
    constexpr long Fuse = 0x65735546;
    return type == Nfs || type == Smb || type == Cifs || type == Smb2 || type == Fuse;
}

host::ProgramConsole ProgramConsoleNow() {
    if (host::ConsoleGivesPseudoTerminals()) {
        return host::ProgramConsole::PseudoTerminal;
    }
    return host::ConsoleIsTerminal() ? host::ProgramConsole::RealTerminal
                                     : host::ProgramConsole::Captured;
}

class HostWindows final : public WindowsServices {
  public:
    std::uint16_t WinExec(std::string_view commandLine, std::uint16_t) override {
        // Taken before the start, so that no later call inherits it.
        const host::TaskLabel label = std::exchange(nextTask_, {});
        if (line_.Open) {
            return KeepStage(commandLine, label);
        }
        return host::ExecuteCommandLine(commandLine, label, ActiveDos(), host::HostPathSearch(),
                                        host::ProgramTasks(), ProgramConsoleNow());
    }
    void BeginLine(std::string_view typedLine, bool fedByBuiltIn) override {
        line_ = PendingLine{};
        line_.Open = true;
        line_.Typed = std::string(typedLine);
        line_.Fed = fedByBuiltIn;
    }
    std::size_t KeptStages() override { return line_.Stages.size(); }
    std::uint16_t StartLine(const std::vector<ProgramStreams>& streams) override {
        PendingLine line = std::exchange(line_, {});
        std::shared_ptr<host::LineFeed> feed = host::TakeLineFeed();
        if (!line.Open || line.Stages.size() != streams.size() || streams.empty()) {
            return WinExecFileNotFound;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            line.Stages[i].Streams = streams[i];
        }
        if (line.Fed && !feed) {
            // The built-in's output went to a file of its own: the pipe
            // after it is empty.
            feed = std::make_shared<host::LineFeed>();
        }
        host::ProgramTasks().Reap();
        return host::RunLine(line.Stages, line.Typed, line.Fed ? feed : nullptr,
                             host::ProgramTasks(), ProgramConsoleNow());
    }
    void CancelLine() override {
        line_ = PendingLine{};
        host::TakeLineFeed();
    }
    void NameNextTask(std::string_view typedWord, std::string_view typedArguments) override {
        nextTask_ = {std::string(typedWord), std::string(typedArguments)};
    }
    std::vector<std::string> ProgramNames(std::string_view prefix) override {
        return host::ProgramNamesStartingWith(prefix, ActiveDos());
    }

    WindowHandle FindWindow(std::string_view className, std::string_view title) override {
        if (!className.empty()) {
            return 0;
        }
        if (title == "Program Manager") {
            // A login shell is the session's shell: no program manager
            // stands behind it, so EXIT ends the session.
            return host::IsLoginShell() ? 0 : host::ProgramManagerHandle;
        }
        if (title == "Tarnshell") {
            return host::ConsoleWindowHandle;
        }
        return 0;
    }

    bool ExitWindows(std::uint32_t, std::uint16_t) override {
        constexpr auto Refusal = std::chrono::seconds(3);
        if (!host::ProgramTasks().EndAll(Refusal)) {
            return false;
        }
        ConsoleClose();
    }

    WindowHandle GetActiveWindow() override { return host::ConsoleWindowHandle; }

    IconHandle LoadIcon(std::string_view resourceName) override {
        for (std::size_t i = 0; i < std::size(IconResources); ++i) {
            if (IconResources[i].Name == resourceName) {
                return i + 1;
            }
        }
        return 0;
    }

    std::uintptr_t SetClassWord(WindowHandle window, int index, std::uintptr_t value) override {
        if (window == 0 || index != GcwHIcon) {
            return 0;
        }
        IconHandle& icon = ClassIcons()[window];
        const IconHandle previous = icon;
        icon = value;
        if (window == host::ConsoleWindowHandle) {
            host::ShowConsoleIcon(host::IconImage(icon));
        }
        return previous;
    }

    // A transcript run stays silent; at a terminal or in the window the
    // sound theme plays where a sound service answers, else the console's
    // bell rings.
    bool MessageBeep(std::uint16_t type) override {
        if (host::ConsoleRingsBell() && !host::PlayEventSound(host::SoundEvents(type))) {
            ConsoleWrite('\a');
        }
        return true;
    }

    std::uint32_t GetWinFlags() override { return WfEnhanced | ProcessorFlags(); }
    std::uint64_t GetFreeSpace(std::uint16_t) override { return MemAvailableBytes(); }
    std::uint16_t GetFreeSystemResources(std::uint16_t) override { return FreeThreadShare(); }
    bool SystemParametersInfo(std::uint16_t action, std::uint16_t, std::uint16_t& value,
                              std::uint16_t) override {
        if (action == SpiGetFastTaskSwitch) {
            value = 1;
            return true;
        }
        return false;
    }
    std::uint32_t GetVersion() override { return 3 | (10 << 8) | (0x0616u << 16); }
    // The screen is read when a context is taken, so one report asks the X
    // server once; outside a context every call reads it afresh.
    std::uintptr_t GetDC(WindowHandle) override {
        display_ = host::ReadDisplay();
        inContext_ = true;
        return ScreenContext;
    }
    void ReleaseDC(WindowHandle, std::uintptr_t) override { inContext_ = false; }
    int GetSystemMetrics(int index) override {
        const host::DisplayReading reading = inContext_ ? display_ : host::ReadDisplay();
        return index == SmCxScreen ? reading.Width : index == SmCyScreen ? reading.Height : 0;
    }
    int GetDeviceCaps(std::uintptr_t context, int index) override {
        if (index != BitsPixel) {
            return 0;
        }
        return context == ScreenContext && inContext_ ? display_.BitsPerPixel
                                                      : host::ReadDisplay().BitsPerPixel;
    }

    std::uint16_t GetDriveType(int drive) override {
        if (drive < 0 || drive >= 26) {
            return 1;
        }
        // The held root, whatever its path names now.
        const std::optional<long> type = host::DriveFileSystemType(drive);
        if (!type) {
            return 1;
        }
        if (drive < 2) {
            return 2;
        }
        return IsNetworkFileSystem(*type) ? 4 : 3;
    }

  private:
    static constexpr std::uintptr_t ScreenContext = 1;
    host::DisplayReading display_;
    bool inContext_ = false;

    struct PendingLine {
        bool Open = false;
        bool Fed = false;
        std::string Typed;
        std::vector<host::KeptStage> Stages;
    };

    std::uint16_t KeepStage(std::string_view commandLine, const host::TaskLabel& label) {
        host::KeptStage stage;
        std::string shown;
        bool isTaskList = false;
        const std::uint16_t status =
            host::PrepareCommandLine(commandLine, label, ActiveDos(), host::HostPathSearch(),
                                     stage.Request, stage.Name, shown, isTaskList);
        stage.WorkingDirectory = std::make_shared<HostDescriptor>(stage.Request.WorkingDirectoryFd);
        if (status != host::ProgramFound) {
            return status;
        }
        // The task list asks at the console: it is no stage of a pipe.
        if (isTaskList) {
            ConsoleWriteLine("The task list runs at the console only");
            return host::WinExecTooManyNames;
        }
        line_.Stages.push_back(std::move(stage));
        return WinExecStarted;
    }

    PendingLine line_;
    host::TaskLabel nextTask_;
};

}  // namespace

WindowsServices& DefaultWindows() {
    static HostWindows instance;
    return instance;
}

namespace host {

std::span<const char* const> IconImage(IconHandle icon) {
    if (icon == 0 || icon > std::size(IconResources)) {
        return {};
    }
    return IconResources[icon - 1].Image;
}

IconHandle ClassIcon(WindowHandle window) {
    const auto found = ClassIcons().find(window);
    return found == ClassIcons().end() ? 0 : found->second;
}

bool IsLoginShell() {
    // main ignores its command line, so argv[0] is read where glibc keeps it.
    return program_invocation_name != nullptr && program_invocation_name[0] == '-';
}

}  // namespace host
