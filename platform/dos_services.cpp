// The DOS functions over the active services, the status values they leave,
// and the pure helpers that need no services at all.

#include "platform/dos.h"

namespace {

std::uint16_t lastDosStatus = 0;
std::uint16_t lastIoStatus = 0;

// Null stands for the default services, so UseDosServices(nullptr) goes back to DefaultDos().
DosServices* active = nullptr;

}  // namespace

DosServices& ActiveDos() {
    return active ? *active : DefaultDos();
}
// Never returns null, so the result can be handed back later to restore what was in use. Only the
// pointer is kept: the services must outlive their time as the active ones.
DosServices* UseDosServices(DosServices* services) {
    DosServices* previous = active ? active : &DefaultDos();
    active = services;
    return previous;
}
std::uint16_t DosStatus() {
    return lastDosStatus;
}
// Reading clears the status: a second call gives 0 until SetIoStatus is called again. DosStatus
// leaves its value in place.
std::uint16_t IoStatus() {
    const std::uint16_t status = lastIoStatus;
    lastIoStatus = 0;
    return status;
}
void SetDosStatus(std::uint16_t status) {
    lastDosStatus = status;
}
void SetIoStatus(std::uint16_t status) {
    lastIoStatus = status;
}

CopiedBlock DosServices::FileCopyBlocks(DosFile& source, DosFile& target, void* buffer,
                                        std::uint32_t count, std::uint32_t /*blocks*/) {
    CopiedBlock block;
    block.Read = FileReadBlock(source, buffer, count);
    if (lastIoStatus != StatusOk) {
        block.Read = 0;
        block.ReadFailed = true;
        return block;
    }
    block.Written = FileWriteBlock(target, buffer, static_cast<std::uint32_t>(block.Read));
    return block;
}

// The directory keeps its trailing separator and the extension its dot, so the three parts joined
// give the path again. The extension starts at the first dot: "C:\USR\A.B.C" splits into
// "C:\USR\", "A" and ".B.C".
PathParts SplitPath(std::string_view path) {
    PathParts parts;
    std::size_t nameStart = 0;
    const std::size_t slash = path.rfind('\\');
    if (slash != std::string_view::npos) {
        // A colon counts only where there is no backslash: "C:A.TXT" has the directory "C:".
        nameStart = slash + 1;
    } else if (const std::size_t colon = path.rfind(':'); colon != std::string_view::npos) {
        nameStart = colon + 1;
    }
    parts.Directory = path.substr(0, nameStart);
    const std::string_view rest = path.substr(nameStart);
    const std::size_t dot = rest.find('.');
    parts.Name = rest.substr(0, dot);
    if (dot != std::string_view::npos) {
        parts.Extension = rest.substr(dot);
    }
    return parts;
}

// Fields are not range-checked, so a month of 0 comes out as 0. Seconds are stored halved: a field
// of 29 gives 58.
DateTimeParts UnpackFileTime(std::uint32_t packedTime) {
    DateTimeParts parts;
    parts.Year = static_cast<std::uint16_t>(1980 + ((packedTime >> 25) & 0x7F));
    parts.Month = static_cast<std::uint16_t>((packedTime >> 21) & 0x0F);
    parts.Day = static_cast<std::uint16_t>((packedTime >> 16) & 0x1F);
    parts.Hour = static_cast<std::uint16_t>((packedTime >> 11) & 0x1F);
    parts.Min = static_cast<std::uint16_t>((packedTime >> 5) & 0x3F);
    parts.Sec = static_cast<std::uint16_t>(2 * (packedTime & 0x1F));
    return parts;
}
