#include "engine/render/uPDFExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFTextFunnel.h"
#include "engine/render/uPDFTextTarget.h"
#include "platform/pfLibrary.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// A plain token (a number, a name, an operator) ends at white space and at every delimiter, as in any
// content stream: "]TJ/F2 12 Tf" is "]", "TJ", "/F2", "12", "Tf".
bool EndsPlainToken(char c) {
  return IsPDFWhiteSpace(c) || IsPDFDelimiter(c);
}

// The position just after the hex string or dictionary that opens at pos: "<" and ">" are counted, and a
// literal string inside (which may hold either) is stepped over whole.
size_t SkipAngled(std::string_view s, size_t pos) {
  int64_t depth = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '(') {
      pos = SkipPDFLiteralString(s, pos);
      continue;
    }
    ++pos;
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (--depth == 0) break;
    }
  }
  return pos;
}

// The position after the data of an inline image that starts after "ID" at pos: past the "EI" that has
// white space before it and white space (or the end) after it; the end of the content when there is none.
size_t SkipInlineImage(std::string_view s, size_t pos) {
  if (pos < s.size() && IsPDFWhiteSpace(s[pos])) ++pos;
  for (size_t at = s.find("EI", pos); at != std::string_view::npos; at = s.find("EI", at + 1)) {
    const bool before = at == 0 || IsPDFWhiteSpace(s[at - 1]);
    const bool after = at + 2 >= s.size() || IsPDFWhiteSpace(s[at + 2]);
    if (before && after) return at + 2;
  }
  return s.size();
}

// A colour component 0..1 as 0..255, rounded to the nearest integer with halves to even.
int32_t ColorByte(double v) {
  const double scaled = std::clamp(v * 255.0, 0.0, 255.0);
  return static_cast<int32_t>(std::nearbyint(scaled));
}

const std::string kBlank = " ";

}  // namespace

size_t TPDFExtractor::ResultLimit(size_t contentSize) {
  const size_t grown =
      contentSize > (kMaxResult - kMinResult) / kResultFactor ? kMaxResult : kMinResult + kResultFactor * contentSize;
  return std::min(grown, kMaxResult);
}

TPDFExtractor::TPDFExtractor(TPDFDictionary* resources, TPDFFontCollection* fontCollection)
    : Resources(resources), Structure(resources ? resources->Owner : nullptr), FontCollection(fontCollection) {
  GetEncodingGlyphNames(ekStandardEncoding, GlyphNames);
  FStartWidths.fill(750);
  MapGlyphNamesToWinAnsi(GlyphNames, FStartTexts);
  FFont = StateOf(&FStartWidths, &FStartTexts, 0);
}

TPDFObject* TPDFExtractor::Resolve(TPDFIndRef* reference) {
  if (!reference) return nullptr;
  return OnResolve ? OnResolve(reference) : reference->Resolve();
}

TPDFObject* TPDFExtractor::Resolved(TPDFObject* object) {
  if (auto* reference = PDFCast<TPDFIndRef>(object)) return Resolve(reference);
  return object;
}

TPDFObject* TPDFExtractor::FontEntry(std::string_view fontName) {
  if (!FontDict) return nullptr;
  if (!FFontIndexBuilt) {
    // One index of the font dictionary per extraction, so that many fonts and many Tf operators do not
    // multiply; the last entry of a name wins, as a dictionary lookup finds it.
    FFontIndexBuilt = true;
    for (int32_t i = 0; i < FontDict->Count(); ++i) {
      const TPDFDictionary::TPair pair = FontDict->GetPair(i);
      if (pair.first) FFontIndex[pair.first->Value] = pair.second;
    }
  }
  const auto found = FFontIndex.find(fontName);
  return found == FFontIndex.end() ? nullptr : found->second;
}

std::string TPDFExtractor::GetBaseFontName(std::string_view fontName) {
  auto lookUp = [&]() {
    std::string value;
    if (auto* font = PDFCast<TPDFDictionary>(Resolved(FontEntry(fontName))))
      if (auto* name = PDFCast<TPDFName>(Resolved(font->GetValue("BaseFont", false)))) value = name->Value;
    return value;
  };
  // Inside a form the names are those of the form's resources: they are looked up, not cached.
  if (!FForms.empty()) return lookUp();
  const std::string key(fontName);
  if (const auto found = FBaseFontIndex.find(key); found != FBaseFontIndex.end()) return BaseFontValues[found->second];
  std::string value = lookUp();
  FBaseFontIndex.emplace(key, BaseFontKeys.size());
  BaseFontKeys.push_back(key);
  BaseFontValues.push_back(value);
  return value;
}

