#pragma once

// Stand-ins for the Windows functions the shell calls. The commands call the
// free functions; they forward to the active WindowsServices, which is the
// host layer in the program and may be a fake in a test.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using WindowHandle = std::uintptr_t;  // 0: no window
using IconHandle = std::uintptr_t;    // 0: no icon

constexpr std::uint16_t SwShowNormal = 1;
constexpr int GcwHIcon = -14;

// GetWinFlags bits.
constexpr std::uint32_t WfCpu286 = 2;
constexpr std::uint32_t WfCpu386 = 4;
constexpr std::uint32_t WfCpu486 = 8;
constexpr std::uint32_t WfStandard = 16;
constexpr std::uint32_t WfEnhanced = 32;
constexpr std::uint32_t Wf80x87 = 1024;

// WinExec results: below 33 the reason the program did not start.
constexpr std::uint16_t WinExecOutOfMemory = 0;
constexpr std::uint16_t WinExecFileNotFound = 2;
constexpr std::uint16_t WinExecPathNotFound = 3;
constexpr std::uint16_t WinExecAccessDenied = 5;
constexpr std::uint16_t WinExecNeedsNewerWindows = 10;
constexpr std::uint16_t WinExecNotExecutable = 11;
constexpr std::uint16_t WinExecDos4Program = 13;
constexpr std::uint16_t WinExecStarted = 33;

// MessageBeep values.
constexpr std::uint16_t MbIconHand = 16;
constexpr std::uint16_t MbIconQuestion = 32;
constexpr std::uint16_t MbIconExclamation = 48;
constexpr std::uint16_t MbIconAsterisk = 64;

constexpr std::uint16_t GmemNotBanked = 0x1000;
constexpr std::uint16_t GfsrSystemResources = 0;
constexpr std::uint16_t SpiGetFastTaskSwitch = 35;
constexpr int SmCxScreen = 0;
constexpr int SmCyScreen = 1;
constexpr int BitsPixel = 12;

// A standard stream of a program in a line with pipes or redirections,
// where it is not the console's or the pipe's: a file the DOS services
// opened, or nothing at all (NUL).
struct ProgramStream {
    int FileHandle = -1;  // a DosFile's handle; -1: not a file
    bool Nul = false;
    bool Append = false;  // writes go to the file's end
};
struct ProgramStreams {
    ProgramStream Input;
    ProgramStream Output;
    ProgramStream Error;
    bool ErrorToOutput = false;  // stderr where stdout goes
};

class WindowsServices {
  public:
    virtual ~WindowsServices() = default;

    // WinExecStarted or more: started; else WinExecFileNotFound,
    // WinExecPathNotFound, WinExecNotExecutable, WinExecOutOfMemory (out
    // of memory or processes), or WinExecAccessDenied (an argument leads
    // out of its drive; WinExec has said so on the console).
    virtual std::uint16_t WinExec(std::string_view commandLine, std::uint16_t showMode) = 0;
    // The task the next WinExec starts is known by the program's word and
    // arguments as the user typed them, which its command line may not show
    // (EDIT starts NOTEPAD.EXE, the PATH walk a candidate's full path). It
    // holds for that one call; a call not told is known by its command line.
    virtual void NameNextTask(std::string_view typedWord, std::string_view typedArguments) = 0;
    // For completing a typed program word: the names by which WinExec would
    // start a program from a word without a directory that begins with
    // `prefix` (ASCII letters case-blind): the executable files of the
    // current directory, of the DOS PATH's directories and of the host PATH,
    // by their host names, and the stand-ins' names. Sorted, each once.
    virtual std::vector<std::string> ProgramNames(std::string_view /*prefix*/) { return {}; }
    // A line of several programs, or of one with redirections: from
    // BeginLine on, WinExec only finds its program and keeps it as the
    // line's next stage, and gives the result a start would. StartLine
    // starts the kept stages as one task, known by the typed line, when
    // there is one stream set for each (else nothing starts), each stage's
    // stdout into the next one's stdin; with fedByBuiltIn the first reads
    // what the line's built-in wrote for the pipe (ConsoleOutput::Pipe).
    // CancelLine drops the kept stages.
    virtual void BeginLine(std::string_view /*typedLine*/, bool /*fedByBuiltIn*/) {}
    // The stages kept since BeginLine.
    virtual std::size_t KeptStages() { return 0; }
    virtual std::uint16_t StartLine(const std::vector<ProgramStreams>& /*streams*/) {
        return WinExecStarted;
    }
    virtual void CancelLine() {}
    // className may be empty: any class.
    virtual WindowHandle FindWindow(std::string_view className, std::string_view title) = 0;
    // Returns only when a program refused to end (false), or in a test.
    virtual bool ExitWindows(std::uint32_t returnCode, std::uint16_t reserved) = 0;
    virtual WindowHandle GetActiveWindow() = 0;
    virtual IconHandle LoadIcon(std::string_view resourceName) = 0;
    virtual std::uintptr_t SetClassWord(WindowHandle window, int index, std::uintptr_t value) = 0;
    virtual bool MessageBeep(std::uint16_t type) = 0;

