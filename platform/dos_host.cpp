// Placeholder until the host DOS layer lands.
#include "platform/dos.h"
#include "platform/host.h"

namespace {

std::uint16_t lastDosStatus = 0;
std::uint16_t lastIoStatus = 0;

class PlaceholderDos final : public DosServices {
public:
    void SearchFirst(std::string_view, std::uint8_t, FindRecord&) override { SetDosStatus(18); }
    void SearchNext(FindRecord&) override { SetDosStatus(18); }
    std::int64_t DiskFreeBytes(std::uint8_t) override { return -1; }
    std::int64_t DiskTotalBytes(std::uint8_t) override { return -1; }
    std::optional<std::string> EnvironmentValue(std::string_view) override { return {}; }
    std::uint16_t DosVersionWord() override { return 6 | (22 << 8); }
    void ClockGetDate(std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) override {}
    void ClockSetDate(std::uint16_t, std::uint16_t, std::uint16_t) override {}
    void ClockGetTime(std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) override {}
    void ClockSetTime(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
    void DirChange(std::string_view) override { SetIoStatus(3); }
    void DirMake(std::string_view) override { SetIoStatus(5); }
    void DirRemove(std::string_view) override { SetIoStatus(5); }
    std::string DirCurrent(std::uint8_t) override { return "C:\\"; }
    void FileRename(std::string_view, std::string_view) override { SetIoStatus(5); }
    void FileErase(std::string_view) override { SetIoStatus(5); }
    DosFile FileOpenExisting(std::string_view) override { SetIoStatus(2); return {}; }
    DosFile FileCreate(std::string_view) override { SetIoStatus(5); return {}; }
    std::uint32_t FileReadBlock(DosFile&, void*, std::uint32_t) override { return 0; }
    std::uint32_t FileWriteBlock(DosFile&, const void*, std::uint32_t) override { return 0; }
    void FileClose(DosFile&) override {}
    std::uint32_t FileGetTime(DosFile&) override { return 0; }
    void FileSetTime(DosFile&, std::uint32_t) override {}
    TextFile TextOpen(std::string_view) override { SetIoStatus(2); return {}; }
    bool TextEndOfFile(TextFile&) override { return true; }
    bool TextEndOfLine(TextFile&) override { return true; }
    void TextReadString(TextFile&, BoundedString<255>& chunk) override { chunk = ""; }
    void TextSkipLine(TextFile&) override {}
    void TextClose(TextFile&) override {}
};

PlaceholderDos placeholder;
DosServices* active = &placeholder;

}  // namespace

DosServices& ActiveDos() { return *active; }
DosServices* UseDosServices(DosServices* services) {
    DosServices* previous = active;
    active = services ? services : &placeholder;
    return previous;
}
std::uint16_t DosStatus() { return lastDosStatus; }
std::uint16_t IoStatus() {
    const std::uint16_t status = lastIoStatus;
    lastIoStatus = 0;
    return status;
}
void SetDosStatus(std::uint16_t status) { lastDosStatus = status; }
void SetIoStatus(std::uint16_t status) { lastIoStatus = status; }
PathParts SplitPath(std::string_view) { return {}; }
DateTimeParts UnpackFileTime(std::uint32_t) { return {}; }

void DosInitialize() {}

namespace host {
std::optional<std::string> HostPathOf(std::string_view) { return {}; }
std::string CurrentHostDirectory() { return "/"; }
std::optional<std::string> DosPathOf(std::string_view) { return {}; }
}  // namespace host