TPDFIndRef* TPDFExtractor::GetFontReference(std::string_view fontName) {
  return PDFCast<TPDFIndRef>(FontEntry(fontName));
}

std::string_view TPDFExtractor::NextToken(std::string_view content, size_t& position) {
  const size_t n = content.size();
  size_t p = position;
  while (p < n) {
    if (IsPDFWhiteSpace(content[p])) {
      ++p;
    } else if (content[p] == '%') {
      while (p < n && content[p] != '\n' && content[p] != '\r') ++p;
    } else {
      break;
    }
  }
  if (p >= n) {
    position = n;
    return std::string_view();
  }
  const size_t start = p;
  const char c = content[p];
  if (p + 1 == n) {
    p = n;
  } else if (c == '(') {
    p = SkipPDFLiteralString(content, p);
  } else if (c == '<') {
    p = SkipAngled(content, p);
  } else if (IsPDFDelimiter(c) && c != '/') {
    // "[", "]" and a stray ")", ">", "{" or "}" stand alone.
    ++p;
  } else {
    // A name's "/" starts it; the token runs to the next white space or delimiter.
    ++p;
    while (p < n && !EndsPlainToken(content[p])) ++p;
  }
  position = p;
  return content.substr(start, p - start);
}

TPDFExtractor::TFontState TPDFExtractor::StateOf(const TGlyphWidths* widths, const TCodeTexts* texts,
                                                 int32_t lastChar) const {
  TFontState s;
  s.Widths = widths;
  s.Texts = texts;
  auto text = [&](int32_t code) -> const std::string& {
    return code == 255 && s.Blank255 ? kBlank : (*texts)[static_cast<size_t>(code)];
  };
  if (text(32) == kBlank) {
    s.SpaceCode = 32;
  } else {
    if (std::min(lastChar, 255) < 255) s.Blank255 = true;
    s.SpaceCode = 32;
    for (int32_t code = 0; code < 256; ++code) {
      if (text(code) == kBlank) {
        s.SpaceCode = code;
        break;
      }
    }
  }
  const double width = (*widths)[static_cast<size_t>(s.SpaceCode)];
  // A blank without width (a code the font's Widths leave at 0) would make every small move a word gap.
  s.SpaceWidth = text(s.SpaceCode) != kBlank || width == 750 || !(width > 0) ? 280 : width;
  return s;
}

const std::string& TPDFExtractor::CodeText(unsigned char code) const {
  if (code == 255 && FFont.Blank255) return kBlank;
  return (*FFont.Texts)[code];
}

double TPDFExtractor::TextWidth(std::string_view s) const {
  // Glyph widths are thousandths of the size; character and word spacing are text space units, as the
  // PDF format moves the pen by them.
  double glyphs = 0, spacing = 0;
  if (const TPDFFontCollectionData* font = FFont.Composite) {
    uint32_t code = 0, cid = 0;
    size_t length = 0;
    for (size_t at = 0; font->NextCode(s, at, code, length, cid);) {
      glyphs += font->CIDWidths ? font->CIDWidths->Width(cid) : 1000;
      spacing += FCharSpacing + (length == 1 && code == 32 ? FWordSpacing : 0);
    }
  } else {
    for (const char ch : s) {
      const auto code = static_cast<unsigned char>(ch);
      glyphs += (*FFont.Widths)[code];
      spacing += FCharSpacing + (code == FFont.SpaceCode ? FWordSpacing : 0);
    }
  }
  return (glyphs * FFontSize * FScale / 1000 + spacing) * FHorizontalScaling;
}

bool TPDFExtractor::WideCharSpacing() const {
  return FCharSpacing > FFont.SpaceWidth * FScale * FFontSize / 1000;
}

double TPDFExtractor::HalfBlankUnits() const {
  return std::min(FFont.SpaceWidth / 2, TPDFTextFunnel::kWordGap * 1000);
}

double TPDFExtractor::HalfBlank() const {
  return HalfBlankUnits() * FScale * FFontSize * FHorizontalScaling / 1000;
}

double TPDFExtractor::SpaceCodeWidth() const {
  const auto code = static_cast<size_t>(FFont.SpaceCode);
  return ((*FFont.Widths)[code] * FFontSize * FScale / 1000 + FCharSpacing + FWordSpacing) * FHorizontalScaling;
}

