// The display texts of length and date against snprintf with the formats
// and buffer sizes they replace: every value at an edge of a digit count, of
// a minute, of an hour or of the cut, on every build.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "module/display_text.h"
#include "test_support.h"

namespace {

using callloglua::format_date;
using callloglua::format_duration;
using callloglua::kDateText;
using callloglua::kDurationText;

// The device's own steps, in its unsigned 32-bit arithmetic, and snprintf.
std::string expected_duration(uint32_t seconds) {
    return testsupport::device_duration_text(seconds);
}

std::string expected_date(int day, int month, int year, int hour, int minute) {
    char out[kDateText];
    if (snprintf(out, sizeof out, "%02d.%02d.%02d %02d:%02d", day, month, year, hour, minute) < 0)
        return "(snprintf failed)";
    return out;
}

std::string duration(uint32_t seconds) {
    char out[kDurationText];
    const size_t length = format_duration(seconds, out);
    EXPECT_EQ(length, strlen(out)) << seconds;
    return std::string(out, length);
}

std::string date(int day, int month, int year, int hour, int minute) {
    char out[kDateText];
    const size_t length = format_date(day, month, year, hour, minute, out);
    EXPECT_EQ(length, strlen(out));
    return std::string(out, length);
}

// The seconds around every minute at which the hours gain a digit, around
// the cut of the text at 8 characters, and at the ends of the range.
std::vector<uint32_t> duration_edges() {
    std::vector<uint32_t> edges;
    for (uint64_t hours = 1; hours <= 10000000; hours *= 10) {
        for (uint64_t minute : {hours * 60 - 1, hours * 60, hours * 60 + 1}) {
            // Seconds that give this many whole minutes: (minute - 1) * 60 to
            // minute * 60 - 1.
            const uint64_t first = (minute - 1) * 60;
            for (uint64_t s : {first - 1, first, first + 1, first + 59, first + 60})
                if (s <= UINT32_MAX)
                    edges.push_back(static_cast<uint32_t>(s));
        }
    }
    for (uint32_t s = 0; s < 100; ++s) {
        edges.push_back(UINT32_MAX - s);
        edges.push_back(INT32_MAX - 50 + s);
    }
    return edges;
}

TEST(DisplayText, DurationAsSnprintfWritesIt) {
    for (uint32_t s = 0; s <= 3 * 3600 + 60; ++s)
        ASSERT_EQ(duration(s), expected_duration(s)) << s;
    for (uint32_t s : duration_edges())
        ASSERT_EQ(duration(s), expected_duration(s)) << s;
    // A sample of the whole range, a prime stride apart.
    for (uint64_t s = 0; s <= UINT32_MAX; s += 65521)
        ASSERT_EQ(duration(static_cast<uint32_t>(s)), expected_duration(static_cast<uint32_t>(s)))
            << s;
}

// Every combination of values at the edges of one, two and three digits, of
// a sign and of the int range: the cuts at 14 characters included.
TEST(DisplayText, DateAsSnprintfWritesIt) {
    const int edges[] = {INT_MIN, -10, -1, 0, 9, 10, 99, 100, 255, 1000, INT_MAX};
    for (int day : edges)
        for (int month : edges)
            for (int year : edges)
                for (int hour : edges)
                    for (int minute : edges)
                        ASSERT_EQ(date(day, month, year, hour, minute),
                                  expected_date(day, month, year, hour, minute))
                            << day << " " << month << " " << year << " " << hour << " " << minute;
    // Every byte value in each place, as a message's date bytes can be.
    for (int v = 0; v <= 255; ++v) {
        ASSERT_EQ(date(v, 3, 13, 14, 7), expected_date(v, 3, 13, 14, 7)) << v;
        ASSERT_EQ(date(5, v, 13, 14, 7), expected_date(5, v, 13, 14, 7)) << v;
        ASSERT_EQ(date(5, 3, v, 14, 7), expected_date(5, 3, v, 14, 7)) << v;
        ASSERT_EQ(date(5, 3, 13, v, 7), expected_date(5, 3, 13, v, 7)) << v;
        ASSERT_EQ(date(5, 3, 13, 14, v), expected_date(5, 3, 13, 14, v)) << v;
    }
}

// (s / 60 + 1) * 60 passes 2^32 for the last 16 counts: a stored -1 shows
// "0:00" on the device.
TEST(DisplayText, DurationWrapsAsOnTheDevice) {
    EXPECT_EQ(duration(UINT32_MAX - 16), "1193046:");
    for (uint32_t s = UINT32_MAX - 15; s != 0; ++s)
        EXPECT_EQ(duration(s), "0:00") << s;
}

TEST(DisplayText, CutTexts) {
    EXPECT_EQ(duration(UINT32_MAX - 16), "1193046:");
    EXPECT_EQ(duration(359999999), "100000:0");
    EXPECT_EQ(date(255, 255, 0, 255, 255), "255.255.00 255");
    EXPECT_EQ(date(255, 1, 13, 10, 30), "255.01.13 10:3");
}

} // namespace
