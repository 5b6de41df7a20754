/*
 * Checks who closes a descriptor held by HostDescriptor: the owner at its end, the new owner after
 * a move, or the caller after Release. The tests open /dev/null and ask the system whether the
 * number is still open, rather than trusting the owner's own state.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include "platform/posix/host_descriptor.h"

namespace {

bool IsOpen(int fd) {
    // Reading the descriptor flags changes nothing and fails for a number that is not open.
    return fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(HostDescriptor, ClosesWhenItGoesAway) {
    int fd = -1;
    {
        const HostDescriptor owner(OpenNull());
        fd = owner.Get();
        ASSERT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(HostDescriptor, MovingHandsOverWithoutClosing) {
    HostDescriptor first(OpenNull());
    const int fd = first.Get();
    HostDescriptor second(std::move(first));
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(second.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));

    HostDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.Get(), fd);
    EXPECT_TRUE(IsOpen(fd));
    third.Reset();
    EXPECT_FALSE(IsOpen(fd));
}

TEST(HostDescriptor, ReleaseLeavesTheDescriptorOpen) {
    HostDescriptor owner(OpenNull());
    const int fd = owner.Release();
    EXPECT_FALSE(owner.Valid());
    EXPECT_TRUE(IsOpen(fd));
    close(fd);
}

TEST(HostDescriptor, CloseGivesTheErrorOfAFailedClose) {
    HostDescriptor owner(OpenNull());
    EXPECT_EQ(owner.Close(), 0);
    EXPECT_FALSE(owner.Valid());
    EXPECT_EQ(owner.Close(), 0);  // nothing held: nothing to fail

    // A descriptor closed behind the owner's back fails as closing it would.
    const int fd = OpenNull();
    // Nothing may be opened between this close and the owner's, or the number could be reused and
    // the second close would succeed.
    close(fd);
    HostDescriptor stale(fd);
    EXPECT_EQ(stale.Close(), EBADF);
}

TEST(HostDescriptor, ResetKeepsTheErrnoOfTheCallBefore) {
    HostDescriptor owner(OpenNull());
    errno = ENOENT;
    owner.Reset();
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
