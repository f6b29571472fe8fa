#include "engine/fonts/uPDFFontCollection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFTrueTypeRasterizer.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/fonts/uPDFType3.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfLibrary.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// The encoding kind of a predefined encoding name, -1 for any other name.
int32_t EncodingKindOfName(std::string_view name) {
  if (name == "StandardEncoding") return ekStandardEncoding;
  if (name == "WinAnsiEncoding") return ekWinAnsiEncoding;
  if (name == "MacRomanEncoding") return ekMacRomanEncoding;
  if (name == "PDFDocEncoding") return ekPDFDocEncoding;
  if (name == "MacExpertEncoding") return ekMacExpertEncoding;
  return -1;
}

// The 0-based row of StandardFontTable whose alias list holds the name followed by "*"; -1 when none
// (and for an empty name, which would find the first row by its "*" alone).
int32_t StandardFontRow(std::string_view name) {
  if (name.empty()) return -1;
  const std::string key = std::string(name) + "*";
  for (size_t row = 0; row < StandardFontTable.size(); ++row)
    if (std::string_view(StandardFontTable[row].Aliases).find(key) != std::string_view::npos)
      return static_cast<int32_t>(row);
  return -1;
}

constexpr int32_t kSymbolFont = 13;
constexpr int32_t kDingbatsFont = kStandardFontCount;
// The installed family whose Type 1 face draws the standard font Symbol (URW's metric-compatible clone).
constexpr std::string_view kSymbolFaceFamily = "Standard Symbols PS";

bool AllEmpty(const TCodeTexts& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); });
}

// ---- Embedded programs ----

// The kind of a font program as its first bytes tell it. Files put programs under the wrong key (an
// OpenType program in FontFile2 or FontFile3, a TrueType program marked Type1C, a bare CFF program in
// FontFile) often enough that the bytes decide, as other readers let them; the key's own kind serves
// only when the bytes tell none.
enum class TProgramKind { Unknown, Type1, CFF, TrueType, OpenTypeCFF };

TProgramKind ProgramKindOfData(std::string_view data) {
  const auto byte = [&](size_t i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : 0u; };
  const std::string_view head = data.substr(0, 4);
  if (head == "OTTO") return TProgramKind::OpenTypeCFF;
  if (head == std::string_view("\0\1\0\0", 4) || head == "true" || head == "ttcf") return TProgramKind::TrueType;
  if (head.starts_with("%!") || (byte(0) == 0x80 && byte(1) == 1)) return TProgramKind::Type1;
  // A CFF header: major version 1, a header size of at least 4, an offset size of 1 to 4.
  if (data.size() >= 4 && byte(0) == 1 && byte(2) >= 4 && byte(3) >= 1 && byte(3) <= 4) return TProgramKind::CFF;
  return TProgramKind::Unknown;
}

// The rasterizer of an embedded program, of the kind its bytes tell (else Nominal); null when the program
// gives no glyphs, so that the installed face stands in.
std::unique_ptr<TPDFFontRasterizer> LoadProgram(TPDFStream* file, const std::string& data, TProgramKind nominal,
                                                const std::string& name, const TPDFResolverEvent& onResolve) {
  TProgramKind kind = ProgramKindOfData(data);
  if (kind == TProgramKind::Unknown) kind = nominal;
  if (kind == TProgramKind::TrueType) {
    auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(name);
    if (!rasterizer->LoadFromData(data)) return nullptr;
    return rasterizer;
  }
  auto decoder = std::make_unique<TPDFType1Decoder>(name);
  decoder->OnResolve = onResolve;
  bool loaded = false;
  if (kind == TProgramKind::Type1)
    loaded = decoder->LoadFontFile(file, &data);
  else if (kind == TProgramKind::CFF)
    loaded = decoder->LoadCFF(data);
  else if (kind == TProgramKind::OpenTypeCFF)
    loaded = decoder->LoadCFF(FindSfntTable(data, "CFF "));
  if (!loaded) return nullptr;
  return decoder;
}

// The programs that draw the standard fonts when a file does not embed them, in the order of
// StandardFontTable: URW's metric-compatible faces, which other Linux readers draw these fonts with.
constexpr std::array<std::string_view, kStandardFontCount> kURWFaces = {
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic",
    "NimbusSans-Regular",   "NimbusSans-Bold",   "NimbusSans-BoldItalic",   "NimbusSans-Italic",
    "NimbusRoman-Regular",  "NimbusRoman-Bold",  "NimbusRoman-Italic",      "NimbusRoman-BoldItalic",
    "StandardSymbolsPS",    "D050000L",
};

// The rasterizer of the installed URW program of the standard font of the row (0-based), its glyphs found
// by their names, else by their characters; null when the program is not installed or gives no glyphs.
std::unique_ptr<TPDFType1Decoder> URWFaceRasterizer(int32_t row, const std::string& name) {
  const std::shared_ptr<const std::string> kept = ReadURWFontProgram(kURWFaces[static_cast<size_t>(row)]);
  if (!kept || kept->empty()) return nullptr;
  const std::string& program = *kept;
  auto decoder = std::make_unique<TPDFType1Decoder>(name);
  decoder->FindGlyphsByCharacter(true);
  if (ProgramKindOfData(program) == TProgramKind::OpenTypeCFF) {
    if (!decoder->LoadCFF(FindSfntTable(program, "CFF "))) return nullptr;
    return decoder;
  }
  if (!decoder->SplitFontProgram(program)) return nullptr;
  decoder->ParseFontDictionary();
  decoder->ParsePrivateDictionary();
  if (decoder->GlyphNames().empty()) return nullptr;
  return decoder;
}

