// Font resources: the standard fonts, fonts bound to dictionaries of a loaded document, measuring and
// encoding text, kerning pairs and the small editing operations on the font dictionary.
#include "engine/fonts/uPDFFont.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

// Fills a font object in one of two ways, from a standard font number or from a dictionary already
// in the document, and then answers questions about widths, text bytes and kerning.
// CreateStandardFont and LoadFromObject set FontKind, FirstChar, LastChar and Widths, and the
// measuring methods depend on these agreeing, so one of the two has to run first. For simple fonts
// Widths is indexed from FirstChar, for composite fonts directly by CID. Composite fonts also
// share UnicodeKeys and CodeStrings, filled from the ToUnicode map, between measuring and
// encoding. The editing methods change only FontDict and its descriptor, not the measuring fields.
const std::array<const char*, 14> StandardFontNames = {
    "Courier",     "Courier-Bold",   "Courier-BoldOblique",   "Courier-Oblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",          "Times-BoldItalic",
    "Symbol",      "ZapfDingbats",
};

// The published metrics of the Symbol font (Adobe Core 14 AFM) at the codes of its built-in encoding.
const std::array<int16_t, kSymbolicCodeCount> SymbolCodeWidths = {
    250, 333, 713, 500, 549, 833, 778, 439, 333, 333, 500, 549,  250,  549, 250,  278,  // 32
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278,  549,  549, 549,  444,  // 48
    549, 722, 667, 722, 612, 611, 763, 603, 722, 333, 631, 722,  686,  889, 722,  722,  // 64
    768, 741, 556, 592, 611, 690, 439, 768, 645, 795, 611, 333,  863,  333, 658,  500,  // 80
    500, 631, 549, 549, 494, 439, 521, 411, 603, 329, 603, 549,  549,  576, 521,  549,  // 96
    549, 521, 549, 603, 439, 576, 713, 686, 493, 686, 494, 480,  200,  480, 549,  0,    // 112
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,   0,    0,    // 128
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,   0,    0,    // 144
    750, 620, 247, 549, 167, 713, 500, 753, 753, 753, 753, 1042, 987,  603, 987,  603,  // 160
    400, 549, 411, 549, 549, 713, 494, 460, 549, 549, 549, 549,  1000, 603, 1000, 658,  // 176
    823, 686, 795, 987, 768, 768, 823, 768, 768, 713, 713, 713,  713,  713, 713,  713,  // 192
    768, 713, 790, 790, 890, 823, 549, 250, 713, 603, 603, 1042, 987,  603, 987,  603,  // 208
    494, 329, 790, 790, 786, 713, 384, 384, 384, 384, 384, 384,  494,  494, 494,  494,  // 224
    0,   329, 274, 686, 686, 686, 384, 384, 384, 384, 384, 384,  494,  494, 494,        // 240
};

// The published metrics of the ZapfDingbats font (Adobe Core 14 AFM) at the codes of its built-in
// encoding.
const std::array<int16_t, kSymbolicCodeCount> DingbatsCodeWidths = {
    278, 974, 961, 974, 980, 719, 789,  790, 791, 690, 960, 939, 549, 855, 911, 933,  // 32
    911, 945, 974, 755, 846, 762, 761,  571, 677, 763, 760, 759, 754, 494, 552, 537,  // 48
    577, 692, 786, 788, 788, 790, 793,  794, 816, 823, 789, 841, 823, 833, 816, 831,  // 64
    923, 744, 723, 749, 790, 792, 695,  776, 768, 792, 759, 707, 708, 682, 701, 826,  // 80
    815, 789, 789, 707, 687, 696, 689,  786, 787, 713, 791, 785, 791, 873, 761, 762,  // 96
    762, 759, 759, 892, 892, 788, 784,  438, 138, 277, 415, 392, 392, 668, 668, 0,    // 112
    390, 390, 317, 317, 276, 276, 509,  509, 410, 410, 234, 234, 334, 334, 0,   0,    // 128
    0,   0,   0,   0,   0,   0,   0,    0,   0,   0,   0,   0,   0,   0,   0,   0,    // 144
    0,   732, 544, 544, 910, 667, 760,  760, 776, 595, 694, 626, 788, 788, 788, 788,  // 160
    788, 788, 788, 788, 788, 788, 788,  788, 788, 788, 788, 788, 788, 788, 788, 788,  // 176
    788, 788, 788, 788, 788, 788, 788,  788, 788, 788, 788, 788, 788, 788, 788, 788,  // 192
    788, 788, 788, 788, 894, 838, 1016, 458, 748, 924, 748, 918, 927, 928, 928, 834,  // 208
    873, 828, 924, 924, 917, 930, 931,  463, 883, 836, 836, 867, 867, 696, 696, 874,  // 224
    0,   874, 760, 946, 771, 865, 771,  888, 967, 888, 831, 873, 927, 970, 918,       // 240
};

