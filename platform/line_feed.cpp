#include "platform/line_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace host {

namespace {

bool WriteWhole(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// A file no name leads to, gone with its last descriptor.
HostDescriptor TemporaryFile() {
    const char* setting = std::getenv("TMPDIR");
    const std::string directory = setting != nullptr && setting[0] == '/' ? setting : "/tmp";
    HostDescriptor fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.Valid()) {
        return fd;
    }
    std::string name = directory + "/tarnshell-line-XXXXXX";
    fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.Valid()) {
        ::unlink(name.c_str());
    }
    return fd;
}

std::shared_ptr<LineFeed>& KeptFeed() {
    static std::shared_ptr<LineFeed> feed;
    return feed;
}

}  // namespace

bool LineFeed::MoveToFile() {
    file_ = TemporaryFile();
    if (!file_.Valid() || !WriteWhole(file_.Get(), memory_.data(), memory_.size())) {
        file_.Reset();
        return false;
    }
    std::string().swap(memory_);
    return true;
}

bool LineFeed::Append(std::string_view bytes) {
    if (!file_.Valid() && memory_.size() + bytes.size() > MemoryLimit && !MoveToFile()) {
        return false;
    }
    if (file_.Valid()) {
        if (!WriteWhole(file_.Get(), bytes.data(), bytes.size())) {
            return false;
        }
    } else {
        memory_.append(bytes);
    }
    size_ += bytes.size();
    return true;
}

void LineFeed::WriteAllTo(int pipe, int file) const {
    if (file < 0) {
        WriteWhole(pipe, memory_.data(), memory_.size());
        return;
    }
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(file, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || !WriteWhole(pipe, buffer, static_cast<std::size_t>(got))) {
            return;
        }
        offset += got;
    }
}

std::shared_ptr<LineFeed> TakeLineFeed() {
    return std::exchange(KeptFeed(), nullptr);
}

void KeepLineFeed(std::shared_ptr<LineFeed> feed) {
    KeptFeed() = std::move(feed);
}

}  // namespace host
