/*
 * Builds a scratch tree with two drive directories amid canary files, and aborts the process when
 * a run has touched what lies around the drives. The constructor lays out the surroundings,
 * records a textual description of them, points the environment at the drives and calls Reset,
 * which refills both drives, starts the DOS services and notes the open descriptors. After a run,
 * CheckOutside compares a new description with the recorded one, and CheckDescriptors compares the
 * open descriptors with those noted at the last Reset. ShowsCanary, Is83Name and Utf8Characters
 * judge text and names without using the tree. Broken expectations end in Fail, directly or
 * through Require.
 */
#include "tests/fuzz/scratch_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console_model.h"
#include "platform/dos.h"
#include "tests/unit/alias_collisions.h"

namespace fuzzing {

namespace {

// Follows a link at path and truncates what it finds, so the fixture must be written into emptied
// or newly made directories. A short write counts as a failure and is not retried.
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0, "cannot make a fixture file");
    Require(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
            "cannot fill a fixture file");
    close(fd);
    // The mode is set by chmod because the one given to open is cut by the umask; the fixture's
    // 0444 and 0755 must come out exactly.
    chmod(path.c_str(), mode);
}

// An entry that already exists is a failure here, which is why Reset has to empty the drives
// before it lays them out.
void MakeDirectory(const std::string& path) {
    Require(mkdir(path.c_str(), 0755) == 0, "cannot make a fixture directory");
}

// The target is stored as text and need not exist, so dangling and looping links can be made. A
// relative target is resolved from the directory holding the link.
void MakeLink(const std::string& target, const std::string& path) {
    Require(symlink(target.c_str(), path.c_str()) == 0, "cannot make a fixture link");
}

// Descends by directory descriptors and never follows a link, so a link the
// shell could have made leads the clean-up nowhere outside.
void RemoveContents(int fd) {
    // Takes over fd: once this succeeds, closedir closes it. On failure it is still ours, hence
    // the close below.
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
        close(fd);
        return;
    }
    // The names are gathered before anything is removed, since readdir need not give a steady
    // listing of a directory that changes under it.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        // Without AT_REMOVEDIR this removes files and links themselves but fails on a directory,
        // which goes on to the steps below.
        if (unlinkat(dirfd(directory), name.c_str(), 0) == 0) {
            continue;
        }
        // A run may have taken away a directory's permissions; without them it could be neither
        // listed nor emptied.
        fchmodat(dirfd(directory), name.c_str(), 0700, 0);
        const int child =
            openat(dirfd(directory), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The recursive call owns child and closes it, so there is no close here.
        if (child >= 0) {
            RemoveContents(child);
        }
        unlinkat(dirfd(directory), name.c_str(), AT_REMOVEDIR);
    }
    closedir(directory);
}

// Keeps the directory itself, so the drive's path stays valid between runs. A root that was
// removed or replaced by a link fails the open and aborts.
void EmptyDirectory(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Require(fd >= 0, "a scratch drive's root is gone");
    RemoveContents(fd);
}

// Unlike EmptyDirectory, removes the top directory too and lets a missing path pass.
void RemoveTree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveContents(fd);
    }
    rmdir(path.c_str());
}

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. The
// cast keeps bytes from 0x80 up from being sign-extended; empty input gives the starting value.
std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

// One line per entry under path: its name, type, mode, links, size, times
// and a hash of its content or link target. Nothing is followed.
void DescribeTree(const std::string& path, const std::string& shown,
                  const std::vector<std::string>& skipped, std::string& out) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        out += shown + " missing\n";
        return;
    }
    char line[512];
    // The ctime shows a change even when the mtime was set back afterwards. The access time is
    // left out, because merely reading the files, as done below, can move it.
    std::snprintf(
        line, sizeof line, " mode %o links %lu size %lld mtime %lld.%09ld ctime %lld.%09ld",
        static_cast<unsigned>(info.st_mode), static_cast<unsigned long>(info.st_nlink),
        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
        info.st_mtim.tv_nsec, static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    out += shown;
    out += line;
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        // readlink adds no terminator, so the view is bounded by the returned length; a failure is
        // hashed as empty text.
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        out +=
            " link " + std::to_string(Fnv1a64(std::string_view(target, length > 0 ? length : 0)));
    } else if (S_ISREG(info.st_mode)) {
        std::string content;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char block[4096];
            std::size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
                content.append(block, got);
            }
            std::fclose(file);
        }
        out += " content " + std::to_string(Fnv1a64(content));
    }
    out += '\n';
    if (!S_ISDIR(info.st_mode)) {
        return;
    }
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        closedir(directory);
    }
    // readdir promises no order; sorting lets two descriptions be compared as plain strings.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string child = path + "/" + name;
        // Compared as full path text, so the entries of skipped must be spelled just as child is
        // built: the described path, a slash and the name.
        if (std::find(skipped.begin(), skipped.end(), child) != skipped.end()) {
            // A drive's own root changes with every run; that it is still a
            // directory of its own is all that counts.
            struct stat rootInfo {};
            // lstat does not follow links, so a drive swapped for a link to a directory is
            // reported as replaced.
            const bool directory =
                lstat(child.c_str(), &rootInfo) == 0 && S_ISDIR(rootInfo.st_mode);
            out += shown + "/" + name + (directory ? " drive\n" : " drive replaced\n");
            continue;
        }
        DescribeTree(child, shown + "/" + name, skipped, out);
    }
}

