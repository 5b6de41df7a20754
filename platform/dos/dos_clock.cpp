/*
 * Keeps the session's date and time as an offset in nanoseconds from the host's real-time clock,
 * so setting either moves the offset and leaves the host clock alone. The getters add the offset
 * to the host time and break the sum into local time. The setters replace the date or time fields
 * of the session's local time, turn it back into seconds with mktime and store the new difference.
 * Input out of range or a failed conversion returns early, leaving the offset or the caller's
 * variables as they were.
 */
#include <ctime>

#include "platform/dos/dos_host.h"

namespace doshost {

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1000000000;

std::int64_t HostNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

bool LocalParts(std::int64_t nanoseconds, tm& local) {
    const time_t seconds = static_cast<time_t>(nanoseconds / NanosecondsPerSecond);
    return localtime_r(&seconds, &local) != nullptr;
}

// The month indexes the table, so it must be 1 to 12 already; ClockSetDate tests that earlier in
// the same condition.
int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::int64_t HostDos::SessionNow() const {
    return HostNow() + clockOffset_;
}

void HostDos::SetSessionNow(std::int64_t nanoseconds) {
    clockOffset_ = nanoseconds - HostNow();
}

void HostDos::ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                           std::uint16_t& dayOfWeek) {
    tm local{};
    if (!LocalParts(SessionNow(), local)) {
        return;
    }
    year = static_cast<std::uint16_t>(local.tm_year + 1900);
    month = static_cast<std::uint16_t>(local.tm_mon + 1);
    day = static_cast<std::uint16_t>(local.tm_mday);
    dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
}

void HostDos::ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                           std::uint16_t& hundredths) {
    const std::int64_t now = SessionNow();
    tm local{};
    if (!LocalParts(now, local)) {
        return;
    }
    hour = static_cast<std::uint16_t>(local.tm_hour);
    minute = static_cast<std::uint16_t>(local.tm_min);
    second = static_cast<std::uint16_t>(local.tm_sec);
    // The second remainder keeps the fraction from 0 to 999999999 for times before 1970 too: -1
    // becomes 999999999, hence 99 hundredths.
    const std::int64_t fraction =
        ((now % NanosecondsPerSecond) + NanosecondsPerSecond) % NanosecondsPerSecond;
    hundredths = static_cast<std::uint16_t>(fraction / 10000000);
}

void HostDos::ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month)) {
        return;
    }
    const std::int64_t now = SessionNow();
    tm local{};
    if (!LocalParts(now, local)) {
        return;
    }
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // With -1 mktime works out daylight saving for the new date; the old date's flag could shift
    // the hour.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) {
        return;
    }
    // mktime counts whole seconds, so the running fraction is carried over by hand.
    const std::int64_t fraction =
        ((now % NanosecondsPerSecond) + NanosecondsPerSecond) % NanosecondsPerSecond;
    SetSessionNow(static_cast<std::int64_t>(seconds) * NanosecondsPerSecond + fraction);
}

void HostDos::ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                           std::uint16_t hundredths) {
    if (hour > 23 || minute > 59 || second > 59 || hundredths > 99) {
        return;
    }
    tm local{};
    if (!LocalParts(SessionNow(), local)) {
        return;
    }
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) {
        return;
    }
    // The given hundredths replace the old fraction: 25 becomes 250000000 nanoseconds.
    SetSessionNow(static_cast<std::int64_t>(seconds) * NanosecondsPerSecond +
                  static_cast<std::int64_t>(hundredths) * 10000000);
}

}  // namespace doshost
