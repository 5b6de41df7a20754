/*
 * Runs the DATE and TIME commands against a scripted keyboard and a clock that stands still, then
 * compares the lines written and the clock left behind. ClockDos replaces the global DosServices
 * while it lives, and FakeConsole supplies the typed reply and collects the screen lines. The two
 * parameterized suites share AnswerAndCheck, which types a case's reply, runs the command and
 * checks the result. A refused date or time is visible only in the clock, since the setters return
 * nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "commands/system/system_commands.h"
#include "core/shell_state.h"
#include "tests/unit/case_name.h"
#include "tests/unit/fake_console.h"
#include "tests/unit/fake_dos.h"

namespace {

struct Clock {
    std::uint16_t Year, Month, Day;
    std::uint16_t Hour, Minute, Second, Hundredths;
    // Compares all seven fields, so a command that sets the date but disturbs the time, or the
    // reverse, fails its case.
    friend bool operator==(const Clock&, const Clock&) = default;
};

// GoogleTest finds this by argument lookup and uses it to show a clock in a failure message.
void PrintTo(const Clock& c, std::ostream* out) {
    *out << c.Year << "-" << c.Month << "-" << c.Day << " " << c.Hour << ":" << c.Minute << ":"
         << c.Second << "." << c.Hundredths;
}

// A clock that keeps still and refuses what the session clock refuses:
// dates outside 1980-01-01 to 2099-12-31, days the month lacks, hours above
// 23, minutes and seconds above 59.
class ClockDos final : public InertDos {
  public:
    // Tuesday 7 March 1995, 15:07:42.50.
    Clock Now{1995, 3, 7, 15, 7, 42, 50};
    // Both counters go up before the values are checked, so they count refused attempts too. Zero
    // therefore means that the command did not call the setter at all.
    int DateSets = 0;
    int TimeSets = 0;

    ClockDos() : previous_(UseDosServices(this)) {}
    ~ClockDos() override { UseDosServices(previous_); }

    void ClockGetDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                      std::uint16_t& dayOfWeek) override {
        year = Now.Year;
        month = Now.Month;
        day = Now.Day;
        const std::chrono::year_month_day date{
            std::chrono::year(Now.Year), std::chrono::month(Now.Month), std::chrono::day(Now.Day)};
        // c_encoding counts from Sunday as 0, so Tuesday 7 March 1995 gives 2.
        dayOfWeek = static_cast<std::uint16_t>(std::chrono::weekday(date).c_encoding());
    }
    void ClockSetDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) override {
        ++DateSets;
        const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                               std::chrono::day(day)};
        // The whole date is checked before a field changes, so a refused one leaves the clock as
        // it was. For 2/29/95 the year is in range, but ok() is false because February 1995 has 28
        // days.
        if (year < 1980 || year > 2099 || !date.ok()) {
            return;
        }
        Now.Year = year;
        Now.Month = month;
        Now.Day = day;
    }
    void ClockGetTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                      std::uint16_t& hundredths) override {
        hour = Now.Hour;
        minute = Now.Minute;
        second = Now.Second;
        hundredths = Now.Hundredths;
    }
    void ClockSetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                      std::uint16_t hundredths) override {
        ++TimeSets;
        // As with the date, one bad field refuses the whole time: 12:60 does not even set the
        // hour.
        if (hour > 23 || minute > 59 || second > 59 || hundredths > 99) {
            return;
        }
        Now.Hour = hour;
        Now.Minute = minute;
        Now.Second = second;
        Now.Hundredths = hundredths;
    }

  private:
    DosServices* previous_;
};

// The temporary clock is installed and removed again within this line; only a copy of its time
// stays. Start has to stand above the case tables, which copy it while they are initialized in
// order of definition.
const Clock Start = ClockDos().Now;

// The expected clock after an accepted date: the time of day must still be 15:07:42.50.
Clock Date(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
    return {year, month, day, Start.Hour, Start.Minute, Start.Second, Start.Hundredths};
}
// The expected clock after an accepted time: the date stays, while the seconds become 1 and the
// hundredths 0 instead of keeping Start's 42.50.
Clock Time(std::uint16_t hour, std::uint16_t minute) {
    return {Start.Year, Start.Month, Start.Day, hour, minute, 1, 0};
}

struct ReplyCase {
    std::string What;
    std::string Typed;               // keys before Enter
    std::vector<std::string> After;  // the lines under the prompt's line
    Clock Afterwards;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.What;
}

const std::string BadDate = "Invalid date entered. Use format DD/MM/YEAR.";
const std::string BadTime = "Invalid time entered. Use 24 hour format HH:MM.";
// Expected when the reply reads as a date but the clock refuses it: no error line, just the date
// the clock still holds.
const std::string Unchanged = "New date is Tuesday 3-07-1995";

// The command shows the clock and asks; the reply is typed and what follows
// the prompt's line, and the clock afterwards, are the case's.
void AnswerAndCheck(void (*command)(), const std::string& current, const std::string& prompt,
                    const ReplyCase& c, const ClockDos& dos) {
    FakeConsole console;
    console.Type(c.Typed + "\r");
    command();
    const std::vector<std::string> lines = console.Lines();
    // An assertion that ends the function, because the lines below index the first two entries and
    // step past them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], current);
    // Compared as a prefix only, so that the typed reply may follow the prompt on the same line.
    EXPECT_EQ(lines[1].substr(0, prompt.size()), prompt);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.After);
    EXPECT_EQ(dos.Now, c.Afterwards);
    // Column 1 shows that the command ended its last line, also after an empty reply.
    EXPECT_EQ(console.Column(), 1);
}

// ---- DATE ----

class DateReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(DateReplyTest, WritesTheLinesAndSetsTheClock) {
    ClockDos dos;
    AnswerAndCheck(ChangeDate, "Current date is Tuesday 3-07-1995", "Enter new date:", GetParam(),
                   dos);
    EXPECT_EQ(dos.TimeSets, 0);
}

// The separator is chosen anew for each split, a slash before a dash. "4/7-95" splits at the
// slash, and the rest "7-95" has only a dash, so it is April 7. "3-7/95" also splits at its slash,
// which leaves "3-7" as a month that is no number. Fields may be hexadecimal, so $0C/$1f is 12/31.
// Numbers keep their low 16 bits: -1 becomes 65535, a month the clock refuses.
const ReplyCase DateCases[] = {
    {"Empty", "", {}, Start},
    {"SpacesOnly", "   ", {BadDate}, Start},
    {"MonthDayYear", "12/25/1995", {"New date is Monday 12-25-1995"}, Date(1995, 12, 25)},
    {"TenCharactersKept", "12/25/1995x", {"New date is Monday 12-25-1995"}, Date(1995, 12, 25)},
    {"Dashes", "3-8-95", {"New date is Wednesday 3-08-1995"}, Date(1995, 3, 8)},
    {"DashWhenNoSlashIsLeft", "4/7-95", {"New date is Friday 4-07-1995"}, Date(1995, 4, 7)},
    {"FirstSlashDecides", "3-7/95", {BadDate}, Start},
    {"FourthField", "3/7/95/1", {BadDate}, Start},
    {"LeadingSpaces", " 5/ 6/ 96", {"New date is Monday 5-06-1996"}, Date(1996, 5, 6)},
    {"TrailingSpace", "5/6/96 ", {BadDate}, Start},
    {"Hexadecimal", "$0C/$1f/99", {"New date is Friday 12-31-1999"}, Date(1999, 12, 31)},
    {"SignedFields", "+2/+29/96", {"New date is Thursday 2-29-1996"}, Date(1996, 2, 29)},
    {"Year80", "12/31/80", {"New date is Wednesday 12-31-1980"}, Date(1980, 12, 31)},
    {"Year99", "1/1/99", {"New date is Friday 1-01-1999"}, Date(1999, 1, 1)},
    {"Year79Is1979", "1/1/79", {Unchanged}, Start},
    {"Year00Is1900", "1/1/00", {Unchanged}, Start},
    {"LastDay", "12/31/2099", {"New date is Thursday 12-31-2099"}, Date(2099, 12, 31)},
    {"Year2100", "1/1/2100", {Unchanged}, Start},
    {"Month13", "13/1/95", {Unchanged}, Start},
    {"Day32", "1/32/95", {Unchanged}, Start},
    {"NoLeapDay", "2/29/95", {Unchanged}, Start},
    {"NegativeMonthWrapsTo65535", "-1/7/95", {Unchanged}, Start},
    // 65537 keeps its low 16 bits: month 1.
    {"LowSixteenBits", "65537/2/95", {"New date is Monday 1-02-1995"}, Date(1995, 1, 2)},
    {"NoSecondSeparator", "3/7", {BadDate}, Start},
    {"NoSeparator", "1995", {BadDate}, Start},
    {"EmptyFirstField", "/7/95", {BadDate}, Start},
    {"EmptyYear", "3/7/", {BadDate}, Start},
    {"SignAlone", "+/7/95", {BadDate}, Start},
    {"Letters", "MAR/7/95", {BadDate}, Start},
};

INSTANTIATE_TEST_SUITE_P(Replies, DateReplyTest, testing::ValuesIn(DateCases), CaseName<ReplyCase>);

TEST(ChangeDate, IgnoresItsArguments) {
    FakeConsole console;
    ClockDos dos;
    // Had the command taken its argument as the reply, January 1 would be set and DateSets would
    // not be 0.
    ShellState.Arguments = "1/1/95";
    ShellState.HasArguments = true;
    console.Type("\r");
    ChangeDate();
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{"Current date is Tuesday 3-07-1995", "Enter new date:"}));
    EXPECT_EQ(dos.DateSets, 0);
    // ShellState is shared by the whole test program, so the arguments are cleared for the tests
    // that follow.
    ShellState.HasArguments = false;
    ShellState.Arguments = "";
}

// ---- TIME ----

class TimeReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(TimeReplyTest, WritesTheLinesAndSetsTheClock) {
    ClockDos dos;
    AnswerAndCheck(ChangeTime, "Current time is 3:07 pm", "Enter new time:", GetParam(), dos);
    EXPECT_EQ(dos.DateSets, 0);
}

// Text that is no time gives BadTime, whereas numbers out of range reach the clock, are refused
// there, and the old 3:07 pm is shown. "65550:5" is accepted, because 65550 - 65536 = 14 makes it
// 14:05.
const ReplyCase TimeCases[] = {
    {"Empty", "", {}, Start},
    {"SpacesOnly", "   ", {BadTime}, Start},
    {"Afternoon", "14:30", {"New time is 2:30 pm"}, Time(14, 30)},
    {"Midnight", "0:00", {"New time is 12:00 am"}, Time(0, 0)},
    {"Noon", "12:00", {"New time is 12:00 pm"}, Time(12, 0)},
    {"LastMinute", "23:59", {"New time is 11:59 pm"}, Time(23, 59)},
    {"Morning", "9:05", {"New time is 9:05 am"}, Time(9, 5)},
    {"OneAm", "1:00", {"New time is 1:00 am"}, Time(1, 0)},
    {"LeadingSpaces", " 7: 08", {"New time is 7:08 am"}, Time(7, 8)},
    {"Hexadecimal", "$0E:$1e", {"New time is 2:30 pm"}, Time(14, 30)},
    {"LowSixteenBits", "65550:5", {"New time is 2:05 pm"}, Time(14, 5)},
    {"Seconds", "14:30:15", {BadTime}, Start},
    {"TwelveHourForm", "2:30 pm", {BadTime}, Start},
    {"TrailingSpace", "14:30 ", {BadTime}, Start},
    {"HourAlone", "14", {BadTime}, Start},
    {"EmptyMinute", "14:", {BadTime}, Start},
    {"EmptyHour", ":30", {BadTime}, Start},
    {"SignAlone", "-:30", {BadTime}, Start},
    {"Hour24", "24:00", {"New time is 3:07 pm"}, Start},
    {"Minute60", "12:60", {"New time is 3:07 pm"}, Start},
    {"NegativeHour", "-1:00", {"New time is 3:07 pm"}, Start},
    {"Dot", "14.30", {BadTime}, Start},
};

INSTANTIATE_TEST_SUITE_P(Replies, TimeReplyTest, testing::ValuesIn(TimeCases), CaseName<ReplyCase>);

// Every byte as the month's first character: nothing crashes, and the command
// ends on one of its own lines (or at once, when the key ended the reply).
TEST(ChangeDate, AnyByteInTheReply) {
    for (int byte = 0; byte < 256; ++byte) {
        FakeConsole console;
        ClockDos dos;
        console.Type(std::string(1, static_cast<char>(byte)) + "/7/95\r");
        ChangeDate();
        const std::vector<std::string> lines = console.Lines();
        ASSERT_GE(lines.size(), 2u) << "byte " << byte;
        const std::string last = lines.back();
        // '1' to '9' are months that all have a 7th day. '0' is a number too, but month 0 is
        // refused by the clock, so it belongs with the bytes that change nothing.
        const bool digit = byte >= '1' && byte <= '9';
        if (digit) {
            EXPECT_EQ(dos.Now.Month, byte - '0') << "byte " << byte;
        } else {
            EXPECT_EQ(dos.Now, Start) << "byte " << byte;
        }
        // Two lines alone are right when the byte itself ended the reply, as 13 does: the reply is
        // then empty.
        EXPECT_TRUE(last == BadDate || last.rfind("New date is ", 0) == 0 || lines.size() == 2)
            << "byte " << byte << ": " << last;
    }
}

}  // namespace
