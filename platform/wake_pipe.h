#pragma once

// A self-pipe: one side writes a byte to wake a thread that polls the
// reading end beside its other descriptors, so the wake-up is seen also when
// it comes between the waiter's last check and the start of its wait. Both
// ends are non-blocking and close on exec; a full pipe already holds a
// wake-up, so a write that does not fit loses nothing.

#include <fcntl.h>
#include <unistd.h>

#include "platform/host_descriptor.h"

namespace host {

class WakePipe {
  public:
    WakePipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_.Reset(ends[0]);
            write_.Reset(ends[1]);
        }
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // False when no pipe could be made (no descriptor left).
    bool Valid() const { return read_.Valid(); }
    // The end to poll for POLLIN.
    int ReadEnd() const { return read_.Get(); }
    int WriteEnd() const { return write_.Get(); }

    void Wake() const { Wake(write_.Get()); }
    // Safe in a signal handler, given the writing end.
    static void Wake(int writeEnd) {
        if (writeEnd >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
        }
    }

    // Takes every wake-up written so far; true when there was one.
    bool Drain() const {
        char drained[64];
        bool woken = false;
        while (::read(read_.Get(), drained, sizeof drained) > 0) {
            woken = true;
        }
        return woken;
    }

  private:
    HostDescriptor read_;
    HostDescriptor write_;
};

}  // namespace host