std::string TPDFExtractor::MapCodes(std::string_view s) const {
  std::string out;
  MapInto(s, out, false);
  return out;
}

std::string_view TPDFExtractor::BlankText() const {
  if (FFont.Composite) return kBlank;
  return CodeText(static_cast<unsigned char>(FFont.SpaceCode));
}

void TPDFExtractor::MapInto(std::string_view s, std::string& out, bool spaced) const {
  if (const TPDFFontCollectionData* font = FFont.Composite) {
    uint32_t code = 0, cid = 0;
    size_t length = 0;
    bool first = true;
    for (size_t at = 0; font->NextCode(s, at, code, length, cid);) {
      if (spaced && !first) out += kBlank;
      first = false;
      if (!CompositeCodeText(*font, code, cid, FUnicode, FCharacter)) continue;
      out += FCharacter;
      // A font written in columns stands each character on a line of its own, as readers give it (a CSV
      // line keeps its text on one line).
      if (font->Vertical && FMode == kPlainText) out += "\r\n";
    }
    return;
  }
  // A blank that negative word or character spacing (or a glyph of next to no width) narrows to less than
  // a word gap breaks no word, as the renderer's text collection and other readers see it.
  const double wordGap = TPDFTextFunnel::kWordGap * FFontSize * FScale;
  for (size_t i = 0; i < s.size(); ++i) {
    if (spaced && i > 0) out += BlankText();
    const auto code = static_cast<unsigned char>(s[i]);
    const std::string& text = CodeText(code);
    // (Code 255 made a blank for a font without one stands as it is.)
    if (!spaced && (*FFont.Texts)[code] == kBlank) {
      const double advance = (*FFont.Widths)[code] * FFontSize * FScale / 1000 + FCharSpacing +
                             (code == FFont.SpaceCode ? FWordSpacing : 0);
      if (advance + FCharSpacing <= wordGap) continue;
    }
    out += text;
  }
}

bool TPDFExtractor::AppendMapped(std::string_view text, std::string& out, bool escapeQuotes) const {
  if (out.size() + text.size() * (escapeQuotes ? 2 : 1) > FLimit) {
    // Character by character, as far as they fit.
    for (const char t : text) {
      const size_t grows = escapeQuotes && t == '"' ? 2 : 1;
      if (out.size() + grows > FLimit) return false;
      if (grows == 2) out += '\\';
      out += t;
    }
    return true;
  }
  for (const char t : text) {
    if (escapeQuotes && t == '"') out += '\\';
    out += t;
  }
  return true;
}

void TPDFExtractor::Append(std::string_view text) {
  if (FFull || Hidden()) return;
  std::string& out = *FResult;
  if (out.size() + text.size() > FLimit) {
    out.append(text.substr(0, FLimit - std::min(FLimit, out.size())));
    FFull = true;
    return;
  }
  out.append(text);
}

bool TPDFExtractor::EndsWithLineBreak() const {
  const std::string& out = *FResult;
  return out.size() >= 2 && out[out.size() - 2] == '\r' && out.back() == '\n';
}

double TPDFExtractor::Number(int32_t i) const {
  return ParsePDFNumber(Operand(i));
}

void TPDFExtractor::ShowString(std::string_view bytes, double x, double y) {
  if (Hidden()) return;
  FMapped.clear();
  MapInto(bytes, FMapped, WideCharSpacing());
  ShowMapped(FMapped, x, y);
}

void TPDFExtractor::ShowMapped(std::string_view text, double x, double y) {
  if (Hidden() || FFull) return;
  if (FMode == kPlainText) {
    if (!AppendMapped(text, *FResult, false)) FFull = true;
  } else {
    std::string& out = *FResult;
    Append(FormatPDFNumber(0, 2, x));
    Append(",");
    Append(FormatPDFNumber(0, 2, y));
    Append(",");
    Append(FontColor);
    Append(",");
    Append(FormatPDFNumber(0, 2, FFontSize));
    Append(",\"");
    Append(FBaseFont);
    Append("\",\"");
    if (!FFull && !AppendMapped(text, out, true)) FFull = true;
    Append("\"\r\n");
  }
}

void TPDFExtractor::LineBreakTests(double dy, bool secondWhenUpOnly) {
  const double line = FFontSize * FScale * 1.7;
  if (std::fabs(dy) >= line / 2) Append("\r\n");
  if ((secondWhenUpOnly ? dy : std::fabs(dy)) >= line) Append("\r\n");
}

