#pragma once

// The one owner of a host file descriptor: it is closed by the destructor, or
// by Close where the result of closing matters, never by a bare close() on
// some path.

#include <unistd.h>

#include <cerrno>
#include <utility>

class HostDescriptor {
  public:
    HostDescriptor() = default;
    explicit HostDescriptor(int fd) : fd_(fd) {}
    ~HostDescriptor() { Reset(); }

    HostDescriptor(HostDescriptor&& other) noexcept : fd_(other.Release()) {}
    HostDescriptor& operator=(HostDescriptor&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    HostDescriptor(const HostDescriptor&) = delete;
    HostDescriptor& operator=(const HostDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Gives up ownership: the caller closes the descriptor.
    int Release() { return std::exchange(fd_, -1); }

    // Closes what is held (keeping errno as it was) and takes fd.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

    // Closes now: 0, or the errno of a failed close. EINTR counts as closed,
    // as Linux has released the descriptor by then.
    int Close() {
        if (fd_ < 0) {
            return 0;
        }
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_ = -1;
};