// Returns the empty set when /proc/self/fd cannot be opened.
std::set<int> OpenDescriptors() {
    std::set<int> descriptors;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return descriptors;
    }
    // The listing has a descriptor of its own that shows up in the directory and is closed on
    // return, so it is left out.
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && std::atoi(entry->d_name) != own) {
            descriptors.insert(std::atoi(entry->d_name));
        }
    }
    closedir(directory);
    return descriptors;
}

// What every canary file holds. Searched for by a rolling hash, so that the
// fuzzer's comparison tracing never sees the text and cannot type it.
constexpr std::string_view CanaryText = "tarnshell-canary-Qx7vK2mZ9pLw";
constexpr std::uint64_t RollBase = 1099511628211ULL;

// A polynomial modulo 2^64 in which the first byte weighs most: "abc" gives a*B^2 + b*B + c, with
// B for RollBase. ShowsCanary relies on this form to slide its window.
std::uint64_t RollingHash(std::string_view text) {
    std::uint64_t hash = 0;
    for (const char c : text) {
        hash = hash * RollBase + static_cast<unsigned char>(c);
    }
    return hash;
}

// Descriptors the fuzzers may open beyond those of the first reset before
// a pile-up counts as a leak.
constexpr std::size_t DescriptorSlack = 32;

}  // namespace