    virtual std::uint32_t GetWinFlags() = 0;
    virtual std::uint64_t GetFreeSpace(std::uint16_t flags) = 0;
    virtual std::uint16_t GetFreeSystemResources(std::uint16_t kind) = 0;
    virtual bool SystemParametersInfo(std::uint16_t action, std::uint16_t parameter,
                                      std::uint16_t& value, std::uint16_t updateFlags) = 0;
    virtual std::uint32_t GetVersion() = 0;
    virtual std::uintptr_t GetDC(WindowHandle window) = 0;
    virtual void ReleaseDC(WindowHandle window, std::uintptr_t context) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    virtual int GetDeviceCaps(std::uintptr_t context, int index) = 0;
    // drive 0 is A:; 1 no such drive, 2 removable, 3 fixed, 4 remote.
    virtual std::uint16_t GetDriveType(int drive) = 0;
};

// The services of the platform implementation the program is linked with:
// the host layer in the program; a test may link a fake in its place.
WindowsServices& DefaultWindows();
// The services in use; the default ones unless a test installed others.
WindowsServices& ActiveWindows();
// Installs services (nullptr puts the default ones back); returns the previous.
WindowsServices* UseWindowsServices(WindowsServices* services);

inline std::uint16_t WinExec(std::string_view commandLine, std::uint16_t showMode) {
    return ActiveWindows().WinExec(commandLine, showMode);
}
inline void BeginLine(std::string_view typedLine, bool fedByBuiltIn) {
    ActiveWindows().BeginLine(typedLine, fedByBuiltIn);
}
inline std::size_t KeptStages() {
    return ActiveWindows().KeptStages();
}
inline std::uint16_t StartLine(const std::vector<ProgramStreams>& streams) {
    return ActiveWindows().StartLine(streams);
}
inline void CancelLine() {
    ActiveWindows().CancelLine();
}
inline void NameNextTask(std::string_view typedWord, std::string_view typedArguments) {
    ActiveWindows().NameNextTask(typedWord, typedArguments);
}
inline std::vector<std::string> ProgramNames(std::string_view prefix) {
    return ActiveWindows().ProgramNames(prefix);
}
inline WindowHandle FindWindow(std::string_view className, std::string_view title) {
    return ActiveWindows().FindWindow(className, title);
}
inline bool ExitWindows(std::uint32_t returnCode, std::uint16_t reserved) {
    return ActiveWindows().ExitWindows(returnCode, reserved);
}
inline WindowHandle GetActiveWindow() {
    return ActiveWindows().GetActiveWindow();
}
inline IconHandle LoadIcon(std::string_view resourceName) {
    return ActiveWindows().LoadIcon(resourceName);
}
inline std::uintptr_t SetClassWord(WindowHandle window, int index, std::uintptr_t value) {
    return ActiveWindows().SetClassWord(window, index, value);
}
inline bool MessageBeep(std::uint16_t type) {
    return ActiveWindows().MessageBeep(type);
}
inline std::uint32_t GetWinFlags() {
    return ActiveWindows().GetWinFlags();
}
inline std::uint64_t GetFreeSpace(std::uint16_t flags) {
    return ActiveWindows().GetFreeSpace(flags);
}
inline std::uint16_t GetFreeSystemResources(std::uint16_t kind) {
    return ActiveWindows().GetFreeSystemResources(kind);
}
inline bool SystemParametersInfo(std::uint16_t action, std::uint16_t parameter,
                                 std::uint16_t& value, std::uint16_t updateFlags) {
    return ActiveWindows().SystemParametersInfo(action, parameter, value, updateFlags);
}
inline std::uint32_t GetVersion() {
    return ActiveWindows().GetVersion();
}
inline std::uintptr_t GetDC(WindowHandle window) {
    return ActiveWindows().GetDC(window);
}
inline void ReleaseDC(WindowHandle window, std::uintptr_t context) {
    ActiveWindows().ReleaseDC(window, context);
}
inline int GetSystemMetrics(int index) {
    return ActiveWindows().GetSystemMetrics(index);
}
inline int GetDeviceCaps(std::uintptr_t context, int index) {
    return ActiveWindows().GetDeviceCaps(context, index);
}
inline std::uint16_t GetDriveType(int drive) {
    return ActiveWindows().GetDriveType(drive);
}
