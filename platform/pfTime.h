// Clock and calendar: the local offset from UTC, the local time as a date-time value, conversions
// between date-time values and calendar fields, and a monotonic millisecond tick count.
#pragma once

#include <cstdint>
#include <ctime>

namespace kavrel {

// A date and time as days since 1899-12-30 00:00; the fraction is the time of day. Before that day the
// whole part counts backwards while the fraction still runs forwards (-1.25 is 1899-12-29 06:00).
using TDateTime = double;

// The first and last day a date-time may hold: 0001-01-01 and 9999-12-31.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958465.99999999;

struct TDateTimeParts {
  int32_t Year = 1899, Month = 12, Day = 30;
  int32_t Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The local offset from UTC in minutes east (positive east of Greenwich) in force now, read through
// localtime_r; 0 when it cannot be read. Follows TZ after tzset().
int32_t LocalUtcOffsetMinutes();

// The current local time; with offsetMinutes also the offset in force at that moment (both from the
// same reading of the clock).
TDateTime NowLocal(int32_t* offsetMinutes = nullptr);
// The current time in UTC.
TDateTime NowUtc();

// Calendar fields of a date-time, rounded to the millisecond. A value that is not finite or lies outside
// the years 1 to 9999 is clamped into that range (not a number counts as 0).
TDateTimeParts DecodeDateTime(TDateTime t);
// The date-time of calendar fields; false (and t untouched) when a field is out of its range.
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& t);

// Seconds since 1970-01-01 00:00 UTC to a date-time in UTC and back.
TDateTime UnixTimeToDateTime(double seconds);
double DateTimeToUnixTime(TDateTime t);
// A timespec (for instance a file time from stat) to a date-time in UTC.
TDateTime TimespecToDateTime(const struct timespec& ts);

// Milliseconds of CLOCK_MONOTONIC: only differences are meaningful.
uint64_t GetTickCountMs();

}  // namespace kavrel
