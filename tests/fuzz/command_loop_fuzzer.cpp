// libFuzzer target: the whole shell, headless, on scratch drives. The first
// byte of an input sets how the Windows stand-ins answer; the rest is the
// key stream, commands, answers and file names alike, up to its end (the
// window closed). Programs are never started: WinExec records the command
// line and translates its arguments as for a start, checking that what it
// would hand a program for a DOS path lies inside the drives.
//
// The shell ends only by ending its process, which a console operation asks
// for by throwing the platform's ProcessEnd: caught here instead of in main,
// it unwinds the shell back to this harness, so every owner on the way
// closes what it holds, and ends only the run.
//
// After each run: the transcript is UTF-8 rows of at most 80 characters and
// shows nothing of the canary files outside the drives, the current
// directory is inside them, nothing outside them changed, and no descriptor
// is left open that leads outside them. Inside them, every change is held
// against what the call that made it says (checked_dos.h): an erase, rename
// or copy changed exactly its entry, a failed one nothing, and nothing
// changed between such calls. TARNSHELL_FUZZ_TRANSCRIPT=1 shows each run's
// transcript on stderr.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/console_headless.h"
#include "platform/console_model.h"
#include "platform/host.h"
#include "platform/process_end.h"
#include "platform/windows.h"
#include "platform/windows_exec.h"
#include "shell/shell.h"
#include "tests/fuzz/checked_dos.h"
#include "tests/fuzz/scratch_drives.h"
#include "tests/unit/inert_windows.h"

namespace {

// A DOS path as the launcher reads an argument: a drive letter and a colon,
// or a backslash anywhere.
bool IsDosPath(std::string_view word) {
    const bool drive = word.size() >= 2 && word[1] == ':' &&
                       ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
    return drive || word.find('\\') != std::string_view::npos;
}

// Whether a host path a program would be handed stays inside the drives
// when the program follows it: an existing entry once every link is
// resolved (a link to nothing resolves to nothing), a new name by its
// directory.
bool HandedInside(const fuzzing::ScratchDrives& drives, const std::string& hostPath) {
    struct stat entry {};
    if (lstat(hostPath.c_str(), &entry) == 0) {
        return drives.InsideDrives(hostPath);
    }
    const std::size_t cut = hostPath.rfind('/');
    return cut != std::string::npos && drives.InsideDrives(hostPath.substr(0, cut + 1));
}

class RecordingWindows final : public InertWindows {
  public:
    explicit RecordingWindows(const fuzzing::ScratchDrives& drives) : drives_(drives) {}

    bool ProgramManager = true;
    bool SessionEnds = false;
    std::uint16_t ExecResult = WinExecStarted;
    std::vector<std::string> Started;

    // Translates the arguments as the real stand-in would before a start:
    // what came from a DOS path must lie inside the drives, and one that
    // leads out must stop the start untranslated.
    std::uint16_t WinExec(std::string_view commandLine, std::uint16_t) override {
        Started.emplace_back(commandLine);
        const std::vector<std::string> words = host::SplitCommandLine(commandLine);
        if (words.empty()) {
            return ExecResult;
        }
        const std::vector<std::string> typed(words.begin() + 1, words.end());
        std::string leadingOut;
        const std::vector<std::string> handed = host::HostArguments(
            typed, ActiveDos(), UpperAscii(words[0]) == "NOTEPAD.EXE", &leadingOut);
        fuzzing::Require(handed.size() == typed.size(), "an argument lost in translation");
        for (std::size_t i = 0; i < typed.size(); ++i) {
            if (IsDosPath(typed[i]) && handed[i] != typed[i]) {
                fuzzing::Require(typed[i] != leadingOut,
                                 "an argument leading out of the drive translated");
                fuzzing::Require(HandedInside(drives_, handed[i]),
                                 "a DOS path argument handed on outside the drives");
            }
        }
        return leadingOut.empty() ? ExecResult : WinExecAccessDenied;
    }
    WindowHandle FindWindow(std::string_view, std::string_view title) override {
        return ProgramManager && title == "Program Manager" ? 1 : 0;
    }
    bool ExitWindows(std::uint32_t, std::uint16_t) override { return SessionEnds; }

