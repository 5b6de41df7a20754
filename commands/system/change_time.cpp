/*
 * Shows the clock's time in twelve-hour form, then takes hours and minutes from a reply split at
 * its colon. An empty reply changes nothing, and a malformed one is reported before the clock is
 * set. The closing line comes from a fresh clock reading.
 */
#include <cstdint>
#include <string_view>

#include "commands/system/system_commands.h"
#include "common/bounded_string.h"
#include "core/report_status.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::uint16_t StatusBadTime = 1701;

// Twelve-hour form: 0:05 is 12:05 am, 12:30 is 12:30 pm. Seconds are not shown.
void WriteTimeLine(std::string_view lead) {
    std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
    ClockGetTime(hour, minute, second, hundredths);
    // Taken before the hour is folded: 13 becomes 1, which alone could no longer tell pm from am.
    const bool afternoon = hour >= 12;
    if (hour > 12) {
        hour = static_cast<std::uint16_t>(hour - 12);
    } else if (hour == 0) {
        hour = 12;
    }
    ConsoleWrite(lead);
    ConsoleWriteNumber(hour);
    ConsoleWrite(minute < 10 ? ":0" : ":");
    ConsoleWriteNumber(minute);
    ConsoleWrite(afternoon ? " pm" : " am");
    ConsoleWriteLine();
}

}  // namespace

void ChangeTime() {
    WriteTimeLine("Current time is ");
    ConsoleWrite("Enter new time: ");
    BoundedString<10> reply;
    ConsoleReadLine(reply);
    if (reply.Empty()) {
        return;
    }

    const std::string_view text = reply.View();
    const std::size_t colon = text.find(':');
    std::uint16_t hour = 0, minute = 0;
    // Only the first colon splits, so 10:30:15 leaves 30:15 for the minutes and is refused at the
    // second colon.
    if (colon == std::string_view::npos ||
        !ConvertNumber(BoundedString<10>(text.substr(0, colon)), hour) ||
        !ConvertNumber(BoundedString<10>(text.substr(colon + 1)), minute)) {
        ReportStatus(StatusBadTime);
        return;
    }
    // The seconds become 1, not 0: a time set here reads back as HH:MM:01.00.
    ClockSetTime(hour, minute, 1, 0);
    WriteTimeLine("New time is ");
}
