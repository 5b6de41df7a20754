#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "platform/tasks.h"
#include "platform/windows_exec.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"
#include "tests/unit/scoped_environment.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// One row for either of the two splitters, which follow different quoting rules but share this
// shape.
struct SplitCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    std::string Text;
    Words Expected;
};

// DOS-side rules: only a space separates words, and a quote switches grouping on or off without
// ending the word. In TOOL A"B C"D the quoted blank joins its neighbours, so the second word is AB
// CD. A pair of quotes with nothing between them still yields an empty word, while runs of blanks
// yield none.
const SplitCase CommandLineCases[] = {
    {"Plain", "TOOL A B", {"TOOL", "A", "B"}},
    {"RunsOfSpaces", "  TOOL  A   B ", {"TOOL", "A", "B"}},
    {"TrailingSpaceOnly", "COMMAND.COM ", {"COMMAND.COM"}},
    {"Empty", "", {}},
    {"QuotesGroup", "TOOL \"A B\" C", {"TOOL", "A B", "C"}},
    {"QuotesInsideAWord", "TOOL A\"B C\"D", {"TOOL", "AB CD"}},
    {"EmptyQuotesAreAWord", "TOOL \"\" X", {"TOOL", "", "X"}},
    {"UnclosedQuoteRunsToTheEnd", "TOOL \"A B", {"TOOL", "A B"}},
    {"BackslashesStay", "C:\\BIN\\TOOL ..\\X.TXT \\", {"C:\\BIN\\TOOL", "..\\X.TXT", "\\"}},
    // A backslash before a quote is a directory's end, not an escape.
    {"BackslashBeforeQuote", "TOOL \"C:\\MY DIR\\\" X", {"TOOL", "C:\\MY DIR\\", "X"}},
    {"TabIsNoSeparator", "TOOL A\tB", {"TOOL", "A\tB"}},
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, Words) {
    EXPECT_EQ(host::SplitCommandLine(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(WinExec, CommandLineSplit, ::testing::ValuesIn(CommandLineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

const SplitCase ShellWordCases[] = {
    {"EditorWithOption", "code -w", {"code", "-w"}},
    {"BlanksOfAnyKind", " vim\t-p\n", {"vim", "-p"}},
    {"SingleQuotesKeepEverything", "'my editor' '-a \\ \"b\"'", {"my editor", "-a \\ \"b\""}},
    {"DoubleQuotesWithEscapes", "\"a \\\"b\\\" \\\\ \\x\" c", {"a \"b\" \\ \\x", "c"}},
    {"BackslashKeepsASpace", "my\\ editor", {"my editor"}},
    {"NothingExpanded", "$HOME/ed `id` *", {"$HOME/ed", "`id`", "*"}},
    {"EmptyQuotesAreAWord", "ed ''", {"ed", ""}},
    {"OnlyBlanks", "   ", {}},
};

class ShellWordSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ShellWordSplit, Words) {
    EXPECT_EQ(host::SplitShellWords(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(WinExec, ShellWordSplit, ::testing::ValuesIn(ShellWordCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// DOS services with drive C: on a temporary host directory, its names
// matched case-blind; the current DOS directory is C:\WORK. They decide
// every lookup the launcher makes.
class FixtureDos final : public InertDos {
  public:
    // Host directory that plays C:\. It must be set before the first lookup.
    fs::path Root;
    // Prefix for names that do not start at the root. It has no drive letter, because Resolve cuts
    // the drive off before it adds this.
    std::string Cwd = "\\WORK";
    std::string Path;  // DOS form
    // Replaces only the host directory in which a program is to run. Name lookups go on using Cwd,
    // so a test can make the working directory fail while the program is still found.
    std::optional<std::string> CwdHostOverride;
    // Host names whose DOS name is a hashed alias, and that alias.
    std::map<std::string, std::string> Aliases{{"My Program.html", "MY_P~PTO.HTM"}};

    // Searches that fail as in a directory that cannot be read: pattern -> status.
    std::map<std::string, std::uint16_t> FailedSearches;

    void SearchFirst(std::string_view pattern, std::uint8_t, FindRecord& record) override {
        if (const auto failed = FailedSearches.find(std::string(pattern));
            failed != FailedSearches.end()) {
            SetDosStatus(failed->second);
            return;
        }
        bool parentMissing = false;
        const auto hostPath = Resolve(pattern, parentMissing);
        if (!hostPath) {
            SetDosStatus(parentMissing ? StatusPathNotFound : StatusFileNotFound);
            return;
        }
        record.Attribute = fs::is_directory(*hostPath) ? AttrDirectory : 0;
        const std::string_view last = pattern.substr(pattern.find_last_of(":\\") + 1);
        record.HostName =
            last == "." || last == ".." ? std::string(last) : hostPath->filename().string();
        SetDosStatus(StatusOk);
    }
    std::optional<std::string> EnvironmentValue(std::string_view name) override {
        if (UpperAscii(name) == "PATH") {
            return Path;
        }
        return std::nullopt;
    }
    std::optional<std::string> HostPathOf(std::string_view dosName) override {
        bool parentMissing = false;
        auto hostPath = Resolve(dosName, parentMissing);
        if (!hostPath) {
            return std::nullopt;
        }
        return hostPath->string();
    }
    std::string CurrentHostDirectory() override {
        return CwdHostOverride ? *CwdHostOverride : *HostPathOf(Cwd);
    }
    // DOS paths, as typed, that these services say lead out of the drive.
    std::set<std::string> LeadingOut;
    bool LeadsOutOfDrive(std::string_view dosPath) override {
        return LeadingOut.count(std::string(dosPath)) != 0;
    }

  private:
    // Walks from Root one name at a time, matching each against the real directory entries without
    // regard to case. It returns the host path in its true spelling, or nothing. On failure
    // parentMissing tells a missing directory or drive from a missing last name; on success it is
    // left untouched, so callers start it at false.
    std::optional<fs::path> Resolve(std::string_view dosName, bool& parentMissing) {
        std::string name(dosName);
        if (name.size() >= 2 && name[1] == ':') {
            // An unknown drive counts as a missing directory, so Q:\HELPER ends as path not found
            // rather than file not found.
            if (UpperAscii(name.substr(0, 1)) != "C") {
                parentMissing = true;
                return std::nullopt;
            }
            name = name.substr(2);
        }
        // Tested after the drive is cut off, so C:New.Txt also starts in the current directory: it
        // becomes \WORK\New.Txt.
        if (name.empty() || name[0] != '\\') {
            name = Cwd + "\\" + name;
        }
        // Dots are settled on the text alone, before the disk is looked at. ..\BIN\HELPER becomes
        // \WORK\..\BIN\HELPER and leaves the parts BIN and HELPER; a ".." at the root has nothing
        // to remove and is dropped.
        std::vector<std::string> parts;
        std::stringstream stream(name);
        for (std::string part; std::getline(stream, part, '\\');) {
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(UpperAscii(part));
            }
        }
        fs::path current = Root;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::optional<fs::path> next;
            if (fs::is_directory(current)) {
                // The scan does not stop at a match, so among names that differ only in case the
                // last one listed wins, and that order is not fixed. Keep such names out of
                // directories that are looked up through this class.
                for (const auto& entry : fs::directory_iterator(current)) {
                    const std::string hostName = entry.path().filename().string();
                    const auto alias = Aliases.find(hostName);
                    // The wanted part is already in upper case, but the alias is compared as
                    // stored, so aliases must be written in upper case.
                    if (UpperAscii(hostName) == parts[i] ||
                        (alias != Aliases.end() && alias->second == parts[i])) {
                        next = entry.path();
                    }
                }
            }
            if (!next) {
                // True when a part before the last one is missing. C:\NOPE\HELPER fails at i = 0
                // of 2 parts, and 1 < 2 reports a missing directory. NOPE in \WORK fails at i = 1
                // of 2, and 2 < 2 reports a missing file.
                parentMissing = i + 1 < parts.size();
                return std::nullopt;
            }
            current = *next;
        }
        return current;
    }
};

// The host's own PATH for the stand-ins' programs; the programs no drive
// holds are the ones a test names (DOS name upper-cased -> host path).
class FixtureHostPrograms final : public host::HostProgramSearch {
  public:
    // The keys must be upper case, because the lookup raises only the name it is asked for.
    std::map<std::string, std::string> OffDrives;
    std::vector<std::string> Asked;

    // Searches the machine's real PATH, so a case that names sh as the editor needs sh to be
    // installed there.
    std::optional<std::string> Find(std::string_view name) override {
        return host::FindOnHostPath(name);
    }
    // With extensionless set, a hit whose file name contains a dot is refused, so a name cut from
    // X.EXE cannot land on a script like x.sh. The map has no key GREP.EXE; the hit expected for
    // it can only come from asking for GREP.
    std::optional<std::string> FindOffDrives(std::string_view dosName,
                                             bool extensionless) override {
        Asked.push_back(std::string(dosName) + (extensionless ? " (no extension)" : ""));
        const auto found = OffDrives.find(UpperAscii(dosName));
        if (found == OffDrives.end() ||
            (extensionless &&
             fs::path(found->second).filename().string().find('.') != std::string::npos)) {
            return std::nullopt;
        }
        return found->second;
    }
};

class WinExecFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnshell-winexec-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        dos_.Root = root_;
        dos_.Path = "C:\\BIN;C:\\NOWHERE;;C:\\TOOLS\\";
        fs::create_directories(root_ / "work" / "sub");
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "tools");
        marker_ = (root_ / "marker").string();
        // Writes its working directory and each argument on a line of its own.
        const std::string recorder = "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$MARKER\"\n";
        Write("work/tool", recorder, 0755);
        Write("work/run.com", recorder, 0755);
        Write("work/readme.txt", "hello\n", 0644);
        Write("work/noexec", recorder, 0644);
        Write("work/garbage",
              std::string("\x7f"
                          "ELF\x02\x01\x01\0\0garbage",
                          15),
              0755);
        // Text without "#!", which /bin/sh runs; the probe for a NUL byte
        // looks at the first 128 bytes only.
        Write("work/plain", "printf '%s\\n' \"$PWD\" \"$0\" \"$@\" > \"$MARKER\"\n", 0755);
        Write("work/empty", "", 0755);
        Write("work/latenul", std::string(127, '#') + "\n" + std::string(1, '\0'), 0755);
        Write("work/earlynul", std::string(127, '#') + std::string(1, '\0') + "\n", 0755);
        Write("work/badinterp", "#!/nonexistent/interpreter\n", 0755);
        Write("bin/tool", recorder, 0755);
        Write("bin/helper", recorder, 0755);
        Write("tools/last", recorder, 0755);
        Write("tools/notepad.exe", recorder, 0755);
        // Host PATH directories on no drive.
        fs::create_directories(root_ / "offdrive");
        Write("offdrive/grep", recorder, 0755);
        Write("offdrive/tool", recorder, 0755);
        hostPrograms_.OffDrives = {{"GREP", Host("offdrive/grep")},
                                   {"TOOL", Host("offdrive/tool")}};
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream is destroyed at the end of its statement, which closes the file before
    // the mode is set and before it is run; Linux refuses to execute a file that is still open for
    // writing. The directory must exist already.
    void Write(const std::string& relative, const std::string& text, unsigned mode) {
        std::ofstream(root_ / relative) << text;
        fs::permissions(root_ / relative, static_cast<fs::perms>(mode));
    }
    std::string Host(const std::string& relative) { return (root_ / relative).string(); }

    // Runs a command line headless and waits for the program to end.
    std::uint16_t Execute(std::string_view commandLine) {
        const std::uint16_t result = host::ExecuteCommandLine(
            commandLine, {}, dos_, hostPrograms_, tasks_, host::ProgramConsole::Captured);
        for (int i = 0; i < 500 && !tasks_.Tasks().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            tasks_.Reap();
        }
        return result;
    }
    Words MarkerLines() {
        std::ifstream file(marker_);
        Words lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path root_;
    // Known to the scripts only through the MARKER variable, which a test has to set before it
    // starts one.
    std::string marker_;
    FixtureDos dos_;
    FixtureHostPrograms hostPrograms_;
    host::TaskList tasks_;
};

struct FindCase {
    const char* Name;
    std::string Word;
    // 0 for a program that was found, 2 for file not found, 3 for path not found and 11 for a file
    // that is there but cannot be run.
    std::uint16_t Status;
    std::string HostFile;  // relative to the fixture; empty when not found
};

const FindCase FindCases[] = {
    {"BareNameInCurrentDirectoryFirst", "TOOL", 0, "work/tool"},
    {"LowerCaseName", "tool", 0, "work/tool"},
    {"ExtensionlessAlsoAsExe", "TOOL.EXE", 0, "work/tool"},
    {"ComName", "RUN.COM", 0, "work/run.com"},
    {"ComNameNeedsItsExtension", "RUN", 2, ""},
    {"FoundOnPath", "HELPER", 0, "bin/helper"},
    {"FoundOnPathAsExe", "HELPER.EXE", 0, "bin/helper"},
    {"PathEntryEndingInBackslash", "LAST", 0, "tools/last"},
    {"TypedDirectoryOnly", "C:\\BIN\\HELPER", 0, "bin/helper"},
    {"RelativeDirectory", "..\\BIN\\HELPER", 0, "bin/helper"},
    {"TypedDirectoryIsNotSearchedFurther", "C:\\WORK\\HELPER", 2, ""},
    {"TypedDirectoryMissing", "C:\\NOPE\\HELPER", 3, ""},
    {"TypedDriveMissing", "Q:\\HELPER", 3, ""},
    {"FoundNowhere", "NOPE", 2, ""},
    {"DirectoryIsNotAProgram", "SUB", 2, ""},
    {"NoExecuteBit", "NOEXEC", 11, ""},
    {"DataFile", "README.TXT", 11, ""},
    {"WildcardNeverMatches", "*.COM", 2, ""},
    {"QuestionMarkNeverMatches", "TOO?", 2, ""},
    // A host file of the fixed name wins over the stand-in.
    {"HostFileBeforeStandIn", "NOTEPAD.EXE", 0, "tools/notepad.exe"},
    {"FormatHasNoStandIn", "TCFORMAT.EXE", 2, ""},
    // The host PATH's directories on no drive come after the drives.
    {"HostPathFallback", "grep", 0, "offdrive/grep"},
    {"HostPathFallbackAsExe", "GREP.EXE", 0, "offdrive/grep"},
    {"TypedPathNeverFallsBack", "C:\\GREP", 2, ""},
    // A colon makes a drive only after a letter: these are bare names.
    {"ColonsAreABareName", "::", 2, ""},
    {"DigitAndColonAreABareName", "1:X", 2, ""},
    {"LetterAndColonAreADrive", "Q:X", 3, ""},
};

class ProgramFinding : public WinExecFixture, public ::testing::WithParamInterface<FindCase> {};

TEST_P(ProgramFinding, OnTheFixture) {
    const FindCase& c = GetParam();
    const host::ProgramImage image = host::FindProgram(c.Word, dos_, hostPrograms_);
    EXPECT_EQ(image.Status, c.Status);
    EXPECT_FALSE(image.IsTaskList);
    // For refused words only the status counts; the host path is left unchecked.
    if (!c.HostFile.empty()) {
        EXPECT_EQ(fs::path(image.HostPath), root_ / c.HostFile);
    }
}

INSTANTIATE_TEST_SUITE_P(WinExec, ProgramFinding, ::testing::ValuesIn(FindCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The real search of the host PATH: case-blind, the lower-case name first
// within a directory, the directories in PATH order, executables only.
TEST_F(WinExecFixture, HostPathSearchOffTheDrives) {
    fs::create_directories(root_ / "first");
    fs::create_directories(root_ / "second");
    Write("first/Tool", "#!/bin/sh\n", 0755);
    Write("first/tool", "#!/bin/sh\n", 0755);
    Write("first/TOOL", "#!/bin/sh\n", 0755);
    Write("first/zap", "data\n", 0644);
    Write("second/ZAP", "#!/bin/sh\n", 0755);
    Write("second/run.sh", "#!/bin/sh\n", 0755);
    // A PATH directory on a drive belongs to the DOS PATH: not searched here,
    // but for a link leading out of the drive, which the drive hides.
    fs::create_directories(root_ / "drive" / "bin");
    Write("drive/bin/tool", "#!/bin/sh\n", 0755);
    Write("drive/bin/inside", "#!/bin/sh\n", 0755);
    fs::create_symlink(root_ / "second" / "run.sh", root_ / "drive" / "bin" / "away");
    ScopedEnvironment drive("TARNSHELL_DRIVE_C", Host("drive"));
    DosInitialize();
    ScopedEnvironment path("PATH",
                           Host("drive/bin") + ":" + Host("first") + ":relative:" + Host("second"));
    host::HostProgramSearch& search = host::HostPathSearch();
    EXPECT_EQ(search.FindOffDrives("TOOL", false), Host("first/tool"));
    EXPECT_EQ(search.FindOffDrives("zap", false), Host("second/ZAP"));
    EXPECT_EQ(search.FindOffDrives("RUN.SH", false), Host("second/run.sh"));
    EXPECT_EQ(search.FindOffDrives("RUN.SH", true), std::nullopt);
    EXPECT_EQ(search.FindOffDrives("NOPE", false), std::nullopt);
    EXPECT_EQ(search.FindOffDrives("AWAY", false), Host("drive/bin/away"));
    EXPECT_EQ(search.FindOffDrives("INSIDE", false), std::nullopt);
}

TEST_F(WinExecFixture, TaskListStandsInForTaskman) {
    for (const char* name : {"TASKMAN.EXE", "TASKMAN", "taskman.exe"}) {
        const host::ProgramImage image = host::FindProgram(name, dos_, hostPrograms_);
        EXPECT_EQ(image.Status, 0) << name;
        EXPECT_TRUE(image.IsTaskList) << name;
    }
    // A typed directory asks for that very file, so the built-in task list must not step in.
    EXPECT_FALSE(host::FindProgram("C:\\TASKMAN.EXE", dos_, hostPrograms_).IsTaskList);
}

struct StandInCase {
    const char* Name;
    std::string Word;
    std::optional<std::string> Visual;
    std::optional<std::string> Editor;
    std::optional<std::string> Shell;
    std::uint16_t Status;
    std::string HostFile;  // "$" + relative to the fixture, or an absolute host path
    Words Leading;         // argv[0], the host file's last name, and the options
};

const StandInCase StandInCases[] = {
    {"VisualWithArguments",
     "NOTEPAD.EXE",
     "$bin/helper -w --wait",
     "vi",
     {},
     0,
     "$bin/helper",
     {"helper", "-w", "--wait"}},
    {"VisualQuoted",
     "NOTEPAD",
     "'$bin/helper' '-a b'",
     {},
     {},
     0,
     "$bin/helper",
     {"helper", "-a b"}},
    {"EditorWhenVisualEmpty",
     "NOTEPAD.EXE",
     "",
     "$bin/helper +1",
     {},
     0,
     "$bin/helper",
     {"helper", "+1"}},
    {"EditorFromHostPath", "NOTEPAD.EXE", {}, "sh -e", {}, 0, "", {"sh", "-e"}},
    {"VisualMissing", "NOTEPAD.EXE", "$bin/no-such-editor", "vi", {}, 2, "", {}},
    {"VisualNotExecutable", "NOTEPAD.EXE", "$work/readme.txt", {}, {}, 11, "", {}},
    {"UserShell", "COMMAND.COM", {}, {}, "$bin/helper", 0, "$bin/helper", {"helper"}},
    {"DefaultShell", "COMMAND.COM", {}, {}, std::nullopt, 0, "/bin/sh", {"sh"}},
    {"EmptyShellIsDefault", "COMMAND.COM", {}, {}, "", 0, "/bin/sh", {"sh"}},
};

class StandIns : public WinExecFixture, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(StandIns, ChooseTheHostProgram) {
    const StandInCase& c = GetParam();
    auto expand = [&](std::optional<std::string> text) -> std::optional<std::string> {
        if (!text) {
            return text;
        }
        std::string out;
        for (char ch : *text) {
            out += ch == '$' ? root_.string() + "/" : std::string(1, ch);
        }
        return out;
    };
    dos_.Path = "C:\\BIN";  // no notepad.exe on this PATH
    ScopedEnvironment visual("VISUAL", expand(c.Visual));
    ScopedEnvironment editor("EDITOR", expand(c.Editor));
    ScopedEnvironment shell("SHELL", expand(c.Shell));

    const host::ProgramImage image = host::FindProgram(c.Word, dos_, hostPrograms_);
    EXPECT_EQ(image.Status, c.Status);
    if (c.Status != 0) {
        return;
    }
    if (!c.HostFile.empty()) {
        EXPECT_EQ(image.HostPath, *expand(c.HostFile));
    } else {
        EXPECT_EQ(access(image.HostPath.c_str(), X_OK), 0) << image.HostPath;
    }
    EXPECT_EQ(image.LeadingArguments, c.Leading);
}

INSTANTIATE_TEST_SUITE_P(WinExec, StandIns, ::testing::ValuesIn(StandInCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A host search that knows only the programs it is given.
class KnownPrograms final : public host::HostProgramSearch {
  public:
    explicit KnownPrograms(std::map<std::string, std::string> programs)
        : programs_(std::move(programs)) {}
    // Names are compared exactly, case included, and the result does not depend on which editors
    // the machine has installed.
    std::optional<std::string> Find(std::string_view name) override {
        const auto found = programs_.find(std::string(name));
        if (found == programs_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::optional<std::string> FindOffDrives(std::string_view, bool) override {
        return std::nullopt;
    }

  private:
    std::map<std::string, std::string> programs_;
};

TEST_F(WinExecFixture, EditorWithoutSettingIsNanoThenVi) {
    dos_.Path = "C:\\BIN";  // no notepad.exe on this PATH
    ScopedEnvironment visual("VISUAL", std::nullopt);
    ScopedEnvironment editor("EDITOR", std::nullopt);
    Write("bin/nano", "#!/bin/sh\n", 0755);
    Write("bin/vi", "#!/bin/sh\n", 0755);
    const std::string nano = Host("bin/nano");
    const std::string vi = Host("bin/vi");
    struct Case {
        std::map<std::string, std::string> Known;
        std::uint16_t Status;
        std::string HostPath;
        Words Leading;
    };
    const Case cases[] = {
        {{{"nano", nano}, {"vi", vi}}, 0, nano, {"nano"}},
        {{{"vi", vi}}, 0, vi, {"vi"}},
        {{}, 2, "", {}},
    };
    for (const Case& c : cases) {
        KnownPrograms search(c.Known);
        const host::ProgramImage image = host::FindProgram("NOTEPAD.EXE", dos_, search);
        EXPECT_EQ(image.Status, c.Status) << c.HostPath;
        EXPECT_EQ(image.HostPath, c.HostPath);
        EXPECT_EQ(image.LeadingArguments, c.Leading);
    }
}

// The program runs in the DOS directory; a relative editor name still means
// the file next to the shell's own working directory.
TEST_F(WinExecFixture, RelativeEditorNameIsMadeAbsolute) {
    dos_.Path = "C:\\BIN";  // no notepad.exe on this PATH
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    ScopedEnvironment visual("VISUAL", "./bin/helper -x");
    const host::ProgramImage image = host::FindProgram("NOTEPAD.EXE", dos_, hostPrograms_);
    fs::current_path(before);
    ASSERT_EQ(image.Status, 0);
    EXPECT_EQ(image.HostPath.front(), '/');
    EXPECT_TRUE(fs::equivalent(image.HostPath, root_ / "bin" / "helper"));
    EXPECT_EQ(image.LeadingArguments, (Words{"helper", "-x"}));
}

struct ArgumentCase {
    const char* Name;
    std::string Word;
    // The editor gets a bare name replaced by the host's spelling, README.TXT by readme.txt, where
    // other programs get it as typed.
    bool ForEditor;
    std::string Expected;  // "$" in front: relative to the fixture
};

// Only DOS paths, aliases and (for the editor) names of entries are
// translated: a host program is case-sensitive, and a word that merely
// equals an entry's name (`make install` beside INSTALL) is no path.
const ArgumentCase ArgumentCases[] = {
    {"PlainNameAsTyped", "Readme.Txt", false, "Readme.Txt"},
    {"WordBesideAFolderAsTyped", "sub", false, "sub"},
    {"DotAsTyped", ".", false, "."},
    {"DotDotAsTyped", "..", false, ".."},
    {"EditorGetsDotAsTyped", ".", true, "."},
    {"EditorGetsTheHostName", "README.TXT", true, "readme.txt"},
    {"EditorNewFileAsTyped", "New.txt", true, "New.txt"},
    {"AliasIsTheHostName", "my_p~pto.htm", false, "My Program.html"},
    {"SwitchAsTyped", "/W", false, "/W"},
    {"OptionAsTyped", "-l", false, "-l"},
    {"WildcardNeverAName", "*.TXT", true, "*.TXT"},
    {"MissingBareWordAsTyped", "Nope.txt", false, "Nope.txt"},
    {"EmptyWord", "", false, ""},
    {"DrivePathIsTheHostPath", "C:\\BIN\\HELPER", false, "$bin/helper"},
    {"RelativePathIsTheHostPath", "..\\Bin\\helper", false, "$bin/helper"},
    {"DirectoryPath", "c:\\work\\SUB", false, "$work/sub"},
    {"DriveRoot", "C:\\", false, "$"},
    // A new entry gets the lower-case host name, never one holding "\\".
    {"NewFileInAnExistingDirectory", "sub\\New.TXT", false, "$work/sub/new.txt"},
    {"NewFileInTheRoot", "\\NEW.TXT", false, "$new.txt"},
    {"NewFileOnTheDriveCurrentDirectory", "C:New.Txt", false, "$work/new.txt"},
    {"NewFileForTheEditor", "work\\..\\New.TXT", true, "$work/new.txt"},
    {"MissingDirectoryAsTyped", "C:\\NOPE\\X.TXT", false, "C:\\NOPE\\X.TXT"},
    {"HostSeparatorInANewNameAsTyped", "sub\\x/../../..", false, "sub\\x/../../.."},
    {"MissingDriveAsTyped", "Q:\\X.TXT", false, "Q:\\X.TXT"},
    {"UrlAsTyped", "http://example.org/a\\b", false, "http://example.org/a\\b"},
};

class ArgumentTranslation : public WinExecFixture,
                            public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTranslation, AsTheProgramGetsIt) {
    const ArgumentCase& c = GetParam();
    // The alias in FixtureDos needs a real file behind it, or my_p~pto.htm would resolve to
    // nothing.
    Write("work/My Program.html", "<p>\n", 0644);
    std::string expected = c.Expected;
    if (!expected.empty() && expected[0] == '$') {
        expected = expected == "$" ? root_.string() : Host(expected.substr(1));
    }
    EXPECT_EQ(host::HostArguments({c.Word}, dos_, c.ForEditor), Words{expected});
}

INSTANTIATE_TEST_SUITE_P(WinExec, ArgumentTranslation, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WinExecFixture, StartedProgramGetsArgvDirectlyAndTheDosDirectory) {
    ScopedEnvironment marker("MARKER", marker_);
    const std::uint16_t result = Execute("TOOL A \"B C\" .\\README.TXT ;echo $HOME >OUT `id` 'Q'");
    EXPECT_GE(result, 33);
    const Words expected{Host("work"), "A",    "B C", Host("work/readme.txt"), ";echo", "$HOME",
                         ">OUT",       "`id`", "'Q'"};
    EXPECT_EQ(MarkerLines(), expected);
    // A shell in between would have taken >OUT as a redirection and created this file in the
    // working directory.
    EXPECT_FALSE(fs::exists(root_ / "work" / "OUT"));
    EXPECT_TRUE(tasks_.Tasks().empty());
}

TEST_F(WinExecFixture, StartedComProgramFromTheCurrentDirectory) {
    ScopedEnvironment marker("MARKER", marker_);
    EXPECT_EQ(Execute("RUN.COM X"), 33);
    EXPECT_EQ(MarkerLines(), (Words{Host("work"), "X"}));
}

struct ResultCase {
    const char* Name;
    std::string CommandLine;
    std::uint16_t Result;
};

const ResultCase ResultCases[] = {
    {"NotFound", "NOPE X", 2},
    {"Directory", "SUB", 2},
    {"PathNotFound", "C:\\NOPE\\TOOL", 3},
    {"NoExecuteBit", "NOEXEC", 11},
    // These pass the execute-bit test and fail only in exec, in the child.
    {"ExecRefusesTheFormat", "GARBAGE", 11},
    {"ExecFindsNoInterpreter", "BADINTERP", 11},
    {"NulWithinTheFirst128Bytes", "EARLYNUL", 11},
    // Text the host refuses runs with /bin/sh.
    {"NulBeyondTheFirst128Bytes", "LATENUL", 33},
    {"EmptyFile", "EMPTY", 33},
    {"ColonsFoundNowhere", "::", 2},
    {"EmptyCommandLine", "  ", 2},
};

class WinExecResults : public WinExecFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(WinExecResults, Reported) {
    EXPECT_EQ(Execute(GetParam().CommandLine), GetParam().Result);
    // A start that failed must not leave an entry in the task list.
    EXPECT_TRUE(tasks_.Tasks().empty());
}

INSTANTIATE_TEST_SUITE_P(WinExec, WinExecResults, ::testing::ValuesIn(ResultCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WinExecFixture, TextFileWithoutInterpreterLineRunsWithSh) {
    ScopedEnvironment marker("MARKER", marker_);
    EXPECT_EQ(Execute("PLAIN A .\\README.TXT"), 33);
    EXPECT_EQ(MarkerLines(),
              (Words{Host("work"), Host("work/plain"), "A", Host("work/readme.txt")}));
}

// argv[0] is the last name of the host file started, as a Unix shell
// passes the name it found: not the DOS name typed, nor a link's target.
TEST_F(WinExecFixture, ProgramIsCalledByItsHostName) {
    fs::create_symlink(root_ / "bin" / "helper", root_ / "work" / "unxz");
    const std::pair<std::string, std::string> cases[] = {
        {"TOOL.EXE", "tool"}, {"C:\\BIN\\HELPER", "helper"}, {"UNXZ", "unxz"}, {"GREP", "grep"}};
    for (const auto& [word, argv0] : cases) {
        const host::ProgramImage image = host::FindProgram(word, dos_, hostPrograms_);
        ASSERT_EQ(image.Status, 0) << word;
        EXPECT_EQ(image.LeadingArguments, Words{argv0}) << word;
    }
}

// A new name is handed on only where the search knows the directory holds
// none by it.
TEST_F(WinExecFixture, NewNameInADirectoryThatCannotBeReadAsTyped) {
    dos_.FailedSearches = {{"sub\\New.TXT", StatusAccessDenied}};
    EXPECT_EQ(host::HostArguments({"sub\\New.TXT", "sub\\Other.TXT"}, dos_, false),
              (Words{"sub\\New.TXT", Host("work/sub/other.txt")}));
}

// A DOS path the services say leads out of its drive is never translated,
// and the program does not start; bare words are not DOS paths.
TEST_F(WinExecFixture, ArgumentLeadingOutStopsTheStart) {
    ScopedEnvironment marker("MARKER", marker_);
    dos_.LeadingOut = {"C:\\WORK\\OUT", "\\UP"};
    std::string leadingOut;
    EXPECT_EQ(host::HostArguments({"README.TXT", "\\UP", "C:\\WORK\\OUT", "C:\\WORK\\README.TXT"},
                                  dos_, false, &leadingOut),
              (Words{"README.TXT", "\\UP", "C:\\WORK\\OUT", Host("work/readme.txt")}));
    EXPECT_EQ(leadingOut, "\\UP");

    FakeConsole console;
    EXPECT_EQ(Execute("TOOL x C:\\WORK\\OUT y"), 5);
    EXPECT_EQ(console.Lines(), Words{"Access denied: C:\\WORK\\OUT leads out of the drive"});
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(tasks_.Tasks().empty());

    dos_.LeadingOut = {"OUT"};
    EXPECT_EQ(Execute("TOOL OUT"), 33);
    EXPECT_EQ(MarkerLines(), (Words{Host("work"), "OUT"}));
}

TEST_F(WinExecFixture, MissingWorkingDirectoryIsPathNotFound) {
    // The directory is never created. TOOL itself is still found through Cwd, so the 3 can only
    // come from the working directory.
    dos_.CwdHostOverride = Host("gone");
    EXPECT_EQ(Execute("TOOL"), 3);
}

struct TaskNameCase {
    const char* Name;
    std::string CommandLine;
    host::TaskLabel Label;
    std::string TaskName;
    std::string Listed;  // the task list's command line
};

// The launcher may hand over another name than the user typed (a PATH
// candidate's full path, EDIT's NOTEPAD.EXE); the task goes by the typed one.
const TaskNameCase TaskNameCases[] = {
    {"CommandLineWhenUntold", "waiter Arg ", {}, "waiter", "waiter Arg"},
    {"TypedOverAFullPath", "C:\\WORK\\WAITER Arg ", {"Waiter", "Arg"}, "Waiter", "Waiter Arg"},
    {"TypedWithoutArguments", "C:\\WORK\\WAITER ", {"wait", ""}, "wait", "wait"},
    {"TypedSpacesStay", "waiter   x", {"waiter", "  x"}, "waiter", "waiter   x"},
};

class TaskNames : public WinExecFixture, public ::testing::WithParamInterface<TaskNameCase> {};

// WinExec waits for the program itself; a child it leaves running keeps
// the task (the group still lives) until the child ends too.
TEST_P(TaskNames, ChildOutlivingItsProgramKeepsTheTask) {
    const TaskNameCase& c = GetParam();
    Write("work/waiter",
          "#!/bin/sh\n(while [ ! -e \"$0.go\" ]; do sleep 0.01; done) &\necho started\n", 0755);
    FakeConsole console;
    ASSERT_GE(host::ExecuteCommandLine(c.CommandLine, c.Label, dos_, hostPrograms_, tasks_,
                                       host::ProgramConsole::Captured),
              33);
    EXPECT_EQ(console.Lines(), Words{"started"});
    tasks_.Reap();
    ASSERT_EQ(tasks_.Tasks().size(), 1u);
    const host::Task task = tasks_.Tasks().front();
    EXPECT_EQ(task.CommandLine, c.Listed);
    EXPECT_EQ(task.Name, c.TaskName);
    EXPECT_EQ(task.State, host::TaskState::Running);
    EXPECT_EQ(task.Group, task.Pid);  // a process group of its own
    EXPECT_NE(task.Group, getpgrp());
    // The program itself has ended but stays a zombie of the shell's: it
    // holds the group's number, which no other group can take meanwhile.
    std::ifstream stat("/proc/" + std::to_string(task.Pid) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    EXPECT_EQ(state, "Z");

    Write("work/waiter.go", "", 0644);
    for (int i = 0; i < 500 && !tasks_.Tasks().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tasks_.Reap();
    }
    EXPECT_TRUE(tasks_.Tasks().empty());
    EXPECT_NE(::killpg(task.Group, 0), 0);  // nothing of the group is left, no zombie either
}

INSTANTIATE_TEST_SUITE_P(WinExec, TaskNames, ::testing::ValuesIn(TaskNameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