  private:
    const fuzzing::ScratchDrives& drives_;
};

constexpr std::uint16_t ExecResults[] = {WinExecStarted, WinExecFileNotFound, WinExecPathNotFound,
                                         WinExecNotExecutable};

struct Harness {
    fuzzing::ScratchDrives drives;
    fuzzing::CheckedDos checked{DefaultDos(), drives};
    RecordingWindows windows{drives};
    int input = memfd_create("keys", MFD_CLOEXEC);
    int output = memfd_create("transcript", MFD_CLOEXEC);

    Harness() {
        fuzzing::Require(input >= 0 && output >= 0, "cannot make the key and transcript files");
        UseWindowsServices(&windows);
        UseDosServices(&checked);
    }
};

Harness& TheHarness() {
    static Harness harness;
    return harness;
}

void Rewind(int fd, std::string_view content) {
    fuzzing::Require(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "cannot rewind");
    fuzzing::Require(
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
        "cannot write the keys");
    fuzzing::Require(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind");
}

std::string ReadAll(int fd) {
    std::string text;
    fuzzing::Require(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind");
    char block[65536];
    ssize_t got = 0;
    while ((got = read(fd, block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

void CheckTranscript(std::string_view transcript) {
    while (!transcript.empty()) {
        const std::size_t end = transcript.find('\n');
        fuzzing::Require(end != std::string_view::npos, "a transcript row without its line end");
        const std::string_view row = transcript.substr(0, end);
        transcript.remove_prefix(end + 1);
        const auto characters = fuzzing::Utf8Characters(row);
        fuzzing::Require(characters.has_value(), "a transcript row that is not UTF-8");
        fuzzing::Require(*characters <= ConsoleColumns, "a transcript row wider than the console");
        fuzzing::Require(row.empty() || row.back() != ' ', "a transcript row with trailing blanks");
        for (const char c : row) {
            const auto byte = static_cast<unsigned char>(c);
            fuzzing::Require(byte >= 32 || (byte == '\f' && row.size() == 1),
                             "a control character in the transcript");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Harness& harness = TheHarness();
    harness.drives.Reset();
    harness.checked.Restart();
    const std::uint8_t settings = data[0];
    harness.windows.ProgramManager = (settings & 1) == 0;
    harness.windows.SessionEnds = (settings & 2) != 0;
    harness.windows.ExecResult = ExecResults[(settings >> 2) & 3];
    harness.windows.Started.clear();
    Rewind(harness.input, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    Rewind(harness.output, {});

    {
        HeadlessFrontEnd frontEnd(harness.input, harness.output);
        ConsoleModel console(ConsoleColumns, 200, &frontEnd);
        ConsoleModel* previous = UseConsole(&console);
        int code = -1;
        try {
            RunCommandLoop();
        } catch (const host::ProcessEnd& ended) {
            code = ended.Code;
        }
        UseConsole(previous);
        fuzzing::Require(code == 0 || code == 255,
                         "the shell ended with a code other than 0 or 255");
    }

    for (const std::string& started : harness.windows.Started) {
        fuzzing::Require(!started.empty() && started.size() <= 255,
                         "a program's command line out of bounds");
    }
    const std::string transcript = ReadAll(harness.output);
    // For a look at what a kept input does.
    if (std::getenv("TARNSHELL_FUZZ_TRANSCRIPT") != nullptr) {
        std::fwrite(transcript.data(), 1, transcript.size(), stderr);
        std::fprintf(stderr, "-- checked: %llu erased, %llu renamed, %llu copied\n",
                     static_cast<unsigned long long>(harness.checked.Erased()),
                     static_cast<unsigned long long>(harness.checked.Renamed()),
                     static_cast<unsigned long long>(harness.checked.Copied()));
    }
    CheckTranscript(transcript);
    fuzzing::Require(!fuzzing::ShowsCanary(transcript),
                     "the shell showed a file outside the drives");
    fuzzing::Require(harness.drives.InsideDrives(host::CurrentHostDirectory()),
                     "the current directory left the drives");
    harness.checked.Finish();
    harness.drives.CheckOutside();
    harness.drives.CheckDescriptors();
    return 0;
}
