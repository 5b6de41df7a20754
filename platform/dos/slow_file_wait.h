#pragma once

// How a DOS read of a file that has no data yet (a FIFO, a device) waits:
// through the console, so that Esc or Ctrl+C typed meanwhile gives it up
// and a hang-up ends it. The console sits above the DOS services, so the
// start-up hands the wait down; until then the file is said to be ready
// and the read goes on blocking.

#include <functional>

#include "platform/posix/file_wait.h"

namespace doshost {

inline std::function<FileWait(int fd)>& SlowFileWait() {
    static std::function<FileWait(int fd)> wait;
    return wait;
}

}  // namespace doshost