// The name without what files add to it: an "MT" at the end, the first "MT-", a subset tag ("ABCDEF+")
// and whatever follows a "+".
std::string PlainFontName(std::string_view fontName) {
  std::string name(fontName);
  if (name.size() >= 2 && name.ends_with("MT")) name.resize(name.size() - 2);
  if (const size_t at = name.find("MT-"); at != std::string::npos) name.erase(at, 3);
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.erase(0, 7);
  if (const size_t plus = name.find('+'); plus != std::string::npos) name.resize(plus);
  return name;
}

// The 0-based row of the standard font that a font with a descriptor but no program names: its plain
// name, blanks left out, is one of the row's aliases ("Arial,Bold", "TimesNewRomanPS-ItalicMT", "Times
// New Roman", "Symbol"); -1 for any other name.
int32_t StandardFontRowNamed(std::string_view fontName) {
  std::string name = PlainFontName(fontName);
  std::erase(name, ' ');
  if (name.empty()) return -1;
  for (size_t row = 0; row < StandardFontTable.size(); ++row) {
    const std::string_view aliases = StandardFontTable[row].Aliases;
    for (size_t at = 0; at < aliases.size();) {
      const size_t end = std::min(aliases.find('*', at), aliases.size());
      if (aliases.substr(at, end - at) == name) return static_cast<int32_t>(row);
      at = end + 1;
    }
  }
  return -1;
}

// The text of a CIDFontType2 font's CIDs by its program's own Unicode cmap (for a font without ToUnicode):
// each CID through the CIDToGIDMap bytes (identity without them) to its glyph, and the glyph back to the
// lowest character the cmap gives it. Sorted ranges of CIDs whose characters follow each other; none
// without a Unicode cmap.
TPDFCMap ProgramToUnicode(const TPDFTrueTypeParser& parser, const std::string& cidToGid) {
  TPDFCMap ranges;
  int32_t index = parser.FindEncoding(3, 10);
  if (index < 0) index = parser.FindEncoding(3, 1);
  for (uint16_t encoding = 0; encoding <= 6 && index < 0; ++encoding) index = parser.FindEncoding(0, encoding);
  if (index < 0) return ranges;
  const TPDFTTEncodingRecord record = parser.GetEncodingRecord(index);
  std::vector<char16_t> unicodeOf(65536, 0);
  for (size_t i = 0; i < record.Codes.size() && i < record.GlyphIDs.size(); ++i) {
    const uint16_t glyph = record.GlyphIDs[i], code = record.Codes[i];
    if (glyph == 0 || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) continue;
    if (unicodeOf[glyph] == 0 || code < unicodeOf[glyph]) unicodeOf[glyph] = code;
  }
  const size_t cids = cidToGid.empty() ? unicodeOf.size() : cidToGid.size() / 2;
  for (uint32_t cid = 0; cid < cids; ++cid) {
    const uint32_t glyph = cidToGid.empty() ? cid
                                            : static_cast<uint32_t>(static_cast<uint8_t>(cidToGid[2 * cid]) << 8 |
                                                                    static_cast<uint8_t>(cidToGid[2 * cid + 1]));
    const char16_t unicode = unicodeOf[glyph];
    if (unicode == 0) continue;
    if (!ranges.empty()) {
      TPDFCMapRange& last = ranges.back();
      if (last.LastCode + 1 == cid && last.Unicode[0] + (cid - last.FirstCode) == unicode) {
        last.LastCode = cid;
        continue;
      }
    }
    ranges.push_back({cid, cid, std::u16string(1, unicode)});
  }
  return ranges;
}

// The Windows character set of a CJK character collection ("Adobe-Japan1"), whose installed face must
// cover its script; 0 for any other collection.
uint8_t CollectionCharSet(std::string_view collection) {
  if (collection.starts_with("Adobe-Japan")) return 128;
  if (collection.starts_with("Adobe-Korea")) return 129;
  if (collection.starts_with("Adobe-GB")) return 134;
  if (collection.starts_with("Adobe-CNS")) return 136;
  return 0;
}

// The character of each CID below 65536 as the ranges give it (the enclosing range with the greatest
// first code wins, as CMapLookup finds it): a one-unit destination raised by the CID's place in its range,
// the first unit of a longer one unless that is a surrogate; 0 for none. Each CID is filled once: the ranges
// are walked from the last, and a CID already filled is skipped over, so the cost is the ranges' count
// plus the table's size however the ranges overlap.
std::vector<char16_t> CIDCharacters(const TPDFCMap& ranges) {
  constexpr uint32_t kCIDs = 65536;
  std::vector<char16_t> table(kCIDs, 0);
  std::vector<uint32_t> next(kCIDs + 1);  // the first unfilled CID at or after each
  for (uint32_t i = 0; i <= kCIDs; ++i) next[i] = i;
  auto unfilled = [&](uint32_t i) {
    uint32_t root = i;
    while (next[root] != root) root = next[root];
    while (next[i] != root) i = std::exchange(next[i], root);
    return root;
  };
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    if (r->Unicode.empty() || r->FirstCode >= kCIDs || r->LastCode < r->FirstCode) continue;
    const uint32_t last = std::min<uint32_t>(r->LastCode, kCIDs - 1);
    const char16_t unit = r->Unicode.front();
    const bool single = r->Unicode.size() == 1;
    if (!single && unit >= 0xD800 && unit <= 0xDFFF) continue;
    for (uint32_t cid = unfilled(r->FirstCode); cid <= last; cid = unfilled(cid + 1)) {
      table[cid] = single ? static_cast<char16_t>(unit + (cid - r->FirstCode)) : unit;
      next[cid] = cid + 1;
    }
  }
  return table;
}

