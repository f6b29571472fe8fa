// Number text and date stamps of PDF output, and the small integer and string lists of the engine.
//
// Numbers are written and read with "." as decimal separator independently of the C locale. String
// lists compare without locale collation: byte order, or Windows-1252 case folding when case is ignored
// (pfCollation.h), so results are the same on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pfTime.h"

namespace kavrel {

// ---- Numbers -------------------------------------------------------------------------------------------

// x with at most 15 significant digits in plain decimal notation (0 when |x| < 0.0001 or |x| >= 1e15 after
// rounding to 15 digits, or x is not finite); the fraction is then cut (not rounded) to Decimals digits,
// padded with zeros (at most ten more than it had), dropped entirely when Decimals <= 0; finally "0"
// characters go in front until the text is Width characters long.
std::string FormatPDFNumber(int32_t Width, int32_t Decimals, double x);

// The text without the white space and control characters (bytes up to the blank) at either end.
std::string_view TrimText(std::string_view s);

// True when the text, trimmed of white space and control characters, consists of "0123456789.-" with at
// most one "." and a "-" only as its first character. The empty text passes.
bool IsPDFNumber(std::string_view text);

// Reads number text: 0 when IsPDFNumber fails. The (trimmed) text with every digit of its integer part
// and its fraction, rounded to the nearest double; 0 for the empty text, a lone "-" or ".", and a value
// beyond the range of a double.
double ParsePDFNumber(std::string_view text);

// ---- Date stamps ---------------------------------------------------------------------------------------

// "D:" yyyymmdd hhmmss and the zone: "Z" at UTC, else +hh'mm' or -hh'mm' (local offset from UTC).
std::string FormatPDFDateNow();
// t as a date stamp with the current local offset as zone; with ToLocal, t is taken as UTC and moved by
// that offset first.
std::string FormatPDFDate(bool ToLocal, TDateTime t);
// The zone part of a date stamp for an offset in minutes east of UTC.
std::string FormatPDFTimeZone(int32_t offsetMinutes);

// ---- TIntegerList --------------------------------------------------------------------------------------

class TIntegerList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }
  // Appends; returns the index.
  int32_t AddValue(int32_t Value);
  // Entry Index; an index out of range raises EListError.
  int32_t GetValue(int32_t Index) const;
  void SetValue(int32_t Index, int32_t Value);
  // Removes entry Index; an index out of range raises EListError.
  void Delete(int32_t Index);
  // The first equal entry, -1 when none.
  int32_t IndexOfValue(int32_t Value) const;
  void SortAscending();
  const std::vector<int32_t>& Values() const { return FItems; }

 private:
  std::vector<int32_t> FItems;
};

// ---- TSortedNumberList ---------------------------------------------------------------------------------

class TSortedNumberList {
 public:
  TSortedNumberList() = default;
  virtual ~TSortedNumberList() = default;

  // Appends (Sort restores the order).
  int32_t Add(int32_t Value) { return Numbers.AddValue(Value); }
  int32_t Count() const { return Numbers.Count(); }
  // Entry Index; an index out of range raises EListError.
  int32_t GetItem(int32_t Index) const { return Numbers.GetValue(Index); }
  void Sort() { Numbers.SortAscending(); }
  // On the sorted list: the first entry greater than Value, the last entry when none is greater, 0 for
  // an empty list.
  int32_t FindNextGreater(int32_t Value) const;

  TIntegerList Numbers;
};

// ---- TCaseSensitiveStringList --------------------------------------------------------------------------

int CompareStringsCaseSensitive(std::string_view S1, std::string_view S2);
int CompareStringsIgnoreCase(std::string_view S1, std::string_view S2);

class TCaseSensitiveStringList;
// Compares the entries at two positions of a list: -1, 0 or 1.
using TStringListSortCompare = std::function<int(TCaseSensitiveStringList& List, int32_t Index1, int32_t Index2)>;

// The list's CompareStrings of the strings at Index1 and Index2.
int CompareListItems(TCaseSensitiveStringList& List, int32_t Index1, int32_t Index2);

// A string list with attached objects (not owned) in insertion order. Strings compare case-sensitively
// unless CaseSensitive is switched off. Out-of-range indexes are ignored (getters give "" or nullptr).
class TCaseSensitiveStringList {
 public:
  TCaseSensitiveStringList() = default;
  virtual ~TCaseSensitiveStringList() = default;

  virtual std::string Get(int32_t Index) const;
  virtual int32_t GetCapacity() const { return FCapacity; }
  virtual int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  virtual void* GetObject(int32_t Index) const;
  virtual void Put(int32_t Index, std::string S);
  virtual void PutObject(int32_t Index, void* AObject);
  // Sets the capacity; a capacity below Count (or negative) is ignored.
  virtual void SetCapacity(int32_t NewCapacity);
  virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
  virtual int32_t Add(std::string S) { return AddObject(std::move(S), nullptr); }
  virtual int32_t AddObject(std::string S, void* AObject);
  virtual void Clear();
  virtual void Delete(int32_t Index);
  virtual void Exchange(int32_t Index1, int32_t Index2);
  virtual int32_t IndexOf(std::string_view S) const;
  virtual void Insert(int32_t Index, std::string S) { InsertObject(Index, std::move(S), nullptr); }
  virtual void InsertObject(int32_t Index, std::string S, void* AObject);
  // Binary search on an ascending list: true with the index of the first equal string, else false with
  // the insertion point.
  virtual bool Find(std::string_view S, int32_t& Index) const;
  virtual void Sort() { CustomSort(CompareListItems); }
  virtual void CustomSort(const TStringListSortCompare& Compare);

  int32_t Count() const { return GetCount(); }
  int32_t Capacity() const { return GetCapacity(); }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  // The string at Index without a copy; an empty string outside the range.
  const std::string& StringRef(int32_t Index) const;

 protected:
  // Stores a new entry at Index (0..Count), growing the capacity when the list is full.
  virtual void InsertItem(int32_t Index, std::string S, void* AObject);

 private:
  struct TStringItem {
    std::string FString;
    void* FObject = nullptr;
  };

  bool InRange(int32_t Index) const { return Index >= 0 && Index < GetCount(); }
  void Grow();
  void QuickSort(int32_t L, int32_t R, const TStringListSortCompare& Compare);

  std::vector<TStringItem> FItems;
  int32_t FCapacity = 0;
  bool FCaseSensitive = true;
};

}  // namespace kavrel
