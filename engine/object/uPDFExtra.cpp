#include "engine/object/uPDFExtra.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/object/uPDFDecimalSeparator.h"
#include "platform/pfCollation.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// ---- Numbers -------------------------------------------------------------------------------------------

namespace {

// Writes x in the general form with 15 significant digits into out (at least 40 bytes) and returns the
// length, or 0 when the general form would use an exponent (|x| < 1e-4 or >= 1e15 after rounding) or x
// is not finite.
size_t WriteGeneral15(double x, char* out) {
  if (!std::isfinite(x)) return 0;
  if (x == 0) {  // also negative zero
    out[0] = '0';
    return 1;
  }
  // The shortest correctly rounded scientific form with 15 digits: d.dddddddddddddde[+-]xx.
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, 14);
  const char* p = sci;
  const char* end = res.ptr;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  char digits[16];
  int count = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9' && count < 15) digits[count++] = *p;
  if (p >= end || count == 0) return 0;
  int exponent = 0;
  std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
  if (exponent < -4 || exponent > 14) return 0;
  while (count > 1 && digits[count - 1] == '0') --count;

  size_t n = 0;
  if (negative) out[n++] = '-';
  int point = exponent + 1;  // digits before the decimal separator
  if (point <= 0) {
    out[n++] = '0';
    out[n++] = PDFFormatSettings.DecimalSeparator;
    for (int i = 0; i < -point; ++i) out[n++] = '0';
    std::memcpy(out + n, digits, static_cast<size_t>(count));
    n += static_cast<size_t>(count);
  } else if (point >= count) {
    std::memcpy(out + n, digits, static_cast<size_t>(count));
    n += static_cast<size_t>(count);
    for (int i = count; i < point; ++i) out[n++] = '0';
  } else {
    std::memcpy(out + n, digits, static_cast<size_t>(point));
    n += static_cast<size_t>(point);
    out[n++] = PDFFormatSettings.DecimalSeparator;
    std::memcpy(out + n, digits + point, static_cast<size_t>(count - point));
    n += static_cast<size_t>(count - point);
  }
  return n;
}

// Every byte up to the space, a wider set than PDF white space: a number's text is trimmed of all
// control bytes around it.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string_view TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string FormatPDFNumber(int32_t Width, int32_t Decimals, double x) {
  // 1 sign + 15 digits + separator + up to 18 fraction digits (0.000ddd...) + 10 padding zeros < 64.
  char buf[64];
  size_t n = WriteGeneral15(x, buf);
  if (n == 0) {
    std::memcpy(buf, "0.00", 4);  // no plain form within 15 digits: written as zero
    n = 4;
  }
  const char* dot = static_cast<const char*>(std::memchr(buf, PDFFormatSettings.DecimalSeparator, n));
  if (Decimals <= 0) {
    if (dot) n = static_cast<size_t>(dot - buf);
  } else {
    size_t dotPos = dot ? static_cast<size_t>(dot - buf) : n;
    if (!dot) buf[n++] = PDFFormatSettings.DecimalSeparator;
    std::memset(buf + n, '0', 10);
    n += 10;
    // Cut right after the Decimals-th fraction digit; the fraction is never rounded.
    size_t keep = dotPos + 1 + static_cast<size_t>(Decimals);
    if (keep < n) n = keep;
  }
  std::string result;
  size_t width = Width > 0 ? static_cast<size_t>(Width) : 0;
  if (width > n) result.assign(width - n, '0');
  result.append(buf, n);
  return result;
}

bool IsPDFNumber(std::string_view text) {
  std::string_view s = TrimText(text);
  bool point = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '-' && i == 0) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    return false;
  }
  return true;
}

double ParsePDFNumber(std::string_view text) {
  if (!IsPDFNumber(text)) return 0;
  // The text is read whole, every digit of the integer part and of the fraction, and correctly rounded
  // to the nearest double: a value read and written again keeps its digits.
  const std::string_view s = TrimText(text);
  double value = 0;
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), last, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return 0;
  return value == 0 ? 0.0 : value;  // no negative zero
}

