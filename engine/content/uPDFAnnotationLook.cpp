// Appearances of annotations: the annotation's own, or one built from its entries (see the header).
#include "engine/content/uPDFAnnotationLook.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFExtra.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

namespace {

// The paths and points one annotation is drawn with at most: a larger InkList or Vertices array draws
// its first points only.
constexpr int32_t kMaxPoints = 1 << 16;
// The Contents of a FreeText annotation drawn at most, in bytes.
constexpr size_t kMaxTextBytes = 1 << 16;
// The resource name of the opacity (and blend mode) the built content sets.
constexpr std::string_view kStateName = "KvAnnot";
// The resource name of the font a FreeText annotation shows characters beyond 8-bit codes in.
constexpr const char* kWideFontName = "KvWide";

// The standard font a form font name stands for (its number 1..14), Helvetica for any other name.
int32_t StandardFontNumber(std::string_view name) {
  static constexpr std::pair<std::string_view, int32_t> kNames[] = {
      {"Cour", 1}, {"CoBo", 2}, {"CoBO", 3},  {"CoOb", 4},  {"Helv", 5},  {"HeBo", 6},  {"HeBO", 7},
      {"HeOb", 8}, {"TiRo", 9}, {"TiBo", 10}, {"TiIt", 11}, {"TiBI", 12}, {"Symb", 13}, {"ZaDb", 14}};
  for (const auto& [short_name, number] : kNames)
    if (short_name == name) return number;
  for (size_t i = 0; i < StandardFontNames.size(); ++i)
    if (StandardFontNames[i] == name) return static_cast<int32_t>(i) + 1;
  return 5;
}

// The finite numbers of an array, at most `limit` of them.
std::vector<double> Numbers(const TPDFArray* array, int32_t limit) {
  std::vector<double> values;
  if (!array) return values;
  const int32_t count = std::min(array->Count(), limit);
  values.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TPDFNumeric* n = PDFNumberItem(array, i);
    values.push_back(n && std::isfinite(n->Value) ? n->Value : 0);
  }
  return values;
}

// Sets the painter's line or fill colour from a colour array of 1 (gray), 3 (RGB) or 4 (CMYK)
// components; false for any other array (no colour: transparent).
bool SetColor(TPDFPainter& painter, const TPDFArray* color, bool stroke) {
  const std::vector<double> c = Numbers(color, 4);
  if (!color || (color->Count() != 1 && color->Count() != 3 && color->Count() != 4)) return false;
  if (c.size() == 4) {
    if (stroke)
      painter.SetLineColorCMYK(c[0], c[1], c[2], c[3]);
    else
      painter.SetFillColorCMYK(c[0], c[1], c[2], c[3]);
  } else {
    const double r = c[0], g = c.size() == 3 ? c[1] : c[0], b = c.size() == 3 ? c[2] : c[0];
    if (stroke)
      painter.SetLineColor(r, g, b);
    else
      painter.SetFillColor(r, g, b);
  }
  return true;
}

// The border of an annotation: its width and dash pattern ("[3 2] 0", empty for solid lines).
struct TBorder {
  double Width = 1;
  std::string Dash;
};

std::string DashText(const TPDFPainter& painter, const std::vector<double>& dash) {
  double sum = 0;
  for (double d : dash) sum += d < 0 ? 0 : d;
  if (!(sum > 0)) return std::string();
  std::string text = "[";
  for (double d : dash) text += painter.FormatNumber(std::max(d, 0.0));
  if (text.back() == ' ') text.pop_back();
  return text + "] 0";
}

TBorder ReadBorder(const TPDFDictionary* annotation, const TPDFPainter& painter,
                   const std::function<TPDFObject*(TPDFObject*)>& resolved) {
  TBorder border;
  if (const auto* bs = PDFCast<TPDFDictionary>(resolved(annotation->GetValue("BS", false)))) {
    if (const auto* w = PDFCast<TPDFNumeric>(resolved(bs->GetValue("W", false))))
      border.Width = std::isfinite(w->Value) ? std::max(w->Value, 0.0) : 1;
    const auto* style = PDFCast<TPDFName>(resolved(bs->GetValue("S", false)));
    if (style && style->Value == "D") {
      const auto* d = PDFCast<TPDFArray>(resolved(bs->GetValue("D", false)));
      std::vector<double> dash = d ? Numbers(d, 16) : std::vector<double>{3};
      border.Dash = DashText(painter, dash);
    }
    return border;
  }
  if (const auto* b = PDFCast<TPDFArray>(resolved(annotation->GetValue("Border", false)))) {
    const std::vector<double> v = Numbers(b, 3);
    if (v.size() == 3) border.Width = std::max(v[2], 0.0);
    if (const auto* d = PDFCast<TPDFArray>(resolved(b->GetItem(3)))) border.Dash = DashText(painter, Numbers(d, 16));
  }
  return border;
}

