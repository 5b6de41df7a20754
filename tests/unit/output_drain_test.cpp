#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_descriptor.h"
#include "platform/output_drain.h"

namespace {

// Only a drain that never reads lets a test reach these: they bound a wait
// for what a working drain does at once, and never decide a result.
constexpr auto Patience = std::chrono::seconds(30);

// A pipe whose reading end a TaskOutput owns; the writing end is the test's,
// non-blocking, so a drain that stops reading shows as a write that cannot
// go on rather than as a test that hangs.
struct DroppedPipe {
    std::unique_ptr<host::TaskOutput> Output;
    HostDescriptor Writer;

    DroppedPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        Output = std::make_unique<host::TaskOutput>(ends[0]);
        Writer.Reset(ends[1]);
        ::fcntl(Writer.Get(), F_SETFL, ::fcntl(Writer.Get(), F_GETFL) | O_NONBLOCK);
    }

    // Writes `total` bytes, waiting for room whenever the pipe is full;
    // false when no room came for the whole patience.
    bool WriteAll(std::size_t total) const {
        const std::string block(4096, 'x');
        std::size_t written = 0;
        while (written < total) {
            const ssize_t got =
                ::write(Writer.Get(), block.data(), std::min(block.size(), total - written));
            if (got > 0) {
                written += static_cast<std::size_t>(got);
                continue;
            }
            pollfd room{Writer.Get(), POLLOUT, 0};
            if (::poll(&room, 1, static_cast<int>(Patience / std::chrono::milliseconds(1))) != 1) {
                return false;
            }
        }
        return true;
    }

    int Unread() const {
        int count = 0;
        ::ioctl(Output->Descriptor(), FIONREAD, &count);
        return count;
    }

    // Waits until the drain has taken everything written so far.
    bool Emptied() const {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (Unread() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Far more than a pipe holds (64 KiB by default): the writer only finishes
// when someone reads.
constexpr std::size_t ManyPipesFull = 4 * 1024 * 1024;

TEST(OutputDrain, DroppedOutputNeverFillsThePipe) {
    DroppedPipe pipe;
    pipe.Output->Drop();
    EXPECT_TRUE(pipe.WriteAll(ManyPipesFull));
}

TEST(OutputDrain, SeveralDescriptorsAreReadAtOnce) {
    std::vector<std::unique_ptr<DroppedPipe>> pipes;
    for (int i = 0; i < 5; ++i) {
        pipes.push_back(std::make_unique<DroppedPipe>());
        pipes.back()->Output->Drop();
    }
    // One full pipe left unread would stop its writer: each is filled past
    // its size in turn, while the others stay watched.
    for (const auto& pipe : pipes) {
        EXPECT_TRUE(pipe->WriteAll(256 * 1024));
    }
}

// Once Reclaim returns, what is written is the owner's again: the drain
// takes no byte of it, also right after a flood it was reading.
TEST(OutputDrain, ReclaimedOutputIsLeftWhole) {
    DroppedPipe pipe;
    for (int round = 0; round < 3; ++round) {
        pipe.Output->Drop();
        ASSERT_TRUE(pipe.WriteAll(512 * 1024)) << round;
        ASSERT_TRUE(pipe.Emptied()) << round;
        pipe.Output->Reclaim();
        const std::string kept = "kept " + std::to_string(round);
        ASSERT_EQ(::write(pipe.Writer.Get(), kept.data(), kept.size()),
                  static_cast<ssize_t>(kept.size()));
        // Give a drain that still reads every chance to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char got[64] = {};
        ASSERT_EQ(::read(pipe.Output->Descriptor(), got, sizeof got),
                  static_cast<ssize_t>(kept.size()))
            << round;
        EXPECT_EQ(std::string(got, kept.size()), kept);
    }
}

// A writer that ends lets the drain forget the descriptor; the owner closes
// it afterwards, and a new pipe that gets the same number is not read until
// it is dropped itself.
TEST(OutputDrain, EndedWriterAndReusedNumber) {
    int number = -1;
    {
        DroppedPipe pipe;
        number = pipe.Output->Descriptor();
        pipe.Output->Drop();
        ASSERT_TRUE(pipe.WriteAll(128 * 1024));
        pipe.Writer.Reset();
    }
    DroppedPipe again;
    if (again.Output->Descriptor() != number) {
        GTEST_SKIP() << "the descriptor number was not reused";
    }
    ASSERT_EQ(::write(again.Writer.Get(), "mine", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(again.Unread(), 4);
}

}  // namespace
