#pragma once

// What a built-in wrote for the pipe of its line: kept while it runs (in
// memory, past a few MiB in a temporary file), then written into the pipe by
// a feeder process of the line's process group, so that the shell itself
// never waits on a reader.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_descriptor.h"

namespace host {

class LineFeed {
  public:
    // False when the temporary file cannot take the bytes (a full disk).
    bool Append(std::string_view bytes);
    std::size_t Size() const { return size_; }

    // The temporary file the feed went to, or -1 while it is in memory.
    int FileDescriptor() const { return file_.Get(); }
    // In the feeder, after a fork (async-signal-safe): writes everything
    // into `pipe`, from memory or from `file` (the temporary file, as the
    // feeder holds it); a reader that ended early ends it quietly.
    void WriteAllTo(int pipe, int file) const;

  private:
    static constexpr std::size_t MemoryLimit = 4 * 1024 * 1024;
    bool MoveToFile();

    std::string memory_;
    HostDescriptor file_;
    std::size_t size_ = 0;
};

// The feed the console's redirection to the pipe filled last; the line's
// start takes it (null when the line's first stage is no built-in).
std::shared_ptr<LineFeed> TakeLineFeed();
void KeepLineFeed(std::shared_ptr<LineFeed> feed);

}  // namespace host
