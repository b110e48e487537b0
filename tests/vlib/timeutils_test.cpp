/*
 * Tests the time-text helpers with local time pinned to UTC. A fixture saves TZ, sets it to UTC
 * and restores it afterwards, and builds fixed instants with timegm. The cases run a fixed instant
 * through both formatters, check that a time of zero means the current time, and check how empty
 * or too-long formats are reported.
 */
#include "vlib/timeutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/DebugCapture.h"

namespace {

// Local time is UTC for these tests, so a fixed time has a fixed text.
class TimeTexts : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // A TZ that was unset must be unset again afterwards rather than set to empty, so whether
        // it existed is kept apart from its text.
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ, so the new value takes effect for the local-time
        // calls under test.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static std::int64_t At(int year, int month, int day, int h, int m, int s) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        // timegm reads the fields as UTC whatever TZ says, so 2024-03-05 14:07:09 gives the same
        // count in every setting.
        return static_cast<std::int64_t>(timegm(&tm));
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

std::string S(const VLib::String& s) { return std::string(s.data(), s.size()); }

TEST_F(TimeTexts, FormatsAFixedTime) {
    const std::int64_t t = At(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(S(VLib::TimeToString("VoConverterLog_%Y_%m_%d_%H_%M_%S.txt", t)),
              "VoConverterLog_2024_03_05_14_07_09.txt");
    EXPECT_EQ(S(VLib::GetTimeString(t)), "Tue Mar 05 14:07:09 2024");
}

TEST_F(TimeTexts, ZeroMeansNow) {
    const std::int64_t now = VLib::GetTime();
    EXPECT_LE(std::abs(now - static_cast<std::int64_t>(std::time(nullptr))), 1);
    std::tm tm{};
    const std::time_t tnow = static_cast<std::time_t>(now);
    gmtime_r(&tnow, &tm);
    EXPECT_EQ(S(VLib::TimeToString("%Y", 0)), std::to_string(tm.tm_year + 1900));
    // The weekday, month, day, time and year text has a fixed width of 24 characters, as in the
    // fixed case above.
    EXPECT_EQ(S(VLib::GetTimeString()).size(), 24u);
}

TEST_F(TimeTexts, EmptyResultsAreReportedUnlessTheFormatWasEmpty) {
    testutil::DebugCapture capture;
    EXPECT_EQ(S(VLib::TimeToString("", 0)), "");
    EXPECT_TRUE(capture.lines.empty());
    const std::string tooLong(200, 'x');
    EXPECT_EQ(S(VLib::TimeToString(tooLong.c_str(), 0)), "");
    // A 200-character format gives an empty result that is reported, while 199 characters come
    // back whole, so the limit lies between them.
    EXPECT_EQ(capture.Count("Date/time format string is invalid or too long: '" + tooLong + "'"), 1);
    const std::string fits(199, 'x');
    EXPECT_EQ(S(VLib::TimeToString(fits.c_str(), 0)), fits);
}

}  // namespace