// A word-wrapped line break: the lines of the text (breaking at CR, LF and CR LF) that fit the width as
// the painter measures them, words longer than the width on lines of their own. A line's width is the
// sum of its words' and blanks' widths, so that each word is measured once.
std::vector<std::string> WrapLines(const TPDFPainter& painter, const std::string& text, double width) {
  std::vector<std::string> lines;
  const double blank = painter.GetTextWidth(" ");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view paragraph = std::string_view(text).substr(start, end - start);
    std::string line;
    double lineWidth = 0;
    size_t pos = 0;
    bool any = false;
    while (pos < paragraph.size()) {
      size_t next = paragraph.find(' ', pos);
      if (next == std::string_view::npos) next = paragraph.size();
      const std::string_view word = paragraph.substr(pos, next - pos);
      const double wordWidth = painter.GetTextWidth(word);
      if (any && lineWidth + blank + wordWidth > width) {
        lines.push_back(std::move(line));
        line.assign(word);
        lineWidth = wordWidth;
      } else {
        if (any) line += ' ';
        line += word;
        lineWidth += (any ? blank : 0) + wordWidth;
      }
      any = true;
      pos = next + 1;
    }
    lines.push_back(std::move(line));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// The text of a PDF text string in UTF-16 (UTF-16BE after FE FF; PDFDocEncoding bytes as Windows-1252).
std::u16string PDFTextToWide(const std::string& text) {
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF) {
    std::u16string wide((text.size() - 2) / 2, u'\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + 2;
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return wide;
  }
  return CodePageToWide(PDFTextToAnsi(text), 1252);
}

// The lines of a text as WrapLines makes them, each character measured by width (text space units).
std::vector<std::u16string> WrapWideLines(std::u16string_view text, const std::function<double(char16_t)>& width,
                                          double boxWidth) {
  std::vector<std::u16string> lines;
  auto measure = [&](std::u16string_view word) {
    double sum = 0;
    for (const char16_t c : word) sum += width(c);
    return sum;
  };
  const double blank = width(u' ');
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view paragraph = text.substr(start, end - start);
    std::u16string line;
    double lineWidth = 0;
    bool any = false;
    for (size_t pos = 0; pos < paragraph.size();) {
      size_t next = paragraph.find(u' ', pos);
      if (next == std::u16string_view::npos) next = paragraph.size();
      const std::u16string_view word = paragraph.substr(pos, next - pos);
      const double wordWidth = measure(word);
      if (any && lineWidth + blank + wordWidth > boxWidth) {
        lines.push_back(std::move(line));
        line.assign(word);
        lineWidth = wordWidth;
      } else {
        if (any) line += u' ';
        line += word;
        lineWidth += (any ? blank : 0) + wordWidth;
      }
      any = true;
      pos = next + 1;
    }
    lines.push_back(std::move(line));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
}

// What a default appearance string (DA) sets: the font's resource name and size (the two tokens before
// Tf) and the last colour operator with its operands; each left as it is where the DA does not set it.
void ReadDefaultAppearance(std::string_view da, std::string& fontName, double& size, std::string& color) {
  std::vector<std::string_view> tokens;
  for (size_t pos = 0; pos < da.size();) {
    const size_t start = da.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    size_t end = da.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = da.size();
    tokens.push_back(da.substr(start, end - start));
    pos = end;
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "Tf" && i >= 2 && tokens[i - 2].starts_with('/')) {
      fontName = std::string(tokens[i - 2].substr(1));
      const double s = ParsePDFNumber(tokens[i - 1]);
      if (std::isfinite(s) && s >= 0) size = s;
    }
    const size_t operands = tokens[i] == "g" ? 1 : tokens[i] == "rg" ? 3 : tokens[i] == "k" ? 4 : 0;
    if (operands && i >= operands) {
      color.clear();
      for (size_t j = i - operands; j <= i; ++j) color += std::string(tokens[j]) + (j < i ? " " : "");
    }
  }
}

// The length along the line that a line ending takes from the line's end, so that the line does not show
// through a closed shape drawn there.
double LineEndingShortening(std::string_view style, double size) {
  return style == "Square" || style == "Circle" || style == "Diamond" || style == "ClosedArrow" ? size : 0;
}

// Draws the line ending of the style at (x, y) in the frame of a line along x; size is how far it reaches
// back along the line (negative at the line's start, so that it points the other way). Closed shapes are
// filled as well when fill is set.
void DrawLineEnding(TPDFPainter& painter, std::string_view style, double x, double y, double size, bool fill) {
  const double half = size / 2;
  auto polygon = [&](std::initializer_list<std::pair<double, double>> points, bool close) {
    bool first = true;
    for (const auto& [px, py] : points) {
      if (first)
        painter.StartPath(px, py);
      else
        painter.AddLineToPath(px, py);
      first = false;
    }
    if (close) painter.ClosePath();
    painter.DrawPath(close && fill, true);
  };
  // An arrow's sides open at 30 degrees from the line; orientation -1 turns it round.
  auto arrow = [&](double orientation, bool open) {
    const double along = orientation * size, across = std::tan(std::numbers::pi / 6) * size;
    polygon({{x - along, y + across}, {x, y}, {x - along, y - across}}, !open);
  };
  if (style == "Square") {
    polygon({{x, y + half}, {x - size, y + half}, {x - size, y - half}, {x, y - half}}, true);
  } else if (style == "Circle") {
    painter.DrawCircle(fill, true, x - half, y, std::fabs(half));
  } else if (style == "Diamond") {
    polygon({{x, y}, {x - half, y + half}, {x - size, y}, {x - half, y - half}}, true);
  } else if (style == "OpenArrow" || style == "ClosedArrow") {
    arrow(1, style == "OpenArrow");
  } else if (style == "ROpenArrow" || style == "RClosedArrow") {
    arrow(-1, style == "ROpenArrow");
  } else if (style == "Butt") {
    polygon({{x, y + half}, {x, y - half}}, false);
  } else if (style == "Slash") {
    const double along = std::cos(std::numbers::pi / 3) * half;
    polygon({{x - along, y - half}, {x + along, y + half}}, false);
  }
}

}  // namespace

TPDFAnnotationLook::TPDFAnnotationLook(TPDFDictionary* acroForm, TPDFResolverEvent resolve)
    : FAcroForm(acroForm), FResolve(std::move(resolve)), FDocument(acroForm ? acroForm->Owner : nullptr) {
  FScratch.OnResolve = [this](TPDFObject* sender, int32_t number, int32_t generation, TPDFObject*& object) {
    for (const auto& [reference, target] : FOwnReferences) {
      if (reference == sender) {
        object = target;
        return;
      }
    }
    // Other references name the document's objects.
    auto* reference = PDFCast<TPDFIndRef>(sender);
    if (FResolve && reference) {
      object = FResolve(reference);
    } else if (FDocument && FDocument->OnResolve) {
      FDocument->OnResolve(sender, number, generation, object);
    }
  };
}

TPDFAnnotationLook::~TPDFAnnotationLook() = default;

TPDFObject* TPDFAnnotationLook::Resolved(TPDFObject* object) const {
  auto* reference = PDFCast<TPDFIndRef>(object);
  if (!reference) return object;
  return FResolve && reference->Owner != &FScratch ? FResolve(reference) : reference->Resolve();
}

bool TPDFAnnotationLook::NeedAppearances() const {
  const auto* need =
      FAcroForm ? PDFCast<TPDFBoolean>(Resolved(FAcroForm->GetValue("NeedAppearances", false))) : nullptr;
  return need && need->Value;
}

