#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/files/file_commands.h"
#include "core/shell_state.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::uint32_t CopyBlockSize = 32768;
// Where the host moves the bytes itself, one call may take this many blocks:
// 32 MiB, some ten milliseconds, so that a closed window is still seen at once.
constexpr std::uint32_t BlocksAtOnce = 1024;
constexpr std::uint8_t AttrNotCopied = AttrVolumeLabel | AttrDirectory | AttrSystem | AttrHidden;

bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && (text.back() == '\\' || text.back() == ':');
}

// The directory, a "\" unless it ends with one or with a drive's ":", the name.
std::string Joined(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!EndsWithSeparator(directory)) {
        path.push_back('\\');
    }
    path += name;
    return path;
}

// Position (1-based) of the last "\" or ":", 0 when there is none.
std::size_t LastSeparator(std::string_view text) {
    const std::size_t at = text.find_last_of("\\:");
    return at == std::string_view::npos ? 0 : at + 1;
}

// Whether the text names a directory. After a success the saved directory
// is current again; a failure is left as it is, so a drive it named stays
// selected.
bool IsEnterable(std::string_view directory, std::string_view savedDirectory) {
    DirChange(directory);
    if (IoStatus() != StatusOk) {
        return false;
    }
    DirChange(savedDirectory);
    IoStatus();
    return true;
}

template <std::size_t N>
void DropTrailingBackslash(BoundedString<N>& text, bool keepAtLengthOneOrThree) {
    const std::size_t length = text.Length();
    if (text.Last() != '\\') {
        return;
    }
    if (keepAtLengthOneOrThree ? (length != 1 && length != 3) : length > 3) {
        text.SetLength(length - 1);
    }
}

enum class Outcome { Copied, Stop };

// One found entry onto its target; a failure has written its line.
Outcome CopyOne(const FindRecord& found, const std::string& sourcePath,
                const std::string& targetPath, bool nameFromSource, unsigned char* copyBuffer,
                std::uint64_t& copiedCount) {
    // A closed window ends the shell at the next console operation: nothing
    // new is begun, and a copy under way is taken back first, so that no
    // half-written file is left behind.
    if (ConsoleCloseRequested()) {
        return Outcome::Stop;
    }
    DosFile target = nameFromSource ? CreateTargetNamedAs(targetPath, found, sourcePath)
                                    : FileCreateTarget(targetPath, std::string());
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine(" Unable to create " + targetPath + ". Is disk write-protected?");
        return Outcome::Stop;
    }
    DosFile source = OpenFoundRead(found, sourcePath);
    if (IoStatus() != StatusOk) {
        ConsoleWriteLine("Critical error: unable to open source file");
        FileDiscard(target);
        IoStatus();
        return Outcome::Stop;
    }
    const std::uint32_t timeStamp = FileGetTime(source);
    ConsoleWriteLine("Copying " + sourcePath);
    ++copiedCount;

    // One file under two names (a link, or the same directory spelt two
    // ways): copying would read what is being replaced. It is already what
    // the copy would make it.
    if (FileSameAs(target, source)) {
        FileClose(source);
        IoStatus();
        FileDiscard(target);
        IoStatus();
        return Outcome::Copied;
    }

    const auto fail = [&](const std::string& line) {
        ConsoleWriteLine(line);
        FileClose(source);
        IoStatus();
        FileDiscard(target);
        IoStatus();
        return Outcome::Stop;
    };
    std::uint64_t readCount = 0;
    std::uint64_t writtenCount = 0;
    do {
        const CopiedBlock block =
            FileCopyBlocks(source, target, copyBuffer, CopyBlockSize, BlocksAtOnce);
        if (IoStatus() != StatusOk) {
            return fail(block.ReadFailed ? "Error reading " + sourcePath
                                         : "Error writing " + targetPath);
        }
        readCount = block.Read;
        writtenCount = block.Written;
        if (ConsoleCloseRequested()) {
            --copiedCount;
            FileClose(source);
            IoStatus();
            FileDiscard(target);
            IoStatus();
            return Outcome::Stop;
        }
    } while (readCount != 0 && writtenCount == readCount);

    if (writtenCount < readCount) {
        --copiedCount;
        return fail("Insufficient disk space");
    }
    FileClose(source);
    IoStatus();
    FileSetTime(target, timeStamp);
    FileClose(target);
    if (IoStatus() != StatusOk) {
        // The services have removed what the copy wrote.
        ConsoleWriteLine("Error writing " + targetPath);
        return Outcome::Stop;
    }
    return Outcome::Copied;
}

}  // namespace