// ---- Date stamps ---------------------------------------------------------------------------------------

namespace {

void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

std::string DateStamp(TDateTime t, int32_t offsetMinutes) {
  TDateTimeParts d = DecodeDateTime(t);
  char buf[16];
  buf[0] = 'D';
  buf[1] = ':';
  Put2(buf + 2, d.Year / 100);
  Put2(buf + 4, d.Year % 100);
  Put2(buf + 6, d.Month);
  Put2(buf + 8, d.Day);
  Put2(buf + 10, d.Hour);
  Put2(buf + 12, d.Minute);
  Put2(buf + 14, d.Second);
  std::string result(buf, 16);
  result += FormatPDFTimeZone(offsetMinutes);
  return result;
}

}  // namespace

std::string FormatPDFTimeZone(int32_t offsetMinutes) {
  if (offsetMinutes == 0) return "Z";
  int64_t a = offsetMinutes < 0 ? -static_cast<int64_t>(offsetMinutes) : offsetMinutes;
  int hours = static_cast<int>(std::min<int64_t>(a / 60, 99));
  char buf[7];
  buf[0] = offsetMinutes > 0 ? '+' : '-';
  Put2(buf + 1, hours);
  buf[3] = '\'';
  Put2(buf + 4, static_cast<int>(a % 60));
  buf[6] = '\'';
  return std::string(buf, 7);
}

std::string FormatPDFDateNow() {
  int32_t offset = 0;
  TDateTime now = NowLocal(&offset);
  return DateStamp(now, offset);
}

std::string FormatPDFDate(bool ToLocal, TDateTime t) {
  int32_t offset = LocalUtcOffsetMinutes();
  if (ToLocal) t += offset / 1440.0;
  return DateStamp(t, offset);
}

// ---- TIntegerList --------------------------------------------------------------------------------------

int32_t TIntegerList::AddValue(int32_t Value) {
  FItems.push_back(Value);
  return Count() - 1;
}

int32_t TIntegerList::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TIntegerList::SetValue(int32_t Index, int32_t Value) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  FItems[static_cast<size_t>(Index)] = Value;
}

void TIntegerList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  FItems.erase(FItems.begin() + Index);
}

int32_t TIntegerList::IndexOfValue(int32_t Value) const {
  auto it = std::find(FItems.begin(), FItems.end(), Value);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// Compares the values themselves: a difference of two 32-bit values could overflow.
void TIntegerList::SortAscending() {
  std::sort(FItems.begin(), FItems.end());
}

// ---- TSortedNumberList ---------------------------------------------------------------------------------

int32_t TSortedNumberList::FindNextGreater(int32_t Value) const {
  const std::vector<int32_t>& v = Numbers.Values();
  if (v.empty()) return 0;
  // A binary search finds the same entry as a scan of the sorted list, in logarithmic time: the
  // direct-access reader asks once per object.
  auto it = std::upper_bound(v.begin(), v.end(), Value);
  return it == v.end() ? v.back() : *it;
}

// ---- TCaseSensitiveStringList --------------------------------------------------------------------------

int CompareStringsCaseSensitive(std::string_view S1, std::string_view S2) {
  return CompareAnsi(S1, S2, true);
}

int CompareStringsIgnoreCase(std::string_view S1, std::string_view S2) {
  return CompareAnsi(S1, S2, false);
}

int CompareListItems(TCaseSensitiveStringList& List, int32_t Index1, int32_t Index2) {
  return List.CompareStrings(List.StringRef(Index1), List.StringRef(Index2));
}

const std::string& TCaseSensitiveStringList::StringRef(int32_t Index) const {
  static const std::string kEmpty;
  return InRange(Index) ? FItems[static_cast<size_t>(Index)].FString : kEmpty;
}

std::string TCaseSensitiveStringList::Get(int32_t Index) const {
  return StringRef(Index);
}

void* TCaseSensitiveStringList::GetObject(int32_t Index) const {
  return InRange(Index) ? FItems[static_cast<size_t>(Index)].FObject : nullptr;
}

void TCaseSensitiveStringList::Put(int32_t Index, std::string S) {
  if (InRange(Index)) FItems[static_cast<size_t>(Index)].FString = std::move(S);
}

void TCaseSensitiveStringList::PutObject(int32_t Index, void* AObject) {
  if (InRange(Index)) FItems[static_cast<size_t>(Index)].FObject = AObject;
}

void TCaseSensitiveStringList::SetCapacity(int32_t NewCapacity) {
  // Fewer slots than entries would cut entries off; such a request is ignored.
  if (NewCapacity < GetCount()) return;
  if (NewCapacity < static_cast<int32_t>(FItems.capacity())) {
    FItems.shrink_to_fit();
  }
  FItems.reserve(static_cast<size_t>(NewCapacity));
  FCapacity = NewCapacity;
}

int TCaseSensitiveStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  return FCaseSensitive ? CompareStringsCaseSensitive(S1, S2) : CompareStringsIgnoreCase(S1, S2);
}