void TPDFExtractor::ReadArray() {
  FArrayX = FX;
  for (;;) {
    const std::string_view t = NextToken(FContent, FPosition);
    if (t.empty() || t == "]") break;
    if (t[0] == '(' || t[0] == '<') {
      const std::string bytes = t[0] == '(' ? TPDFStructure::DecodeLiteralString(t) : TPDFStructure::DecodeHexString(t);
      // Wide character spacing shows as blanks between the characters.
      FPiece.clear();
      MapInto(bytes, FPiece, WideCharSpacing());
      if (FArrayText.size() + FPiece.size() <= FLimit) FArrayText += FPiece;
      FX += TextWidth(bytes);
      if (!bytes.empty()) FTrailing = FCharSpacing * FHorizontalScaling;
    } else if (IsPDFNumber(t)) {
      const double k = ParsePDFNumber(t);
      FX += k * FScale * FFontSize * FHorizontalScaling / -1000;
      if (-k > HalfBlankUnits() && FArrayText.size() < FLimit) FArrayText += BlankText();
    }
  }
}

void TPDFExtractor::SelectFont(std::string_view operand) {
  TPDFIndRef* reference = GetFontReference(operand);
  if (!reference || !FontCollection) {
    // What the collection gives for no font: the start widths and texts, no LastChar.
    FFont = StateOf(&FStartWidths, &FStartTexts, 0);
    return;
  }
  const int32_t number = reference->RefObjectNumber;
  if (const auto found = FFonts.find(number); found != FFonts.end()) {
    if (found->second.Widths) FFont = found->second;
    return;
  }
  FontCollection->SelectFont(reference, FScratchWidths, FScratchTexts);
  const TPDFFontCollectionData* current = FontCollection->CurrentFont();
  if (current && current->ObjectNumber == number) {
    FFont = StateOf(&current->Widths, &current->CodeTexts, current->LastChar);
    if (current->IsDescendant) FFont.Composite = current;
    FFonts[number] = FFont;
  } else {
    // The collection made nothing of it: the font in force stays.
    FFonts[number] = TFontState();
  }
}

void TPDFExtractor::HandleToken(std::string_view t) {
  const char first = t[0];
  if (first == '(') {
    FLastShown = TPDFStructure::DecodeLiteralString(t);
  } else if (first == '<') {
    FLastShown = TPDFStructure::DecodeHexString(t);
  } else if (t == "[") {
    ReadArray();
  } else if (t == "rg" || t == "g") {
    const bool gray = t == "g";
    const int32_t r = ColorByte(Number(gray ? 6 : 4));
    const int32_t g = ColorByte(Number(gray ? 6 : 5));
    const int32_t b = ColorByte(Number(6));
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(b * 65536 + g * 256 + r));
    FontColor = text;
  } else if (t == "BT") {
    FLineX = 0;
    FLineY = 0;
  } else if (t == "Tf") {
    const std::string_view name = Operand(5).empty() ? Operand(5) : Operand(5).substr(1);
    if (FMode == kCSV) FBaseFont = GetBaseFontName(name);
    SelectFont(name);
    FFontSize = IsPDFNumber(Operand(6)) ? Number(6) : 12;
  } else if (t == "TJ") {
    ShowMapped(FArrayText, FArrayX, FY);
    FArrayText.clear();
  } else if (t == "Tj" || t == "'" || t == "\"") {
    if (t != "Tj" && FMode == kPlainText && !EndsWithLineBreak()) Append("\r\n");
    ShowString(FLastShown, FX, FY);
    FX += TextWidth(FLastShown);
    if (!FLastShown.empty()) FTrailing = FCharSpacing * FHorizontalScaling;
    FLastShown.clear();
  } else if (t == "Tz") {
    // Horizontal scaling narrows or widens the glyphs, the spacing and the TJ moves alike.
    const double value = IsPDFNumber(Operand(6)) ? Number(6) / 100 : 1;
    FHorizontalScaling = std::isfinite(value) ? value : 1;
  } else if (t == "TL" || t == "Tw" || t == "Tc") {
    const double value = Number(6) * FScale;
    (t == "TL" ? FLeading : t == "Tw" ? FWordSpacing : FCharSpacing) = value;
  } else if (t == "Tm") {
    if (Operand(2) == "0" && Operand(3) == "0" && Operand(4) == Operand(1))
      FScale = IsPDFNumber(Operand(1)) ? Number(1) : 1.0;
    const double e = Number(5);
    if (FMode == kPlainText && !EndsWithLineBreak() && std::fabs(e - (FX - FTrailing)) >= HalfBlank()) Append(" ");
    FX = e;
    FTrailing = 0;
    const double f = Number(6);
    if (FMode == kPlainText && !EndsWithLineBreak()) LineBreakTests(f - FY, false);
    FY = f;
    FLineX = FX;
    FLineY = FY;
  } else if (t == "Td" || t == "TD") {
    FX = Number(5) * FScale + FLineX;
    if (t == "Td") {
      FY = Number(6) * FScale + FLineY;
    } else {
      FLeading = -Number(6) * FScale;
      FY = FLineY - FLeading;
    }
    FLineX = FX;
    FLineY = FY;
    if (FMode == kPlainText && !EndsWithLineBreak()) {
      // The gap runs from the last glyph's end, before the character spacing after it.
      const double end = FPrevX - FTrailing;
      const bool blank = t == "Td" ? std::fabs(FX - end) >= HalfBlank() : SpaceCodeWidth() <= FX - end;
      if (blank) Append(" ");
      LineBreakTests(FY - FPrevY, true);
    }
    FTrailing = 0;
  } else if (t == "T*") {
    FX = FLineX;
    FTrailing = 0;
    FY -= FLeading;
    if (FMode == kPlainText) Append("\r\n");
    FLineY = FY;
  } else if (t == "ID") {
    FPosition = SkipInlineImage(FContent, FPosition);
  } else if (t == "Do") {
    DoXObject(Operand(6));
  } else if (t == "BMC") {
    ++FMarkedDepth;
  } else if (t == "BDC") {
    ++FMarkedDepth;
    if (!Hidden() && Operand(5) == "/OC" && OptionalContentHidden(Operand(6))) FHiddenFrom = FMarkedDepth;
  } else if (t == "EMC" && FMarkedDepth > 0) {
    if (FHiddenFrom == FMarkedDepth) FHiddenFrom = 0;
    --FMarkedDepth;
  }
}

