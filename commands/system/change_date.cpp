/*
 * Shows the clock's date, reads a reply in month, day, year order and sets the clock from it. An
 * empty reply leaves the date alone, and a field that does not convert is reported before the
 * clock is touched. The closing line reads the clock again instead of echoing the reply.
 */
#include <array>
#include <cstdint>
#include <string_view>

#include "commands/system/system_commands.h"
#include "common/bounded_string.h"
#include "core/report_status.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr std::uint16_t StatusBadDate = 1101;

// Indexed by the clock's day of week, Sunday being 0; each name carries the blank that parts it
// from the month.
constexpr std::array<std::string_view, 7> DayNames = {
    "Sunday ", "Monday ", "Tuesday ", "Wednesday ", "Thursday ", "Friday ", "Saturday ",
};

void WriteDateLine(std::string_view lead) {
    std::uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
    ClockGetDate(year, month, day, dayOfWeek);
    ConsoleWrite(lead);
    if (dayOfWeek < DayNames.size()) {
        ConsoleWrite(DayNames[dayOfWeek]);
    }
    ConsoleWriteNumber(month);
    ConsoleWrite(day < 10 ? "-0" : "-");
    ConsoleWriteNumber(day);
    ConsoleWrite('-');
    ConsoleWriteNumber(year);
    ConsoleWriteLine();
}

// The separator of the month and day fields is the first "/" left; only
// where no "/" is left does a "-" serve, so 3/7-95 reads but 3-7/95 does not.
bool TakeField(std::string_view& rest, std::uint16_t& number) {
    std::size_t separator = rest.find('/');
    if (separator == std::string_view::npos) {
        separator = rest.find('-');
    }
    if (separator == std::string_view::npos) {
        return false;
    }
    const BoundedString<12> field = rest.substr(0, separator);
    rest.remove_prefix(separator + 1);
    return ConvertNumber(field, number);
}

}  // namespace

void ChangeDate() {
    WriteDateLine("Current date is ");
    ConsoleWrite("Enter new date: ");
    BoundedString<10> reply;
    ConsoleReadLine(reply);
    if (reply.Empty()) {
        return;
    }

    std::string_view rest = reply.View();
    std::uint16_t month = 0, day = 0, year = 0;
    // Order matters: each TakeField cuts its field and separator off rest, so 3-7-95 gives 3, then
    // 7, and leaves 95 as the year.
    if (!TakeField(rest, month) || !TakeField(rest, day) ||
        !ConvertNumber(BoundedString<12>(rest), year)) {
        ReportStatus(StatusBadDate);
        return;
    }
    // Two-digit years fall in the 1900s: 95 becomes 1995 and 5 becomes 1905, while 100 and above
    // stay as typed.
    if (year < 100) {
        year = static_cast<std::uint16_t>(year + 1900);
    }
    ClockSetDate(year, month, day);
    WriteDateLine("New date is ");
}
