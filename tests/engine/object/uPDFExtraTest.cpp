#include "engine/object/uPDFExtra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>

#include "platform/pfSysUtils.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// ---- FormatPDFNumber -----------------------------------------------------------------------------------

TEST(uPDFExtraFormat, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int32_t Width, Decimals;
    double X;
    const char* Expected;
  } cases[] = {
      {0, 4, 612, "612.0000"},
      {0, 4, 1.23456, "1.2345"},  // cut, not rounded
      {0, 4, -1.99999, "-1.9999"},
      {0, 0, 3.99, "3"},
      {10, 0, 1234, "0000001234"},
      {5, 0, 0, "00000"},
      {0, 4, 0.00009, "0.0000"},  // below 1e-4 the general form has an exponent
      {0, 4, 0.0001, "0.0001"},
      {0, 2, 1e15, "0.00"},
      {0, 0, 1e15, "0"},
      {0, 2, 999999999999999.0, "999999999999999.00"},
      {0, 2, 999999999999999.6, "0.00"},  // rounds up to 1e15 at 15 digits
      {0, 3, 0.1 + 0.2, "0.300"},         // 15 digits remove the binary error
      {0, 4, -0.0, "0.0000"},
      {0, 0, -0.0, "0"},
      {0, 4, -0.00001, "0.0000"},
      {0, 2, -1e20, "0.00"},
      {0, 4, std::nan(""), "0.0000"},
      {0, 2, inf, "0.00"},
      {0, 2, -inf, "0.00"},
      {0, 4, 1e14, "100000000000000.0000"},
      {0, 10, 0.000123456789012345, "0.0001234567"},
      {0, 20, 1.5, "1.50000000000"},  // at most ten zeros are added
      {0, std::numeric_limits<int32_t>::max(), 1.5, "1.50000000000"},
      {0, -3, 12.75, "12"},
      {8, 2, -1.5, "000-1.50"},  // padding goes in front of the sign
      {-4, 1, 7, "7.0"},
      {3, 0, 123456, "123456"},
      {0, 8, 1.0 / 3.0, "0.33333333"},
      {0, 4, 123456789.123456789, "123456789.1234"},
      {0, 6, 2.5e-4, "0.000250"},
      {0, 0, -2147483648.0, "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(FormatPDFNumber(c.Width, c.Decimals, c.X), c.Expected);
  }
}

// The C library's "%.15g" (in the C locale) uses the same 15 significant digits and the same switch to
// exponent notation (exponent below -4 or from 15 on), so it judges the general form.
TEST(uPDFExtraFormat, AgreesWithPrintfGeneralForm) {
  std::mt19937_64 rng(1234);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-7, 17);
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(rng) * std::pow(10.0, exponent(rng));
    if (i % 7 == 0) x = std::round(x);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    std::string general = buf;
    if (general.find('e') != std::string::npos || general == "-0") general = "0.00";
    std::string expected = general;
    // Decimals 0: cut at the point; decimals 6: pad with ten zeros and cut.
    std::string whole = expected.substr(0, expected.find('.'));
    ASSERT_EQ(FormatPDFNumber(0, 0, x), whole) << buf;
    if (expected.find('.') == std::string::npos) expected += '.';
    expected += "0000000000";
    expected.resize(expected.find('.') + 7);
    ASSERT_EQ(FormatPDFNumber(0, 6, x), expected) << buf;
  }
}