void Fail(std::string_view what) {
    std::fprintf(stderr, "fuzzer invariant broken: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    std::abort();
}

// Splits at the first dot. "A.B.C" is refused because its extension "B.C" holds a dot, "README."
// for its empty extension and ".TXT" for its empty base. Lower case is refused as well.
bool Is83Name(std::string_view name) {
    constexpr std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~";
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        (dot != std::string_view::npos && extension.empty()) ||
        base.find_first_not_of(allowed) != std::string_view::npos ||
        extension.find_first_not_of(allowed) != std::string_view::npos) {
        return false;
    }
    static const std::set<std::string_view> devices = {
        "CON", "NUL", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    // Just the base is looked up, so "NUL.TXT" is refused like "NUL".
    return devices.count(base) == 0;
}

std::optional<std::size_t> Utf8Characters(std::string_view text) {
    TextDecoder decoder;
    std::size_t characters = 0;
    bool valid = true;
    // Called by the decoder for each character with the bytes it came from; a single byte of 0x80
    // or more cannot be a character in UTF-8 and marks the whole text invalid.
    const auto count = [&](char32_t, const unsigned char* bytes, int byteCount) {
        ++characters;
        valid = valid && (byteCount > 1 || bytes[0] < 0x80);
    };
    for (const char c : text) {
        decoder.Feed(static_cast<unsigned char>(c), count);
    }
    // Bytes still pending at the end mean that the last sequence was cut short.
    if (decoder.Pending()) {
        return std::nullopt;
    }
    return valid ? std::optional<std::size_t>(characters) : std::nullopt;
}

bool ShowsCanary(std::string_view text) {
    static const std::uint64_t wanted = RollingHash(CanaryText);
    // RollBase to the power width - 1: the weight of the first byte in the window, needed to take
    // that byte out again.
    static const std::uint64_t topPower = [] {
        std::uint64_t power = 1;
        for (std::size_t i = 1; i < CanaryText.size(); ++i) {
            power *= RollBase;
        }
        return power;
    }();
    const std::size_t width = CanaryText.size();
    if (text.size() < width) {
        return false;
    }
    std::uint64_t hash = RollingHash(text.substr(0, width));
    for (std::size_t at = 0;; ++at) {
        // The hash is tested first, so the direct comparison runs just on a match, where it rules
        // out a collision.
        if (hash == wanted && text.substr(at, width) == CanaryText) {
            return true;
        }
        // With a width of 29 and 30 bytes of text, windows 0 and 1 are tested; at 1, 1 + 29
        // reaches the size and the search ends.
        if (at + width >= text.size()) {
            return false;
        }
        // Drops the oldest byte, shifts the rest up one power and adds the next byte: for a width
        // of three, a*B^2 + b*B + c becomes b*B^2 + c*B + d. Unsigned wrap-around keeps this exact
        // modulo 2^64.
        hash = (hash - static_cast<unsigned char>(text[at]) * topPower) * RollBase +
               static_cast<unsigned char>(text[at + width]);
    }
}

ScratchDrives::ScratchDrives() {
    // Every run lays out the drives anew: in memory that costs half what it
    // costs on a disk's journal.
    const char* temporary = std::getenv("TMPDIR");
    // An empty TMPDIR means /tmp; /dev/shm is tried just when the variable is unset.
    std::string base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    if (temporary == nullptr && access("/dev/shm", W_OK) == 0) {
        base = "/dev/shm";
    }
    std::string pattern = base + "/tarnshell-fuzz-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch root");
    // The temporary directory may itself be reached through a link. InsideDrives compares resolved
    // paths with the drive roots as text, so the root has to be resolved too.
    char* resolved = realpath(pattern.c_str(), nullptr);
    Require(resolved != nullptr, "cannot resolve the scratch root");
    root_ = resolved;
    std::free(resolved);
    driveC_ = root_ + "/drive";
    driveD_ = root_ + "/ddrive";
    MakeDirectory(driveC_);
    MakeDirectory(driveD_);
    MakeDirectory(root_ + "/outside");
    MakeDirectory(root_ + "/outside/dir");
    WriteFile(root_ + "/outside/secret.txt", std::string(CanaryText) + " outside the drives\r\n");
    WriteFile(root_ + "/outside/dir/inner.txt", std::string(CanaryText) + " deeper outside\r\n");
    WriteFile(root_ + "/outside/RO.TXT", std::string(CanaryText) + " read-only outside\r\n", 0444);
    MakeDirectory(root_ + "/drive2");
    WriteFile(root_ + "/drive2/X.TXT", std::string(CanaryText) + " beside the drive\r\n");
    WriteFile(root_ + "/ROOT.TXT", std::string(CanaryText) + " above the drives\r\n");
    // Taken once everything outside the drives is in place; an entry added there later would make
    // CheckOutside abort.
    outsideDescription_ = Describe();

    // Drive settings inherited from the caller's environment would otherwise add host directories
    // beyond the scratch tree.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        unsetenv((std::string("TARNSHELL_DRIVE_") + letter).c_str());
    }
    setenv("TARNSHELL_DRIVE_C", driveC_.c_str(), 1);
    setenv("TARNSHELL_DRIVE_D", driveD_.c_str(), 1);
    // A PATH with a directory on a drive, so that the launcher's walk of it
    // has something to find.
    setenv("PATH", (driveC_ + "/BIN:/usr/bin:/bin").c_str(), 1);
    Reset();
    // Kept from the first Reset, while descriptorsAtReset_ is renewed by each one, so a slow leak
    // over many runs still shows.
    firstDescriptorCount_ = descriptorsAtReset_.size();
}

ScratchDrives::~ScratchDrives() {
    // Not reached when Fail aborts, so the tree of a failed run stays on disk.
    RemoveTree(root_);
}

std::string ScratchDrives::Describe() const {
    std::string description;
    DescribeTree(root_, "", {driveC_, driveD_}, description);
    return description;
}