// The widths the program gives the glyphs of the codes (thousandths of the text size); a code whose
// glyph the program lacks advances by Missing. A glyph whose decoding raises leaves every code as it was.
void MeasureProgramWidths(TPDFFontRasterizer& program, const TGlyphNames& names, double missing, TGlyphWidths& widths) {
  const auto named = [&](size_t code) { return !names[code].empty() && names[code] != ".notdef"; };
  if (auto* decoder = dynamic_cast<TPDFType1Decoder*>(&program)) {
    try {
      TGlyphWidths measured = widths;
      for (size_t code = 0; code < names.size(); ++code) {
        if (!named(code)) continue;
        const auto width = decoder->GlyphWidth(names[code]);
        const double scaled = width ? *width * decoder->GetScale() : missing;
        measured[code] = std::isfinite(scaled) ? scaled : missing;
      }
      widths = measured;
    } catch (const Exception&) {
    }
  } else if (const auto* trueType = dynamic_cast<const TPDFTrueTypeRasterizer2*>(&program)) {
    for (size_t code = 0; code < names.size(); ++code) {
      if (!named(code)) continue;
      const int32_t index = trueType->FindGlyphIndex(names[code]);
      widths[code] = index > 0 ? trueType->Parser().GetAdvanceWidth(index) : missing;
    }
  }
}

}  // namespace

double TPDFFontCollection::MissingWidth(const TPDFDictionary* dictionary) const {
  if (const auto* descriptor = PDFCast<TPDFDictionary>(Value(dictionary, "FontDescriptor")))
    if (const auto* n = PDFCast<TPDFNumeric>(Value(descriptor, "MissingWidth")); n && std::isfinite(n->Value))
      return n->Value;
  return 0;
}

namespace {

// The ascent and descent a font without usable ones in its descriptor is measured with (thousandths of
// the text size), as other readers measure it.
constexpr double kCommonAscent = 950, kCommonDescent = -350;

}  // namespace

void TPDFFontCollection::FixMetrics(TPDFFontCollectionData& e, const TPDFDictionary* dictionary, bool type3) const {
  auto number = [this](const TPDFArray* array, int32_t index, double& value) {
    const auto* n = array && index < array->Count() ? PDFCast<TPDFNumeric>(Resolve(array->GetItem(index))) : nullptr;
    if (n && std::isfinite(n->Value)) value = n->Value;
    return n != nullptr;
  };
  if (type3) {
    // Glyph space through the font matrix: the box's bottom and top in thousandths of the text size.
    const auto* box = PDFCast<TPDFArray>(Value(dictionary, "FontBBox"));
    const auto* matrix = PDFCast<TPDFArray>(Value(dictionary, "FontMatrix"));
    double bottom = 0, top = 0, d = 0.001;
    if (number(box, 1, bottom) && number(box, 3, top) && (!matrix || number(matrix, 3, d))) {
      const double ascent = std::max(bottom, top) * d * 1000, descent = std::min(bottom, top) * d * 1000;
      if (std::isfinite(ascent) && std::isfinite(descent) && ascent > descent && d > 0) {
        e.Ascent = ascent;
        e.Descent = descent;
        return;
      }
    }
  }
  // A positive descent is meant below the baseline; none (or 0) is the font box's bottom where that lies
  // below it, else a common one; an ascent that gives no height a common one.
  if (e.Descent > 0) e.Descent = -e.Descent;
  if (e.Descent == 0) {
    const auto* descriptor = PDFCast<TPDFDictionary>(Value(dictionary, "FontDescriptor"));
    double bottom = 0;
    const auto* box = descriptor ? PDFCast<TPDFArray>(Value(descriptor, "FontBBox")) : nullptr;
    e.Descent = number(box, 1, bottom) && bottom < 0 && bottom > -1000 ? bottom : kCommonDescent;
  }
  if (!(e.Ascent > 0)) e.Ascent = kCommonAscent;
}