TEST(uPDFExtraFormat, IndependentOfTheCLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  bool switched = false;
  for (const char* n : names)
    if (std::setlocale(LC_NUMERIC, n)) {
      switched = true;
      break;
    }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the C library now writes a comma
  EXPECT_EQ(FormatPDFNumber(0, 2, 1.5), "1.50");
  EXPECT_DOUBLE_EQ(ParsePDFNumber("1.5"), 1.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---- IsPDFNumber and ParsePDFNumber --------------------------------------------------------------------

TEST(uPDFExtraParse, Table) {
  const struct {
    const char* Text;
    bool IsNumber;
    double Value;
  } cases[] = {
      {"12.5", true, 12.5},
      {"-0.25", true, -0.25},
      {".5", true, 0.5},
      {"-.5", true, -0.5},
      {"3.1415926535", true, 3.1415926535},  // every fraction digit
      {"1,5", false, 0},
      {"1e5", false, 0},
      {"+1", false, 0},
      {"", true, 0},
      {"2147483648.5", true, 2147483648.5},  // an integer part beyond 32 bits
      {"2147483648", true, 2147483648.0},
      {"3000000000.5", true, 3000000000.5},
      {"99999999999.0", true, 99999999999.0},
      {".00100000005", true, 0.00100000005},
      {".00048828125", true, 0.00048828125},  // 1/2048
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648.0},
      {"-2147483648.5", true, -2147483648.5},
      {"1-2", false, 0},
      {"-1-2", false, 0},  // a minus only at the start
      {"-1.2-3", false, 0},
      {"--5", false, 0},
      {"-1.5", true, -1.5},
      {"1.2.3", false, 0},
      {"  42  ", true, 42},  // white space around a number
      {"\t-3.5\r\n", true, -3.5},
      {"4 2", false, 0},
      {"-", true, 0},
      {".", true, 0},
      {"-.", true, 0},
      {"7.", true, 7},
      {"-0", true, 0},
      {"007", true, 7},
      {"0.000000001", true, 1e-9},
      {"0.0000000001", true, 1e-10},
      {"1.9999999999", true, 1.9999999999},
      {"-0.0", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsPDFNumber(c.Text), c.IsNumber);
    EXPECT_DOUBLE_EQ(ParsePDFNumber(c.Text), c.Value);
  }
}

TEST(uPDFExtraParse, ReadsBackWhatFormatWrites) {
  for (double x : {0.0, 1.0, -1.0, 612.0, 0.5, -0.125, 1234.5678, -99999.9999, 2147483647.0}) {
    std::string text = FormatPDFNumber(0, 4, x);
    EXPECT_TRUE(IsPDFNumber(text)) << text;
    EXPECT_NEAR(ParsePDFNumber(text), x, 1e-9) << text;
  }
}

// A number of many digits reads as the double nearest to its text, not a sum of rounded parts; a text
// beyond the range of a double reads as 0.
TEST(uPDFExtraParse, ReadsTheNearestDouble) {
  EXPECT_EQ(ParsePDFNumber("0.1"), 0.1);
  EXPECT_EQ(ParsePDFNumber("123456789.123456789"), 123456789.123456789);
  EXPECT_EQ(ParsePDFNumber("-0.000000000000000000001"), -1e-21);
  EXPECT_EQ(ParsePDFNumber(std::string(400, '9') + ".5"), 0);
  EXPECT_FALSE(std::signbit(ParsePDFNumber("-0.000")));
}

// ---- Date stamps ---------------------------------------------------------------------------------------

using test::ScopedTimeZone;

// "D:" 14 digits, then "Z" or a sign, two digits, "'", two digits, "'".
bool IsDateStamp(const std::string& s) {
  auto digits = [&s](size_t from, size_t n) {
    return std::all_of(s.begin() + from, s.begin() + from + n, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (s.size() < 17 || s.compare(0, 2, "D:") != 0 || !digits(2, 14)) return false;
  if (s.size() == 17) return s[16] == 'Z';
  return s.size() == 23 && (s[16] == '+' || s[16] == '-') && digits(17, 2) && s[19] == '\'' && digits(20, 2) &&
         s[22] == '\'';
}

std::string LocalDigits(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S", &tm);
  return buf;
}

time_t RealtimeSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST(uPDFExtraDate, NowInSeveralZones) {
  const struct {
    const char* TZ;  // POSIX: "XXX-1" is one hour east of UTC
    const char* Zone;
  } cases[] = {{"XXX-1", "+01'00'"}, {"XXX+1:30", "-01'30'"}, {"UTC0", "Z"}, {"XXX-5:45", "+05'45'"}};
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.TZ);
    // The stamp reads CLOCK_REALTIME; time() reads a coarser clock that can still show the last second
    // after the precise one has moved on.
    time_t before = RealtimeSeconds();
    std::string stamp = FormatPDFDateNow();
    time_t after = RealtimeSeconds();
    SCOPED_TRACE(stamp);
    EXPECT_TRUE(IsDateStamp(stamp));
    std::string zone = c.Zone;
    ASSERT_GT(stamp.size(), zone.size());
    EXPECT_EQ(stamp.substr(stamp.size() - zone.size()), zone);
    std::string digits = stamp.substr(0, 16);
    EXPECT_TRUE(digits == LocalDigits(before) || digits == LocalDigits(after));
  }
}

TEST(uPDFExtraDate, FromUtcToLocal) {
  TDateTime t = 0;
  ASSERT_TRUE(TryEncodeDateTime({2024, 1, 15, 10, 20, 30, 0}, t));
  TDateTime late = 0;
  ASSERT_TRUE(TryEncodeDateTime({2023, 12, 31, 23, 30, 0, 0}, late));
  const struct {
    const char* TZ;
    bool ToLocal;
    TDateTime T;
    const char* Expected;
  } cases[] = {
      {"XXX-2", true, t, "D:20240115122030+02'00'"},    {"XXX+2", true, t, "D:20240115082030-02'00'"},
      {"XXX-2", false, t, "D:20240115102030+02'00'"},   {"UTC0", true, t, "D:20240115102030Z"},
      {"XXX-2", true, late, "D:20240101013000+02'00'"},  // across the year's end
      {"XXX+3:30", true, t, "D:20240115065030-03'30'"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.TZ);
    EXPECT_EQ(FormatPDFDate(c.ToLocal, c.T), c.Expected) << c.TZ;
  }
}

TEST(uPDFExtraDate, ZonePartAndOddInput) {
  EXPECT_EQ(FormatPDFTimeZone(0), "Z");
  EXPECT_EQ(FormatPDFTimeZone(60), "+01'00'");
  EXPECT_EQ(FormatPDFTimeZone(-90), "-01'30'");
  EXPECT_EQ(FormatPDFTimeZone(-5), "-00'05'");
  ScopedTimeZone tz("UTC0");
  // Values without a calendar date do not raise.
  EXPECT_EQ(FormatPDFDate(false, std::nan("")), "D:18991230000000Z");
  EXPECT_EQ(FormatPDFDate(false, 1e300), "D:99991231235959Z");
}

// ---- TIntegerList and TSortedNumberList ----------------------------------------------------------------

TEST(uPDFExtraLists, IntegerList) {
  TIntegerList list;
  EXPECT_EQ(list.AddValue(30), 0);
  EXPECT_EQ(list.AddValue(std::numeric_limits<int32_t>::min()), 1);
  EXPECT_EQ(list.AddValue(30), 2);
  EXPECT_EQ(list.AddValue(std::numeric_limits<int32_t>::max()), 3);
  EXPECT_EQ(list.AddValue(-1), 4);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.IndexOfValue(30), 0);
  EXPECT_EQ(list.IndexOfValue(7), -1);
  // Values far apart must not overflow a comparison by difference.
  list.SortAscending();
  EXPECT_EQ(list.Values(), (std::vector<int32_t>{std::numeric_limits<int32_t>::min(), -1, 30, 30,
                                                 std::numeric_limits<int32_t>::max()}));
  EXPECT_EQ(list.GetValue(2), 30);
  for (int32_t bad : {-1, 5}) {
    try {
      list.GetValue(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(list.Delete(5), EListError);
  list.Delete(0);
  EXPECT_EQ(list.GetValue(0), -1);
}

TEST(uPDFExtraLists, FindNextGreater) {
  TSortedNumberList list;
  EXPECT_EQ(list.FindNextGreater(5), 0);
  list.Add(30);
  list.Add(10);
  list.Add(20);
  list.Sort();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0), 10);
  EXPECT_THROW(list.GetItem(3), EListError);
  const std::pair<int32_t, int32_t> cases[] = {{5, 10}, {10, 20}, {25, 30}, {30, 30}, {99, 30}, {-7, 10}, {15, 20}};
  for (auto [v, expected] : cases) EXPECT_EQ(list.FindNextGreater(v), expected) << v;
}

// The search must give what a scan of the sorted list from the middle or the start gives.
TEST(uPDFExtraLists, FindNextGreaterMatchesAScan) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    TSortedNumberList list;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) list.Add(static_cast<int32_t>(rng() % 100));
    list.Sort();
    const auto& v = list.Numbers.Values();
    for (int32_t x = -2; x < 103; ++x) {
      size_t start = 0;
      if (x > v.back())
        start = v.size() - 1;
      else if (x > v[v.size() / 2])
        start = v.size() / 2;
      int32_t scan = v.back();
      for (size_t i = start; i < v.size(); ++i)
        if (v[i] > x) {
          scan = v[i];
          break;
        }
      ASSERT_EQ(list.FindNextGreater(x), scan);
    }
  }
}

