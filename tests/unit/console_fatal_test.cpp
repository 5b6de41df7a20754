/*
 * Checks how the shell ends, above all on a fatal failure: the device must be handed back before
 * the error message, and the exit code must be right. The front ends here write a marker to stderr
 * in Restore, so one expected stderr text pins both the order and the message. Failures that reach
 * std::terminate, and one ConsoleFatal, run in a child process under EXPECT_EXIT. The ConsoleRun
 * cases run in the test process itself, so they have to unwind instead of ending it, and they put
 * the former console back.
 */
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/console_model.h"
#include "platform/host.h"

namespace {

// A front end that tells on stderr when it hands its device back, so the
// order of restoring and reporting shows.
class RestoreReporting final : public ConsoleFrontEnd {
  public:
    // Ends with 0, so a failure that wrongly came through Close would miss the expected exit code
    // 1.
    [[noreturn]] void Close(ConsoleModel&) override { _exit(0); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
    void Restore() override {
        constexpr std::string_view text = "device restored\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    }
};

[[noreturn]] void FailUncaught(void (*failure)()) {
    RestoreReporting frontEnd;
    ConsoleModel model(80, 200, &frontEnd);
    UseConsole(&model);
    // Has to come before the throw: the default terminate handler aborts, which is no exit with
    // code 1.
    host::InstallTerminateHandler();
    // Thrown through a noexcept function, the failure reaches std::terminate
    // as it would from anywhere in the shell.
    [failure]() noexcept { failure(); }();
    // Reached only if the failure returns; the abort then fails the test, as a signal is no normal
    // exit.
    std::abort();
}

struct FatalCase {
    const char* Name;
    void (*Failure)();
    const char* Stderr;
};

// The anchors make each pattern cover the whole of stderr, since an unanchored one would also
// match with extra output around it. The thrown 7 is no std::exception and has no text of its own,
// hence the general message.
const FatalCase FatalCases[] = {
    {"OutOfMemory", [] { throw std::bad_alloc(); },
     "^device restored\ntarnshell: run-time error: out of memory\n$"},
    {"StandardException", [] { throw std::runtime_error("the disk caught fire"); },
     "^device restored\ntarnshell: run-time error: the disk caught fire\n$"},
    {"AnythingElse", [] { throw 7; },
     "^device restored\ntarnshell: run-time error: an unexpected failure\n$"},
};

class UncaughtFailure : public testing::TestWithParam<FatalCase> {};

TEST_P(UncaughtFailure, RestoresTheDeviceThenEndsAsTheFatalFailure) {
    EXPECT_EXIT(FailUncaught(GetParam().Failure), testing::ExitedWithCode(1), GetParam().Stderr);
}

INSTANTIATE_TEST_SUITE_P(Terminate, UncaughtFailure, testing::ValuesIn(FatalCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ConsoleFatal, RestoresTheDeviceBeforeTheMessage) {
    EXPECT_EXIT(
        {
            RestoreReporting frontEnd;
            ConsoleModel model(80, 200, &frontEnd);
            UseConsole(&model);
            std::exit(ConsoleRun([] { ConsoleFatal("reading the keyboard: gone"); }));
        },
        testing::ExitedWithCode(1),
        "^device restored\ntarnshell: run-time error: reading the keyboard: gone\n$");
}

// The shell's end as main sees it: ConsoleRun returns the exit code, after
// every owner on the way has closed what it holds and the device is back.
class EndRecording final : public ConsoleFrontEnd {
  public:
    // Calling _exit here would end the whole test run; EndProcess unwinds to ConsoleRun, which
    // returns the 0.
    [[noreturn]] void Close(ConsoleModel&) override { EndProcess(0); }
    bool WaitForKeys(ConsoleModel&) override { return false; }
    void Restore() override {
        constexpr std::string_view text = "device restored\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    }
};

struct EndCase {
    const char* Name;
    void (*Shell)();
    int Code;
    const char* Stderr;
};

const EndCase EndCases[] = {
    {"Exit", [] { ConsoleClose(); }, 0, "device restored\n"},
    {"FatalFailure", [] { ConsoleFatal("reading the keyboard: gone"); }, 1,
     "device restored\ntarnshell: run-time error: reading the keyboard: gone\n"},
    {"OutOfMemory", [] { throw std::bad_alloc(); }, 1,
     "device restored\ntarnshell: run-time error: out of memory\n"},
    {"ClosedWindow", [] { ConsoleFrontEnd::EndProcess(255); }, 255, "device restored\n"},
};

class ConsoleRunEnd : public testing::TestWithParam<EndCase> {};

TEST_P(ConsoleRunEnd, UnwindsTheShellThenGivesTheCode) {
    EndRecording frontEnd;
    ConsoleModel model(80, 200, &frontEnd);
    // The model lives on this stack frame, so the former console must be active again before the
    // test returns.
    ConsoleModel* previous = UseConsole(&model);
    bool closed = false;
    // Stands for whatever the shell holds: its destructor sets the flag only if the stack is
    // really unwound.
    struct Owner {
        bool& Closed;
        ~Owner() { Closed = true; }
    };
    testing::internal::CaptureStderr();
    const int code = ConsoleRun([&closed, shell = GetParam().Shell] {
        const Owner owner{closed};
        shell();
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    UseConsole(previous);
    EXPECT_EQ(code, GetParam().Code);
    EXPECT_TRUE(closed) << "an owner in the shell was not unwound";
    EXPECT_EQ(errors, GetParam().Stderr);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleRunEnd, testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