TPDFStream* TPDFAnnotationLook::NormalAppearance(TPDFDictionary* annotation) {
  if (!annotation) return nullptr;
  if (!FDocument) FDocument = annotation->Owner;
  const auto* subtype = PDFCast<TPDFName>(Resolved(annotation->GetValue("Subtype", false)));
  if (subtype && subtype->Value == "Popup") return nullptr;
  const bool widget = subtype && subtype->Value == "Widget";
  TPDFStream* own = nullptr;
  bool stated = false;  // whether the annotation's appearance has states
  if (auto* ap = PDFCast<TPDFDictionary>(Resolved(annotation->GetValue("AP", false)))) {
    TPDFObject* normal = Resolved(ap->GetValue("N", false));
    if (auto* states = PDFCast<TPDFDictionary>(normal)) {
      stated = true;
      auto* as = PDFCast<TPDFName>(Resolved(annotation->GetValue("AS", false)));
      // Without AS an appearance of one state is drawn in that state.
      if (as)
        normal = Resolved(states->GetValue(as->Value, false));
      else
        normal = states->Count() == 1 ? Resolved(states->GetPair(0).second) : nullptr;
    }
    own = PDFCast<TPDFStream>(normal);
    // An appearance of states (a check box, a radio button) is the annotation's whatever its state; but
    // a form that needs appearances has a widget without a stream for its state built.
    if (!own && stated && !(widget && NeedAppearances())) return nullptr;
  }
  if (widget && (!own || NeedAppearances())) {
    if (TPDFStream* built = BuildField(annotation, own != nullptr)) return built;
  }
  if (own) return own;
  return widget ? nullptr : Build(annotation);
}

std::string TPDFAnnotationLook::BuiltContent(TPDFDictionary* annotation) {
  if (!annotation) return std::string();
  if (!FDocument) FDocument = annotation->Owner;
  const auto* subtype = PDFCast<TPDFName>(Resolved(annotation->GetValue("Subtype", false)));
  TPDFStream* built = subtype && subtype->Value == "Widget" ? BuildField(annotation, false) : Build(annotation);
  return built ? built->GetData() : std::string();
}

TPDFIndRef* TPDFAnnotationLook::FontReference(const std::string& resourceName, TPDFObject*& resource) {
  // One font for each resource name, however many annotations name it.
  if (const auto found = FFonts.find(resourceName); found != FFonts.end()) {
    resource = found->second.second;
    return found->second.first;
  }
  TPDFIndRef* reference = FindFont(resourceName, resource);
  FFonts.emplace(resourceName, std::pair{reference, resource});
  return reference;
}

TPDFIndRef* TPDFAnnotationLook::FindFont(const std::string& resourceName, TPDFObject*& resource) {
  resource = nullptr;
  const auto* dr = FAcroForm ? PDFCast<TPDFDictionary>(Resolved(FAcroForm->GetValue("DR", false))) : nullptr;
  const auto* fonts = dr ? PDFCast<TPDFDictionary>(Resolved(dr->GetValue("Font", false))) : nullptr;
  TPDFObject* entry = fonts && !resourceName.empty() ? fonts->GetValue(resourceName, false) : nullptr;
  if (const auto* ref = PDFCast<TPDFIndRef>(entry); ref && PDFCast<TPDFDictionary>(Resolved(entry))) {
    // The document's font, through a reference of this structure that names the same object.
    TPDFIndRef* own = FScratch.NewIndRef(ref->RefObjectNumber, ref->RefGeneration);
    resource = FScratch.NewIndRef(ref->RefObjectNumber, ref->RefGeneration);
    return own;
  }
  TPDFDictionary* font = nullptr;
  if (auto* direct = PDFCast<TPDFDictionary>(entry)) {
    font = PDFCast<TPDFDictionary>(FScratch.ParseObject(direct->WriteToString()));
  }
  if (!font) {
    const int32_t number = StandardFontNumber(resourceName);
    font = FScratch.NewDictionary();
    font->SetValue("Type", FScratch.SharedName("Font"));
    font->SetValue("Subtype", FScratch.SharedName("Type1"));
    font->SetValue("BaseFont", FScratch.NewName(StandardFontNames[static_cast<size_t>(number - 1)]));
    if (number < 13) font->SetValue("Encoding", FScratch.SharedName("WinAnsiEncoding"));
  }
  TPDFIndRef* own = FScratch.NewIndRef(0, 0);
  FOwnReferences.emplace_back(own, font);
  resource = font;
  return own;
}

std::string TPDFAnnotationLook::WideTextContent(const std::u16string& text, const std::string& baseFont, double size,
                                                const std::string& color, int32_t quadding, double x, double bottom,
                                                double baseline, double boxWidth, TPDFDictionary* resources) {
  // The widths of the installed face that will draw the font, each character read once.
  TFontFaceRequest request;
  NormalizeFontName(request, baseFont, 0);
  TFontFace face;
  std::string program;
  if (FindFontFace(request, face)) program = ReadFontFileData(face, false);
  std::unordered_map<char16_t, int32_t> widths;
  auto glyphWidth = [&](char16_t c) {
    auto [at, fresh] = widths.try_emplace(c, 0);
    if (fresh) at->second = std::max(program.empty() ? 500 : ReadCharWidthW(program, 0, c), 0);
    return at->second;
  };
  const TPDFPainter numbers;
  std::string content;
  std::string cids;
  for (const std::u16string& line : WrapWideLines(
           text, [&](char16_t c) { return glyphWidth(c) * size / 1000; }, boxWidth)) {
    if (baseline < bottom) break;
    double lineWidth = 0;
    cids.clear();
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char16_t c : line) {
      lineWidth += glyphWidth(c) * size / 1000;
      for (int32_t shift = 12; shift >= 0; shift -= 4) cids += kHex[(c >> shift) & 15];
    }
    const double at = quadding == 1 ? x - lineWidth / 2 : quadding == 2 ? x - lineWidth : x;
    content += "BT /" + std::string(kWideFontName) + " " + numbers.FormatNumber(size) + "Tf " + color + " " +
               numbers.FormatNumber(at) + numbers.FormatNumber(baseline) + "Td <" + cids + "> Tj ET\n";
    baseline -= size;
  }
  if (content.empty()) return content;
  // The font: CIDs that are the characters (the ToUnicode map says so), the face's widths.
  std::string w = "[", map;
  size_t entries = 0;
  std::string ranges;
  for (const auto& [c, advance] : widths) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    w += std::to_string(c) + " [" + std::to_string(advance) + "] ";
    ranges += std::string("<") + code + "> <" + code + ">\n";
    if (++entries == 100) {
      map += "100 beginbfchar\n" + ranges + "endbfchar\n";
      ranges.clear();
      entries = 0;
    }
  }
  if (entries > 0) map += std::to_string(entries) + " beginbfchar\n" + ranges + "endbfchar\n";
  TPDFStream* toUnicode = FScratch.NewStream(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def /CMapType 2 "
      "def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
      map + "endcmap CMapName currentdict /CMap defineresource pop end end\n");
  auto* font = PDFCast<TPDFDictionary>(FScratch.ParseObject(
      "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseFont +
      " /Encoding /Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + baseFont +
      " /CIDToGIDMap /Identity /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W " + w +
      "] /FontDescriptor << /Type /FontDescriptor /FontName /" + baseFont +
      " /Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 /Ascent 905 /Descent -212 /StemV 80 >> >>] >>"));
  if (!font) return {};
  font->SetValue("ToUnicode", toUnicode);
  auto* fonts = PDFCast<TPDFDictionary>(resources->GetValue("Font", false));
  if (!fonts) {
    fonts = FScratch.NewDictionary();
    resources->SetValue("Font", fonts);
  }
  fonts->SetValue(kWideFontName, font);
  return content;
}