void TPDFExtractor::DoXObject(std::string_view name) {
  if (!Resources || name.size() < 2 || name[0] != '/') return;
  auto* xobjects = PDFCast<TPDFDictionary>(Resolved(Resources->GetValue("XObject", false)));
  if (!xobjects) return;
  TPDFObject* entry = xobjects->GetValue(TPDFRenderer::ResourceKey(name), false);
  auto* form = PDFCast<TPDFStream>(Resolved(entry));
  if (!form) return;
  auto* subtype = PDFCast<TPDFName>(Resolved(form->Dictionary()->GetValue("Subtype", false)));
  if (!subtype || subtype->Value != "Form") return;
  if (ContentHidden && ContentHidden(form->Dictionary()->GetValue("OC", false))) return;
  auto* reference = PDFCast<TPDFIndRef>(entry);
  RunForm(form, reference ? reference->RefObjectNumber : -1);
}

void TPDFExtractor::RunForm(TPDFStream* form, int32_t number) {
  if (!form || FFull || FForms.size() >= static_cast<size_t>(kMaxFormDepth)) return;
  // Each read of a reference may give a new object: a form is known by its object number.
  for (const auto& [outerNumber, outer] : FForms)
    if (outer == form || (number >= 0 && outerNumber == number)) return;
  const std::string data = form->GetDecodedData();
  if (data.size() > kMaxFormBytes - FFormBytes) return;
  FFormBytes += data.size();
  auto* resources = PDFCast<TPDFDictionary>(Resolved(form->Dictionary()->GetValue("Resources", false)));
  TPDFDictionary* fonts = resources ? PDFCast<TPDFDictionary>(Resolved(resources->GetValue("Font", false))) : nullptr;
  // The state of the content the form is shown from comes back when it ends, on every path.
  struct TSaved {
    TPDFExtractor& E;
    std::string_view Content;
    size_t Position;
    std::string_view Window[6];
    TPDFDictionary* Resources;
    TPDFDictionary* FontDict;
    std::unordered_map<std::string_view, TPDFObject*> FontIndex;
    bool FontIndexBuilt;
    ~TSaved() {
      E.FContent = Content;
      E.FPosition = Position;
      std::copy(std::begin(Window), std::end(Window), std::begin(E.FWindow));
      E.Resources = Resources;
      E.FontDict = FontDict;
      E.FFontIndex = std::move(FontIndex);
      E.FFontIndexBuilt = FontIndexBuilt;
      E.FForms.pop_back();
    }
  } saved{*this, FContent, FPosition, {}, Resources, FontDict, {}, FFontIndexBuilt};
  std::copy(std::begin(FWindow), std::end(FWindow), std::begin(saved.Window));
  FForms.emplace_back(number, form);
  if (resources) {
    saved.FontIndex = std::move(FFontIndex);
    FFontIndex.clear();
    FFontIndexBuilt = false;
    Resources = resources;
    FontDict = fonts;
  } else {
    saved.FontIndex = FFontIndex;
  }
  FContent = data;
  FPosition = 0;
  for (std::string_view& operand : FWindow) operand = std::string_view();
  Run();
}

