#include <time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dos_host.h"
#include "tests/unit/scoped_environment.h"

namespace {

// The packed time keeps the local offset with the span it holds for; every
// time, in any order, on either side of a change of offset, must pack as
// localtime gives it.
TEST(PackTime, KeptOffsetGivesWhatLocaltimeGives) {
    const char* const zones[] = {
        "UTC0",
        "Europe/Berlin",
        "America/St_Johns",     // half-hour offset
        "Australia/Lord_Howe",  // a half-hour change of offset
        "Pacific/Apia",         // skipped a whole day at the end of 2011
        "EST5EDT,M3.2.0,M11.1.0",
    };
    for (const char* zone : zones) {
        const ScopedEnvironment tz("TZ", zone);
        doshost::ForgetLocalOffset();
        std::vector<std::int64_t> times;
        // Hour by hour through 2011 and 2021: the seconds around each change.
        for (std::int64_t hour = 1293840000; hour < 1325376000 + 86400 * 2; hour += 3600) {
            times.push_back(hour);
        }
        for (std::int64_t hour = 1609459200; hour < 1640995200; hour += 3600) {
            const time_t before = static_cast<time_t>(hour);
            const time_t after = static_cast<time_t>(hour + 3600);
            tm first{};
            tm second{};
            localtime_r(&before, &first);
            localtime_r(&after, &second);
            if (first.tm_gmtoff != second.tm_gmtoff) {
                for (std::int64_t t = hour - 5; t <= hour + 3605; ++t) {
                    times.push_back(t);
                }
            }
        }
        // Spread over the years DOS times hold and beyond, in no order.
        std::uint64_t state = 12345;
        for (int i = 0; i < 3000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            times.push_back(static_cast<std::int64_t>(state >> 33) % 4'500'000'000LL - 100'000'000);
        }
        // Forwards and backwards: a span must end right on both sides.
        for (const std::int64_t t : times) {
            ASSERT_EQ(doshost::PackTime(t), doshost::PackTimeByLocaltime(t)) << zone << " at " << t;
        }
        for (auto t = times.rbegin(); t != times.rend(); ++t) {
            ASSERT_EQ(doshost::PackTime(*t), doshost::PackTimeByLocaltime(*t))
                << zone << " at " << *t << " going back";
        }
    }
    doshost::ForgetLocalOffset();
}

}  // namespace