// ---- TCaseSensitiveStringList --------------------------------------------------------------------------

TEST(uPDFExtraStrings, CapacityGrowth) {
  TCaseSensitiveStringList list;
  EXPECT_EQ(list.Capacity(), 0);
  std::vector<int32_t> seen;
  for (int i = 0; i < 96; ++i) {
    list.Add("n" + std::to_string(i));
    if (seen.empty() || seen.back() != list.Capacity()) seen.push_back(list.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  list.SetCapacity(10);  // fewer slots than entries: ignored
  EXPECT_EQ(list.Capacity(), 118);
  EXPECT_EQ(list.Count(), 96);
  list.SetCapacity(200);
  EXPECT_EQ(list.Capacity(), 200);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(uPDFExtraStrings, EntriesAndRanges) {
  int a = 1, b = 2, c = 3;
  TCaseSensitiveStringList list;
  EXPECT_EQ(list.AddObject("alpha", &a), 0);
  EXPECT_EQ(list.Add("beta"), 1);
  list.InsertObject(2, "gamma", &c);  // at Count: appends
  list.InsertObject(4, "never", &b);  // at Count + 1: nothing
  list.InsertObject(-1, "never", &b);
  list.Insert(0, "first");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(0), "first");
  EXPECT_EQ(list.Get(3), "gamma");
  EXPECT_EQ(list.GetObject(1), &a);
  EXPECT_EQ(list.GetObject(0), nullptr);
  EXPECT_EQ(list.Get(4), "");
  EXPECT_EQ(list.Get(-1), "");
  EXPECT_EQ(list.GetObject(9), nullptr);
  list.Put(9, "x");
  list.PutObject(-2, &b);
  list.Put(1, "ALPHA");
  list.PutObject(1, &b);
  EXPECT_EQ(list.Get(1), "ALPHA");
  EXPECT_EQ(list.GetObject(1), &b);
  list.Exchange(0, 3);
  EXPECT_EQ(list.Get(0), "gamma");
  EXPECT_EQ(list.GetObject(0), &c);
  list.Exchange(0, 4);  // out of range: nothing
  EXPECT_EQ(list.Get(0), "gamma");
  list.Delete(1);
  list.Delete(7);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(1), "beta");
  EXPECT_EQ(a + b + c, 6);  // the objects are not the list's
}

TEST(uPDFExtraStrings, IndexOfComparesBytes) {
  TCaseSensitiveStringList list;
  list.Add("Alpha");
  list.Add("co-op");
  list.Add("alpha");
  EXPECT_TRUE(list.CaseSensitive());
  EXPECT_EQ(list.IndexOf("alpha"), 2);
  EXPECT_EQ(list.IndexOf("ALPHA"), -1);  // differs only in case
  // Windows' locale collation ignores the hyphen and would find "coop" here. This list compares without a
  // locale (byte order), so the two strings differ.
  EXPECT_EQ(list.IndexOf("coop"), -1);
  EXPECT_NE(CompareStringsCaseSensitive("coop", "co-op"), 0);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  EXPECT_EQ(CompareStringsIgnoreCase("\xC9t\xE9", "\xE9T\xC9"), 0);
  EXPECT_EQ(CompareStringsCaseSensitive("B", "a"), -1);
  EXPECT_EQ(CompareStringsIgnoreCase("B", "a"), 1);
}

TEST(uPDFExtraStrings, SortAndFind) {
  TCaseSensitiveStringList list;
  int tags[6];
  const char* words[] = {"pear", "Apple", "b", "apple", "b", "Zebra"};
  for (int i = 0; i < 6; ++i) list.AddObject(words[i], &tags[i]);
  list.Sort();
  std::vector<std::string> got;
  for (int i = 0; i < list.Count(); ++i) got.push_back(list.Get(i));
  EXPECT_EQ(got, (std::vector<std::string>{"Apple", "Zebra", "apple", "b", "b", "pear"}));
  EXPECT_EQ(list.GetObject(list.IndexOf("pear")), &tags[0]);  // objects travel with their strings
  EXPECT_EQ(list.GetObject(list.IndexOf("Zebra")), &tags[5]);

  const struct {
    const char* S;
    bool Found;
    int32_t Index;
  } finds[] = {{"b", true, 3},   {"Apple", true, 0}, {"pear", true, 5},   {"", false, 0},
               {"bb", false, 5}, {"zz", false, 6},   {"apples", false, 3}};
  for (const auto& f : finds) {
    int32_t index = -9;
    EXPECT_EQ(list.Find(f.S, index), f.Found) << f.S;
    EXPECT_EQ(index, f.Index) << f.S;
  }
}

TEST(uPDFExtraStrings, CustomSortOrders) {
  std::mt19937 rng(99);
  TCaseSensitiveStringList list;
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    std::string s = std::to_string(rng() % 1000);
    list.Add(s);
    expected.push_back(s);
  }
  // Descending by the list's own comparison.
  list.CustomSort([](TCaseSensitiveStringList& l, int32_t i, int32_t j) { return -CompareListItems(l, i, j); });
  std::sort(expected.begin(), expected.end(), std::greater<>());
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Get(i), expected[static_cast<size_t>(i)]);
  list.Sort();
  std::sort(expected.begin(), expected.end());
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Get(i), expected[static_cast<size_t>(i)]);
}

// A comparison that is no order at all must neither run off the list nor lose entries.
TEST(uPDFExtraStrings, CustomSortSurvivesAnInconsistentComparison) {
  std::mt19937 rng(5);
  TCaseSensitiveStringList list;
  std::vector<std::string> all;
  for (int i = 0; i < 300; ++i) {
    all.push_back("s" + std::to_string(i));
    list.Add(all.back());
  }
  list.CustomSort([&rng](TCaseSensitiveStringList&, int32_t, int32_t) { return static_cast<int>(rng() % 3) - 1; });
  std::vector<std::string> after;
  for (int i = 0; i < list.Count(); ++i) after.push_back(list.Get(i));
  std::sort(all.begin(), all.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, all);
}

}  // namespace
}  // namespace kavrel