CopyArguments SplitCopyArguments(std::string_view arguments, std::string_view savedDirectory) {
    CopyArguments split;
    if (arguments.size() < 2) {
        return split;
    }
    split.Given = true;
    if (const std::size_t slash = arguments.find('/', 1); slash != std::string_view::npos) {
        arguments = arguments.substr(0, slash);
    }
    if (const std::size_t space = arguments.find(' '); space != std::string_view::npos) {
        split.SourcePattern = arguments.substr(0, space);
        std::string_view rest = arguments.substr(space + 1);
        while (!rest.empty() && rest.back() == ' ') {
            rest.remove_suffix(1);
        }
        split.TargetName = rest;
    } else {
        split.SourcePattern = arguments;
    }

    if (const std::size_t k = LastSeparator(split.SourcePattern); k != 0) {
        split.SourceDirectory = split.SourcePattern.View().substr(0, k);
        split.SourcePattern = split.SourcePattern.View().substr(k);
    }
    if (split.SourceDirectory.Empty()) {
        split.SourceDirectory = savedDirectory;
    }
    DropTrailingBackslash(split.SourceDirectory, false);
    if (split.SourcePattern.Empty()) {
        split.SourcePattern = "*.*";
    }
    return split;
}

void CopyFiles() {
    BoundedString<255> savedDirectory;
    if (ShellState.Arguments.Length() >= 2) {
        savedDirectory = DirCurrent(0);
    }
    CopyArguments split = SplitCopyArguments(ShellState.Arguments.View(), savedDirectory.View());
    if (!split.Given) {
        return;
    }
    const BoundedString<255>& sourceDirectory = split.SourceDirectory;
    const BoundedString<240>& sourcePattern = split.SourcePattern;
    BoundedString<240>& targetName = split.TargetName;

    BoundedString<255> targetDirectory;
    if (targetName.Empty()) {
        targetDirectory = savedDirectory;
    } else {
        DropTrailingBackslash(targetName, true);
        if (IsEnterable(targetName, savedDirectory)) {
            targetDirectory = targetName;
            targetName = "";
        } else {
            // A failed change leaves a named drive selected; the next check
            // either puts the saved one back or ends the command there.
            if (const std::size_t k = LastSeparator(targetName); k != 0) {
                targetDirectory = targetName.View().substr(0, k);
                targetName = targetName.View().substr(k);
            } else {
                targetDirectory = savedDirectory;
            }
            if (targetDirectory.First() == '\\') {
                targetDirectory =
                    std::string(1, savedDirectory.First()) + ":" + targetDirectory.Str();
            }
        }
    }

    DropTrailingBackslash(targetDirectory, true);
    if (!IsEnterable(targetDirectory, savedDirectory)) {
        ConsoleWriteLine("Target directory not found");
        return;
    }
    if (targetDirectory.View() != sourceDirectory.View()) {
        DropTrailingBackslash(targetDirectory, false);
        if (!IsEnterable(targetDirectory, savedDirectory)) {
            ConsoleWriteLine("Target directory does not exist or drive is not ready");
            return;
        }
    } else if (targetName.Empty()) {
        ConsoleWriteLine("A file cannot be copied onto itself");
        return;
    }

    // A current directory of 255 characters and the pattern do not fit the
    // 240 of the typed pattern: the whole pattern is kept.
    const std::string searchPattern = Joined(sourceDirectory, sourcePattern);
    FindRecord record;
    SearchFirst(searchPattern, AttrAnyEntry, record);
    if (DosStatus() != StatusOk) {
        ConsoleWriteLine("Source file not found or drive not ready");
        return;
    }

    const auto copyBuffer = std::make_unique_for_overwrite<unsigned char[]>(CopyBlockSize);
    std::uint64_t copiedCount = 0;
    while (DosStatus() == StatusOk) {
        if ((record.Attribute & AttrNotCopied) == 0) {
            const std::string targetPath = Joined(
                targetDirectory, targetName.Empty() ? record.Name.View() : targetName.View());
            const std::string sourcePath = Joined(sourceDirectory, record.Name);
            if (CopyOne(record, sourcePath, targetPath, targetName.Empty(), copyBuffer.get(),
                        copiedCount) == Outcome::Stop) {
                return;
            }
        }
        SearchNext(record);
    }
    ConsoleWriteLine(std::to_string(copiedCount) + (copiedCount > 1 ? " files" : " file") +
                     " copied");
}