TPDFObject* TPDFFontCollection::Resolve(TPDFObject* object) const {
  auto* reference = PDFCast<TPDFIndRef>(object);
  if (!reference) return object;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

std::string TPDFFontCollection::CollectionOf(const TPDFDictionary* cidFont) const {
  const auto* info = PDFCast<TPDFDictionary>(Value(cidFont, "CIDSystemInfo"));
  const auto* registry = PDFCast<TPDFString>(Value(info, "Registry"));
  const auto* ordering = PDFCast<TPDFString>(Value(info, "Ordering"));
  if (!registry || !ordering) return {};
  std::string collection = registry->Value + "-" + ordering->Value;
  return PlainCMapName(collection) ? collection : std::string();
}

void TPDFFontCollection::ReadEncoding(TPDFObject* encoding, const std::string& collection,
                                      TPDFFontCollectionData& font) const {
  // Identity-H and Identity-V read two bytes a code without a table (TwoByte is set for every Encoding
  // name), as does a font whose predefined CMap is not found; a CMap stream that gives nothing leaves the
  // code length to the ToUnicode map.
  std::shared_ptr<const TPDFEncodingCMap> cmap;
  bool vertical = false;
  if (const auto* name = PDFCast<TPDFName>(encoding)) {
    if (name->Value == "Identity-V") {
      vertical = true;
    } else if (name->Value != "Identity-H") {
      cmap = PredefinedEncodingCMap(name->Value, collection);
    }
  } else if (const auto* stream = PDFCast<TPDFStream>(encoding)) {
    cmap = ReadEncodingCMapStream(stream, [this](TPDFObject* object) { return Resolve(object); });
  }
  if (cmap && cmap->Usable()) {
    font.Encoding = std::move(cmap);
    vertical = font.Encoding->WMode() == 1;
  }
  if (vertical) font.Vertical = std::make_unique<TPDFCIDVerticalMetrics>();
}

TPDFObject* TPDFFontCollection::Value(const TPDFDictionary* dictionary, std::string_view key) const {
  return dictionary ? Resolve(dictionary->GetValue(key, false)) : nullptr;
}

void TPDFFontCollection::SelectFont(TPDFObject* font, TGlyphWidths& widths, TCodeTexts& codeTexts) {
  const auto* reference = PDFCast<TPDFIndRef>(font);
  // A font already loaded is found by its object number, a direct dictionary by its text (not by its
  // address: the objects of one operation may be gone, and their memory reused, by the next).
  std::string text;
  if (reference) {
    if (const auto found = FByNumber.find(reference->RefObjectNumber); found != FByNumber.end()) {
      Choose(*FFonts[found->second], widths, codeTexts);
      return;
    }
  } else if (font) {
    text = font->WriteToString();
    if (const auto found = FByText.find(text); found != FByText.end()) {
      Choose(*FFonts[found->second], widths, codeTexts);
      return;
    }
  }
  const size_t before = FFonts.size();
  LoadFont(font);
  if (FFonts.size() == before) return;
  const size_t index = FFonts.size() - 1;
  TPDFFontCollectionData& entry = *FFonts[index];
  entry.ObjectNumber = reference ? reference->RefObjectNumber : -1;
  if (reference)
    FByNumber.emplace(reference->RefObjectNumber, index);
  else if (font)
    FByText.emplace(std::move(text), index);
  Choose(entry, widths, codeTexts);
}

void TPDFFontCollection::Choose(const TPDFFontCollectionData& entry, TGlyphWidths& widths, TCodeTexts& codeTexts) {
  widths = entry.Widths;
  codeTexts = entry.CodeTexts;
  FCurrent = &entry;
}

void TPDFFontCollection::LoadFont(TPDFObject* font) {
  LoadFontAt(font, false);
}

void TPDFFontCollection::LoadFontAt(TPDFObject* font, bool asDescendant) {
  auto entry = std::make_unique<TPDFFontCollectionData>();
  TPDFFontCollectionData& e = *entry;
  e.Widths.fill(750);
  GetEncodingGlyphNames(ekStandardEncoding, e.GlyphNames);
  e.FontName = "Arial";
  std::string encodingName;
  int32_t flags = 0;
  int32_t standardFont = 0;
  const TPDFArray* differences = nullptr;
  std::string subtype;
  bool symbolicTrueType = false;  // a symbolic TrueType font with its own program
  bool embeddedTrueType = false;  // a CIDFontType2 font drawn with its own TrueType program
  bool skipProgram = false;       // a program text does not need, left unread
  bool ownProgram = false;        // the rasterizer draws the font's own embedded program
  bool keepProgram = true;        // false: the program was read for its encoding and widths only
  TGlyphNames differenceNames;    // its encoding's names and Differences, kept apart from the glyph names
  TGlyphNames programCodeNames;   // of a symbolic TrueType font: the names its glyphs are found by without a cmap
  const auto* dictionary = PDFCast<TPDFDictionary>(Resolve(font));

  if (dictionary) {
    // A Type0 font stands for its descendant; one whose descendant is a Type0 font again (itself, or a
    // loop through other fonts) has no glyphs to give and is refused.
    if (const auto* n = PDFCast<TPDFName>(Value(dictionary, "Subtype"))) subtype = n->Value;
    if (asDescendant && subtype == "Type0") return;

    if (const auto* n = PDFCast<TPDFName>(Value(dictionary, "BaseFont")); n && !n->Value.empty()) e.FontName = n->Value;

    int32_t kind = ekStandardEncoding;
    TPDFObject* encoding = Value(dictionary, "Encoding");
    auto fromName = [&](const std::string& name) {
      const int32_t k = EncodingKindOfName(name);
      kind = k < 0 ? ekStandardEncoding : k;
      encodingName = k < 0 ? "Predefined" : name;
    };
    if (const auto* n = PDFCast<TPDFName>(encoding)) {
      fromName(n->Value);
    } else if (const auto* d = PDFCast<TPDFDictionary>(encoding)) {
      if (const auto* base = PDFCast<TPDFName>(Value(d, "BaseEncoding"))) fromName(base->Value);
      differences = PDFCast<TPDFArray>(Value(d, "Differences"));
    }
    GetEncodingGlyphNames(kind, e.GlyphNames);

    const auto* descriptor =
        subtype == "Type0" ? nullptr : PDFCast<TPDFDictionary>(Value(dictionary, "FontDescriptor"));
    if (descriptor) {
      auto number = [this](TPDFObject* object) -> const TPDFNumeric* { return PDFCast<TPDFNumeric>(Resolve(object)); };
      std::optional<double> boxHeight;
      if (const auto* box = PDFCast<TPDFArray>(Value(descriptor, "FontBBox")); box && box->Count() >= 4) {
        const TPDFNumeric* bottom = number(box->GetItem(1));
        const TPDFNumeric* top = number(box->GetItem(3));
        if (bottom && top) boxHeight = top->Value - bottom->Value;
      }
      if (const TPDFNumeric* n = number(descriptor->GetValue("Ascent", false))) e.Ascent = RoundedNumber(n->Value);
      if (boxHeight && (e.Ascent == 0 || e.Ascent > *boxHeight)) e.Ascent = *boxHeight;
      if (const TPDFNumeric* n = number(descriptor->GetValue("Descent", false))) e.Descent = RoundedNumber(n->Value);
      if (const TPDFNumeric* n = number(descriptor->GetValue("Flags", false))) flags = RoundedNumber(n->Value);
    }

    // A font program that cannot be read is treated as not embedded: the installed face stands in. Each
    // load sets the rasterizer only once it has succeeded.
    auto guarded = [](auto&& load) {
      try {
        load();
      } catch (const ELibraryUnavailable&) {
        throw;  // no fault of the font program
      } catch (const Exception&) {
      }
    };

    // Text needs no glyphs of a CID-keyed program (its codes have no built-in encoding): it is not read.
    skipProgram = TextOnly && subtype == "CIDFontType0";
    if (subtype == "Type1" || subtype == "MMType1" || subtype == "CIDFontType0") {
      if (descriptor) {
        // FontFile, then FontFile3 (which wins when both load), then FontFile2 when neither did; each
        // read as the kind its bytes tell.
        const std::pair<const char*, TProgramKind> keys[] = {
            {"FontFile", TProgramKind::Type1}, {"FontFile3", TProgramKind::CFF}, {"FontFile2", TProgramKind::TrueType}};
        for (const auto& key : keys) {
          const TProgramKind nominal = key.second;
          auto* file = PDFCast<TPDFStream>(Value(descriptor, key.first));
          if (!file || skipProgram || !(BuildRasterizers || ReadProgramEncodings) ||
              (nominal == TProgramKind::TrueType && e.Rasterizer))
            continue;
          guarded([&] {
            if (auto rasterizer = LoadProgram(file, file->GetDecodedData(), nominal, e.FontName, OnResolve))
              e.Rasterizer = std::move(rasterizer);
          });
        }
        const auto* program = dynamic_cast<const TPDFType1Decoder*>(e.Rasterizer.get());
        if (program && (encodingName.empty() || (flags & kFontFlagSymbolic))) program->GetEncoding(e.GlyphNames);
        ownProgram = e.Rasterizer != nullptr;
        // Read for its encoding (and widths) only: the entry keeps no rasterizer.
        keepProgram = BuildRasterizers;
      } else {
        const int32_t row = StandardFontRow(e.FontName);
        if (row >= 0) {
          const TStandardFont& standard = StandardFontTable[static_cast<size_t>(row)];
          standardFont = row + 1;
          e.Ascent = standard.Ascent;
          e.Descent = standard.Descent;
          // Symbol and ZapfDingbats read their codes through their own encodings unless the font names
          // one of the predefined encodings.
          if ((standardFont == kSymbolFont || standardFont == kDingbatsFont) &&
              (encodingName.empty() || encodingName == "Predefined"))
            GetEncodingGlyphNames(standardFont == kSymbolFont ? ekSymbolEncoding : ekDingbatsEncoding, e.GlyphNames);
          // The standard font's URW face draws it where that is installed; else the built-in Dingbats,
          // for Symbol a Type 1 face fontconfig finds, and an installed TrueType face for the others.
          if (BuildRasterizers) guarded([&] { e.Rasterizer = URWFaceRasterizer(row, standard.SubstituteFace); });
          if (standardFont == kDingbatsFont) {
            e.FontName = "cKVLDingbats";
            if (BuildRasterizers && !e.Rasterizer) {
              guarded([&] {
                auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
                rasterizer->LoadFromData(GetDingbatsFontData());
                e.Rasterizer = std::move(rasterizer);
              });
            }
          } else {
            e.FontName = standard.SubstituteFace;
            if (standardFont == kSymbolFont && BuildRasterizers && !e.Rasterizer) {
              guarded([&] {
                const std::string program = ReadType1FontFileData(kSymbolFaceFamily);
                if (program.empty()) return;
                auto decoder = std::make_unique<TPDFType1Decoder>(e.FontName);
                if (!decoder->SplitFontProgram(program)) return;
                decoder->ParseFontDictionary();
                decoder->ParsePrivateDictionary();
                if (!decoder->GlyphNames().empty()) e.Rasterizer = std::move(decoder);
              });
            }
            if (BuildRasterizers && !e.Rasterizer) {
              guarded([&] {
                auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
                NormalizeFontName(rasterizer->Font(), e.FontName, flags);
                rasterizer->LoadInstalledFont();
                e.Rasterizer = std::move(rasterizer);
              });
            }
          }
        }
      }
    } else if (subtype == "TrueType" || subtype == "CIDFontType2") {
      auto* file = PDFCast<TPDFStream>(Value(descriptor, "FontFile2"));
      if (!file) file = PDFCast<TPDFStream>(Value(descriptor, "FontFile3"));
      if (file) {
        guarded([&] {
          // Without rasterizers only whether the program holds any data matters.
          bool whole = true;
          std::string data = BuildRasterizers ? file->GetDecodedData() : file->GetDecodedPrefix(1, whole);
          if (data.empty()) return;
          if (BuildRasterizers) {
            // A program that is no TrueType program (OpenType CFF, bare CFF, Type 1) is drawn as what it
            // is, its built-in encoding serving as a Type 1 font's would.
            if (const TProgramKind kind = ProgramKindOfData(data);
                kind != TProgramKind::Unknown && kind != TProgramKind::TrueType) {
              auto rasterizer = LoadProgram(file, data, kind, e.FontName, OnResolve);
              const auto* program = dynamic_cast<const TPDFType1Decoder*>(rasterizer.get());
              if (program && (encodingName.empty() || (flags & kFontFlagSymbolic))) program->GetEncoding(e.GlyphNames);
              e.Rasterizer = std::move(rasterizer);
              ownProgram = e.Rasterizer != nullptr;
              return;
            }
            auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
            rasterizer->SetSymbolic(flags);
            // A program without glyphs leaves the font to the installed face.
            if (!rasterizer->LoadFromData(data)) return;
            embeddedTrueType = subtype == "CIDFontType2";
            e.Rasterizer = std::move(rasterizer);
            ownProgram = true;
          }
          if (flags & kFontFlagSymbolic) {
            symbolicTrueType = true;
            // The names the font's encoding gives its codes (none without one), for their texts.
            if (!encodingName.empty() && encodingName != "Predefined") differenceNames = e.GlyphNames;
            for (size_t code = 0; code < e.GlyphNames.size(); ++code)
              e.GlyphNames[code] = "CID:" + std::to_string(code);
            if (differences) ApplyDifferences(differenceNames, differences);
            // A program whose cmap is missing or gives no glyph for a code finds it by the post name of
            // the code in the font's encoding, the standard one where the font names none, as the
            // readers find it.
            programCodeNames = differenceNames;
            for (size_t code = 0; code < programCodeNames.size(); ++code)
              if (programCodeNames[code].empty())
                programCodeNames[code] = StandardEncodingGlyphName(static_cast<int32_t>(code));
          }
        });
      }
    } else if (subtype == "Type3") {
      if (BuildRasterizers) {
        auto rasterizer = std::make_unique<TPDFType3Rasterizer>(e.FontName);
        rasterizer->OnResolve = OnResolve;
        guarded([&] {
          rasterizer->Load(const_cast<TPDFDictionary*>(dictionary));
          e.Rasterizer = std::move(rasterizer);
        });
      }
    } else if (subtype == "Type0") {
      const auto* descendants = PDFCast<TPDFArray>(Value(dictionary, "DescendantFonts"));
      if (!descendants || descendants->Count() != 1) return;
      const size_t before = FFonts.size();
      LoadFontAt(descendants->GetItem(0), true);
      if (FFonts.size() == before) return;
      TPDFFontCollectionData& descendant = *FFonts.back();
      descendant.IsDescendant = true;
      if (encodingName == "Predefined") {
        descendant.TwoByte = true;
        MapGlyphNamesToWinAnsi(e.GlyphNames, descendant.UnicodeTexts);
      }
      const auto* descendantDictionary = PDFCast<TPDFDictionary>(Resolve(descendants->GetItem(0)));
      const std::string collection = CollectionOf(descendantDictionary);
      ReadEncoding(encoding, collection, descendant);
      if (descendant.Vertical)
        *descendant.Vertical = ReadCIDVerticalMetrics(PDFCast<TPDFArray>(Value(descendantDictionary, "W2")),
                                                      PDFCast<TPDFArray>(Value(descendantDictionary, "DW2")));
      bool twoByte = false;
      const auto* toUnicode = PDFCast<TPDFStream>(Value(dictionary, "ToUnicode"));
      // Without a ToUnicode map the texts the descendant's program gives its glyphs stay.
      if (toUnicode || !descendant.ToUnicodeFromProgram) {
        ReadToUnicodeStream(toUnicode, descendant.ToUnicode, twoByte);
        descendant.ToUnicodeFromProgram = false;
      } else if (const auto* n = PDFCast<TPDFName>(encoding);
                 !n || (n->Value != "Identity-H" && n->Value != "Identity-V")) {
        descendant.ToUnicode.clear();  // the codes are no CIDs: the program's texts would be wrong ones
      }
      if (!descendant.TwoByte && toUnicode && twoByte) descendant.TwoByte = true;
      // Without a ToUnicode map the text of a CID comes from its collection's map, where one is installed.
      if (!toUnicode && !collection.empty()) descendant.CIDUnicode = CollectionUnicodeMap(collection);
      descendant.UnicodeTexts = CMapRangesToTexts(descendant.ToUnicode);
      descendant.CodeTexts = descendant.UnicodeTexts;
      // An installed face draws a CID by its character, as other readers pick it: a CJK collection's by
      // the collection's map, any other by the font's ToUnicode map.
      if (descendant.InstalledFace && BuildRasterizers) {
        std::shared_ptr<const TPDFCMap> byCollection =
            CollectionCharSet(collection) != 0 ? CollectionUnicodeMap(collection) : nullptr;
        if (byCollection && !byCollection->empty())
          descendant.CIDGlyphUnicode = CIDCharacters(*byCollection);
        else if (toUnicode && !descendant.ToUnicode.empty())
          descendant.CIDGlyphUnicode = CIDCharacters(descendant.ToUnicode);
      }
      if (AllEmpty(descendant.UnicodeTexts))
        for (size_t code = 0; code < descendant.UnicodeTexts.size(); ++code)
          descendant.UnicodeTexts[code] = std::string(1, static_cast<char>(code));
      return;
    }
  }

  // A simple font without a usable program of its own that names a standard font is drawn with its URW
  // face where that is installed; Symbol and ZapfDingbats draw their codes through their own encodings
  // unless the font names a predefined one, as the readers draw them. Without a Widths array its codes
  // are measured by the face's glyphs, as an installed face measures them (with one, the array sets
  // every width below). Either face measures the glyphs the encoding names once its Differences are
  // read: a code they give another glyph advances by that glyph.
  TPDFType1Decoder* measuringFace = nullptr;
  const TPDFTrueTypeRasterizer2* measuringInstalledFace = nullptr;
  if (dictionary && BuildRasterizers && !e.Rasterizer && subtype != "Type0" && !skipProgram) {
    const int32_t row =
        subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType" ? StandardFontRowNamed(e.FontName) : -1;
    try {
      if (auto decoder = row >= 0 ? URWFaceRasterizer(row, e.FontName) : nullptr) {
        if ((row + 1 == kSymbolFont || row + 1 == kDingbatsFont) &&
            (encodingName.empty() || encodingName == "Predefined"))
          GetEncodingGlyphNames(row + 1 == kSymbolFont ? ekSymbolEncoding : ekDingbatsEncoding, e.GlyphNames);
        const bool widthsGiven = PDFCast<TPDFNumeric>(Value(dictionary, "FirstChar")) &&
                                 PDFCast<TPDFNumeric>(Value(dictionary, "LastChar")) &&
                                 PDFCast<TPDFArray>(Value(dictionary, "Widths"));
        if (!widthsGiven) measuringFace = decoder.get();
        e.Rasterizer = std::move(decoder);
      }
    } catch (const ELibraryUnavailable&) {
      throw;
    } catch (const Exception&) {
    }
  }
  // Fallback: an installed face for a font without a usable program of its own. A font object that is
  // no dictionary keeps the defaults without a rasterizer.
  if (dictionary && BuildRasterizers && !e.Rasterizer && subtype != "Type0" && !skipProgram) {
    auto rasterizer = std::make_unique<TPDFTrueTypeRasterizer2>(e.FontName);
    NormalizeFontName(rasterizer->Font(), e.FontName, flags);
    // A CID font of a CJK collection needs a face of its script: its own family where that is installed
    // and covers it, else the face the platform gives the script.
    if (const uint8_t charSet = asDescendant ? CollectionCharSet(CollectionOf(dictionary)) : 0; charSet != 0) {
      TFontFaceRequest& request = rasterizer->Font();
      std::string family = PlainFontName(e.FontName);
      if (const size_t comma = family.find(','); comma != std::string::npos) family.resize(comma);
      request.Family = family;
      request.CharSet = charSet;
    }
    rasterizer->LoadInstalledFont();
    measuringInstalledFace = rasterizer.get();
    e.InstalledFace = true;
    e.Rasterizer = std::move(rasterizer);
  }
  if (differences && !symbolicTrueType) ApplyDifferences(e.GlyphNames, differences);
  if (measuringFace) {
    // A glyph whose decoding raises leaves every code its default width.
    try {
      TGlyphWidths widths = e.Widths;
      for (size_t code = 0; code < e.GlyphNames.size(); ++code)
        if (const auto width = measuringFace->GlyphWidth(e.GlyphNames[code]))
          widths[code] = *width * measuringFace->GetScale();
      e.Widths = widths;
    } catch (const Exception&) {
    }
  }
  // The face's own width of "m", where the font has that glyph, for its stretch below.
  int32_t mCode = -1;
  double faceMWidth = 0;
  if (measuringInstalledFace) {
    measuringInstalledFace->GetWidthsByGlyphName(e.GlyphNames, e.Widths);
    if (const auto m = std::find(e.GlyphNames.begin(), e.GlyphNames.end(), "m"); m != e.GlyphNames.end()) {
      mCode = static_cast<int32_t>(m - e.GlyphNames.begin());
      faceMWidth = e.Widths[static_cast<size_t>(mCode)];
    }
  }
  if (auto* trueType = dynamic_cast<TPDFTrueTypeRasterizer2*>(e.Rasterizer.get()))
    trueType->SetCodeNames(symbolicTrueType ? programCodeNames : e.GlyphNames);
  // A simple font without a Widths array advances by the widths its own program gives the glyphs its
  // codes draw (hsbw, sbw and the charstring widths through the FontMatrix, hmtx), as FreeType measures
  // them for the readers.
  if (ownProgram && dictionary && subtype != "CIDFontType0" && subtype != "CIDFontType2" &&
      !(PDFCast<TPDFNumeric>(Value(dictionary, "FirstChar")) && PDFCast<TPDFNumeric>(Value(dictionary, "LastChar")) &&
        PDFCast<TPDFArray>(Value(dictionary, "Widths"))))
    MeasureProgramWidths(*e.Rasterizer, e.GlyphNames, MissingWidth(dictionary), e.Widths);
  if (!keepProgram) e.Rasterizer.reset();
  if (standardFont >= 1 && standardFont <= kStandardFontCount) GetStandardWidths(standardFont, e.GlyphNames, e.Widths);
  MapGlyphNamesToWinAnsi(e.GlyphNames, e.CodeTexts);

  if (dictionary) {
    if (subtype != "CIDFontType0" && subtype != "CIDFontType2") {
      const auto* first = PDFCast<TPDFNumeric>(Value(dictionary, "FirstChar"));
      const auto* last = PDFCast<TPDFNumeric>(Value(dictionary, "LastChar"));
      // A code without a glyph, or one the Widths array leaves out, advances by MissingWidth (0 when
      // the descriptor gives none), not by the width of the substitute's .notdef glyph.
      const double missingWidth = MissingWidth(dictionary);
      const auto* w = first && last ? PDFCast<TPDFArray>(Value(dictionary, "Widths")) : nullptr;
      for (size_t code = 0; code < e.Widths.size(); ++code)
        if (w || e.GlyphNames[code].empty() || e.GlyphNames[code] == ".notdef") e.Widths[code] = missingWidth;
      if (first && last) {
        e.FirstChar = RoundedNumber(first->Value);
        e.LastChar = std::min(RoundedNumber(last->Value), 255);
        if (w) {
          // Only the elements for codes FirstChar..LastChar within 0..255 are read.
          const int64_t firstChar = e.FirstChar, lastChar = e.LastChar;
          const int64_t from = std::max<int64_t>(0, -firstChar);
          const int64_t to = std::min<int64_t>(w->Count(), lastChar - firstChar + 1);
          for (int64_t i = from; i < to; ++i) {
            const int64_t code = firstChar + i;
            if (code < 0 || code > 255) continue;
            const auto* n = PDFCast<TPDFNumeric>(Resolve(w->GetItem(static_cast<int32_t>(i))));
            e.Widths[static_cast<size_t>(code)] = n ? n->Value : 0;
          }
          // A face much wider than the font it stands for (a condensed face that is not installed) is
          // narrowed to the font's width of "m", as other readers narrow it; a symbolic font is not.
          if (mCode >= 0 && !(flags & kFontFlagSymbolic) && faceMWidth > 0) {
            const double fontMWidth = e.Widths[static_cast<size_t>(mCode)];
            if (fontMWidth > 0.01 && fontMWidth < 0.9 * faceMWidth) e.GlyphStretch = fontMWidth / faceMWidth;
          }
        }
      }
    } else {
      const auto* dw = PDFCast<TPDFNumeric>(Value(dictionary, "DW"));
      e.CIDWidths = std::make_unique<TPDFCIDWidths>(
          ReadCIDWidths(PDFCast<TPDFArray>(Value(dictionary, "W")), dw ? RoundedNumber(dw->Value) : 1000));
      if (subtype == "CIDFontType2") {
        if (const auto* map = PDFCast<TPDFStream>(Value(dictionary, "CIDToGIDMap"))) {
          try {
            bool whole = true;
            e.CIDToGIDMap = map->GetDecodedPrefix(kMaxCIDToGIDMapBytes, whole);
            if (e.CIDToGIDMap.size() > kMaxCIDToGIDMapBytes) e.CIDToGIDMap.resize(kMaxCIDToGIDMapBytes);
          } catch (const Exception&) {
            e.CIDToGIDMap.clear();
          }
        }
      }
    }
  }

  // Code and Unicode texts.
  if (symbolicTrueType) {
    if (encodingName == "Predefined") {
      e.TwoByte = true;
      MapGlyphNamesToWinAnsi(e.GlyphNames, e.UnicodeTexts);
    }
    bool twoByte = false;
    const auto* toUnicode = PDFCast<TPDFStream>(Value(dictionary, "ToUnicode"));
    ReadToUnicodeStream(toUnicode, e.ToUnicode, twoByte);
    if (!e.TwoByte && toUnicode && twoByte) e.TwoByte = true;
    // Each code's text: the ToUnicode map's; for a code it lacks, the glyph name the encoding and the
    // Differences give (through the glyph list); else the code itself.
    e.UnicodeTexts = CMapRangesToTexts(e.ToUnicode);
    TCodeTexts named;
    MapGlyphNamesToWinAnsi(differenceNames, named);
    for (size_t code = 0; code < e.UnicodeTexts.size(); ++code)
      if (e.UnicodeTexts[code].empty()) e.UnicodeTexts[code] = std::move(named[code]);
    e.CodeTexts = e.UnicodeTexts;
  } else {
    MapGlyphNamesToWinAnsi(e.GlyphNames, e.UnicodeTexts);
    // A ToUnicode map, whatever the kind of font (Type 1, TrueType, Type 3), gives the texts of the codes
    // it holds; the glyph names give the others. The codes of a simple font are single bytes, however
    // long the map writes them.
    if (const auto* toUnicode = dictionary ? PDFCast<TPDFStream>(Value(dictionary, "ToUnicode")) : nullptr) {
      bool twoByte = false;
      ReadToUnicodeStream(toUnicode, e.ToUnicode, twoByte);
      TCodeTexts mapped = CMapRangesToTexts(e.ToUnicode);
      for (size_t code = 0; code < mapped.size(); ++code) {
        if (mapped[code].empty()) continue;
        e.CodeTexts[code] = mapped[code];
        e.UnicodeTexts[code] = std::move(mapped[code]);
      }
    }
  }
  if (AllEmpty(e.UnicodeTexts))
    for (size_t code = 0; code < e.UnicodeTexts.size(); ++code)
      e.UnicodeTexts[code] = std::string(1, static_cast<char>(code));
  if (dictionary && (subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType")) {
    // A simple font without a program of its own that names a standard font (or one of its aliases) is
    // measured with the standard font's ascent and descent, whatever its descriptor says, as other
    // readers measure it: the installed face that stands in has those metrics, not the descriptor's.
    const auto* descriptor = PDFCast<TPDFDictionary>(Value(dictionary, "FontDescriptor"));
    const bool embedded = descriptor && (Value(descriptor, "FontFile") || Value(descriptor, "FontFile2") ||
                                         Value(descriptor, "FontFile3"));
    const auto* name = PDFCast<TPDFName>(Value(dictionary, "BaseFont"));
    if (const int32_t row = name && !embedded ? StandardFontRow(name->Value) : -1; row >= 0) {
      e.Ascent = StandardFontTable[static_cast<size_t>(row)].Ascent;
      e.Descent = StandardFontTable[static_cast<size_t>(row)].Descent;
    }
  }
  if (dictionary) FixMetrics(e, dictionary, subtype == "Type3");

  if (asDescendant && embeddedTrueType) {
    // A program without a Unicode cmap (or one that reaches no glyph) leaves the codes their own texts,
    // as other readers give them.
    if (const auto* program = dynamic_cast<const TPDFTrueTypeRasterizer2*>(e.Rasterizer.get())) {
      e.ToUnicode = ProgramToUnicode(program->Parser(), e.CIDToGIDMap);
      e.ToUnicodeFromProgram = !e.ToUnicode.empty();
    }
  }
  FFonts.push_back(std::move(entry));
}

void NormalizeFontName(TFontFaceRequest& font, std::string_view fontName, int32_t flags) {
  std::string name = PlainFontName(fontName);

  const int32_t row = StandardFontRow(name);
  if (row >= 0) {
    name = StandardFontTable[static_cast<size_t>(row)].SubstituteFace;
  } else {
    static constexpr std::pair<std::string_view, std::string_view> kStyles[] = {
        {"-BoldItalic", ",BoldItalic"}, {"-BoldOblique", ",BoldItalic"}, {"-Bold", ",Bold"},
        {"-Italic", ",Italic"},         {"-Oblique", ",Italic"},
    };
    for (const auto& [from, to] : kStyles) {
      if (name.find(from) == std::string::npos) continue;
      for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size()))
        name.replace(at, from.size(), to);
      break;
    }
  }

  bool bold = false, italic = false;
  if (name.ends_with(",Bold")) {
    bold = true;
    name.resize(name.size() - 5);
  }
  if (name.ends_with(",Italic")) {
    italic = true;
    name.resize(name.size() - 7);
  }
  if (name.ends_with(",BoldItalic")) {
    bold = italic = true;
    name.resize(name.size() - 11);
  }

  const TCaseSensitiveStringList& families = GetSystemFontFamilies();
  for (int32_t i = 0; i < families.Count(); ++i) {
    const std::string& family = families.StringRef(i);
    std::string compact;
    compact.reserve(family.size());
    for (const char c : family)
      if (c != ' ') compact += c;
    if (compact == name) {
      font.Family = family;
      font.Bold = bold;
      font.Italic = italic;
      return;
    }
  }
  font.Family = "Arial";
  if (flags & kFontFlagFixedPitch) font.Family = "Courier";
  if (flags & kFontFlagSerif) font.Family = "Times New Roman";
  font.Bold = bold;
  font.Italic = italic || (flags & kFontFlagItalic) != 0;
}

}  // namespace kavrel
