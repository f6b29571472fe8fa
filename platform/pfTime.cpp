/*
 * Converts between clock readings, calendar fields and day counts, with the count of days since
 * 1970-01-01 as the meeting point. Encoding and decoding shift that count by kUnixEpochDays and
 * leave the calendar arithmetic to DaysFromCivil and CivilFromDays. UTC readings become a
 * date-time by division alone, while local ones pass through localtime_r and TryEncodeDateTime and
 * so are cut to whole milliseconds. Each conversion has to treat negative values apart, because
 * their fraction is subtracted from the whole day.
 */
#include "platform/pfTime.h"

#include <cmath>

namespace kavrel {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, so the leap day comes last and January and February belong
  // to the year before: 1970-01-01 is worked out in year 1969, as day 306 counted from 0.
  y -= m <= 2;
  // Division truncates towards zero; taking 399 off first makes negative years round down, which
  // keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing. The last term matters only on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
  month = static_cast<int32_t>(m);
  day = static_cast<int32_t>(d);
}

bool IsLeap(int32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; TryEncodeDateTime checks it before calling.
int32_t DaysInMonth(int32_t y, int32_t m) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

TDateTime FromLocalTm(const struct tm& tm, long nanoseconds) {
  TDateTimeParts p;
  p.Year = tm.tm_year + 1900;
  p.Month = tm.tm_mon + 1;
  p.Day = tm.tm_mday;
  p.Hour = tm.tm_hour;
  p.Minute = tm.tm_min;
  p.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  p.Millisecond = static_cast<int32_t>(nanoseconds / 1000000);
  // Stays 0, which is 1899-12-30, when TryEncodeDateTime rejects the fields, for example a year
  // above 9999.
  TDateTime t = 0;
  TryEncodeDateTime(p, t);
  return t;
}

}  // namespace

int32_t LocalUtcOffsetMinutes() {
  time_t now = ::time(nullptr);
  struct tm tm;
  if (!::localtime_r(&now, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

TDateTime NowLocal(int32_t* offsetMinutes) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  // Without local fields the answer is UTC with offset 0, so time and offset still agree.
  if (!::localtime_r(&ts.tv_sec, &tm)) {
    if (offsetMinutes) *offsetMinutes = 0;
    return TimespecToDateTime(ts);
  }
  if (offsetMinutes) *offsetMinutes = static_cast<int32_t>(tm.tm_gmtoff / 60);
  return FromLocalTm(tm, ts.tv_nsec);
}

TDateTime NowUtc() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return TimespecToDateTime(ts);
}

TDateTimeParts DecodeDateTime(TDateTime t) {
  if (!std::isfinite(t)) t = std::isnan(t) ? 0.0 : (t > 0 ? kMaxDateTime : kMinDateTime);
  if (t < kMinDateTime) t = kMinDateTime;
  if (t > kMaxDateTime) t = kMaxDateTime;
  double whole = std::trunc(t);
  auto days = static_cast<int64_t>(whole);
  // The sign of the fraction is dropped: -1.25 gives day -1 and 21600000 ms, which is 06:00.
  auto ms = static_cast<int64_t>(std::llround(std::fabs(t - whole) * static_cast<double>(kMsPerDay)));
  if (ms >= kMsPerDay) {
    // Rounding reached the next midnight (the time of day runs forwards on either side of the epoch day).
    ms -= kMsPerDay;
    days += 1;
    if (days > static_cast<int64_t>(kMaxDateTime)) {
      days = static_cast<int64_t>(kMaxDateTime);
      ms = kMsPerDay - 1;
    }
  }
  TDateTimeParts p;
  CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int32_t>(ms / 3600000);
  p.Minute = static_cast<int32_t>(ms / 60000 % 60);
  p.Second = static_cast<int32_t>(ms / 1000 % 60);
  p.Millisecond = static_cast<int32_t>(ms % 1000);
  return p;
}

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& t) {
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Day > DaysInMonth(p.Year, p.Month))
    return false;
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.Millisecond < 0 || p.Millisecond > 999)
    return false;
  auto days = static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day) + kUnixEpochDays);
  double time = (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.Millisecond) / kMsPerDay;
  // The time moves away from zero on negative days: day -1 at 06:00 becomes -1.25, not -0.75.
  t = days >= 0 ? days + time : days - time;
  return true;
}

TDateTime UnixTimeToDateTime(double seconds) {
  double days = seconds / 86400.0 + static_cast<double>(kUnixEpochDays);
  if (days >= 0) return days;
  // Before 1899-12-30 the fraction runs forwards from the whole day below.
  double whole = std::floor(days);
  // For example -0.75 days has the floor -1 and a fraction of 0.25, which gives -1.25.
  return whole - (days - whole);
}

double DateTimeToUnixTime(TDateTime t) {
  // Before 1899-12-30 the whole part counts backwards while the time of day runs forwards.
  double days = t;
  if (t < 0) {
    double whole = std::trunc(t);
    days = whole + std::fabs(t - whole);
  }
  return (days - static_cast<double>(kUnixEpochDays)) * 86400.0;
}

TDateTime TimespecToDateTime(const struct timespec& ts) {
  return UnixTimeToDateTime(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

uint64_t GetTickCountMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace kavrel