bool TPDFExtractor::OptionalContentHidden(std::string_view properties) {
  if (!ContentHidden || !Resources || properties.size() < 2 || properties[0] != '/') return false;
  auto* named = PDFCast<TPDFDictionary>(Resolved(Resources->GetValue("Properties", false)));
  return named && ContentHidden(named->GetValue(TPDFRenderer::ResourceKey(properties), false));
}

void TPDFExtractor::Reset(int32_t mode) {
  FMode = mode;
  FPosition = 0;
  FFull = false;
  for (std::string_view& operand : FWindow) operand = std::string_view();
  FX = FY = FLineX = FLineY = FPrevX = FPrevY = FArrayX = FTrailing = 0;
  FFontSize = 12;
  FScale = 1;
  FCharSpacing = FWordSpacing = FLeading = 0;
  FHorizontalScaling = 1;
  FFont = StateOf(&FStartWidths, &FStartTexts, 0);
  FFonts.clear();
  FFontIndex.clear();
  FFontIndexBuilt = false;
  FBaseFont.clear();
  FArrayText.clear();
  FLastShown.clear();
  FMarkedDepth = FHiddenFrom = 0;
  FForms.clear();
  FFormBytes = 0;
  FontColor = "#000000";
  FontDict = Resources ? PDFCast<TPDFDictionary>(Resolved(Resources->GetValue("Font", false))) : nullptr;
}

void TPDFExtractor::ExtractText(std::string_view content, int32_t mode, std::string& result) {
  result.clear();
  if (mode != kPlainText && mode != kCSV) return;
  FContent = content;
  FResult = &result;
  FLimit = ResultLimit(content.size());
  try {
    Reset(mode);
  } catch (const ELibraryUnavailable&) {
    throw;
  } catch (const Exception&) {
    FontDict = nullptr;
  }
  Run();
  for (TPDFStream* appearance : Appearances) {
    if (FFull) break;
    if (FMode == kPlainText && !result.empty() && !EndsWithLineBreak()) Append("\r\n");
    try {
      RunForm(appearance, -1);
    } catch (const Exception&) {
      // An appearance that cannot be read shows nothing.
    }
  }
  CleanUp(result);
  FResult = nullptr;
  FContent = std::string_view();
}

void TPDFExtractor::Run() {
  while (!FFull) {
    const std::string_view t = NextToken(FContent, FPosition);
    if (t.empty()) break;
    try {
      HandleToken(t);
    } catch (const ELibraryUnavailable&) {
      throw;  // a missing library is no token's fault
    } catch (const Exception&) {
      // A token that cannot be handled is passed over.
    }
    FPrevX = FX;
    FPrevY = FY;
    std::copy(std::begin(FWindow) + 1, std::end(FWindow), std::begin(FWindow));
    FWindow[5] = t;
  }
}

std::string TPDFExtractor::ExtractText(std::string_view content, int32_t mode) {
  std::string result;
  ExtractText(content, mode, result);
  return result;
}

// The replacements are made in place in two linear passes, each keeping its output free of its pattern
// as it grows: the result is the one that repeating the replacement until none is left gives.
void TPDFExtractor::CleanUp(std::string& text) {
  auto endsWith = [&](size_t length, std::string_view pattern) {
    return length >= pattern.size() &&
           std::string_view(text.data() + length - pattern.size(), pattern.size()) == pattern;
  };
  // "\r\n \r\n" -> "\r\n".
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    text[out++] = text[i];
    if (endsWith(out, "\r\n \r\n")) out -= 3;
  }
  text.resize(out);
  // "\r\n\r\n\r\n" -> "\r\n\r\n".
  out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    text[out++] = text[i];
    if (endsWith(out, "\r\n\r\n\r\n")) out -= 2;
  }
  text.resize(out);
  std::replace(text.begin(), text.end(), '\0', ' ');
  const std::string_view trimmed = TrimText(text);
  if (trimmed.size() != text.size()) text = std::string(trimmed);
}

}  // namespace kavrel