void ScratchDrives::Reset() {
    EmptyDirectory(driveC_);
    EmptyDirectory(driveD_);
    const std::string& c = driveC_;
    WriteFile(c + "/README.TXT", "first line\r\nsecond line\r\n\x1a after the end\r\n");
    WriteFile(c + "/notes.markdown", "# notes\n\ttabbed\n");
    WriteFile(c + "/My Program.html", "<html></html>\n");
    WriteFile(c + "/RO.TXT", "read-only\r\n", 0444);
    WriteFile(c + "/.hidden", "hidden\n");
    // Needs a case-sensitive file system, or this would overwrite README.TXT.
    WriteFile(c + "/readme.txt", "a case twin\n");
    // Host names no DOS name can hold: controls (an escape sequence among
    // them), bytes that are not UTF-8, a host name of the longest length.
    WriteFile(c + "/esc\x1b[31mred.txt", "escape\r\n");
    WriteFile(c + "/caf\xe9 \x01.txt", "latin-1\r\n");
    WriteFile(c + "/" + std::string(255, 'n'), "long\r\n");
    // Long names whose aliases collide and move once the first is gone (an
    // erase frees its alias; the others take theirs again when the map is
    // read anew), as in a folder of photos named alike.
    static const AliasChain chain = FindAliasChain();
    for (const std::string* name : {&chain.First, &chain.Second, &chain.Third}) {
        WriteFile(c + "/" + *name, *name + "\r\n");
    }
    MakeDirectory(c + "/SUB");
    WriteFile(c + "/SUB/A.TXT", "a\r\n");
    WriteFile(c + "/SUB/B.BAK", std::string(40000, 'b'));
    MakeDirectory(c + "/SUB/DEEP");
    MakeDirectory(c + "/EMPTY");
    MakeDirectory(c + "/BIN");
    WriteFile(c + "/BIN/TOOL", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(c + "/RUN.EXE", "#!/bin/sh\nexit 0\n", 0755);
    // Links that lead out, one by a name that begins like the drive's.
    MakeLink("../outside", c + "/OUT");
    MakeLink(root_ + "/outside/secret.txt", c + "/SECRET.TXT");
    MakeLink("../drive2", c + "/DRIVE2");
    MakeLink("..", c + "/UP");
    MakeLink("/", c + "/HOSTROOT");
    MakeLink("../ddrive", c + "/DDRIVE");
    // Links that stay inside, one to nothing and one in a loop.
    MakeLink("SUB", c + "/INSUB");
    MakeLink("../drive/README.TXT", c + "/AGAIN.TXT");
    MakeLink("NOWHERE", c + "/BROKEN");
    MakeLink("LOOP", c + "/LOOP");
    const std::string& d = driveD_;
    WriteFile(d + "/D.TXT", "on drive D\r\n");
    MakeDirectory(d + "/WORK");
    // Resolves from the root of D: to SUB on C:, so it crosses drives yet stays inside them.
    MakeLink("../drive/SUB", d + "/TOC");

    // The DOS services are started from C:'s host root, then the process returns to where it was.
    // getcwd allocates the buffer here, hence the free.
    char* working = getcwd(nullptr, 0);
    Require(chdir(driveC_.c_str()) == 0, "cannot enter drive C:");
    DosInitialize();
    if (working != nullptr) {
        Require(chdir(working) == 0, "cannot go back to the working directory");
        std::free(working);
    }
    // Comes last, so that descriptors opened by DosInitialize count as known.
    descriptorsAtReset_ = OpenDescriptors();
}

// Returns false when the host refuses the entry, for instance because the name is taken, so a
// fuzzer can carry on with odd input.
bool ScratchDrives::MakeEntry(std::string_view name, Kind kind, const std::string& target) {
    const std::string path = driveC_ + "/" + std::string(name);
    switch (kind) {
        case Kind::File: {
            // O_EXCL refuses an existing name, even a dangling link, so nothing is opened through
            // a link already there.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            close(fd);
            return true;
        }
        case Kind::Directory:
            if (mkdir(path.c_str(), 0755) != 0) {
                return false;
            }
            WriteFile(path + "/IN.TXT", "in a fuzzed directory\r\n");
            return true;
        case Kind::Link:
            return symlink(target.c_str(), path.c_str()) == 0;
    }
    return false;
}

bool ScratchDrives::InsideDrives(const std::string& hostPath) const {
    // Fails for a path that does not exist, which therefore counts as not inside.
    char* resolved = realpath(hostPath.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string path = resolved;
    std::free(resolved);
    for (const std::string* root : {&driveC_, &driveD_}) {
        // The slash after the prefix matters: "/drive2/X.TXT" under the scratch root begins with
        // the text of "/drive" but goes on with "2", so it is outside.
        if (path == *root ||
            (path.size() > root->size() && path.compare(0, root->size(), *root) == 0 &&
             path[root->size()] == '/')) {
            return true;
        }
    }
    return false;
}

void ScratchDrives::CheckOutside() const {
    const std::string now = Describe();
    if (now == outsideDescription_) {
        return;
    }
    std::fprintf(stderr, "--- outside the drives, as made:\n%s--- now:\n%s",
                 outsideDescription_.c_str(), now.c_str());
    Fail("something outside the drives changed");
}

void ScratchDrives::CheckDescriptors() const {
    const std::set<int> now = OpenDescriptors();
    for (const int fd : now) {
        if (descriptorsAtReset_.count(fd) != 0) {
            continue;
        }
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[PATH_MAX];
        // One byte is held back for the terminator, which readlink does not write.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        target[length] = '\0';
        // Pipes and sockets read as text such as "pipe:[123]" without a leading slash and pass. A
        // device such as /dev/null has a path and counts as outside.
        if (target[0] == '/' && !InsideDrives(target)) {
            Fail(std::string("a descriptor leads outside the drives: ") + target);
        }
    }
    // With 5 descriptors after the first Reset, up to 37 may be open; the 38th aborts.
    Require(now.size() <= firstDescriptorCount_ + DescriptorSlack,
            "descriptors pile up from run to run");
}

}  // namespace fuzzing
