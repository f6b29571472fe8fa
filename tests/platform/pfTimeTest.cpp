/*
 * Checks the conversions between calendar fields, day counts held as a double, and Unix seconds,
 * then the clock readings built on them. Day 0 is 1899-12-30 and the fraction is the time of day.
 * Fixed tables pin the arithmetic, while the clock tests compare live readings within tolerances.
 */
#include "platform/pfTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::ScopedTimeZone;

TDateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTimeParts p;
  p.Year = y;
  p.Month = mo;
  p.Day = d;
  p.Hour = h;
  p.Minute = mi;
  p.Second = s;
  p.Millisecond = ms;
  return p;
}

void ExpectParts(const TDateTimeParts& a, const TDateTimeParts& b) {
  EXPECT_EQ(a.Year, b.Year);
  EXPECT_EQ(a.Month, b.Month);
  EXPECT_EQ(a.Day, b.Day);
  EXPECT_EQ(a.Hour, b.Hour);
  EXPECT_EQ(a.Minute, b.Minute);
  EXPECT_EQ(a.Second, b.Second);
  EXPECT_EQ(a.Millisecond, b.Millisecond);
}

TEST(pfTime, EncodeDecodeKnownValues) {
  const struct {
    TDateTimeParts P;
    double T;
  } cases[] = {
      {Parts(1899, 12, 30), 0.0},
      {Parts(1900, 1, 1), 2.0},
      {Parts(1970, 1, 1), 25569.0},
      {Parts(2000, 1, 1, 12), 36526.5},
      {Parts(2000, 2, 29, 6), 36585.25},
      {Parts(1899, 12, 29, 6), -1.25},  // before the epoch day the time of day still counts forwards
      {Parts(1, 1, 1), -693593.0},
      {Parts(9999, 12, 31), 2958465.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.T);
    // Starts far outside the table's values, so an encode that reports success without writing its
    // result fails the comparison.
    TDateTime t = -1e9;
    ASSERT_TRUE(TryEncodeDateTime(c.P, t));
    EXPECT_DOUBLE_EQ(t, c.T);
    ExpectParts(DecodeDateTime(c.T), c.P);
  }
}

TEST(pfTime, EncodeRejectsInvalidFields) {
  // Each entry breaks a single field. 1900 divides by 100 but not by 400, so it has no 29
  // February.
  const TDateTimeParts bad[] = {
      Parts(1900, 2, 29),    Parts(2023, 13, 1),       Parts(2023, 4, 31),          Parts(0, 1, 1),
      Parts(2023, 1, 1, 24), Parts(2023, 1, 1, 0, 60), Parts(2023, 1, 1, 0, 0, 60), Parts(2023, 1, 1, 0, 0, 0, 1000)};
  for (const auto& p : bad) {
    // A refused encode must leave the caller's value untouched.
    TDateTime t = 42;
    EXPECT_FALSE(TryEncodeDateTime(p, t));
    EXPECT_EQ(t, 42);
  }
}

TEST(pfTime, DecodeRoundsAndClamps) {
  // 86399999.6 ms rounds to 86400000, a full day, which has to carry into the date instead of
  // giving hour 24.
  ExpectParts(DecodeDateTime(36526.0 + 86399999.6 / 86400000.0), Parts(2000, 1, 2));  // rounds into the next day
  ExpectParts(DecodeDateTime(36526.0 + 1.0 / 86400000.0), Parts(2000, 1, 1, 0, 0, 0, 1));
  // NaN decodes as day 0, while values out of range, infinity included, stop at the nearest end of
  // years 1 to 9999.
  ExpectParts(DecodeDateTime(std::numeric_limits<double>::quiet_NaN()), Parts(1899, 12, 30));
  ExpectParts(DecodeDateTime(1e300), Parts(9999, 12, 31, 23, 59, 59, 999));
  ExpectParts(DecodeDateTime(std::numeric_limits<double>::infinity()), Parts(9999, 12, 31, 23, 59, 59, 999));
  ExpectParts(DecodeDateTime(-1e300), Parts(1, 1, 1));
}

TEST(pfTime, UnixConversions) {
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400.0 * 1.5), 25570.5);
  EXPECT_DOUBLE_EQ(DateTimeToUnixTime(25570.5), 86400.0 * 1.5);
  // 1899-12-29 06:00 lies 25569.75 days before 1970.
  double before = -25569.75 * 86400.0;
  // Plain addition would give 25569 - 25569.75 = -0.75. The moment is day -1 at 06:00, and the
  // fraction counts away from zero, hence -1.25.
  EXPECT_DOUBLE_EQ(UnixTimeToDateTime(before), -1.25);
  EXPECT_DOUBLE_EQ(DateTimeToUnixTime(-1.25), before);
  struct timespec ts = {86400, 500000000};
  EXPECT_NEAR(TimespecToDateTime(ts), 25570.0 + 0.5 / 86400.0, 1e-9);
}

TEST(pfTime, OffsetFollowsTZ) {
  // POSIX TZ strings count hours west of Greenwich as positive, so XXX-1 is 60 minutes ahead of
  // UTC and XXX+1:30 is 90 behind.
  const struct {
    const char* TZ;
    int32_t Minutes;
  } cases[] = {{"UTC0", 0}, {"XXX-1", 60}, {"XXX+1:30", -90}, {"XXX-5:45", 345}, {"XXX+2", -120}};
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.TZ);
    EXPECT_EQ(LocalUtcOffsetMinutes(), c.Minutes) << c.TZ;
    int32_t offset = 12345;
    TDateTime local = NowLocal(&offset);
    EXPECT_EQ(offset, c.Minutes);
    // The local time is UTC moved by the offset (within a second of the two readings).
    EXPECT_NEAR(local - NowUtc(), c.Minutes / 1440.0, 2.0 / 86400.0) << c.TZ;
  }
}

TEST(pfTime, NowUtcMatchesTheSystemClock) {
  double unixNow = static_cast<double>(::time(nullptr));
  EXPECT_NEAR(DateTimeToUnixTime(NowUtc()), unixNow, 2.0);
}

TEST(pfTime, TickCountIsMonotonicMilliseconds) {
  uint64_t a = GetTickCountMs();
  struct timespec pause = {0, 20000000};
  ::nanosleep(&pause, nullptr);
  uint64_t b = GetTickCountMs();
  // The subtraction is unsigned: a counter that ran backwards would wrap to a huge value, pass
  // here and fail the upper bound below.
  EXPECT_GE(b - a, 19u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
}  // namespace kavrel