int32_t TCaseSensitiveStringList::AddObject(std::string S, void* AObject) {
  int32_t index = GetCount();
  InsertItem(index, std::move(S), AObject);
  return index;
}

void TCaseSensitiveStringList::Clear() {
  std::vector<TStringItem>().swap(FItems);
  FCapacity = 0;
}

void TCaseSensitiveStringList::Delete(int32_t Index) {
  if (InRange(Index)) FItems.erase(FItems.begin() + Index);
}

void TCaseSensitiveStringList::Exchange(int32_t Index1, int32_t Index2) {
  if (InRange(Index1) && InRange(Index2))
    std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
}

int32_t TCaseSensitiveStringList::IndexOf(std::string_view S) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareStrings(FItems[i].FString, S) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TCaseSensitiveStringList::InsertObject(int32_t Index, std::string S, void* AObject) {
  if (Index >= 0 && Index <= GetCount()) InsertItem(Index, std::move(S), AObject);
}

void TCaseSensitiveStringList::Grow() {
  int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
  SetCapacity(FCapacity + delta);
}

void TCaseSensitiveStringList::InsertItem(int32_t Index, std::string S, void* AObject) {
  if (Index < 0 || Index > GetCount()) return;
  if (GetCount() >= FCapacity) Grow();
  FItems.insert(FItems.begin() + Index, TStringItem{std::move(S), AObject});
}

bool TCaseSensitiveStringList::Find(std::string_view S, int32_t& Index) const {
  int32_t lo = 0, hi = GetCount() - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FItems[static_cast<size_t>(mid)].FString, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep looking left for the first equal entry
    }
  }
  Index = lo;
  return found;
}

void TCaseSensitiveStringList::CustomSort(const TStringListSortCompare& Compare) {
  if (GetCount() > 1 && Compare) QuickSort(0, GetCount() - 1, Compare);
}

// Quick sort by positions: the comparison reads the list itself, so the pivot's position is followed
// through every exchange. The scans are bounded by the partition, so a comparison that is not a
// consistent order cannot run them off the list; the smaller part is sorted by recursion and the larger
// one by the loop, which bounds the recursion depth.
void TCaseSensitiveStringList::QuickSort(int32_t L, int32_t R, const TStringListSortCompare& Compare) {
  while (L < R) {
    int32_t i = L, j = R, p = L + (R - L) / 2;
    do {
      while (i < R && Compare(*this, i, p) < 0) ++i;
      while (j > L && Compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - L < R - i) {
      if (L < j) QuickSort(L, j, Compare);
      L = i;
    } else {
      if (i < R) QuickSort(i, R, Compare);
      R = j;
    }
  }
}

}  // namespace kavrel
