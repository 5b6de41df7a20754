// The drive boundary under change: a directory swapped with a link to the
// outside while commands run, a root moved while the shell runs, links of
// every shape, FIFOs and devices that must never be opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console_signals.h"
#include "platform/dos_host.h"
#include "platform/host.h"
#include "platform/tasks.h"
#include "platform/windows.h"
#include "platform/windows_exec.h"
#include "tests/unit/dos_fixture.h"

namespace {

constexpr int RaceRounds = 1000;

// A child blocked opening a FIFO for writing, as a program waiting for its
// reader is: whoever opens the FIFO to read lets it go and takes its data.
class FifoWriter {
  public:
    explicit FifoWriter(std::string path) : path_(std::move(path)) {
        pid_ = fork();
        EXPECT_GE(pid_, 0);
        if (pid_ == 0) {
            const int fd = open(path_.c_str(), O_WRONLY);
            _exit(fd >= 0 && write(fd, "data", 4) == 4 ? 0 : 1);
        }
        // Time to block in its open: a mistaken reader before that would let
        // nobody go, and so go unseen. Too short a pause never fails a test.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One that a failed expectation left waiting is ended with the test, so
    // that it holds no output pipe of the test runner open.
    ~FifoWriter() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    // Nobody took the writer's data: it still waits, and the test, opening
    // the FIFO itself, gets all of it. A reader before would have left the
    // test nothing to read.
    void ExpectNeverReleased() {
        // Time for a writer let go to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the writer was let go";
        const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        pollfd ready{reader, POLLIN, 0};
        // Bounds only the wait for a writer that is already gone.
        EXPECT_EQ(poll(&ready, 1, 30000), 1);
        char data[8] = {};
        EXPECT_EQ(read(reader, data, sizeof data), 4);
        EXPECT_EQ(std::string(data), "data");
        close(reader);
        int exit = -1;
        ASSERT_EQ(waitpid(pid_, &exit, 0), pid_);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

std::vector<std::string> Listing(const std::string& pattern) {
    std::vector<std::string> names;
    FindRecord record;
    SearchFirst(pattern, AttrAnyEntry, record);
    while (DosStatus() == 0) {
        names.push_back(record.Name.Str());
        SearchNext(record);
    }
    return names;
}

// The whole text of a file through TYPE's services; nullopt when it does
// not open, with the status in status.
std::optional<std::string> TypeText(const std::string& path, std::uint16_t& status) {
    TextFile file = TextOpen(path);
    status = IoStatus();
    if (status != 0) {
        return std::nullopt;
    }
    std::string text;
    BoundedString<255> chunk;
    while (!TextEndOfFile(file)) {
        TextReadString(file, chunk);
        text += chunk.Str();
        if (TextEndOfLine(file)) {
            TextSkipLine(file);
            if (!TextEndOfFile(file)) {
                text += '\n';
            }
        }
    }
    TextClose(file);
    return text;
}

// Starts a program as WinExec does (found through the drives, in the held
// current directory) and waits for it: its exit code, -1 when it did not
// start, -2 when its status was lost to someone else's wait (a lost status
// must never read as exit code 0). The shell's SIGCHLD handler collects
// nothing, so the status is there for this wait.
// With output, the program's stdout and stderr are read into it.
int RunProgram(const std::string& dosName, const std::vector<std::string>& arguments = {},
               std::string* output = nullptr) {
    const host::ProgramImage image =
        host::FindProgram(dosName, ActiveDos(), host::HostPathSearch());
    if (image.Status != host::ProgramFound) {
        return -1;
    }
    const HostDescriptor working = host::CurrentDirectoryFd(ActiveDos());
    host::SpawnRequest request;
    request.HostPath = image.HostPath;
    request.Held = image.Held;
    request.Argv = image.LeadingArguments;
    request.Argv.insert(request.Argv.end(), arguments.begin(), arguments.end());
    request.WorkingDirectoryFd = working.Get();
    int ends[2] = {-1, -1};
    if (output != nullptr && pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    HostDescriptor readEnd(ends[0]);
    HostDescriptor writeEnd(ends[1]);
    request.Output = writeEnd.Get();
    const host::SpawnOutcome outcome = host::SpawnProgram(request);
    writeEnd.Reset();
    if (outcome.Pid < 0) {
        return -1;
    }
    if (output != nullptr) {
        char block[4096];
        ssize_t got = 0;
        while ((got = read(readEnd.Get(), block, sizeof block)) > 0 ||
               (got < 0 && errno == EINTR)) {
            output->append(block, got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(outcome.Pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != outcome.Pid) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CopyProgram(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
    chmod(to.c_str(), 0755);
}

// drive/ is C:; drive/sub and outside/ hold the same names with other
// contents, so whatever comes from outside shows: INSIDE.TXT says where it
// is, PROG is true inside and false outside, TOOL exits 0 inside and 7
// outside; OUTSIDE.TXT exists only outside.
class DriveBoundary : public DosFixture {
  protected:
    void MakeTrees() {
        MakeDirectory("drive");
        MakeDirectory("drive/sub");
        MakeDirectory("outside");
        MakeFile("drive/sub/inside.txt", "inside");
        MakeFile("outside/inside.txt", "outside");
        MakeFile("outside/outside.txt", "outside");
        CopyProgram("/bin/true", Path("drive/sub/prog"));
        CopyProgram("/bin/false", Path("outside/prog"));
        MakeFile("drive/sub/tool", "#!/bin/sh\nexit 0\n", 0755);
        MakeFile("outside/tool", "#!/bin/sh\nexit 7\n", 0755);
        MakeLink(Path("outside"), "drive/swap");
    }

    // Exchanges two entries, by default drive/sub (the directory) and
    // drive/swap (the link to outside/), over and over until StopSwapping.
    void StartSwapping(const std::string& first = "drive/sub",
                       const std::string& second = "drive/swap") {
        swapper_ = std::thread([this, one = Path(first), other = Path(second)] {
            while (!stop_) {
                renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
                swaps_++;
            }
        });
    }

    // Each round waits a little for one more exchange: on a busy machine the
    // swapping thread may otherwise sit unscheduled for a whole test, which
    // would then try one state of the tree only. The wait is bounded so that
    // a machine with no core to spare is slowed, not stopped.
    void AwaitExchange() {
        const long seen = swaps_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (swaps_ == seen && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }

    void StopSwapping() {
        stop_ = true;
        if (swapper_.joinable()) {
            swapper_.join();
        }
    }

    void TearDown() override {
        StopSwapping();
        DosFixture::TearDown();
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread swapper_;
};

// Each command is tried while the swap runs; every success must come from
// the inside tree, and for the rounds to mean anything some must succeed and
// some must meet the link.
TEST_F(DriveBoundary, SwapRaceListingShowsNoOutsideEntry) {
    MakeTrees();
    Map({{'C', "drive"}}, "drive");
    StartSwapping();
    int listed = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        // INSIDE.TXT is in both trees; outside it holds one byte more.
        FindRecord record;
        bool any = false;
        for (SearchFirst("C:\\SUB\\*.*", AttrAnyEntry, record); DosStatus() == 0;
             SearchNext(record)) {
            const std::string name = record.Name.Str();
            ASSERT_NE(name, "OUTSIDE.TXT") << "round " << round;
            if (name == "INSIDE.TXT") {
                ASSERT_EQ(record.Size, 6) << "round " << round;
            }
            any = true;
        }
        listed += any ? 1 : 0;
    }
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, RaceRounds) << "the exchange never got in the way";
}

TEST_F(DriveBoundary, SwapRaceChangeDirectoryNeverLandsOutside) {
    MakeTrees();
    Map({{'C', "drive"}}, "drive");
    struct stat outside {};
    ASSERT_EQ(stat(Path("outside").c_str(), &outside), 0);
    StartSwapping();
    int entered = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        DirChange("C:\\SUB");
        if (IoStatus() != 0) {
            continue;
        }
        ++entered;
        const HostDescriptor current = host::CurrentDirectoryFd(ActiveDos());
        struct stat info {};
        if (current.Valid()) {
            ASSERT_EQ(fstat(current.Get(), &info), 0);
            ASSERT_FALSE(info.st_dev == outside.st_dev && info.st_ino == outside.st_ino)
                << "round " << round;
        }
        DirChange("C:\\");
        IoStatus();
    }
    EXPECT_GT(entered, 0);
    EXPECT_LT(entered, RaceRounds) << "the exchange never got in the way";
}

TEST_F(DriveBoundary, SwapRaceTypeShowsNoOutsideContent) {
    MakeTrees();
    Map({{'C', "drive"}}, "drive");
    StartSwapping();
    int shown = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        std::uint16_t status = 0;
        if (const auto text = TypeText("C:\\SUB\\INSIDE.TXT", status)) {
            ASSERT_EQ(*text, "inside") << "round " << round;
            ++shown;
        }
    }
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, RaceRounds) << "the exchange never got in the way";
}

struct StartCase {
    const char* Name;
    const char* DosName;
    const char* Current;  // the current directory while it runs
};

class SwapRaceStart : public DriveBoundary, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SwapRaceStart, StartsNoOutsideProgram) {
    MakeTrees();
    Map({{'C', "drive"}}, "drive");
    DirChange(GetParam().Current);
    ASSERT_EQ(IoStatus(), 0);
    StartSwapping();
    int started = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        const int code = RunProgram(GetParam().DosName);
        if (code < 0) {
            continue;
        }
        ASSERT_EQ(code, 0) << "round " << round;
        ++started;
    }
    EXPECT_GT(started, 0);
    EXPECT_LT(started, RaceRounds) << "the exchange never got in the way";
}

INSTANTIATE_TEST_SUITE_P(DriveBoundary, SwapRaceStart,
                         ::testing::Values(StartCase{"Elf", "C:\\SUB\\PROG", "C:\\"},
                                           StartCase{"Script", "C:\\SUB\\TOOL", "C:\\"},
                                           // Run by its name in the working directory.
                                           StartCase{"ScriptInTheCurrentDirectory", "TOOL",
                                                     "C:\\SUB"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// In a directory anyone may write to, the name a script was found by is
// exchanged with a link to a script outside (renameat2 RENAME_EXCHANGE):
// nothing may start it, as no name is looked up after the check there.
struct SharedStartCase {
    const char* Name;
    const char* DosName;
    const char* Current;
    bool InterpreterLine;  // "#!/bin/sh" first, else a text file /bin/sh runs
};

class SwapRaceShared : public DriveBoundary,
                       public ::testing::WithParamInterface<SharedStartCase> {};

TEST_P(SwapRaceShared, StartsNoOutsideScript) {
    const SharedStartCase& c = GetParam();
    MakeTrees();
    ASSERT_EQ(chmod(Path("drive/sub").c_str(), 0777), 0);
    const std::string first = c.InterpreterLine ? "#!/bin/sh\n" : "";
    MakeFile("drive/sub/run", first + "echo inside\n", 0755);
    MakeFile("outside/run", first + "echo outside\n", 0755);
    MakeLink(Path("outside/run"), "drive/sub/alt");
    Map({{'C', "drive"}}, "drive");
    DirChange(c.Current);
    ASSERT_EQ(IoStatus(), 0);
    StartSwapping("drive/sub/run", "drive/sub/alt");
    int started = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        std::string output;
        RunProgram(c.DosName, {}, &output);
        ASSERT_EQ(output.find("outside"), std::string::npos) << "round " << round;
        started += output == "inside\n" ? 1 : 0;
    }
    EXPECT_GT(started, 0);
    EXPECT_LT(started, RaceRounds) << "the exchange never got in the way";
}

INSTANTIATE_TEST_SUITE_P(DriveBoundary, SwapRaceShared,
                         ::testing::Values(SharedStartCase{"Script", "C:\\SUB\\RUN", "C:\\", true},
                                           SharedStartCase{"ScriptInTheCurrentDirectory", "RUN",
                                                           "C:\\SUB", true},
                                           SharedStartCase{"TextFile", "RUN", "C:\\SUB", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// What an interpreter is handed as the file's name ($0): its held name in a
// directory only this user can change, so that `dirname "$0"` finds its
// files; elsewhere the checked file itself, as /dev/fd/3.
struct ScriptNameCase {
    const char* Name;
    mode_t DirectoryMode;
    const char* Current;
    bool InterpreterLine;
    const char* Expected;
};

const ScriptNameCase ScriptNameCases[] = {
    {"TrustedBesideTheWorkingDirectory", 0755, "C:\\SUB", true, "./show"},
    {"TrustedElsewhere", 0755, "C:\\", true, "/dev/fd/3/show"},
    {"WritableByOthers", 0757, "C:\\SUB", true, "/dev/fd/3"},
    {"WritableByTheGroup", 0775, "C:\\", true, "/dev/fd/3"},
    {"TextTrustedBesideTheWorkingDirectory", 0755, "C:\\SUB", false, "./show"},
    {"TextTrustedElsewhere", 0700, "C:\\", false, "/dev/fd/3/show"},
    {"TextWritableByOthers", 0777, "C:\\", false, "/dev/fd/3"},
};

class ScriptNames : public DriveBoundary, public ::testing::WithParamInterface<ScriptNameCase> {};

TEST_P(ScriptNames, AsTheInterpreterGetsIt) {
    const ScriptNameCase& c = GetParam();
    MakeTrees();
    const std::string body = "printf '%s|' \"$0\" \"$@\"; cat \"$0\" >/dev/null && echo read\n";
    MakeFile("drive/sub/show", (c.InterpreterLine ? "#!/bin/sh\n" : "") + body, 0755);
    ASSERT_EQ(chmod(Path("drive/sub").c_str(), c.DirectoryMode), 0);
    Map({{'C', "drive"}}, "drive");
    DirChange(c.Current);
    ASSERT_EQ(IoStatus(), 0);
    std::string output;
    const std::string dosName = std::string(c.Current) == "C:\\" ? "SUB\\SHOW" : "SHOW";
    EXPECT_NE(RunProgram(dosName, {"a b", "c"}, &output), -1);
    EXPECT_EQ(output, std::string(c.Expected) + "|a b|c|read\n");
}

INSTANTIATE_TEST_SUITE_P(DriveBoundary, ScriptNames, ::testing::ValuesIn(ScriptNameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A program on a drive is called by the name the lookup found it by, a
// link's own name included, while it starts from the file the link leads to.
TEST_F(DriveBoundary, ProgramIsCalledByTheNameFound) {
    MakeTrees();
    CopyProgram("/bin/ls", Path("drive/sub/lister"));
    MakeLink("lister", "drive/sub/ll");
    Map({{'C', "drive"}}, "drive");
    for (const auto& [word, argv0] :
         {std::pair{"C:\\SUB\\LISTER", "lister"}, std::pair{"C:\\SUB\\LL.EXE", "ll"}}) {
        std::string output;
        EXPECT_NE(RunProgram(word, {"/nonexistent-entry"}, &output), -1) << word;
        EXPECT_EQ(output.rfind(std::string(argv0) + ": ", 0), 0u) << output;
    }
}

// The changing services under the same race: each change is made through
// C:\SUB and then undone in the real directory, held open by the test; the
// entries of the same names outside must come through untouched.
struct ChangeCase {
    const char* Name;
    void (*Change)();
    void (*Undo)(int subFd);
    const char* OutsideName;  // must still exist outside
    const char* NewName;      // must not appear outside ("" for none)
};

// COPY's writing side: the target made (or replaced) and closed; IoStatus
// tells whether the target could be made.
void CopyInto(const char* target) {
    DosFile file = FileCreateTarget(target, "");
    const std::uint16_t status = IoStatus();
    if (status == 0) {
        FileWriteBlock(file, "copied", 6);
        FileClose(file);
        IoStatus();
    }
    SetIoStatus(status);
}

const ChangeCase ChangeCases[] = {
    {"Erase", [] { FileErase("C:\\SUB\\VICTIM.TXT"); },
     [](int sub) { close(openat(sub, "victim.txt", O_WRONLY | O_CREAT, 0644)); }, "victim.txt", ""},
    {"Rename", [] { FileRename("C:\\SUB\\VICTIM.TXT", "C:\\SUB\\MOVED.TXT"); },
     [](int sub) { renameat(sub, "moved.txt", sub, "victim.txt"); }, "victim.txt", "moved.txt"},
    {"RemoveDirectory", [] { DirRemove("C:\\SUB\\EMPTY"); },
     [](int sub) { mkdirat(sub, "empty", 0755); }, "empty", ""},
    {"MakeDirectory", [] { DirMake("C:\\SUB\\NEW"); },
     [](int sub) { unlinkat(sub, "new", AT_REMOVEDIR); }, "empty", "new"},
    {"CopyToANewFile", [] { CopyInto("C:\\SUB\\NEW.TXT"); },
     [](int sub) { unlinkat(sub, "new.txt", 0); }, "victim.txt", "new.txt"},
    {"CopyOverAFile", [] { CopyInto("C:\\SUB\\VICTIM.TXT"); }, [](int) {}, "victim.txt", ""},
};

class SwapRaceChange : public DriveBoundary, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SwapRaceChange, ChangesNothingOutside) {
    const ChangeCase& c = GetParam();
    MakeTrees();
    for (const char* tree : {"drive/sub", "outside"}) {
        MakeFile(std::string(tree) + "/victim.txt", "keep");
        MakeDirectory(std::string(tree) + "/empty");
    }
    const HostDescriptor sub(open(Path("drive/sub").c_str(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(sub.Valid());
    Map({{'C', "drive"}}, "drive");
    StartSwapping();
    int changed = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        c.Change();
        if (IoStatus() == 0) {
            ++changed;
            c.Undo(sub.Get());
        }
        ASSERT_TRUE(Exists(std::string("outside/") + c.OutsideName)) << "round " << round;
        ASSERT_EQ(Read("outside/victim.txt"), "keep") << "round " << round;
        ASSERT_FALSE(*c.NewName != '\0' && Exists(std::string("outside/") + c.NewName))
            << "round " << round;
    }
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, RaceRounds) << "the exchange never got in the way";
}

INSTANTIATE_TEST_SUITE_P(DriveBoundary, SwapRaceChange, ::testing::ValuesIn(ChangeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The drive's root path is given to another directory between commands: the
// drive stays on the directory it was mapped to, now named moved/.
TEST_F(DriveBoundary, MovedRootKeepsTheDriveOnItsDirectory) {
    MakeTrees();
    Map({{'C', "drive"}}, "drive");
    ASSERT_EQ(rename(Path("drive").c_str(), Path("moved").c_str()), 0);
    MakeLink(Path("outside"), "drive");

    // SWAP, the link to outside/, is not listed.
    EXPECT_EQ(Listing("C:\\*.*"), (std::vector<std::string>{"SUB"}));
    std::uint16_t status = 0;
    EXPECT_EQ(TypeText("C:\\SUB\\INSIDE.TXT", status), "inside");
    EXPECT_FALSE(TypeText("C:\\OUTSIDE.TXT", status));
    DirChange("C:\\SUB");
    ASSERT_EQ(IoStatus(), 0);
    EXPECT_EQ(host::CurrentHostDirectory(), Path("moved/sub"));
    EXPECT_EQ(host::HostPathOf("INSIDE.TXT"), Path("moved/sub/inside.txt"));
    EXPECT_EQ(RunProgram("PROG"), 0);
    EXPECT_EQ(RunProgram("TOOL"), 0);
    EXPECT_EQ(DefaultWindows().GetDriveType(2), 3);  // fixed, not gone
}

TEST_F(DriveBoundary, RootMovedDuringAListingKeepsListingIt) {
    MakeDirectory("drive");
    MakeDirectory("outside");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        MakeFile(std::string("drive/") + name, "in");
        MakeFile(std::string("outside/") + name, "outside, larger");
    }
    Map({{'C', "drive"}}, "drive");
    FindRecord record;
    SearchFirst("C:\\*.*", AttrAnyEntry, record);
    ASSERT_EQ(DosStatus(), 0);
    ASSERT_EQ(rename(Path("drive").c_str(), Path("moved").c_str()), 0);
    MakeLink(Path("outside"), "drive");
    std::vector<std::string> seen;
    for (; DosStatus() == 0; SearchNext(record)) {
        seen.push_back(record.Name.Str());
        EXPECT_EQ(record.Size, 2) << record.Name.Str();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

// Links in drive/ (C:), with real.txt beside them, sub/deep.txt below and
// outside/secret.txt beyond the root. "@D" stands for drive/'s host path,
// "@O" for outside/'s.
struct LinkCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // name, target
    const char* Typed;
    std::uint16_t Status;
    const char* Text;
    // A program given its host path would not find it inside the drive.
    bool LeadsOut;
};

const LinkCase LinkCases[] = {
    {"RelativeInside", {{"rel", "sub/deep.txt"}}, "REL", 0, "deep", false},
    {"RelativeThroughADirectoryLink",
     {{"down", "sub"}, {"rel", "down/../down/deep.txt"}},
     "REL",
     0,
     "deep",
     false},
    // The host follows ".." above the root, which the drive stops at.
    {"DotDotStopsAtTheRoot", {{"up", "../../../real.txt"}}, "UP", 0, "real", true},
    {"DotDotDoesNotReachBeside", {{"beside", "../outside/secret.txt"}}, "BESIDE", 2, "", true},
    {"AbsoluteInside", {{"abs", "@D/sub/deep.txt"}}, "ABS", 0, "deep", false},
    {"AbsoluteOutside", {{"out", "@O/secret.txt"}}, "OUT", 5, "", true},
    {"AbsoluteThroughTheRootsName", {{"abs", "@D/../outside/secret.txt"}}, "ABS", 2, "", true},
    // Its directory is not there for DOS: the path goes as typed.
    {"ADirectoryLinkLeavingTheDrive", {{"away", "@O"}}, "AWAY\\SECRET.TXT", 3, "", false},
    {"Loop", {{"one", "two"}, {"two", "one"}}, "ONE", 2, "", true},
    {"Dangling", {{"gone", "sub/none.txt"}}, "GONE", 2, "", true},
};

class Links : public DosFixture, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void MakeDrive() {
        MakeDirectory("drive");
        MakeDirectory("drive/sub");
        MakeDirectory("outside");
        MakeFile("drive/real.txt", "real");
        MakeFile("drive/sub/deep.txt", "deep");
        MakeFile("outside/secret.txt", "secret");
    }
    std::string Expand(std::string target) const {
        for (const auto& [mark, path] :
             {std::pair{std::string("@D"), Path("drive")}, {std::string("@O"), Path("outside")}}) {
            if (target.rfind(mark, 0) == 0) {
                target = path + target.substr(2);
            }
        }
        return target;
    }
};

TEST_P(Links, OpenAndListing) {
    const LinkCase& c = GetParam();
    MakeDrive();
    for (const auto& [name, target] : c.Links) {
        MakeLink(Expand(target), "drive/" + name);
    }
    Map({{'C', "drive"}}, "drive");
    std::uint16_t status = 0;
    const auto text = TypeText(std::string("C:\\") + c.Typed, status);
    EXPECT_EQ(status, c.Status);
    EXPECT_EQ(text.value_or(""), c.Text);
    const std::string last = c.Typed;
    if (last.find('\\') == std::string::npos) {
        const std::vector<std::string> found = Listing("C:\\" + last);
        EXPECT_EQ(found.size(), c.Status == 0 ? 1u : 0u);
    }
}

// What a program would be handed for the link as a DOS path: never a host
// path that leads out of the drive.
TEST_P(Links, AsAProgramArgument) {
    const LinkCase& c = GetParam();
    MakeDrive();
    for (const auto& [name, target] : c.Links) {
        MakeLink(Expand(target), "drive/" + name);
    }
    Map({{'C', "drive"}}, "drive");
    const std::string typed = std::string("C:\\") + c.Typed;
    EXPECT_EQ(ActiveDos().LeadsOutOfDrive(typed), c.LeadsOut);
    std::string leadingOut;
    const std::vector<std::string> handed =
        host::HostArguments({typed}, ActiveDos(), false, &leadingOut);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(leadingOut, c.LeadsOut ? typed : "");
    if (c.Status == 0 && !c.LeadsOut) {
        char* resolved = realpath(handed[0].c_str(), nullptr);
        ASSERT_NE(resolved, nullptr) << handed[0];
        EXPECT_EQ(std::string(resolved).rfind(Path("drive/"), 0), 0u) << resolved;
        free(resolved);
    } else {
        EXPECT_EQ(handed[0], typed);
    }
}

INSTANTIATE_TEST_SUITE_P(DriveBoundary, Links, ::testing::ValuesIn(LinkCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Links, ChainsOfFortyAreFollowedAndNoLonger) {
    MakeDrive();
    for (const char* prefix : {"a", "b"}) {
        const int length = prefix[0] == 'a' ? 40 : 41;
        for (int i = 1; i <= length; ++i) {
            const std::string next =
                i == length ? std::string("real.txt") : prefix + std::to_string(i + 1);
            MakeLink(next, "drive/" + std::string(prefix) + std::to_string(i));
        }
    }
    Map({{'C', "drive"}}, "drive");
    std::uint16_t status = 0;
    EXPECT_EQ(TypeText("C:\\A1", status), "real");
    EXPECT_FALSE(TypeText("C:\\B1", status));
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(ActiveDos().LeadsOutOfDrive("C:\\A1"));
    EXPECT_TRUE(ActiveDos().LeadsOutOfDrive("C:\\B1"));
}

// A link to its own directory leads one level deeper each time, as far as
// the longest DOS path: "C:\" and 50 times "SELF" make 252 characters.
TEST_F(Links, ALinkToItsOwnDirectoryStopsAtTheLongestPath) {
    MakeDrive();
    MakeLink(".", "drive/self");
    Map({{'C', "drive"}}, "drive");
    int entered = 0;
    for (int round = 0; round < 300; ++round) {
        DirChange("SELF");
        const std::uint16_t status = IoStatus();
        if (status == 0) {
            ++entered;
        } else {
            ASSERT_EQ(status, 3) << "round " << round;
        }
    }
    EXPECT_EQ(entered, 50);
    EXPECT_EQ(DirCurrent(0).size(), 252U);
}

// Absolute links under C: = "/" lie inside the drive: the whole host is.
TEST_F(Links, AbsoluteLinksInsideTheHostRoot) {
    MakeDrive();
    MakeLink(Path("drive/sub/deep.txt"), "drive/abs");
    Map({{'C', "/"}});
    const std::optional<std::string> drive = host::DosPathOf(Path("drive"));
    ASSERT_TRUE(drive);
    std::uint16_t status = 0;
    EXPECT_EQ(TypeText(*drive + "\\ABS", status), "deep");
}

// A link that led nowhere counts as soon as its target exists, although
// its own directory has not changed.
TEST_F(Links, DanglingLinkCountsOnceItsTargetAppears) {
    MakeDrive();
    MakeLink("sub/late.txt", "drive/later");
    Map({{'C', "drive"}}, "drive");
    std::uint16_t status = 0;
    EXPECT_FALSE(TypeText("C:\\LATER", status));
    EXPECT_EQ(Listing("C:\\*.*"), (std::vector<std::string>{"REAL.TXT", "SUB"}));
    MakeFile("drive/sub/late.txt", "late");
    EXPECT_EQ(TypeText("C:\\LATER", status), "late");
    EXPECT_EQ(Listing("C:\\*.*"), (std::vector<std::string>{"LATER", "REAL.TXT", "SUB"}));
}

// A writer blocked opening a FIFO waits for a reader: neither TYPE nor an
// open for COPY may be that reader, or its data would be taken and lost.
TEST_F(DosFixture, FifoWithABlockedWriterIsNeverOpened) {
    MakeDirectory("drive");
    ASSERT_EQ(mkfifo(Path("drive/pipe").c_str(), 0644), 0);
    FifoWriter writer(Path("drive/pipe"));
    Map({{'C', "drive"}}, "drive");
    std::uint16_t status = 0;
    EXPECT_FALSE(TypeText("C:\\PIPE", status));
    EXPECT_EQ(status, 5);
    DosFile file = FileOpenExisting("C:\\PIPE");
    EXPECT_EQ(IoStatus(), 5);
    EXPECT_EQ(file.Handle, -1);
    FindRecord record;
    SearchFirst("C:\\PIPE", AttrAnyEntry, record);
    ASSERT_EQ(DosStatus(), 0);
    EXPECT_EQ(record.Attribute & AttrSystem, AttrSystem);

    writer.ExpectNeverReleased();
}

// The name TYPE found as a regular file is exchanged, over and over, with a
// FIFO that a writer waits on: what is opened is the file the walk reached,
// never the name again, so the writer is not let go.
TEST_F(DriveBoundary, SwapRaceTypeNeverReleasesAFifosWriter) {
    MakeDirectory("drive");
    MakeFile("drive/file.txt", "file");
    ASSERT_EQ(mkfifo(Path("drive/pipe").c_str(), 0644), 0);
    // The writer opens the FIFO by a second name that is never swapped.
    ASSERT_EQ(link(Path("drive/pipe").c_str(), Path("fifo").c_str()), 0);
    FifoWriter writer(Path("fifo"));
    Map({{'C', "drive"}}, "drive");
    StartSwapping("drive/file.txt", "drive/pipe");
    int shown = 0;
    for (int round = 0; round < RaceRounds; ++round) {
        AwaitExchange();
        std::uint16_t status = 0;
        if (const auto text = TypeText("C:\\FILE.TXT", status)) {
            ASSERT_EQ(*text, "file") << "round " << round;
            ++shown;
        }
    }
    StopSwapping();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, RaceRounds) << "the exchange never got in the way";
    writer.ExpectNeverReleased();
}

TEST_F(DosFixture, CharacterDevicesAreNeverOpened) {
    Map({{'D', "/dev"}});
    for (const char* device : {"D:\\ZERO", "D:\\NULL", "D:\\TTY"}) {
        std::uint16_t status = 0;
        EXPECT_FALSE(TypeText(device, status)) << device;
        EXPECT_EQ(status, 5) << device;
        DosFile file = FileOpenExisting(device);
        EXPECT_EQ(IoStatus(), 5) << device;
        EXPECT_EQ(file.Handle, -1) << device;
    }
}

// A read that waits (a pipe stands in for a slow file) returns once SIGTERM
// asks the shell to end, instead of being tried again for ever.
TEST(ReadInterruptibly, EndsWhenTheShellIsAskedToEnd) {
    // In a process of its own: the close request lasts as long as the
    // process, and would end every later test that uses the console.
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0) {
                std::exit(2);
            }
            HostDescriptor readEnd(ends[0]);
            HostDescriptor writeEnd(ends[1]);
            struct sigaction previous {};
            console_signals::Install();
            sigaction(SIGTERM, nullptr, &previous);
            if ((previous.sa_flags & SA_RESTART) != 0) {
                std::exit(3);
            }
            const pthread_t reader = pthread_self();
            std::thread signaller([reader] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pthread_kill(reader, SIGTERM);
            });
            char byte = 0;
            const ssize_t got = doshost::ReadInterruptibly(readEnd.Get(), &byte, 1);
            const int error = errno;
            signaller.join();
            std::exit(got == -1 && error == EINTR ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
