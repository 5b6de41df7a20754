#pragma once

// Drives on a scratch tree for the fuzzers that let the shell change files,
// with canaries around them. Under a fresh temporary root:
//
//   drive/    drive C:, refilled with a small fixture before every run
//   ddrive/   drive D:, the same
//   outside/  canary files and a directory, reached from the drives only
//             through links that lead out
//   drive2/   a canary whose name begins like the drive's, for a boundary
//             test by text prefix
//
// After a run CheckOutside() aborts when anything outside the two drives
// changed: an entry added, removed, renamed, written, re-linked or chmod'ed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fuzzing {

class ScratchDrives {
  public:
    ScratchDrives();
    ~ScratchDrives();
    ScratchDrives(const ScratchDrives&) = delete;
    ScratchDrives& operator=(const ScratchDrives&) = delete;

    const std::string& Root() const { return root_; }
    // The host roots of drives C: and D:.
    const std::string& DriveC() const { return driveC_; }
    const std::string& DriveD() const { return driveD_; }

    // Empties both drives, lays out the fixture again and starts the DOS
    // services afresh, with C:\ current.
    void Reset();
    // A host entry in drive C:'s root made by a fuzzer: a file, a directory
    // holding one file, or a link to target.
    enum class Kind : std::uint8_t { File, Directory, Link };
    bool MakeEntry(std::string_view name, Kind kind, const std::string& target = "");

    // Whether a host path, once every link in it is resolved, lies inside
    // one of the drives.
    bool InsideDrives(const std::string& hostPath) const;

    // Aborts when the tree outside the drives differs from how it was made.
    void CheckOutside() const;
    // Aborts when a descriptor opened since Reset leads outside the drives,
    // or when descriptors pile up from run to run.
    void CheckDescriptors() const;

  private:
    std::string Describe() const;

    std::string root_;
    std::string driveC_;
    std::string driveD_;
    std::string outsideDescription_;
    std::set<int> descriptorsAtReset_;
    std::size_t firstDescriptorCount_ = 0;
};

// Aborts with a message on stderr: what a fuzzer reports as its find.
[[noreturn]] void Fail(std::string_view what);
inline void Require(bool holds, std::string_view what) {
    if (!holds) {
        Fail(what);
    }
}

// Whether text holds what the canary files outside the drives hold: a
// command read one of them.
bool ShowsCanary(std::string_view text);

// Whether a name is a valid 8.3 DOS name, read apart from the name map's own
// test so that a fault there does not hide itself.
bool Is83Name(std::string_view name);

// The number of characters of valid UTF-8 text; nullopt when it is not.
std::optional<std::size_t> Utf8Characters(std::string_view text);

}  // namespace fuzzing
