/*
 * Tests the DOS clock services and the DOS view of the host environment. The clock test writes
 * through the setters and reads back through two small helpers, so a refused value shows as an
 * unchanged reading. Date and time are set separately, and each must survive a change of the
 * other. The environment test maps its drives first and reads each variable while its override is
 * in scope.
 */
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "tests/unit/dos_fixture.h"
#include "tests/unit/scoped_environment.h"

namespace {

using DosClock = DosFixture;

struct Date {
    std::uint16_t Year = 0, Month = 0, Day = 0, Weekday = 0;
};
struct Time {
    std::uint16_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

Date Today() {
    Date date;
    ClockGetDate(date.Year, date.Month, date.Day, date.Weekday);
    return date;
}
Time Now() {
    Time time;
    ClockGetTime(time.Hour, time.Minute, time.Second, time.Hundredths);
    return time;
}

TEST_F(DosClock, SettingTheDateKeepsTheTimeAndTheHostClock) {
    const time_t hostBefore = time(nullptr);
    // Noon first: every reading below is then hours away from a midnight that
    // would turn the date between setting and reading it.
    ClockSetTime(12, 0, 0, 0);
    ClockSetDate(2024, 2, 29);
    Date date = Today();
    EXPECT_EQ(date.Year, 2024);
    EXPECT_EQ(date.Month, 2);
    EXPECT_EQ(date.Day, 29);
    EXPECT_EQ(date.Weekday, 4);  // a Thursday
    Time kept = Now();
    EXPECT_EQ(kept.Hour, 12);
    EXPECT_EQ(kept.Minute, 0);
    EXPECT_LE(time(nullptr) - hostBefore, 5);

    ClockSetTime(13, 7, 30, 50);
    Time now = Now();
    EXPECT_EQ(now.Hour, 13);
    EXPECT_EQ(now.Minute, 7);
    EXPECT_LE(now.Second, 31);
    date = Today();
    EXPECT_EQ(date.Day, 29);  // setting the time kept the date

    struct Invalid {
        std::uint16_t Year, Month, Day;
    };
    // Each refused date differs from 29 February 2024 in its year or its day, so these two fields
    // reveal one that got through. The years 1979 and 2100 lie just outside the accepted 1980 to
    // 2099.
    for (const Invalid& bad :
         {Invalid{1979, 12, 31}, Invalid{2100, 1, 1}, Invalid{2023, 2, 29}, Invalid{2024, 13, 1},
          Invalid{2024, 4, 31}, Invalid{2024, 0, 1}, Invalid{2024, 1, 0}}) {
        ClockSetDate(bad.Year, bad.Month, bad.Day);
        date = Today();
        EXPECT_EQ(date.Year, 2024) << bad.Year << "-" << bad.Month << "-" << bad.Day;
        EXPECT_EQ(date.Day, 29);
    }
    // The clock stands at 13:07 and the refused times carry hour 24 or 12, so the hour alone would
    // show a change.
    ClockSetTime(24, 0, 0, 0);
    ClockSetTime(12, 60, 0, 0);
    ClockSetTime(12, 0, 60, 0);
    ClockSetTime(12, 0, 0, 100);
    EXPECT_EQ(Now().Hour, 13);

    ClockSetDate(1980, 1, 1);
    EXPECT_EQ(Today().Year, 1980);
    ClockSetDate(2099, 12, 31);
    EXPECT_EQ(Today().Year, 2099);
    EXPECT_EQ(Today().Weekday, 4);
}

TEST_F(DosClock, EnvironmentAndPathInDosForm) {
    MakeDirectory("bin");
    MakeDirectory("tools");
    MakeDirectory("Long Directory");
    Map({{'C', ""}, {'T', "tools"}});
    std::optional<std::string> value;
    {
        // Missing, empty and relative parts are dropped. The directory tools comes out as T:\, the
        // drive mapped right at it, not as a directory under C:.
        const ScopedEnvironment path("PATH", Path("bin") + ":/nowhere/at/all:" + Path("tools") +
                                                 "::relative:" + Path("Long Directory"));
        value = EnvironmentValue("path");
    }
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->substr(0, 14), "C:\\BIN;T:\\;C:\\");
    EXPECT_EQ(value->substr(14, 5), "LONG~");

    {
        const ScopedEnvironment probe("TarnshellProbe", "Mixed Case");
        EXPECT_EQ(EnvironmentValue("TARNSHELLPROBE"), "Mixed Case");
    }
    EXPECT_EQ(EnvironmentValue("TARNSHELLPROBE"), std::nullopt);
    // Low byte 6, high byte 22: 6 + 22 * 256 = 5638.
    EXPECT_EQ(DosVersionWord(), 6 | (22 << 8));
}

}  // namespace
