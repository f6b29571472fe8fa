// Page labels: the ranges of the catalog's PageLabels number tree and the label text of a page.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFNameTree.h"

namespace kavrel {

// Label letters repeat and don't count like spreadsheet columns: 26 is Z, 27 is AA, 28 is BB and
// 53 is AAA. Numbers below 1 have no letter and give an empty string.
std::string PageLabelLetters(int64_t number) {
  if (number < 1) return std::string();
  const int64_t repeat = (number - 1) / 26 + 1;
  // A start value far out of range would make a label of millions of letters.
  if (repeat > kMaxPageLabelLength) return std::to_string(number);
  // Taking 1 off first makes 26 fall on Z: 25 % 26 is 25, with one repeat, where 26 % 26 would
  // give A.
  return std::string(static_cast<size_t>(repeat), static_cast<char>('A' + (number - 1) % 26));
}

// Builds the numeral from the thousands, then from hundreds, tens and units by one shared rule.
// 1994 gives M, then CM, XC and IV. There is no sign above M, so 4000 is MMMM, and past the length
// limit plain digits are returned.
std::string PageLabelRoman(int64_t number) {
  if (number < 1) return std::string();
  const int64_t thousands = number / 1000;
  if (thousands > kMaxPageLabelLength) return std::to_string(number);
  std::string out(static_cast<size_t>(thousands), 'M');
  static const char* const kSymbols[3][3] = {{"C", "D", "M"}, {"X", "L", "C"}, {"I", "V", "X"}};
  const int64_t digits[3] = {number / 100 % 10, number / 10 % 10, number % 10};
  for (int place = 0; place < 3; ++place) {
    const char* one = kSymbols[place][0];
    const char* five = kSymbols[place][1];
    const char* ten = kSymbols[place][2];
    const int64_t d = digits[place];
    if (d == 9) {
      out += one;
      out += ten;
    } else if (d == 4) {
      out += one;
      out += five;
    } else {
      // Covers 0 to 3 and 5 to 8: 7 writes the five sign and two ones, 3 writes three ones, 0
      // writes nothing.
      if (d >= 5) out += five;
      for (int64_t k = 0; k < d % 5; ++k) out += one;
    }
  }
  return out;
}

namespace {

std::string LowerAscii(std::string text) {
  // Touches A to Z alone, independent of the locale, so a label that fell back to digits passes
  // unchanged.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

void TPDFDocument::ClearPageLabels() {
  GetCatalog()->RemoveKey("PageLabels");
}

// Starts a label range at a page counted from 1. An empty style leaves out S, which makes labels
// of the prefix alone; a first number below 1 leaves out St, which readers take as 1.
void TPDFDocument::AddPageLabels(int32_t startPage, const std::string& style, int32_t firstNumber,
                                 const std::string& prefix) {
  TPDFDictionary* catalog = GetCatalog();
  auto* labels = PDFCast<TPDFDictionary>(catalog->GetValue("PageLabels", true));
  if (!labels) {
    labels = FStructure->NewDictionary();
    catalog->SetValue("PageLabels", AddObjectReference(labels));
  }
  TPDFDictionary* range = FStructure->NewDictionary();
  if (!style.empty()) range->SetValue("S", FStructure->NewName(style));
  if (!prefix.empty()) range->SetValue("P", FStructure->NewString(AnsiToPDFText(prefix), skLiteral));
  if (firstNumber > 0) range->SetValue("St", FStructure->NewNumeric(firstNumber));
  // Tree keys count pages from 0, so page 1 becomes key 0. The subtraction is done in 64 bits and
  // held at INT32_MIN, as the lowest start page would overflow otherwise.
  const int32_t key = static_cast<int32_t>(
      static_cast<int64_t>(startPage) - 1 < INT32_MIN ? INT32_MIN : static_cast<int64_t>(startPage) - 1);
  NumberTreeSet(labels, key, range);
}

// Without a PageLabels tree the label is the page number itself; with a tree but no range reaching
// the page it is empty.
std::string TPDFDocument::GetPageLabel(int32_t pageNumber) {
  auto* labels = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("PageLabels", true));
  if (!labels) return std::to_string(pageNumber);
  std::string label;
  for (const TPDFNumTreeEntry& e : NumberTreeList(labels)) {
    // Ranges starting after the page are passed over, and each fitting one overwrites the label of
    // the one before. The result is thus the nearest range as long as the list comes in ascending
    // key order.
    if (e.Key > static_cast<int64_t>(pageNumber) - 1) continue;
    auto* range = PDFCast<TPDFDictionary>(PDFResolved(e.Value));
    if (!range) continue;
    const std::string prefix = [&] {
      auto* p = PDFCast<TPDFString>(range->GetValue("P", true));
      return p ? PDFTextToAnsi(p->Value) : std::string();
    }();
    const bool hasStyle = PDFCast<TPDFName>(range->GetValue("S", true)) != nullptr;
    const std::string style = range->GetName("S", true, "");
    // 64 bits: a start value near the 32-bit limit plus the page must not wrap round.
    const int64_t start = range->GetInteger("St", true, 1);
    // The key is 0-based, hence the + 1. A range with key 4 and start 1 gives page 7 the value 1 +
    // 7 - 5 = 3, which style r shows as iii.
    const int64_t v = start + pageNumber - (static_cast<int64_t>(e.Key) + 1);
    if (!hasStyle)
      label = prefix;
    else if (style == "D")
      label = prefix + std::to_string(v);
    else if (style == "R")
      label = prefix + PageLabelRoman(v);
    else if (style == "r")
      label = prefix + LowerAscii(PageLabelRoman(v));
    else if (style == "A")
      label = prefix + PageLabelLetters(v);
    else if (style == "a")
      label = prefix + LowerAscii(PageLabelLetters(v));
  }
  return label;
}

// Two outcomes must be told apart: without a tree the numbers are set to -1 and the texts cleared,
// while a bad index or a broken range leaves the caller's definition as it was.
void TPDFDocument::GetPageLabelDefinition(int32_t index, TPDFPageLabelDefinition& definition) {
  auto* labels = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("PageLabels", true));
  if (!labels) {
    definition.StartPage = -1;
    definition.FirstNumber = -1;
    definition.Style.clear();
    definition.Prefix.clear();
    return;
  }
  const TPDFNumTreeList list = NumberTreeList(labels);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  auto* range = PDFCast<TPDFDictionary>(PDFResolved(list[static_cast<size_t>(index)].Value));
  if (!range) return;
  // Turns the 0-based key back into a page number; the 64-bit sum is capped so that the highest
  // key doesn't overflow.
  definition.StartPage = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(list[static_cast<size_t>(index)].Key) + 1, INT32_MAX));
  definition.Style = range->GetName("S", true, "");
  definition.FirstNumber = range->GetInteger("St", true, 1);
  auto* p = PDFCast<TPDFString>(range->GetValue("P", true));
  definition.Prefix = p ? PDFTextToAnsi(p->Value) : std::string();
}

// Counts the tree's entries, so valid indexes for GetPageLabelDefinition run from 0 to one less
// than this.
int32_t TPDFDocument::GetCountPageLabelDefinition() {
  auto* labels = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("PageLabels", true));
  return labels ? static_cast<int32_t>(NumberTreeList(labels).size()) : 0;
}

}  // namespace kavrel