TPDFStream* TPDFAnnotationLook::NewAppearance(const std::string& content, const double bbox[4],
                                              TPDFDictionary* resources) {
  TPDFStream* stream = FScratch.NewStream(content);
  TPDFDictionary* d = stream->Dictionary();
  d->SetValue("Type", FScratch.SharedName("XObject"));
  d->SetValue("Subtype", FScratch.SharedName("Form"));
  d->SetValue("BBox", FScratch.NewArrayOfDoubles({bbox[0], bbox[1], bbox[2], bbox[3]}));
  d->SetValue("Resources", resources ? resources : FScratch.NewDictionary());
  return stream;
}

TPDFStream* TPDFAnnotationLook::BuildField(TPDFDictionary* widget, bool hasOwn) {
  // The field reads a copy of the widget in this structure, so that nothing it looks at is changed; its
  // references still reach the field's parents and the form.
  auto* copy = PDFCast<TPDFDictionary>(FScratch.ParseObject(widget->WriteToString()));
  if (!copy) return nullptr;
  auto view = std::make_unique<TPDFField>(copy, nullptr);
  TPDFField& field = *view;
  const uint8_t type = field.GetFieldType();
  if (type == ftCheckBox || type == ftRadioGroup) return hasOwn ? nullptr : BuildButton(field);
  if (type != ftText && type != ftChoice && type != ftPushButton) return nullptr;
  if (!field.GetInheritedValue("DA") && FAcroForm) {
    if (auto* da = PDFCast<TPDFString>(Resolved(FAcroForm->GetValue("DA", false))))
      copy->SetValue("DA", FScratch.NewString(da->Value, skLiteral));
  }
  const std::string fontName = field.GetDAFontName();
  TPDFObject* fontResource = nullptr;
  TPDFIndRef* fontRef = fontName.empty() ? nullptr : FontReference(fontName, fontResource);
  std::string content;
  const bool listBox = type == ftChoice && !(field.GetFlags() & (1 << (ffCombo - 1)));
  if (!(listBox && ListBoxContent(field, fontRef, content)) && !field.BuildAppearanceContent(fontRef, content))
    return nullptr;

  // The form's resources (colour spaces the DA names), with the fonts the contents name: one copy for
  // all the fields, since a resource name stands for the same font in each.
  if (!FFieldResources) {
    if (const auto* dr = FAcroForm ? PDFCast<TPDFDictionary>(Resolved(FAcroForm->GetValue("DR", false))) : nullptr)
      FFieldResources = PDFCast<TPDFDictionary>(FScratch.ParseObject(dr->WriteToString()));
    if (!FFieldResources) FFieldResources = FScratch.NewDictionary();
  }
  TPDFDictionary* resources = FFieldResources;
  if (fontResource) {
    auto* fonts = PDFCast<TPDFDictionary>(resources->GetValue("Font", false));
    if (!fonts) {
      fonts = FScratch.NewDictionary();
      resources->SetValue("Font", fonts);
    }
    if (fonts->GetValue(fontName, false) != fontResource) fonts->SetValue(fontName, fontResource);
  }
  const double bbox[4] = {0, 0, field.Width(), field.Height()};
  return NewAppearance(content, bbox, resources);
}