namespace {

// The codes 24..255 of a standard font's width table.
constexpr int32_t kStandardFirst = 24;
constexpr int32_t kStandardLast = 255;
// 255 - 24 + 1 = 232 entries, where code c sits at entry c - 24; code 65, for example, is entry
// 41.
constexpr int32_t kStandardCount = kStandardLast - kStandardFirst + 1;

// The highest CID of a composite font: CIDs are two-byte values, so a width table never grows beyond
// 65536 entries whatever a damaged W array claims.
constexpr int64_t kMaxCID = 0xFFFF;
// A simple font's width table never needs more entries than this; a larger FirstChar..LastChar span
// comes only from damaged input.
constexpr int64_t kMaxSimpleWidths = 0x10000;

// Reports through ok whether the object was a number at all, so that callers can tell a real 0
// from a missing or mistyped entry and keep their earlier value in the second case.
int32_t NumberValue(const TPDFObject* object, bool& ok) {
  auto* n = PDFCast<TPDFNumeric>(object);
  ok = n != nullptr;
  return n ? n->GetAsInteger() : 0;
}

// A missing entry or an object of another type gives the empty string, which then matches none of
// the subtypes or font names it is compared with.
std::string NameValue(const TPDFObject* object) {
  auto* n = PDFCast<TPDFName>(object);
  return n ? n->Value : std::string();
}

// For each encoding column of LatinGlyphTable, the row of every code (-1 without one); when two rows
// share a code the later row wins.
const std::array<std::array<int16_t, 256>, 4>& LatinRowsByCode() {
  // Built once, on the first call, and shared by every font afterwards. The first index is the
  // encoding kind (0 Standard, 1 MacRoman, 2 WinAnsi, 3 PDFDoc), so the order of the codes array
  // below must stay the same as the numbering of the kinds.
  static const auto rows = [] {
    std::array<std::array<int16_t, 256>, 4> r{};
    for (auto& column : r) column.fill(-1);
    for (int32_t row = 0; row < kLatinGlyphCount; ++row) {
      const TLatinGlyph& g = LatinGlyphTable[static_cast<size_t>(row)];
      const int16_t codes[4] = {g.StandardCode, g.MacRomanCode, g.WinAnsiCode, g.PDFDocCode};
      for (size_t k = 0; k < 4; ++k)
        if (codes[k] >= 0 && codes[k] < 256) r[k][static_cast<size_t>(codes[k])] = static_cast<int16_t>(row);
    }
    return r;
  }();
  return rows;
}

// The standard font of a base font name: its number 1..14, 0 when the name is none of the aliases. The
// name must equal one alias of a row as a whole; when several rows list it the later row wins.
int32_t StandardFontOfName(const std::string& name) {
  // An empty name has to stop here, because an alias list with an empty piece between two
  // separators would otherwise match it.
  if (name.empty()) return 0;
  int32_t found = 0;
  for (int32_t number = 1; number <= kStandardFontCount; ++number) {
    std::string_view aliases = StandardFontTable[static_cast<size_t>(number - 1)].Aliases;
    size_t start = 0;
    // Walks the aliases separated by '*'. For a list "A*B" the first pass finds the star at 1 and
    // compares "A", the second starts at 2, finds no star, takes the end of the list and compares
    // "B"; start then becomes 4 and the loop ends.
    while (start < aliases.size()) {
      size_t end = aliases.find('*', start);
      if (end == std::string_view::npos) end = aliases.size();
      if (aliases.substr(start, end - start) == name) {
        found = number;
        // Leaves only the walk through this row's aliases. The outer loop goes on, which is what
        // lets a later row replace the number found here.
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

}  // namespace

TPDFFont::TPDFFont(TPDFStructure& structure, const std::string& resourceName)
    : Structure(structure), ResourceName(resourceName) {}

TPDFFont::~TPDFFont() = default;

TPDFIndRef* TPDFFont::MakeIndirect(TPDFObject* object) {
  int32_t number = 0, generation = 0;
  // The handler fills in number and generation, so it has to run before the reference is made from
  // them.
  if (Structure.OnAddIndirect) Structure.OnAddIndirect(object, number, generation, object);
  return Structure.NewIndRef(number, generation);
}

// ---- Building --------------------------------------------------------------------------------------------

void TPDFFont::CreateStandardFont(const std::string& name, int32_t number) {
  // Checked before any field is touched, so a refused number leaves the font as it was. The number
  // is later used as a table index at number - 1.
  if (number < 1 || number > kStandardFontCount)
    throw EPDFFontError("Standard font number " + std::to_string(number) + " is outside 1..14");
  FontName = name;
  FontDict = Structure.NewDictionary();
  FontDict->SetValue("Type", Structure.SharedName("Font"));
  FontDict->SetValue("Subtype", Structure.SharedName("Type1"));
  FontDict->SetValue("BaseFont", Structure.SharedName(name));
  // The name chooses the branch while the number chooses the widths and metrics, so callers must
  // pass a pair that belongs together, such as "Symbol" with 13 or "ZapfDingbats" with 14. The two
  // symbolic fonts get no Encoding entry because their width tables follow the built-in encoding.
  if (name != "Symbol" && name != "ZapfDingbats") {
    FontDict->SetValue("Encoding", Structure.SharedName("WinAnsiEncoding"));
    FirstChar = kStandardFirst;
    LastChar = kStandardLast;
    BuildStandardWidths(ekWinAnsiEncoding, number);
  } else {
    FirstChar = kSymbolicCodeFirst;
    LastChar = kSymbolicCodeLast;
    const auto& table = number == 14 ? DingbatsCodeWidths : SymbolCodeWidths;
    // The table has 254 - 32 + 1 = 223 entries, exactly the span of FirstChar to LastChar, which
    // GetCharWidth insists on.
    Widths.assign(table.begin(), table.end());
  }
  SetStandardMetrics(number);
  FontReference = MakeIndirect(FontDict);
  FontKind = fkStandard;
}

void TPDFFont::SetStandardMetrics(int32_t number) {
  // The number is used directly as an index, so it must already be in 1..14. CreateStandardFont
  // checks it beforehand, and LoadFromObject passes only a nonzero result of StandardFontOfName.
  const TStandardFont& row = StandardFontTable[static_cast<size_t>(number - 1)];
  Ascent = row.Ascent;
  Descent = row.Descent;
  BBoxLeft = row.FontBBox[0];
  BBoxBottom = row.FontBBox[1];
  BBoxRight = row.FontBBox[2];
  BBoxTop = row.FontBBox[3];
}

void TPDFFont::BuildStandardWidths(int32_t encodingKind, int32_t number) {
  // Starts from 232 zeros, so a code without a glyph, or a call with an unknown number or encoding
  // kind, ends up with width 0. FirstChar and LastChar are not set here; the caller must set them
  // to 24 and 255, or the codes and entries no longer match.
  Widths.assign(kStandardCount, 0);
  // Symbol and ZapfDingbats ignore the encoding kind. Their tables begin at code 32 while Widths
  // begins at 24, so the width of code 32 lands in entry 8, and the entries for codes 24 to 31 and
  // 255 stay 0.
  if (number == 13 || number == 14) {
    const auto& table = number == 14 ? DingbatsCodeWidths : SymbolCodeWidths;
    for (int32_t c = kSymbolicCodeFirst; c <= kSymbolicCodeLast; ++c)
      Widths[static_cast<size_t>(c - kStandardFirst)] = table[static_cast<size_t>(c - kSymbolicCodeFirst)];
    return;
  }
  if (number < 1 || number > 12 || encodingKind < 0 || encodingKind > 3) return;
  const auto& rows = LatinRowsByCode()[static_cast<size_t>(encodingKind)];
  const auto& widths = StandardFontWidths[static_cast<size_t>(number - 1)];
  for (int32_t c = kStandardFirst; c <= kStandardLast; ++c) {
    int32_t look = c;
    // The second code of the space in these encodings.
    if ((encodingKind == ekWinAnsiEncoding && c == 160) || (encodingKind == ekMacRomanEncoding && c == 202)) look = 32;
    // Goes from code to glyph row and from glyph row to width, since the standard widths are
    // stored per glyph and not per code. In WinAnsi, code 160 is looked up as 32 and so gets the
    // width of the space.
    const int16_t row = rows[static_cast<size_t>(look)];
    if (row >= 0) Widths[static_cast<size_t>(c - kStandardFirst)] = widths[static_cast<size_t>(row)];
  }
}

void TPDFFont::LoadFromObject(TPDFIndRef* reference) {
  // Set before the dictionary is looked up, so that a reference that resolves to something else
  // leaves the font unclassified while the reference itself is still kept.
  FontKind = fkUnclassified;
  FontReference = reference;
  auto* dict = PDFCast<TPDFDictionary>(reference ? reference->Resolve() : nullptr);
  if (!dict) return;
  FontDict = dict;
  std::string subtype = NameValue(dict->GetValue("Subtype", true));
  const bool composite = subtype == "Type0";

  // ToUnicode has to be read from the Type0 dictionary before FontDict moves on to the descendant,
  // which holds the descriptor and the widths. From then on subtype is the descendant's, and
  // composite alone remembers that the font began as Type0. Without a usable descendant, subtype
  // stays "Type0" and the font remains unclassified.
  if (composite) {
    if (auto* toUnicode = PDFCast<TPDFStream>(dict->GetValue("ToUnicode", true)))
      ReadToUnicode(toUnicode->GetDecodedData());
    auto* descendants = PDFCast<TPDFArray>(dict->GetValue("DescendantFonts", true));
    if (descendants && descendants->Count() > 0) {
      if (auto* descendant = PDFCast<TPDFDictionary>(PDFResolved(descendants->GetItem(0)))) {
        FontDict = descendant;
        subtype = NameValue(descendant->GetValue("Subtype", true));
      }
    }
  }

  if (auto* name = PDFCast<TPDFName>(FontDict->GetValue("BaseFont", true))) FontName = name->Value;
  bool hasFirst = false, hasLast = false;
  const int32_t dictFirst = NumberValue(FontDict->GetValue("FirstChar", true), hasFirst);
  const int32_t dictLast = NumberValue(FontDict->GetValue("LastChar", true), hasLast);
  if (hasFirst) FirstChar = dictFirst;
  if (hasLast) LastChar = dictLast;

  // A Type1 font counts as standard only when it has no descriptor and its name is a known alias.
  // The range is then forced to 24..255 to fit the table; dictFirst and dictLast keep the file's
  // own values, which are needed below to place its Widths.
  if (FontDict->IndexOf("FontDescriptor") < 0 && subtype == "Type1") {
    if (const int32_t number = StandardFontOfName(FontName)) {
      FirstChar = kStandardFirst;
      LastChar = kStandardLast;
      BuildStandardWidths(ekWinAnsiEncoding, number);
      SetStandardMetrics(number);
      FontKind = fkStandard;
    }
  }

  // A CIDFont subtype counts only when it was reached through a Type0 font, so a reference
  // straight to a CIDFont dictionary stays unclassified.
  if (FontKind == fkUnclassified) {
    if (subtype == "Type1")
      FontKind = fkType1;
    else if (subtype == "TrueType")
      FontKind = fkTrueType;
    else if (subtype == "Type3")
      FontKind = fkType3;
    else if (composite && subtype == "CIDFontType0")
      FontKind = fkType0CID0;
    else if (composite && subtype == "CIDFontType2")
      FontKind = fkType0CID2;
  }

  // Each number replaces its field only when it is present and numeric; otherwise the earlier
  // value stays. The box is taken only with exactly four items, in the order left, bottom, right,
  // top.
  if (auto* descriptor = PDFCast<TPDFDictionary>(FontDict->GetValue("FontDescriptor", true))) {
    bool ok = false;
    int32_t v = NumberValue(descriptor->GetValue("Ascent", true), ok);
    if (ok) Ascent = v;
    v = NumberValue(descriptor->GetValue("Descent", true), ok);
    if (ok) Descent = v;
    auto* box = PDFCast<TPDFArray>(descriptor->GetValue("FontBBox", true));
    if (box && box->Count() == 4) {
      int32_t* fields[4] = {&BBoxLeft, &BBoxBottom, &BBoxRight, &BBoxTop};
      for (int32_t i = 0; i < 4; ++i) {
        v = NumberValue(PDFNumberItem(box, i), ok);
        if (ok) *fields[i] = v;
      }
    }
    // Must come after the classification above, because it refines fkTrueType. The presence of the
    // key is enough; the stream itself is not opened here.
    if (FontKind == fkTrueType && descriptor->IndexOf("FontFile2") >= 0) FontKind = fkTrueTypeEmbedded;
  }

  if (auto* w = PDFCast<TPDFArray>(FontDict->GetValue("Widths", true))) {
    if (FontKind == fkStandard) {
      // A standard font keeps its table of the codes 24..255; the file's widths replace the standard
      // ones at the codes they belong to.
      if (hasFirst) {
        for (int32_t i = 0; i < w->Count(); ++i) {
          // Computed in 64 bits so that an extreme FirstChar cannot overflow. With FirstChar 20,
          // items 0 to 3 belong to codes 20 to 23 and are skipped, and item 4 goes to code 24,
          // entry 0.
          const int64_t code = static_cast<int64_t>(dictFirst) + i;
          if (hasLast && code > dictLast) break;
          if (code < kStandardFirst || code > kStandardLast) continue;
          bool ok = false;
          const int32_t width = NumberValue(PDFNumberItem(w, i), ok);
          if (ok) Widths[static_cast<size_t>(code - kStandardFirst)] = width;
        }
      }
    } else {
      // Also in 64 bits, for the same reason. A reversed or oversized span leaves Widths empty,
      // and GetCharWidth then answers 0 for every code. With FirstChar 32 and LastChar 126 there
      // are 95 entries; if the file lists only 90 widths, the last five stay 0.
      const int64_t count = static_cast<int64_t>(LastChar) - FirstChar + 1;
      Widths.clear();
      if (count >= 1 && count <= kMaxSimpleWidths) {
        Widths.assign(static_cast<size_t>(count), 0);
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, w->Count()));
        for (int32_t i = 0; i < n; ++i) {
          bool ok = false;
          const int32_t width = NumberValue(PDFNumberItem(w, i), ok);
          if (ok) Widths[static_cast<size_t>(i)] = width;
        }
      }
    }
  }

  if (FontKind == fkType0CID0 || FontKind == fkType0CID2) {
    auto* w = PDFCast<TPDFArray>(FontDict->GetValue("W", true));
    if (w && w->Count() > 1) ReadCIDWidths(w);
  }
}

void TPDFFont::ReadToUnicode(const std::string& cmap) {
  // Every bfchar block: "n beginbfchar <code> <unicode> ... endbfchar".
  static constexpr std::string_view kBegin = "beginbfchar";
  static constexpr std::string_view kEnd = "endbfchar";
  bool cleared = false;
  size_t pos = 0;
  std::string text;
  while (true) {
    // Each pass handles one block and moves pos behind its end marker, so the blocks of a longer
    // map add up in the same two lists.
    const size_t begin = cmap.find(kBegin, pos);
    if (begin == std::string::npos) break;
    const size_t start = begin + kBegin.size();
    const size_t end = cmap.find(kEnd, start);
    const std::string_view body =
        std::string_view(cmap).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The brackets turn the block's content into one PDF array, so the ordinary object parser can
    // read the strings. "<0003> <0020>" becomes an array of two strings and yields the key 00 20
    // with the code bytes 00 03.
    text.assign("[ ");
    text.append(body);
    text.append(" ]");
    TPDFObject* parsed = Structure.ParseObject(text);
    if (auto* pairs = PDFCast<TPDFArray>(parsed)) {
      // The old tables are dropped only once a block has actually been parsed, and only once per
      // call, so that later blocks do not wipe out the earlier ones.
      if (!cleared) {
        UnicodeKeys.Clear();
        CodeStrings.Clear();
        cleared = true;
      }
      // Items are taken in pairs, and an odd item at the end is ignored. A pair with anything but
      // two strings is skipped as a whole, which keeps the two lists the same length.
      for (int32_t i = 0; i + 1 < pairs->Count(); i += 2) {
        auto* code = PDFCast<TPDFString>(pairs->GetItem(i));
        auto* unicode = PDFCast<TPDFString>(pairs->GetItem(i + 1));
        if (!code || !unicode) continue;
        // The object stored with the key is the position its code will have in CodeStrings. Both
        // lists grow together, so the current count of one is the next index of the other; adding
        // to only one of them would shift all later codes.
        UnicodeKeys.AddObject(unicode->Value, reinterpret_cast<void*>(static_cast<intptr_t>(UnicodeKeys.Count())));
        CodeStrings.Add(code->Value);
      }
    }
    Structure.RemoveObject(parsed);
    // Without an end marker the block ran to the end of the text, so nothing is left to search.
    if (end == std::string::npos) break;
    pos = end + kEnd.size();
  }
  // Sorting waits until all keys are in, because the index of a new entry is taken from the count.
  // CodeStrings must not be sorted, since the stored indexes refer to its original order.
  if (cleared) UnicodeKeys.Sort();
}

// Reads the two forms of group in a W array: "first last width" and "first [width width ...]". For
// [1 3 500 10 [600 700]] CIDs 1 to 3 get 500, CID 10 gets 600 and CID 11 gets 700; Widths then has
// 12 entries, with 0 in the gaps, FirstChar is 1 and LastChar is 11. Entries are indexed by CID
// from 0, not from FirstChar.
void TPDFFont::ReadCIDWidths(const TPDFArray* w) {
  // -1 marks the range as not yet set, which widen relies on to accept the first group's start.
  FirstChar = -1;
  LastChar = -1;
  auto widen = [this](int64_t first, int64_t last) {
    if (FirstChar < 0 || first < FirstChar) FirstChar = static_cast<int32_t>(first);
    if (last > LastChar) LastChar = static_cast<int32_t>(last);
  };
  // Only ever enlarges the table, so groups may come in any order without losing widths already
  // stored.
  auto grow = [this](int64_t size) {
    if (static_cast<int64_t>(Widths.size()) < size) Widths.resize(static_cast<size_t>(size), 0);
  };
  const int32_t count = w->Count();
  int32_t i = 0;
  while (i + 1 < count) {
    auto* first = PDFNumberItem(w, i);
    if (!first) break;
    TPDFObject* second = PDFResolved(w->GetItem(i + 1));
    const int64_t c1 = first->GetAsInteger();
    if (auto* c2n = PDFCast<TPDFNumeric>(second)) {
      auto* wn = i + 2 < count ? PDFNumberItem(w, i + 2) : nullptr;
      if (!wn) break;
      // Capping the end bounds both the table and the loop: a group claiming 0 to 2000000000 fills
      // 65536 entries and no more.
      const int64_t c2 = std::min<int64_t>(c2n->GetAsInteger(), kMaxCID);
      const int32_t width = wn->GetAsInteger();
      if (c1 <= kMaxCID) {
        widen(c1, c2);
        if (c2 >= 0) {
          grow(c2 + 1);
          for (int64_t c = std::max<int64_t>(c1, 0); c <= c2; ++c) Widths[static_cast<size_t>(c)] = width;
        }
      }
      // The group is stepped over even when its first CID was too high to store, so the groups
      // after it are still read.
      i += 3;
    } else if (auto* list = PDFCast<TPDFArray>(second)) {
      const int64_t n = list->Count();
      if (c1 <= kMaxCID) {
        const int64_t last = std::min<int64_t>(c1 + n - 1, kMaxCID);
        widen(c1, last);
        if (last >= 0) {
          grow(last + 1);
          for (int64_t c = std::max<int64_t>(c1, 0); c <= last; ++c) {
            bool ok = false;
            // The item is counted from c1 and not from the first stored CID. If c1 were -2,
            // storing would begin at CID 0 with item 2.
            const int32_t width = NumberValue(PDFNumberItem(list, static_cast<int32_t>(c - c1)), ok);
            Widths[static_cast<size_t>(c)] = ok ? width : 0;
          }
        }
      }
      i += 2;
    } else {
      // With neither a number nor an array in second place, the length of the group is unknown and
      // the next one cannot be found. Widths read so far are kept.
      break;
    }
  }
}

// ---- Measuring and encoding ------------------------------------------------------------------------------

int32_t TPDFFont::CIDOfByte(uint8_t b) const {
  // Without a ToUnicode table the byte itself is the CID, matching EncodeText, which then writes
  // it as a zero byte followed by the byte.
  if (UnicodeKeys.Count() == 0) return b;
  // Keys are two-byte big-endian Unicode values, so the byte is looked up as U+0000 to U+00FF; 'A'
  // becomes 00 41.
  const char key[2] = {0, static_cast<char>(b)};
  int32_t index = 0;
  if (!UnicodeKeys.Find(std::string_view(key, 2), index)) return -1;
  const auto code = reinterpret_cast<intptr_t>(UnicodeKeys.GetObject(index));
  if (code < 0 || code >= CodeStrings.Count()) return -1;
  const std::string& bytes = CodeStrings.StringRef(static_cast<int32_t>(code));
  if (bytes.size() == 1) return static_cast<uint8_t>(bytes[0]);
  // High byte first: the bytes 01 2C give 1 * 256 + 44 = 300. A code of any other length has no
  // CID here, and its width is then 0.
  if (bytes.size() == 2) return static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
  return -1;
}

// A composite font goes from byte to CID to width, a simple font from code straight to its entry.
// In both cases whatever falls outside the tables measures 0 and raises nothing.
int32_t TPDFFont::GetCharWidth(int32_t code) const {
  if (FontKind == fkType0CID0 || FontKind == fkType0CID2) {
    if (code < 0 || code > 255) return 0;
    const int32_t cid = CIDOfByte(static_cast<uint8_t>(code));
    return cid >= 0 && cid < static_cast<int32_t>(Widths.size()) ? Widths[static_cast<size_t>(cid)] : 0;
  }
  if (code < FirstChar || code > LastChar) return 0;
  // The table must cover the range exactly, or the subtraction below could point past its end.
  // This is also where a font whose Widths were left empty drops out.
  if (static_cast<int64_t>(Widths.size()) != static_cast<int64_t>(LastChar) - FirstChar + 1) return 0;
  return Widths[static_cast<size_t>(code - FirstChar)];
}

std::string TPDFFont::EncodeText(std::string_view text) const {
  std::string out;
  if (FontKind == fkType0CID0 || FontKind == fkType0CID2) {
    // Each byte becomes a two-byte code with a leading zero, so "A" is written as 00 41.
    if (UnicodeKeys.Count() == 0) {
      out.reserve(text.size() * 2);
      for (char c : text) {
        out.push_back('\0');
        out.push_back(c);
      }
      return out;
    }
    out.reserve(text.size() * 2);
    for (char c : text) {
      const char key[2] = {0, c};
      int32_t index = 0;
      // A character the map does not know is left out, so the result can hold fewer codes than the
      // text has characters. CIDOfByte gives -1 in the same case, which keeps the measured width
      // in step with what is written.
      if (!UnicodeKeys.Find(std::string_view(key, 2), index)) continue;
      const auto code = reinterpret_cast<intptr_t>(UnicodeKeys.GetObject(index));
      if (code >= 0 && code < CodeStrings.Count()) out += CodeStrings.StringRef(static_cast<int32_t>(code));
    }
    return out;
  }
  out.reserve(text.size());
  for (char c : text) {
    const int32_t b = static_cast<uint8_t>(c);
    if (b < FirstChar || b > LastChar) continue;
    const int64_t at = static_cast<int64_t>(b) - FirstChar;
    // Width 0 stands for "no glyph" in simple fonts, so such bytes are dropped along with those
    // outside the range. With FirstChar 32, byte 65 is judged by entry 33.
    if (at < static_cast<int64_t>(Widths.size()) && Widths[static_cast<size_t>(at)] > 0) out.push_back(c);
  }
  return out;
}

std::string TPDFFont::GetSubsetString(std::u16string_view text) const {
  if (FontKind != fkType3Outlines) return WideToAnsi(text);
  // The glyph name of every code from the font's Differences; the first code of each name.
  std::unordered_map<std::string, int32_t> codeOfName;
  if (FontDict) {
    auto* encoding = PDFCast<TPDFDictionary>(FontDict->GetValue("Encoding", true));
    // Without an Encoding dictionary of this type no names are collected, and the result is empty
    // for any text.
    if (encoding && encoding->GetName("Type", true, "") == "Encoding") {
      if (auto* differences = PDFCast<TPDFArray>(encoding->GetValue("Differences", true))) {
        std::array<std::string, 256> slots;
        int64_t code = 0;
        for (int32_t i = 0; i < differences->Count(); ++i) {
          TPDFObject* item = differences->GetItem(i);
          // A number sets the current code and each name takes that code and moves on by one: [65
          // /cKVL0041 /cKVL0042] fills slots 65 and 66. Codes outside 0..255 still advance the
          // count but are not stored.
          if (auto* n = PDFCast<TPDFNumeric>(item)) {
            code = n->GetAsInteger();
          } else if (auto* name = PDFCast<TPDFName>(item)) {
            if (code >= 0 && code < 256) slots[static_cast<size_t>(code)] = name->Value;
            ++code;
          }
        }
        for (int32_t c = 0; c < 256; ++c)
          if (!slots[static_cast<size_t>(c)].empty()) codeOfName.emplace(slots[static_cast<size_t>(c)], c);
      }
    }
  }
  std::string out;
  char name[16];
  for (char16_t ch : text) {
    // The glyph name is built from the UTF-16 unit, so U+0041 looks for "cKVL0041"; eight
    // characters and the terminator fit the buffer. A character beyond U+FFFF is looked up as two
    // separate units, and a unit without a name is left out.
    std::snprintf(name, sizeof name, "cKVL%04X", static_cast<unsigned>(ch));
    auto it = codeOfName.find(name);
    if (it != codeOfName.end()) out.push_back(static_cast<char>(it->second));
  }
  return out;
}

// ---- Kerning ---------------------------------------------------------------------------------------------

int32_t TPDFFont::GetKerning(uint8_t first, uint8_t second) const {
  // The pair 'A', 'V' gives 65 * 65536 + 86 = 4259926. The binary search relies on KerningPairs
  // being in ascending key order, so code that fills the list directly must keep that order.
  const int32_t key = first * 65536 + second;
  auto it = std::lower_bound(KerningPairs.begin(), KerningPairs.end(), key,
                             [](const TKerningPair& p, int32_t k) { return p.Key < k; });
  return it != KerningPairs.end() && it->Key == key ? it->Amount : 0;
}

void TPDFFont::SetKerning(uint8_t first, uint8_t second, int32_t amount) {
  const int32_t key = first * 65536 + second;
  auto it = std::lower_bound(KerningPairs.begin(), KerningPairs.end(), key,
                             [](const TKerningPair& p, int32_t k) { return p.Key < k; });
  // The search stops at the first key not below the new one, so inserting there keeps the order,
  // and an equal key is overwritten instead of stored twice. An amount of 0 is stored like any
  // other, and HasKerning then reports true.
  if (it != KerningPairs.end() && it->Key == key)
    it->Amount = amount;
  else
    KerningPairs.insert(it, TKerningPair{key, amount});
}

// ---- Editing the dictionary ------------------------------------------------------------------------------

void TPDFFont::SetEncoding(const std::string& name) {
  if (!FontDict) return;
  FontDict->DeleteKey("Encoding");
  if (!name.empty()) FontDict->SetValue("Encoding", Structure.NewName(name));
}

void TPDFFont::SetName(const std::string& name) {
  if (FontDict) FontDict->SetValue("Name", Structure.NewName(name));
}

void TPDFFont::SetFlags(bool fixedPitch, bool serif, bool symbolic, bool script, bool italic, bool allCap,
                        bool smallCap, bool forceBold) {
  // Symbolic and nonsymbolic exclude each other, so exactly one of 4 and 32 is always set. A serif
  // italic font that is not symbolic gives 2 + 32 + 64 = 98.
  const int32_t flags = (fixedPitch ? 1 : 0) + (serif ? 2 : 0) + (symbolic ? 4 : 32) + (script ? 8 : 0) +
                        (italic ? 64 : 0) + (allCap ? 65536 : 0) + (smallCap ? 131072 : 0) + (forceBold ? 262144 : 0);
  if (!FontDict) return;
  auto* descriptor = PDFCast<TPDFDictionary>(FontDict->GetValue("FontDescriptor", true));
  if (!descriptor) return;
  // An existing number object is changed in place, and a new one is made only when Flags is
  // missing or is not a number.
  if (auto* existing = PDFCast<TPDFNumeric>(descriptor->GetValue("Flags", true)))
    existing->Value = flags;
  else
    descriptor->SetValue("Flags", Structure.NewNumeric(flags));
}

int32_t TPDFFont::GetFontFileSize() const {
  // Only a dictionary of subtype TrueType is measured; a Type1 program or the program of a CIDFont
  // gives 0.
  if (!FontDict || FontDict->GetName("Subtype", true, "") != "TrueType") return 0;
  auto* descriptor = PDFCast<TPDFDictionary>(FontDict->GetValue("FontDescriptor", true));
  auto* program = descriptor ? PDFCast<TPDFStream>(descriptor->GetValue("FontFile2", true)) : nullptr;
  if (!program) return 0;
  // The size is capped at INT32_MAX so that it cannot turn negative in the conversion.
  return static_cast<int32_t>(std::min<size_t>(program->GetData().size(), INT32_MAX));
}

int32_t TPDFFont::SaveToFile(const std::u16string& fileName) const {
  // The try block covers decoding and name conversion as well as writing, so any exception on the
  // way becomes the result 0.
  try {
    if (!FontDict) return 0;
    const std::string subtype = FontDict->GetName("Subtype", true, "");
    const char* key = subtype == "TrueType" ? "FontFile2" : subtype == "Type1" ? "FontFile" : nullptr;
    if (!key) return 0;
    auto* descriptor = PDFCast<TPDFDictionary>(FontDict->GetValue("FontDescriptor", true));
    auto* program = descriptor ? PDFCast<TPDFStream>(descriptor->GetValue(key, true)) : nullptr;
    if (!program) return 0;
    // The program is decoded completely before the target is touched, so a stream that fails to
    // decode never reaches the file system.
    const std::string data = program->GetDecodedData();
    // Through a temporary beside the target: a failed write leaves an existing file as it was.
    return WriteBytesAtomically(WideToUtf8(fileName), data) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace kavrel
