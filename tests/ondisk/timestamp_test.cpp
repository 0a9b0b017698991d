// SPDX-License-Identifier: MIT
// dos::dosTimestamp: local time into a directory entry's time and date
// words, including the moments those words cannot hold. The year field has
// seven bits from 1980: a moment before 1980 becomes the first moment the
// words can name, and one after 2107 becomes the last one (2107-12-31 23:59:58) rather than wrap
// round to 1980 (which would make a new file look older than every other).
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "ondisk/directory_entry.h"

namespace {

std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

constexpr std::uint16_t dateWord(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t timeWord(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DosTimestamp, WordsOfMomentsInsideTheRange) {
    struct Case {
        const char* title;
        int year, month, day, hour, minute, second;
        std::uint16_t time, date;
    };
    const Case cases[] = {
        {"the first moment", 1980, 1, 1, 0, 0, 0, 0, dateWord(1980, 1, 1)},
        {"an odd second counts as the even one before it", 1980, 1, 1, 0, 0, 1, 0, dateWord(1980, 1, 1)},
        {"a leap day", 2024, 2, 29, 13, 14, 15, timeWord(13, 14, 14), dateWord(2024, 2, 29)},
        {"every field at its largest", 2107, 12, 31, 23, 59, 59, timeWord(23, 59, 58), dateWord(2107, 12, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const dos::DosTimestamp stamp =
            dos::dosTimestamp(localMoment(c.year, c.month, c.day, c.hour, c.minute, c.second));
        EXPECT_EQ(stamp.time, c.time);
        EXPECT_EQ(stamp.date, c.date);
    }
}

TEST(DosTimestamp, BeforeNineteenEightyIsItsFirstMoment) {
    struct Case {
        const char* title;
        std::time_t when;
    };
    const Case cases[] = {
        {"the last second of 1979", localMoment(1979, 12, 31, 23, 59, 59)},
        {"the middle of 1979", localMoment(1979, 6, 15, 12, 30, 0)},
        {"the epoch", 0},
        {"before the epoch", -1000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const dos::DosTimestamp stamp = dos::dosTimestamp(c.when);
        EXPECT_EQ(stamp.time, 0);
        EXPECT_EQ(stamp.date, dateWord(1980, 1, 1));
    }
}

TEST(DosTimestamp, AfterTwentyOneOSevenIsItsLastMoment) {
    struct Case {
        const char* title;
        std::time_t when;
    };
    const Case cases[] = {
        {"the first second of 2108", localMoment(2108, 1, 1, 0, 0, 0)},
        {"late in 2108", localMoment(2108, 12, 31, 23, 59, 59)},
        {"the year 2500", localMoment(2500, 7, 1, 12, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_NE(c.when, static_cast<std::time_t>(-1));
        const dos::DosTimestamp stamp = dos::dosTimestamp(c.when);
        // The last moment the words can name, so that no later file is dated
        // before one of the last day of 2107.
        EXPECT_EQ(stamp.date, dateWord(2107, 12, 31));
        EXPECT_EQ(stamp.time, timeWord(23, 59, 58));
    }
}

}  // namespace