bool TPDFAnnotationLook::ListBoxContent(TPDFField& field, TPDFIndRef* fontReference, std::string& content) {
  // The options from the top one (TI) down, one a line 1.1 times the font size apart, the first a line
  // below the top; a selected one (its index in I, or its export value or text in V) in white on a
  // black bar across the box.
  const auto* options = PDFCast<TPDFArray>(field.GetInheritedValue("Opt"));
  const double w = field.Width(), h = field.Height();
  if (!options || !fontReference || !(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
  // The DA as the field reads it for every kind: the font the reference was found for, its size (0 or
  // one that is no size: fitted) and its colour (black where it sets none).
  double size = field.GetTextSize();
  if (!std::isfinite(size) || size < 0) size = 0;
  TPDFFont font(FScratch, field.GetDAFontName());
  font.LoadFromObject(fontReference);
  if (!font.FontDict) return false;

  std::vector<std::string> values;  // the selected export values or texts
  if (TPDFObject* v = field.GetInheritedValue("V")) {
    if (const auto* one = PDFCast<TPDFString>(v)) values.push_back(one->Value);
    if (const auto* many = PDFCast<TPDFArray>(v)) {
      for (int32_t i = 0; i < many->Count() && i < kMaxPoints; ++i)
        if (const auto* one = PDFCast<TPDFString>(Resolved(many->GetItem(i)))) values.push_back(one->Value);
    }
  }
  std::sort(values.begin(), values.end());
  std::vector<double> indices = Numbers(PDFCast<TPDFArray>(field.GetInheritedValue("I")), kMaxPoints);
  std::sort(indices.begin(), indices.end());
  auto chosen = [&values](const TPDFString* s) {
    return s && std::binary_search(values.begin(), values.end(), s->Value);
  };
  const auto* top = PDFCast<TPDFNumeric>(field.GetInheritedValue("TI"));
  const int32_t first = top ? std::clamp(top->GetAsInteger(), 0, options->Count()) : 0;
  struct TOption {
    std::string Text;
    bool Selected;
  };
  std::vector<TOption> shown;
  size_t bytes = 0;
  for (int32_t i = first; i < options->Count() && bytes < kMaxTextBytes; ++i) {
    TPDFObject* option = Resolved(options->GetItem(i));
    const auto* pair = PDFCast<TPDFArray>(option);
    const auto* exported = PDFCast<TPDFString>(pair ? Resolved(pair->GetItem(0)) : option);
    const auto* text = PDFCast<TPDFString>(pair ? Resolved(pair->GetItem(pair->Count() - 1)) : option);
    const bool selected =
        std::binary_search(indices.begin(), indices.end(), static_cast<double>(i)) || chosen(exported) || chosen(text);
    shown.push_back({text ? PDFTextToAnsi(text->Value.substr(0, kMaxTextBytes)) : std::string(), selected});
    bytes += shown.back().Text.size() + 1;
  }

  TPDFPainter painter;
  const double b = field.DrawBorderAndBackground(painter, w, h);
  if (!(size > 0)) {
    // The largest whole size at which the options fit the box's height and its widest one its width.
    painter.SelectFont(&font, 1);
    double widest = 0;
    for (const TOption& option : shown) widest = std::max(widest, painter.GetTextWidth(option.Text));
    size = h - 2 * b;
    if (widest > 0) size = std::min(size, (w - 4 - 2 * b) / widest);
    size = std::max(std::floor(size), 1.0);
  }
  painter.SelectFont(&font, size);
  if (!field.SetDATextColor(painter)) painter.SetTextColorOperator("0 g");
  const std::string color = painter.GetTextColorOperator();
  const auto* q = PDFCast<TPDFNumeric>(field.GetInheritedValue("Q"));
  const int32_t quadding = q ? std::clamp(q->GetAsInteger(), 0, 2) : 0;
  painter.TextAlignment = quadding;
  const double x = quadding == 1 ? w / 2 : quadding == 2 ? w - b - 2 : b + 2;
  const double step = 1.1 * size;
  double baseline = h - step;
  // Every option from the top one is written, those below the box too: the clip cuts them from the
  // picture, and the page's text holds them all, as the other readers give it.
  for (const TOption& option : shown) {
    if (option.Selected) {
      painter.SetFillColorOperator("0 g");
      painter.DrawBox(true, false, b, baseline + 0.9 * size, w - 2 * b, step);
    }
    painter.SetTextColorOperator(option.Selected ? "1 g" : color);
    if (!option.Text.empty()) painter.DrawText(option.Text, x, baseline);
    baseline -= step;
  }
  painter.SelectFont(nullptr, 0);
  // Options below the box are cut at its edge, whether or not the appearance is clipped to its box.
  content = "/Tx BMC q\n0 0 " + painter.FormatNumber(w) + painter.FormatNumber(h) + "re W n\n" + painter.ContentText() +
            "Q\nEMC\n";
  return true;
}

TPDFStream* TPDFAnnotationLook::BuildButton(TPDFField& field) {
  const double w = field.Width(), h = field.Height();
  if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return nullptr;
  // The state: AS, else (for a check box, whose widgets share it) the value; on unless it is Off.
  const auto* as = PDFCast<TPDFName>(Resolved(field.Dictionary()->GetValue("AS", false)));
  const bool checkBox = field.GetFieldType() == ftCheckBox;
  const auto* state = as ? as : checkBox ? PDFCast<TPDFName>(field.GetInheritedValue("V")) : nullptr;
  const bool on = state && state->Value != "Off";
  TPDFPainter painter;
  field.DrawBorderAndBackground(painter, w, h);
  TPDFDictionary* resources = FScratch.NewDictionary();
  if (on) {
    // The caption's first character in ZapfDingbats: a check mark, or a dot for a radio button.
    const std::string caption = field.GetCaption();
    const std::string mark(1, !caption.empty() ? caption[0] : checkBox ? '4' : 'l');
    TPDFObject* fontResource = nullptr;
    TPDFIndRef* fontRef = FontReference("ZaDb", fontResource);
    TPDFFont font(FScratch, "ZaDb");
    font.LoadFromObject(fontRef);
    auto* fonts = FScratch.NewDictionary();
    fonts->SetValue("ZaDb", fontResource);
    resources->SetValue("Font", fonts);
    double size = field.GetTextSize();
    if (!(size > 0)) size = std::min(w, h) * 0.8;
    painter.SelectFont(&font, size);
    painter.SetTextColorOperator("0 g");
    painter.TextAlignment = 1;
    painter.DrawText(mark, w / 2, (h - size * 0.7) / 2);
    painter.SelectFont(nullptr, 0);
  }
  const double bbox[4] = {0, 0, w, h};
  return NewAppearance("q\n" + painter.ContentText() + "Q\n", bbox, resources);
}

TPDFStream* TPDFAnnotationLook::Build(TPDFDictionary* annotation) {
  const auto* subtypeName = PDFCast<TPDFName>(Resolved(annotation->GetValue("Subtype", false)));
  if (!subtypeName) return nullptr;
  const std::string_view subtype = subtypeName->Value;
  const auto* rectArray = PDFCast<TPDFArray>(Resolved(annotation->GetValue("Rect", false)));
  const std::vector<double> rect = Numbers(rectArray, 4);
  if (rect.size() < 4) return nullptr;
  for (int32_t i = 0; i < 4; ++i)
    if (!PDFNumberItem(rectArray, i)) return nullptr;
  const double x1 = std::min(rect[0], rect[2]), x2 = std::max(rect[0], rect[2]);
  const double y1 = std::min(rect[1], rect[3]), y2 = std::max(rect[1], rect[3]);
  const double width = x2 - x1, height = y2 - y1;
  auto resolved = [this](TPDFObject* object) { return Resolved(object); };
  auto array = [&](std::string_view key) { return PDFCast<TPDFArray>(Resolved(annotation->GetValue(key, false))); };

  TPDFPainter painter;
  const TBorder border = ReadBorder(annotation, painter, resolved);
  const double bw = border.Width;
  double opacity = 1;
  if (const auto* ca = PDFCast<TPDFNumeric>(Resolved(annotation->GetValue("CA", false))))
    opacity = std::isfinite(ca->Value) ? std::clamp(ca->Value, 0.0, 1.0) : 1;
  const bool multiply = subtype == "Highlight";
  if (opacity < 1 || multiply) painter.SetExtGState(kStateName);
  auto lineState = [&] {
    painter.SetLineWidth(bw);
    if (!border.Dash.empty()) painter.SetCustomLineDash(border.Dash);
  };
  TPDFDictionary* resources = FScratch.NewDictionary();
  std::string unicodeText;  // text shown by characters, after what the painter wrote
  // Kinds drawn from their points are drawn where the points lie, whatever the Rect says: the bounds of
  // what they draw become the appearance's box in page space.
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  auto reach = [&](double x, double y, double mx, double my) {
    lo[0] = std::min(lo[0], x - mx);
    lo[1] = std::min(lo[1], y - my);
    hi[0] = std::max(hi[0], x + mx);
    hi[1] = std::max(hi[1], y + my);
  };

  if (subtype == "Square" || subtype == "Circle") {
    const bool stroke = bw > 0 && SetColor(painter, array("C"), true);
    const bool fill = SetColor(painter, array("IC"), false);
    if (!stroke && !fill) return nullptr;
    const double inset = stroke ? bw : 0;
    lineState();
    if (subtype == "Square")
      painter.DrawBox(fill, stroke, x1 + inset / 2, y2 - inset / 2, width - inset, height - inset);
    else
      painter.DrawEllipse(fill, stroke, x1 + width / 2, y1 + height / 2, width - inset, height - inset);
  } else if (subtype == "Line") {
    const std::vector<double> l = Numbers(array("L"), 4);
    if (l.size() < 4 || !(bw > 0) || !SetColor(painter, array("C"), true)) return nullptr;
    const double length = std::hypot(l[2] - l[0], l[3] - l[1]);
    if (!(length > 0) || !std::isfinite(length)) return nullptr;
    const bool fill = SetColor(painter, array("IC"), false);
    auto number = [&](std::string_view key) {
      const auto* n = PDFCast<TPDFNumeric>(Resolved(annotation->GetValue(key, false)));
      return n && std::isfinite(n->Value) ? n->Value : 0.0;
    };
    std::string_view endings[2];
    if (const auto* le = array("LE")) {
      for (int32_t i = 0; i < 2 && i < le->Count(); ++i)
        if (const auto* name = PDFCast<TPDFName>(Resolved(le->GetItem(i)))) endings[i] = name->Value;
    }
    // The line is drawn in its own frame: from (0, 0) along x to (length, 0), lifted by the leader
    // lines' length LL, the leader lines running from the ends of L to it and LLE beyond.
    const double leader = number("LL"), extension = std::max(number("LLE"), 0.0);
    const double endingSize = std::min(6 * bw, length / 2);
    lineState();
    painter.SaveState();
    painter.RotateCoordinates(l[0], l[1], std::atan2(l[3] - l[1], l[2] - l[0]) * 180 / std::numbers::pi);
    if (const double reach = std::fabs(leader) + extension; reach > 0) {
      const double end = leader < 0 ? -reach : reach;
      painter.DrawLine(0, 0, 0, end);
      painter.DrawLine(length, 0, length, end);
    }
    // The caption: Contents in Helvetica 9 in black, its lines centred, inside a gap of the line or (as
    // when it is wider than the line between its endings) above it; CO moves it.
    std::vector<std::string> captionLines;
    const auto* cap = PDFCast<TPDFBoolean>(Resolved(annotation->GetValue("Cap", false)));
    const auto* contents = PDFCast<TPDFString>(Resolved(annotation->GetValue("Contents", false)));
    TPDFObject* fontResource = nullptr;
    TPDFIndRef* fontRef =
        cap && cap->Value && contents && !contents->Value.empty() ? FontReference("Helv", fontResource) : nullptr;
    TPDFFont font(FScratch, "Helv");
    double captionWidth = 0;
    const double fontSize = 9;
    if (fontRef) font.LoadFromObject(fontRef);
    if (fontRef && font.FontDict) {
      painter.SelectFont(&font, fontSize);
      captionLines = WrapLines(painter, PDFTextToAnsi(contents->Value.substr(0, kMaxTextBytes)),
                               std::numeric_limits<double>::infinity());
      for (const std::string& line : captionLines) captionWidth = std::max(captionWidth, painter.GetTextWidth(line));
      auto* fonts = FScratch.NewDictionary();
      fonts->SetValue("Helv", fontResource);
      resources->SetValue("Font", fonts);
    }
    const auto* position = PDFCast<TPDFName>(Resolved(annotation->GetValue("CP", false)));
    const bool inlined =
        !captionLines.empty() && !(position && position->Value == "Top") && captionWidth <= length - 2 * endingSize;
    const double start = LineEndingShortening(endings[0], endingSize);
    const double finish = length - LineEndingShortening(endings[1], endingSize);
    if (inlined) {
      painter.DrawLine(start, leader, (length - captionWidth) / 2 - 2 * bw, leader);
      painter.DrawLine((length + captionWidth) / 2 + 2 * bw, leader, finish, leader);
    } else {
      painter.DrawLine(start, leader, finish, leader);
    }
    DrawLineEnding(painter, endings[0], 0, leader, -endingSize, fill);
    DrawLineEnding(painter, endings[1], length, leader, endingSize, fill);
    if (!captionLines.empty()) {
      const std::vector<double> offset = Numbers(array("CO"), 2);
      const double height = fontSize * static_cast<double>(captionLines.size());
      const double top =
          (inlined ? leader + height / 2 : leader + height + 2 * bw) + (offset.size() == 2 ? offset[1] : 0);
      painter.SetTextColorOperator("0 g");
      painter.TextAlignment = 1;
      // The first baseline a line below the top, raised by the font's descent.
      double baseline = top - fontSize - painter.GetTextDescent();
      for (const std::string& line : captionLines) {
        painter.DrawText(line, length / 2 + (offset.size() == 2 ? offset[0] : 0), baseline);
        baseline -= fontSize;
      }
      painter.SelectFont(nullptr, 0);
    }
    painter.LoadState();
  } else if (subtype == "Polygon" || subtype == "PolyLine" || subtype == "Ink") {
    const bool stroke = bw > 0 && SetColor(painter, array("C"), true);
    const bool polygon = subtype == "Polygon";
    const bool fill = polygon && SetColor(painter, array("IC"), false);
    if (!stroke && !fill) return nullptr;
    lineState();
    if (subtype == "Ink") {
      painter.SetLineCap(1);
      painter.SetLineJoin(1);
    }
    std::vector<std::vector<double>> paths;
    if (subtype == "Ink") {
      int32_t budget = kMaxPoints * 2;
      if (const auto* list = array("InkList")) {
        for (int32_t i = 0; i < list->Count() && budget > 0; ++i) {
          paths.push_back(Numbers(PDFCast<TPDFArray>(Resolved(list->GetItem(i))), budget));
          budget -= static_cast<int32_t>(paths.back().size());
        }
      }
    } else {
      paths.push_back(Numbers(array("Vertices"), kMaxPoints * 2));
    }
    // A polyline's first and last vertices take the endings LE names, as a line's ends do (the closed
    // ones filled in IC), along their segments; other kinds have none, so nothing is cut below.
    std::string_view endings[2];
    if (const auto* le = subtype == "PolyLine" && stroke ? array("LE") : nullptr) {
      for (int32_t i = 0; i < 2 && i < le->Count(); ++i)
        if (const auto* name = PDFCast<TPDFName>(Resolved(le->GetItem(i)))) endings[i] = name->Value;
    }
    const bool endingFill = (!endings[0].empty() || !endings[1].empty()) && SetColor(painter, array("IC"), false);
    struct TEnding {
      std::string_view Style;
      double X, Y, Angle, Size;
    };
    std::vector<TEnding> ends;
    bool drawn = false;
    // Half the pen past the points, a miter join (limit 10) up to five widths.
    const double margin = stroke ? (subtype == "Ink" ? bw : 5 * bw) : 0;
    for (auto& points : paths) {
      if (points.size() < 4) continue;
      points.resize(points.size() / 2 * 2);
      for (size_t i = 0; i + 1 < points.size(); i += 2) reach(points[i], points[i + 1], margin, margin);
      // The vertex at `at` ends the segment from its neighbour at `from`: the ending is drawn in the frame
      // of that segment, pointing outwards, and the segment stops short of a closed one.
      // Both ends are measured before either segment is cut.
      double cuts[2][2] = {{points[0], points[1]}, {points[points.size() - 2], points[points.size() - 1]}};
      auto end = [&](int which, size_t at, size_t from) {
        const std::string_view style = endings[which];
        const double x = points[at], y = points[at + 1], dx = x - points[from], dy = y - points[from + 1];
        const double length = std::hypot(dx, dy);
        if (style.empty() || !(length > 0) || !std::isfinite(length)) return;
        const double size = std::min(6 * bw, length / 2), cut = LineEndingShortening(style, size);
        cuts[which][0] = x - dx / length * cut;
        cuts[which][1] = y - dy / length * cut;
        ends.push_back({style, x, y, std::atan2(dy, dx) * 180 / std::numbers::pi, size});
        reach(x, y, size + bw, size + bw);
      };
      end(0, 0, 2);
      end(1, points.size() - 2, points.size() - 4);
      points[0] = cuts[0][0];
      points[1] = cuts[0][1];
      points[points.size() - 2] = cuts[1][0];
      points[points.size() - 1] = cuts[1][1];
      painter.StartPath(points[0], points[1]);
      for (size_t i = 2; i + 1 < points.size(); i += 2) painter.AddLineToPath(points[i], points[i + 1]);
      if (polygon) painter.ClosePath();
      painter.DrawPath(fill, stroke);
      drawn = true;
    }
    if (!drawn) return nullptr;
    for (const TEnding& e : ends) {
      painter.SaveState();
      painter.RotateCoordinates(e.X, e.Y, e.Angle);
      DrawLineEnding(painter, e.Style, 0, 0, e.Size, endingFill);
      painter.LoadState();
    }
  } else if (subtype == "Highlight" || subtype == "Underline" || subtype == "StrikeOut" || subtype == "Squiggly") {
    const bool highlight = subtype == "Highlight";
    if (!SetColor(painter, array("C"), !highlight)) return nullptr;
    const std::vector<double> q = Numbers(array("QuadPoints"), kMaxPoints * 2);
    if (q.size() < 8) return nullptr;
    if (!highlight) painter.SetLineWidth(1);
    for (size_t i = 0; i + 7 < q.size(); i += 8) {
      // Upper left, upper right, lower left, lower right.
      const double ax = q[i], ay = q[i + 1], bx = q[i + 2], by = q[i + 3];
      const double cx = q[i + 4], cy = q[i + 5], dx = q[i + 6], dy = q[i + 7];
      const double side = highlight ? std::fabs(ay - cy) / 4 : 1;
      for (const auto& [x, y] : {std::pair{ax, ay}, {bx, by}, {cx, cy}, {dx, dy}}) reach(x, y, side, side);
      if (highlight) {
        // The ends bulge out by a quarter of the height, as a marker's stroke does.
        const double h4 = side;
        painter.StartPath(cx, cy);
        painter.AddCurveToPath(cx - h4, cy + h4, ax - h4, ay - h4, ax, ay);
        painter.AddLineToPath(bx, by);
        painter.AddCurveToPath(bx + h4, by - h4, dx + h4, dy + h4, dx, dy);
        painter.ClosePath();
        painter.DrawPath(true, false);
      } else if (subtype == "Underline") {
        painter.DrawLine(cx, cy, dx, dy);
      } else if (subtype == "StrikeOut") {
        painter.DrawLine((ax + cx) / 2, (ay + cy) / 2, (bx + dx) / 2, (by + dy) / 2);
      } else {
        // A zigzag along the bottom, a sixth of the height high, in steps of 2 points.
        const double h6 = (ay - cy) / 6;
        double x = ax;
        const double end = std::min(bx, ax + 2.0 * kMaxPoints);
        painter.StartPath(x, cy + h6);
        bool down = false;
        while (x < end) {
          down = !down;
          x += 2;
          painter.AddLineToPath(x, cy + (down ? 0 : h6));
        }
        painter.DrawPath(false, true);
      }
    }
  } else if (subtype == "Link") {
    // The border in C along the Rect's edges (as poppler draws it, not inset); underlined (BS /S /U) a
    // line along the bottom edge only.
    if (!(bw > 0) || !SetColor(painter, array("C"), true)) return nullptr;
    const auto* bs = PDFCast<TPDFDictionary>(Resolved(annotation->GetValue("BS", false)));
    const auto* style = bs ? PDFCast<TPDFName>(Resolved(bs->GetValue("S", false))) : nullptr;
    lineState();
    if (style && style->Value == "U")
      painter.DrawLine(x1, y1, x2, y1);
    else
      painter.DrawBox(false, true, x1, y2, width, height);
    // Half the border lies outside the Rect: the appearance's box takes it in.
    reach(x1, y1, bw / 2, bw / 2);
    reach(x2, y2, bw / 2, bw / 2);
  } else if (subtype == "FreeText") {
    std::string da;
    if (const auto* s = PDFCast<TPDFString>(Resolved(annotation->GetValue("DA", false)))) da = s->Value;
    // The DA's font name, size and colour; a size of 0 is the default one.
    std::string fontName = "Helv";
    double size = 0;
    std::string textColor = "0 g";
    ReadDefaultAppearance(da, fontName, size, textColor);
    if (!(size > 0)) size = 10;
    std::string strokeColor = textColor;
    for (const auto& [from, to] : {std::pair{" rg", " RG"}, {" g", " G"}, {" k", " K"}})
      if (strokeColor.ends_with(from)) strokeColor.replace(strokeColor.size() - 2, 2, std::string(to).substr(1));
    const bool fill = SetColor(painter, array("C"), false);
    if (bw > 0) painter.SetLineColorOperator(strokeColor);
    if (fill || bw > 0) {
      lineState();
      painter.DrawBox(fill, bw > 0, x1 + bw / 2, y2 - bw / 2, width - bw, height - bw);
    }
    std::string text;
    std::u16string wide;
    bool ansi = true;  // Windows-1252 holds every character of the text
    if (const auto* contents = PDFCast<TPDFString>(Resolved(annotation->GetValue("Contents", false)))) {
      text = PDFTextToAnsi(contents->Value.substr(0, kMaxTextBytes));
      wide = PDFTextToWide(contents->Value.substr(0, kMaxTextBytes));
      UnicodeToAnsiText(wide, &ansi);
    }
    TPDFObject* fontResource = nullptr;
    TPDFIndRef* fontRef = FontReference(fontName, fontResource);
    const auto* q = PDFCast<TPDFNumeric>(Resolved(annotation->GetValue("Q", false)));
    const int32_t quadding = q ? std::clamp(q->GetAsInteger(), 0, 2) : 0;
    const double margin = 2 * bw;
    const double boxWidth = width - 2 * margin;
    const double x = quadding == 1 ? x1 + width / 2 : quadding == 2 ? x2 - margin : x1 + margin;
    TPDFFont font(FScratch, fontName);
    font.LoadFromObject(fontRef);
    auto* fonts = FScratch.NewDictionary();
    fonts->SetValue(fontName, fontResource);
    resources->SetValue("Font", fonts);
    if (!ansi) {
      // Characters the font's 8-bit codes cannot give: shown by the installed face that stands for the
      // DA's font, through a composite font without a program whose CIDs are the characters.
      std::string baseFont = "Helvetica";
      if (const auto* d = PDFCast<TPDFDictionary>(Resolved(fontResource)))
        if (const auto* n = PDFCast<TPDFName>(Resolved(d->GetValue("BaseFont", false)));
            n && !n->Value.empty() && n->Value.size() < 128 &&
            std::all_of(n->Value.begin(), n->Value.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == ',' || c == '_';
            }))
          baseFont = n->Value;  // written into the font as a name: only plain characters
      unicodeText =
          WideTextContent(wide, baseFont, size, textColor, quadding, x, y1, y2 - margin - size, boxWidth, resources);
    }
    if (ansi && !text.empty() && font.FontDict) {
      painter.SelectFont(&font, size);
      painter.SetTextColorOperator(textColor);
      painter.TextAlignment = quadding;
      // The first line a line's height below the top margin, the next ones a line apart.
      double baseline = y2 - margin - size;
      for (const std::string& line : WrapLines(painter, text, boxWidth)) {
        if (baseline < y1) break;
        painter.DrawText(line, x, baseline);
        baseline -= size;
      }
      painter.SelectFont(nullptr, 0);
    }
  } else {
    return nullptr;
  }
  if (opacity < 1 || multiply) {
    auto* state = FScratch.NewDictionary();
    state->SetValue("CA", FScratch.NewNumeric(opacity));
    state->SetValue("ca", FScratch.NewNumeric(opacity));
    if (multiply) state->SetValue("BM", FScratch.NewName("Multiply"));
    auto* states = FScratch.NewDictionary();
    states->SetValue(kStateName, state);
    resources->SetValue("ExtGState", states);
  }
  const bool inPlace = lo[0] <= hi[0] && lo[1] <= hi[1] && std::isfinite(lo[0] + lo[1] + hi[0] + hi[1]);
  const double bbox[4] = {inPlace ? lo[0] : x1, inPlace ? lo[1] : y1, inPlace ? hi[0] : x2, inPlace ? hi[1] : y2};
  TPDFStream* built = NewAppearance("q\n" + painter.ContentText() + unicodeText + "Q\n", bbox, resources);
  if (inPlace) FInPlace.insert(built);
  return built;
}

bool TPDFAnnotationLook::InPlace(const TPDFStream* appearance) const {
  return FInPlace.count(appearance) != 0;
}

}  // namespace kavrel
