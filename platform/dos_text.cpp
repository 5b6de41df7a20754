#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/byte_scan.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"
#include "platform/host_descriptor.h"

namespace doshost {

constexpr std::uint16_t StatusReadFault = 30;
constexpr char CtrlZ = 26;

// A read-only text file behind a buffer, so that a line is found a word at a
// time instead of one call per character. 64 KiB stays in the cache while it
// is scanned and shown: TYPE of a large file ran a fifth slower with 256 KiB
// and with 128 KiB, and no faster with less.
class TextReader {
  public:
    explicit TextReader(HostDescriptor fd) : fd_(std::move(fd)), buffer_(BufferSize) {}

    // May read from the file, as the end is known only once a refill brings nothing. A Ctrl-Z, a
    // failed read and an interrupted one also count as the end.
    bool AtEnd() {
        Fill();
        return position_ == end_;
    }

    bool AtLineEnd() {
        if (AtEnd()) {
            return true;
        }
        const char c = buffer_[position_];
        return c == '\r' || c == '\n';
    }

    void ReadChunk(BoundedString<255>& chunk) {
        chunk = "";
        while (chunk.Length() < chunk.Capacity && !AtEnd()) {
            const char* start = buffer_.data() + position_;
            const std::size_t limit = byte_scan::LineEnd(
                start, std::min(end_ - position_, chunk.Capacity - chunk.Length()));
            chunk.Append(std::string_view(start, limit));
            position_ += limit;
            if (position_ < end_) {
                break;  // stopped at a line end or a full chunk
            }
        }
    }

    void SkipLine() {
        while (!AtEnd()) {
            const char* start = buffer_.data() + position_;
            const std::size_t available = end_ - position_;
            const std::size_t limit = byte_scan::LineEnd(start, available);
            if (limit == available) {
                position_ = end_;
                continue;
            }
            position_ += limit + 1;
            if (start[limit] == '\r' && !AtEnd() && buffer_[position_] == '\n') {
                ++position_;
            }
            return;
        }
    }

    // Hands a failure over once and clears it, so only the operation that met it reports it.
    std::uint16_t TakeFailure() {
        const std::uint16_t failure = failure_;
        failure_ = 0;
        return failure;
    }

  private:
    static constexpr std::size_t BufferSize = 64 * 1024;

    void Fill() {
        if (position_ < end_ || finished_) {
            return;
        }
        position_ = 0;
        end_ = 0;
        const ssize_t got = ReadInterruptibly(fd_.Get(), buffer_.data(), buffer_.size());
        const int error = got < 0 ? errno : 0;
        if (error == EINTR || error == ECANCELED) {
            // The shell is asked to end: the text ends here, and the
            // next console operation ends the shell. Or Esc or Ctrl+C was
            // typed while the file had nothing to give: the text ends as
            // the listing would for Esc.
            finished_ = true;
            return;
        }
        if (got < 0) {
            failure_ = error == EIO ? StatusReadFault : StatusOfErrno(error, StatusReadFault);
            finished_ = true;
            return;
        }
        if (got == 0) {
            finished_ = true;
            return;
        }
        end_ = static_cast<std::size_t>(got);
        if (const void* stop = std::memchr(buffer_.data(), CtrlZ, end_)) {
            end_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.data());
            finished_ = true;
        }
    }

    HostDescriptor fd_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
    std::uint16_t failure_ = 0;
};

// Here, where TextReader is complete.
HostDos::HostDos() = default;

HostDos::~HostDos() = default;

namespace {

// Null for a negative handle, one past the slots, or a slot whose file was closed; callers treat
// all three alike.
TextReader* ReaderOf(std::vector<std::unique_ptr<TextReader>>& files, const TextFile& file) {
    if (file.Handle < 0 || static_cast<std::size_t>(file.Handle) >= files.size()) {
        return nullptr;
    }
    return files[static_cast<std::size_t>(file.Handle)].get();
}

}  // namespace

TextFile HostDos::TextOpen(std::string_view path) {
    DosLocation location;
    ResolvedEntry entry;
    // A status other than 0 is a failure and is passed on unchanged; location and entry are used
    // only after success.
    if (const std::uint16_t status = drives_.FindExisting(path, location, entry)) {
        SetIoStatus(status);
        return {};
    }
    if (entry.IsDirectory) {
        SetIoStatus(StatusAccessDenied);
        return {};
    }
    std::uint16_t status = StatusOk;
    HostDescriptor fd = OpenChecked(entry.Target, O_RDONLY, status);
    if (!fd.Valid()) {
        SetIoStatus(status);
        return {};
    }
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::size_t slot = 0;
    // The lowest slot emptied by TextClose is used again: with 0, 1 and 2 open and 1 closed, the
    // next file gets handle 1. A copy of the old handle would then reach the new file.
    while (slot < textFiles_.size() && textFiles_[slot]) {
        ++slot;
    }
    if (slot == textFiles_.size()) {
        textFiles_.emplace_back();
    }
    textFiles_[slot] = std::make_unique<TextReader>(std::move(fd));
    SetIoStatus(StatusOk);
    return TextFile{static_cast<int>(slot)};
}

// Without an open file the answer is true, so a loop reading to the end stops. The I/O status is
// set only on failure; success leaves an earlier status standing.
bool HostDos::TextEndOfFile(TextFile& file) {
    TextReader* reader = ReaderOf(textFiles_, file);
    if (reader == nullptr) {
        return true;
    }
    const bool end = reader->AtEnd();
    if (const std::uint16_t failure = reader->TakeFailure()) {
        SetIoStatus(failure);
    }
    return end;
}

bool HostDos::TextEndOfLine(TextFile& file) {
    TextReader* reader = ReaderOf(textFiles_, file);
    if (reader == nullptr) {
        return true;
    }
    const bool end = reader->AtLineEnd();
    if (const std::uint16_t failure = reader->TakeFailure()) {
        SetIoStatus(failure);
    }
    return end;
}

void HostDos::TextReadString(TextFile& file, BoundedString<255>& chunk) {
    TextReader* reader = ReaderOf(textFiles_, file);
    if (reader == nullptr) {
        chunk = "";
        return;
    }
    reader->ReadChunk(chunk);
    if (const std::uint16_t failure = reader->TakeFailure()) {
        SetIoStatus(failure);
    }
}

void HostDos::TextSkipLine(TextFile& file) {
    if (TextReader* reader = ReaderOf(textFiles_, file)) {
        reader->SkipLine();
        if (const std::uint16_t failure = reader->TakeFailure()) {
            SetIoStatus(failure);
        }
    }
}

// Destroying the reader closes its descriptor. The slot itself stays, as removing it would shift
// the other handles; the -1 makes a second close do nothing.
void HostDos::TextClose(TextFile& file) {
    if (ReaderOf(textFiles_, file) != nullptr) {
        textFiles_[static_cast<std::size_t>(file.Handle)].reset();
    }
    file.Handle = -1;
}

}  // namespace doshost
