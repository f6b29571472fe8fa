// The content interpreter of the renderer: the tokenizer, the operand stack and the one switch of the
// operators (paths, painting, clipping, the graphics state, colours, text state and showing, inline
// images and XObjects), which keeps the graphics state and hands what is drawn to the page's target.
#include <algorithm>
#include <cmath>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/graphics/uPDFBlendModes.h"
#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFRenderTarget.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"

namespace kavrel {

namespace {

constexpr size_t kMaxFontName = 50;

bool IsWhite(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool EndsRegular(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '(' || c == '/' || c == '<' || c == '[' ||
         c == ']' || c == '%';
}

enum class TOp : uint8_t {
  None,
  q,
  Q,
  cm,
  gs,
  Do,
  w,
  J,
  j,
  d,
  M,
  i,
  ri,
  m,
  l,
  c,
  v,
  y,
  h,
  re,
  S,
  s,
  f,
  fStar,
  B,
  BStar,
  b,
  bStar,
  n,
  W,
  WStar,
  BT,
  ET,
  Tm,
  Td,
  TD,
  TStar,
  Tz,
  Ts,
  Tc,
  Tw,
  TL,
  Tr,
  Tf,
  Tj,
  Quote,
  DoubleQuote,
  TJ,
  Open,
  BI,
  sh,
  BX,
  EX,
  EI,
  MP,
  DP,
  BMC,
  BDC,
  EMC,
  rg,
  g,
  k,
  RG,
  G,
  K,
  sc,
  scn,
  SC,
  SCN,
  cs,
  CS,
};

TOp Operator(std::string_view t) {
  switch (t.size()) {
    case 1:
      switch (t[0]) {
        case 'q':
          return TOp::q;
        case 'Q':
          return TOp::Q;
        case 'w':
          return TOp::w;
        case 'J':
          return TOp::J;
        case 'j':
          return TOp::j;
        case 'd':
          return TOp::d;
        case 'M':
          return TOp::M;
        case 'i':
          return TOp::i;
        case 'm':
          return TOp::m;
        case 'l':
          return TOp::l;
        case 'c':
          return TOp::c;
        case 'v':
          return TOp::v;
        case 'y':
          return TOp::y;
        case 'h':
          return TOp::h;
        case 'S':
          return TOp::S;
        case 's':
          return TOp::s;
        case 'f':
        case 'F':
          return TOp::f;
        case 'B':
          return TOp::B;
        case 'b':
          return TOp::b;
        case 'n':
          return TOp::n;
        case 'W':
          return TOp::W;
        case '\'':
          return TOp::Quote;
        case '"':
          return TOp::DoubleQuote;
        case '[':
          return TOp::Open;
        case 'g':
          return TOp::g;
        case 'k':
          return TOp::k;
        case 'G':
          return TOp::G;
        case 'K':
          return TOp::K;
        default:
          return TOp::None;
      }
    case 2:
      if (t == "cm") return TOp::cm;
      if (t == "gs") return TOp::gs;
      if (t == "Do") return TOp::Do;
      if (t == "ri") return TOp::ri;
      if (t == "re") return TOp::re;
      if (t == "f*") return TOp::fStar;
      if (t == "B*") return TOp::BStar;
      if (t == "b*") return TOp::bStar;
      if (t == "W*") return TOp::WStar;
      if (t == "BT") return TOp::BT;
      if (t == "ET") return TOp::ET;
      if (t[0] == 'T') {
        switch (t[1]) {
          case 'm':
            return TOp::Tm;
          case 'd':
            return TOp::Td;
          case 'D':
            return TOp::TD;
          case '*':
            return TOp::TStar;
          case 'z':
            return TOp::Tz;
          case 's':
            return TOp::Ts;
          case 'c':
            return TOp::Tc;
          case 'w':
            return TOp::Tw;
          case 'L':
            return TOp::TL;
          case 'r':
            return TOp::Tr;
          case 'f':
            return TOp::Tf;
          case 'j':
            return TOp::Tj;
          case 'J':
            return TOp::TJ;
          default:
            return TOp::None;
        }
      }
      if (t == "BI") return TOp::BI;
      if (t == "sh") return TOp::sh;
      if (t == "BX") return TOp::BX;
      if (t == "EX") return TOp::EX;
      if (t == "EI") return TOp::EI;
      if (t == "MP") return TOp::MP;
      if (t == "DP") return TOp::DP;
      if (t == "rg") return TOp::rg;
      if (t == "RG") return TOp::RG;
      if (t == "sc") return TOp::sc;
      if (t == "SC") return TOp::SC;
      if (t == "cs") return TOp::cs;
      if (t == "CS") return TOp::CS;
      return TOp::None;
    case 3:
      if (t == "BMC") return TOp::BMC;
      if (t == "BDC") return TOp::BDC;
      if (t == "EMC") return TOp::EMC;
      if (t == "scn") return TOp::scn;
      if (t == "SCN") return TOp::SCN;
      return TOp::None;
    default:
      return TOp::None;
  }
}

}  // namespace

std::string_view TPDFRenderer::NextToken(std::string_view text, size_t& position) {
  const size_t size = text.size();
  for (;;) {
    while (position < size && IsWhite(text[position])) ++position;
    if (position >= size) return {};
    const size_t start = position;
    if (start + 1 == size) {
      position = size;
      return text.substr(start, 1);
    }
    const char c = text[start];
    if (c == '%') {
      while (position < size && text[position] != '\r' && text[position] != '\n') ++position;
      continue;
    }
    if (c == '(') {
      int64_t level = 0;
      size_t i = start;
      for (; i < size; ++i) {
        const char x = text[i];
        if (x == '\\') {
          ++i;
        } else if (x == '(') {
          ++level;
        } else if (x == ')') {
          if (--level == 0) break;
        }
      }
      position = std::min(i + 1, size);
      return text.substr(start, position - start);
    }
    if (c == '\'' || c == '[' || c == ']') {
      position = start + 1;
      return text.substr(start, 1);
    }
    if (c == '<') {
      if (text[start + 1] == '<') {
        size_t i = start + 2;
        while (i < size) {
          if (text[i] == '<') {
            const size_t close = text.find('>', i + 1);
            i = close == std::string_view::npos ? size : close + 1;
          } else if (text[i] == '>' && i + 1 < size && text[i + 1] == '>') {
            i += 2;
            break;
          } else {
            ++i;
          }
        }
        position = std::min(i, size);
        return text.substr(start, position - start);
      }
      size_t i = start + 1;
      while (i < size && !(text[i] == '>' && (i + 1 >= size || text[i + 1] != '>'))) ++i;
      position = std::min(i + 1, size);
      return text.substr(start, position - start);
    }
    size_t i = start + 1;
    while (i < size && !EndsRegular(text[i])) ++i;
    position = i;
    return text.substr(start, i - start);
  }
}

std::string TPDFRenderer::ResourceKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '#' && i + 2 < name.size() && IsHexDigitChar(name[i + 1]) && IsHexDigitChar(name[i + 2])) {
      key += static_cast<char>(HexPairToByte(name[i + 1], name[i + 2]));
      i += 2;
    } else {
      key += name[i];
    }
  }
  return key;
}
struct TPDFRenderer::TInterpreter {
  TPDFRenderer& R;
  TPDFRenderTarget& Target;
  std::string_view Text;
  size_t Position = 0;
  std::vector<std::string_view> Stack;
  // The CTM, the content's own space and the path being built, for the target.
  TPDFContentPlace Place;
  int32_t ArrayCount = 0;
  TPDFDictionary* Resources = nullptr;
  std::vector<double> FDashLengths;  // the lengths being set, kept for their capacity
  // Marked content: the sequences open (BMC and BDC not yet ended by EMC), and the depth at which the
  // sequence of hidden optional content began (0 when everything shows). Hidden content changes the
  // state as it is written but paints nothing, shows no text and draws no XObject or image.
  int64_t MarkedDepth = 0;
  int64_t HiddenFrom = 0;
  bool Hidden() const { return HiddenFrom > 0; }
  bool FHiddenShow = false;  // a show of hidden text, which only moves the pen
  // The depth of the marked-content sequence whose ActualText this content opened (0 for none).
  int64_t ActualFrom = 0;

  TInterpreter(TPDFRenderer& renderer, TPDFRenderTarget& target, std::string_view text, const TFloatMatrix& matrix)
      : R(renderer), Target(target), Text(text) {
    SetCTM(matrix);
    Place.Base = target.ContentSpace(matrix);
  }
  // A sequence left open ends with its content.
  ~TInterpreter() { EndActualText(); }
  void EndActualText() {
    if (ActualFrom > 0) R.FActualTextOpen = false;
    ActualFrom = 0;
  }
  TInterpreter(const TInterpreter&) = delete;
  TInterpreter& operator=(const TInterpreter&) = delete;

  void SetCTM(const TFloatMatrix& m) {
    Place.CTM = m;
    Place.CTMUsable = IsRegularMatrix(m);
  }

  // ---- Operands ------------------------------------------------------------------------------------------
  void Push(std::string_view token) {
    // Only the top of the stack is ever used: the oldest half goes when the stack is full.
    if (Stack.size() >= 2 * kMaxOperands) Stack.erase(Stack.begin(), Stack.begin() + kMaxOperands);
    Stack.push_back(token);
  }
  std::string_view PopText() {
    if (Stack.empty()) return {};
    std::string_view t = Stack.back();
    Stack.pop_back();
    return t;
  }
  double PopNumber() { return ParsePDFNumber(PopText()); }
  // Six numbers into a matrix (the last into F); false when one was missing or not a number.
  bool PopMatrix(TFloatMatrix& m) {
    double v[6];
    bool complete = Stack.size() >= 6;
    for (int32_t i = 5; i >= 0; --i) {
      std::string_view t = PopText();
      if (!IsPDFNumber(t) || TrimText(t).empty()) complete = false;
      v[i] = ParsePDFNumber(t);
    }
    SetMatrix(m, v[0], v[1], v[2], v[3], v[4], v[5]);
    return complete && IsFiniteMatrix(m);
  }

  TFloatPoint Map(double x, double y) const {
    const TFloatMatrix& m = Place.CTM;
    return {m.A * x + m.C * y + m.E, m.B * x + m.D * y + m.F};
  }
  // A matrix applied before the user space: taken by the target, or applied to the CTM.
  void Concat(const TFloatMatrix& m, bool checked) {
    if (Target.Concat(m)) return;
    TFloatMatrix result;
    MultiplyMatrix(result, m, Place.CTM);
    if (checked && !IsFiniteMatrix(result)) return;
    SetCTM(result);
  }

  // ---- State ---------------------------------------------------------------------------------------------
  // written: a q or Q of the content, not a bracket of the interpreter's own.
  void Save(bool written) {
    if (R.StateStack.size() >= kMaxStateDepth) {
      ++R.FStateOverflow;
      return;
    }
    Target.Save(written);
    R.State.Matrix = Place.CTM;
    R.StateStack.push_back(R.State);
  }
  void Restore(bool written) {
    if (R.FStateOverflow > 0) {
      --R.FStateOverflow;
      Target.Restore(Place, written, TPDFRestore::Unmatched);
      return;
    }
    const bool popped = !R.StateStack.empty();
    if (popped) {
      R.State = std::move(R.StateStack.back());
      R.StateStack.pop_back();
      SetCTM(R.State.Matrix);
    }
    Target.Restore(Place, written, popped ? TPDFRestore::Popped : TPDFRestore::Empty);
  }

  // d: the array's entries are the last ArrayCount operands, the phase the operand after them.
  void SetDash() {
    const double phase = PopNumber();
    const size_t count = static_cast<size_t>(std::max(ArrayCount, 0));
    const size_t available = std::min(count, Stack.size());
    // The entries in their written order are the last `available` operands.
    const size_t first = Stack.size() - available;
    FDashLengths.clear();
    for (size_t i = 0; i < std::min(available, kMaxDashEntries); ++i)
      FDashLengths.push_back(ParsePDFNumber(Stack[first + i]));
    ApplyDash(count, phase);
    Stack.resize(first);
    ArrayCount = 0;
  }

  // The dash of FDashLengths, the first entries of an array of `count`, and the phase.
  void ApplyDash(size_t count, double phase) {
    TPDFGraphicsState& s = R.State;
    s.DashPhase = phase;
    s.DashArray.assign(FDashLengths.begin(), FDashLengths.end());
    // Entries missing read as 0. A zero-length dash stays 0 (round caps make it a dot); an array of
    // zeros alone is solid.
    for (size_t i = s.DashArray.size(); i < count && s.DashArray.size() < kMaxDashEntries; ++i)
      s.DashArray.push_back(0.0);
    if (count % 2 == 1) {
      const size_t once = s.DashArray.size();
      for (size_t i = 0; i < once && s.DashArray.size() < kMaxDashEntries; ++i) s.DashArray.push_back(s.DashArray[i]);
    }
  }

  // A D entry, [[dash array] phase], set as d sets it; an entry of another shape changes nothing.
  void DashFromState(TPDFArray& entry) {
    auto* lengths = entry.Count() == 2 ? PDFCast<TPDFArray>(R.Resolved(entry.GetItem(0))) : nullptr;
    auto* phase = entry.Count() == 2 ? PDFCast<TPDFNumeric>(R.Resolved(entry.GetItem(1))) : nullptr;
    if (!lengths || !phase) return;
    const auto count = static_cast<size_t>(lengths->Count());
    FDashLengths.clear();
    for (size_t i = 0; i < std::min(count, kMaxDashEntries); ++i) {
      auto* n = PDFCast<TPDFNumeric>(R.Resolved(lengths->GetItem(static_cast<int32_t>(i))));
      FDashLengths.push_back(n && std::isfinite(n->Value) ? n->Value : 0.0);
    }
    ApplyDash(count, std::isfinite(phase->Value) ? phase->Value : 0.0);
    Target.DashSet();
  }

  void ExtGState() {
    std::string_view name = PopText();
    if (name.empty()) return;
    auto* gs = PDFCast<TPDFDictionary>(R.Resolved(R.NamedResource(Resources, "ExtGState", name.substr(1))));
    if (!gs) return;
    if (TPDFObject* type = R.Resolved(gs->GetValue("Type", false))) {
      auto* typeName = PDFCast<TPDFName>(type);
      if (!typeName || typeName->Value != "ExtGState") return;
    }
    TPDFGraphicsState& s = R.State;
    auto number = [&](const char* key, double& field) {
      if (auto* n = PDFCast<TPDFNumeric>(R.Resolved(gs->GetValue(key, false))))
        if (std::isfinite(n->Value)) field = n->Value;
    };
    auto integer = [&](const char* key, int32_t& field) {
      if (auto* n = PDFCast<TPDFNumeric>(R.Resolved(gs->GetValue(key, false)))) field = ClampedRound(n->Value);
    };
    auto boolean = [&](const char* key, bool& field) {
      if (auto* b = PDFCast<TPDFBoolean>(R.Resolved(gs->GetValue(key, false)))) field = b->Value;
    };
    number("LW", s.LineWidth);
    integer("LC", s.LineCap);
    integer("LJ", s.LineJoin);
    boolean("SA", s.StrokeAdjustment);
    number("FL", s.Flatness);
    number("SM", s.Smoothness);
    boolean("OP", s.StrokeOverprint);
    boolean("op", s.FillOverprint);
    integer("OPM", s.OverprintMode);
    number("CA", s.StrokeAlpha);
    number("ca", s.FillAlpha);
    s.StrokeAlpha = std::clamp(s.StrokeAlpha, 0.0, 1.0);
    s.FillAlpha = std::clamp(s.FillAlpha, 0.0, 1.0);
    if (TPDFObject* bm = R.Resolved(gs->GetValue("BM", false))) s.BlendMode = R.BlendModeOf(bm);
    boolean("AIS", s.AlphaIsShape);
    // A soft mask stays until a state names another one or /None.
    if (TPDFObject* mask = R.Resolved(gs->GetValue("SMask", false))) {
      s.SoftMask = PDFCast<TPDFDictionary>(mask);
      s.SoftMaskMatrix = Target.MaskSpace(Place.CTM);
    }
    if (auto* dash = PDFCast<TPDFArray>(R.Resolved(gs->GetValue("D", false)))) DashFromState(*dash);
    if (auto* font = PDFCast<TPDFArray>(R.Resolved(gs->GetValue("Font", false)))) {
      auto* reference = font->Count() == 2 ? PDFCast<TPDFIndRef>(font->GetItem(0)) : nullptr;
      auto* size = font->Count() == 2 ? PDFCast<TPDFNumeric>(R.Resolved(font->GetItem(1))) : nullptr;
      if (reference && size) {
        s.FontName = reference->WriteToString();
        if (s.FontName.size() > kMaxFontName) s.FontName.resize(kMaxFontName);
        s.FontSize = size->Value;
      }
    }
  }

  // ---- Colours -------------------------------------------------------------------------------------------
  TColor GrayColor(double v) {
    const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    return static_cast<TColor>(std::nearbyint(clamped * 255)) * 65793;
  }
  TColor RGBColor(double r, double g, double b) { return R.ColorManager.RGBToColor({r, g, b}); }
  TColor CMYKColor(double c, double m, double y, double k) {
    TRGBColor rgb;
    R.ColorManager.CMYKToRGB({c, m, y, k}, rgb);
    return R.ColorManager.RGBToColor(rgb);
  }

  // The colour of the operands in the space; false when the space takes none (nothing is popped).
  bool ColorFromOperands(const std::string& space, bool fill, TColor& color, std::string* text) {
    if (space == "DeviceRGB" || space == "Pattern") {
      if (space == "Pattern") {
        std::string_view name = PopText();
        TPDFPattern& pattern = fill ? R.State.FillPattern : R.State.StrokePattern;
        pattern.Name.assign(name);
        // An uncoloured pattern's colour in the underlying space; nothing is taken without one.
        if (!pattern.BaseSpace.empty()) {
          if (Stack.empty()) return true;
          const std::string base = pattern.BaseSpace;
          return ColorFromOperands(base, fill, color, text);
        }
        if (Stack.size() < 3) {
          color = 0;
          if (text) *text = "0 0 0 setrgbcolor";
          return true;
        }
      }
      const double b = PopNumber(), g = PopNumber(), r = PopNumber();
      color = RGBColor(r, g, b);
      if (text) *text = FormatPSNumber(r) + FormatPSNumber(g) + FormatPSNumber(b) + "setrgbcolor";
      return true;
    }
    if (space == "DeviceCMYK") {
      const double k = PopNumber(), y = PopNumber(), m = PopNumber(), c = PopNumber();
      color = CMYKColor(c, m, y, k);
      if (text) *text = FormatPSNumber(c) + FormatPSNumber(m) + FormatPSNumber(y) + FormatPSNumber(k) + "setcmykcolor";
      return true;
    }
    if (space == "DeviceGray") {
      const double v = PopNumber();
      color = GrayColor(v);
      if (text) *text = FormatPSNumber(v) + "setgray";
      return true;
    }
    if (space.size() >= 10 && space.compare(0, 10, "Separation") == 0) {
      TPDFSeparationColor* entry = R.SeparationEntry(space);
      if (!entry) return false;
      entry->SetTint(PopNumber());
      color = entry->Color;
      if (text) *text = entry->Text;
      return true;
    }
    if (TPDFColorSpaceEntry* entry = R.ColorSpaceEntry(space)) {
      // The operands in their written order are the last Components() of the stack.
      double components[TPDFColorSpaceEntry::kMaxComponents] = {};
      const size_t n = std::min(entry->Components(), TPDFColorSpaceEntry::kMaxComponents);
      for (size_t i = n; i-- > 0;) components[i] = PopNumber();
      double rgb[3];
      entry->ToRGB(components, n, rgb);
      color = RGBColor(rgb[0], rgb[1], rgb[2]);
      if (text) *text = FormatPSNumber(rgb[0]) + FormatPSNumber(rgb[1]) + FormatPSNumber(rgb[2]) + "setrgbcolor";
      return true;
    }
    return false;
  }
  void FillColorFromOperands() {
    TColor color = R.State.FillColor;
    if (ColorFromOperands(R.State.FillColorSpace, true, color,
                          Target.WantsPostScriptColors() ? &R.State.FillPostScript : nullptr))
      R.State.FillColor = color;
  }
  void StrokeColorFromOperands() {
    TColor color = R.State.StrokeColor;
    if (ColorFromOperands(R.State.StrokeColorSpace, false, color,
                          Target.WantsPostScriptColors() ? &R.State.StrokePostScript : nullptr))
      R.State.StrokeColor = color;
  }

  // ---- Images and XObjects --------------------------------------------------------------------------------
  TPDFObject* ResolveForDecoder(TPDFIndRef* reference) const {
    if (!reference) return nullptr;
    if (R.OnResolve) return R.OnResolve(reference);
    // References parsed from an inline image's texts belong to the decoder's own registry: they are
    // looked up in the content's.
    if (R.Structure && reference->Owner != R.Structure && R.Structure->OnResolve) {
      TPDFObject* object = nullptr;
      R.Structure->OnResolve(reference, reference->RefObjectNumber, reference->RefGeneration, object);
      return object;
    }
    return reference->Resolve();
  }

  void InlineImage() {
    int32_t position = static_cast<int32_t>(std::min<size_t>(Position, INT32_MAX - 1)) + 1;
    TPDFInlineImage image;
    if (!ParseInlineImage(Text, position, image)) return;
    Position = static_cast<size_t>(std::max(position, 1)) - 1;
    if (!Target.TakesInlineImages() || Hidden()) return;
    if (image.ColorSpace.size() > 1 && image.ColorSpace[0] == '/')
      if (TPDFObject* space =
              R.Resolved(R.NamedResource(Resources, "ColorSpace", std::string_view(image.ColorSpace).substr(1))))
        image.ColorSpace = space->WriteToString();
    if (!Place.CTMUsable) return;
    TPDFImageDecoder decoder;
    decoder.SetColorManager(&R.ColorManager);
    decoder.OnResolveReference = [this](TPDFIndRef* r) { return ResolveForDecoder(r); };
    decoder.SetMaskColor(R.State.FillColor);
    decoder.LoadInlineImage(image);
    if (!Drawable(decoder, "an inline image")) return;
    Target.DrawInlineImage(Place, decoder, position);
  }

  // An image whose codec is missing is not drawn as a blank: the page fails (the installation lacks it).
  // An image whose data its codec refused is left out, as other readers leave it, and the page is drawn
  // with a warning. False when the image is not to be drawn.
  bool Drawable(const TPDFImageDecoder& decoder, const std::string& which) const {
    if (decoder.Failure().empty()) return true;
    if (!decoder.DataRefused())
      throw ERenderError("Rendering failure: " + which + " cannot be drawn: " + decoder.Failure());
    if (R.Warnings.size() < TPDFRenderer::kMaxWarnings)
      R.Warnings.push_back(which + " is left out: " + decoder.Failure());
    return false;
  }

  void DrawNamedXObject(std::string_view name) {
    if (name.empty() || name[0] != '/') return;
    if (TPDFObject* xobject = R.NamedResource(Resources, "XObject", ResourceKey(name))) DrawXObject(xobject);
  }

  void DrawXObject(TPDFObject* object) {
    auto* reference = PDFCast<TPDFIndRef>(object);
    auto* stream = PDFCast<TPDFStream>(reference ? R.ResolveObject(reference) : object);
    if (!stream || R.ContentHidden(stream->Dictionary()->GetValue("OC", false))) return;
    const std::string subtype = stream->Dictionary()->GetName("Subtype", true, "");
    if (subtype == "Form") {
      if (auto* m = PDFCast<TPDFArray>(R.Resolved(stream->Dictionary()->GetValue("Matrix", false)))) {
        if (m->Count() == 6) {
          double v[6];
          bool numbers = true;
          for (int32_t i = 0; i < 6 && numbers; ++i) {
            auto* n = PDFCast<TPDFNumeric>(R.Resolved(m->GetItem(i)));
            numbers = n != nullptr;
            v[i] = n ? n->Value : 0;
          }
          if (numbers) {
            TFloatMatrix form;
            SetMatrix(form, v[0], v[1], v[2], v[3], v[4], v[5]);
            Concat(form, false);
          }
        }
      }
      R.ParentResources = Resources;
      Target.DrawForm(Place, stream);
      return;
    }
    if (subtype != "Image" || !Target.TakesImages()) return;
    const uint64_t key = reference ? (static_cast<uint64_t>(static_cast<uint32_t>(reference->RefObjectNumber)) << 32) |
                                         static_cast<uint32_t>(reference->RefGeneration)
                                   : stream->DataStamp();
    TPDFImageDecoder* decoder = R.CachedImage(!reference, key);
    const TFloatPoint ul = Map(0, 1), ur = Map(1, 1), ll = Map(0, 0);
    // The device pixels the image's sides cover, where the target draws pixels.
    const bool pixels = Target.DrawsImagePixels();
    const double drawnWidth = pixels ? std::hypot(ur.X - ul.X, ur.Y - ul.Y) : 0;
    const double drawnHeight = pixels ? std::hypot(ul.X - ll.X, ul.Y - ll.Y) : 0;
    if (decoder) {
      decoder->WantDrawnSize(drawnWidth, drawnHeight, pixels ? &Place.CTM : nullptr);
    } else {
      auto made = std::make_unique<TPDFImageDecoder>();
      if (R.Resolution > 0) {
        made->DisplayWidth = std::fabs(ul.X - ur.X) / R.Resolution;
        made->DisplayHeight = std::fabs(ul.Y - ll.Y) / R.Resolution;
      }
      made->DrawnWidth = drawnWidth;
      made->DrawnHeight = drawnHeight;
      made->DrawnMatrix = Place.CTM;
      made->DrawnMatrixKnown = pixels;
      made->KeepEncoded = Target.KeepsEncodedImages();
      made->SetColorManager(&R.ColorManager);
      made->OnResolveReference = [this](TPDFIndRef* r) { return ResolveForDecoder(r); };
      made->SetMaskColor(R.State.FillColor);
      made->LoadFromObject(stream);
      // Kept though its data was refused, so that drawing it again does not decode it again.
      Drawable(*made, reference ? "the image " + reference->WriteToString() : "an image");
      decoder = R.KeepImage(reference, key, std::move(made));
    }
    if (decoder->Failure().empty()) Target.DrawImage(Place, *decoder, reference, stream);
    R.ImageUsed(!reference, key);  // may free the decoder
  }

  // ---- The loop ----------------------------------------------------------------------------------------------
  void Run() {
    const bool progress = R.Depth == 1 && R.OnProgress && !Text.empty();
    for (;;) {
      std::string_view token = TPDFRenderer::NextToken(Text, Position);
      if (token.empty() || ++R.FTokens > kMaxTokens) break;
      if (progress) {
        const int32_t percent = static_cast<int32_t>(static_cast<uint64_t>(Position) * 100 / Text.size());
        if (percent != R.FLastProgress) {
          R.FLastProgress = percent;
          R.OnProgress(percent);
        }
      }
      const TOp op = Operator(token);
      if (op == TOp::None) {
        Push(token);
        continue;
      }
      Execute(op);
    }
  }

  void Execute(TOp op) {
    if (Hidden() && ExecuteHidden(op)) return;
    ExecuteOperator(op);
  }

  void ExecuteOperator(TOp op) {
    TPDFGraphicsState& s = R.State;
    switch (op) {
      case TOp::q:
        Save(true);
        break;
      case TOp::Q:
        Restore(true);
        R.SelectCurrentFont(!Target.TakesTextRuns());
        break;
      case TOp::cm: {
        TFloatMatrix m;
        if (!PopMatrix(m)) break;  // a matrix with a missing operand is not applied
        Concat(m, true);
        s.Matrix = Place.CTM;
        break;
      }
      case TOp::gs: {
        const double width = s.LineWidth;
        const int32_t cap = s.LineCap, join = s.LineJoin;
        ExtGState();
        if (s.LineWidth != width) Target.LineWidthSet(s.LineWidth);
        if (s.LineCap != cap) Target.LineCapSet(s.LineCap);
        if (s.LineJoin != join) Target.LineJoinSet(s.LineJoin);
        break;
      }
      case TOp::Do: {
        std::string_view name = PopText();
        const TFloatMatrix saved = Place.CTM;
        Target.BeginXObject();
        Save(false);
        DrawNamedXObject(name);
        Restore(false);
        SetCTM(saved);
        Target.EndXObject(Place);
        break;
      }
      case TOp::w: {
        const double v = PopNumber();
        if (std::isfinite(v)) {
          s.LineWidth = v;
          Target.LineWidthSet(v);
        }
        break;
      }
      case TOp::J:
        s.LineCap = ClampedRound(PopNumber());
        Target.LineCapSet(s.LineCap);
        break;
      case TOp::j:
        s.LineJoin = ClampedRound(PopNumber());
        Target.LineJoinSet(s.LineJoin);
        break;
      case TOp::d:
        SetDash();
        Target.DashSet();
        break;
      case TOp::M:
      case TOp::i:
      case TOp::ri:
        PopText();
        break;
      case TOp::m: {
        const double y = PopNumber(), x = PopNumber();
        Target.MoveTo(Place, x, y);
        break;
      }
      case TOp::l: {
        const double y = PopNumber(), x = PopNumber();
        Target.LineTo(Place, x, y);
        break;
      }
      case TOp::c: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber(), y1 = PopNumber(),
                     x1 = PopNumber();
        Target.CurveTo(Place, x1, y1, x2, y2, x3, y3);
        break;
      }
      case TOp::v: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber();
        Target.CurveToV(Place, x2, y2, x3, y3);
        break;
      }
      case TOp::y: {
        const double y3 = PopNumber(), x3 = PopNumber(), y1 = PopNumber(), x1 = PopNumber();
        Target.CurveToY(Place, x1, y1, x3, y3);
        break;
      }
      case TOp::h:
        Target.ClosePath(Place);
        break;
      case TOp::re: {
        const double h = PopNumber(), w = PopNumber(), y = PopNumber(), x = PopNumber();
        Target.Rectangle(Place, x, y, w, h);
        break;
      }
      case TOp::S:
        Target.Stroke(Place);
        break;
      case TOp::s:
        Target.ClosePath(Place);
        Target.Stroke(Place);
        break;
      case TOp::f:
      case TOp::fStar:
        Target.Fill(Place, op == TOp::fStar);
        break;
      case TOp::B:
      case TOp::BStar:
        Target.FillAndStroke(Place, op == TOp::BStar);
        break;
      case TOp::b:
      case TOp::bStar:
        Target.ClosePath(Place);
        Target.FillAndStroke(Place, op == TOp::bStar);
        break;
      case TOp::n:
        Target.EndPath(Place);
        break;
      case TOp::W:
      case TOp::WStar:
        Target.Clip(Place, op == TOp::WStar);
        break;
      case TOp::BT:
        s.TextMatrix = s.TextLineMatrix = TFloatMatrix();
        R.BeginTextObject();
        Target.BeginText(Place);
        if (s.RenderMode == 7) Target.NewPath(Place);
        break;
      case TOp::ET:
        Target.EndText(Place);
        break;
      case TOp::Tm: {
        TFloatMatrix m;
        PopMatrix(m);
        s.TextMatrix = s.TextLineMatrix = m;
        break;
      }
      case TOp::Td:
      case TOp::TD: {
        const double ty = PopNumber(), tx = PopNumber();
        if (op == TOp::TD) s.Leading = -ty;
        TFloatMatrix t;
        SetMatrix(t, 1, 0, 0, 1, tx, ty);
        MultiplyMatrix(s.TextLineMatrix, t, s.TextLineMatrix);
        s.TextMatrix = s.TextLineMatrix;
        break;
      }
      case TOp::TStar:
        NextLine();
        break;
      case TOp::Tz:
        s.HorizontalScaling = PopNumber();
        break;
      case TOp::Ts:
        s.TextRise = PopNumber();
        break;
      case TOp::Tc:
        s.CharacterSpacing = PopNumber();
        break;
      case TOp::Tw:
        s.WordSpacing = PopNumber();
        break;
      case TOp::TL:
        s.Leading = PopNumber();
        break;
      case TOp::Tr:
        s.RenderMode = ClampedRound(PopNumber());
        break;
      case TOp::Tf: {
        s.FontSize = PopNumber();
        std::string_view name = PopText();
        s.FontName.assign(name.substr(0, kMaxFontName));
        R.SelectCurrentFont(!Target.TakesTextRuns());
        break;
      }
      case TOp::Tj:
        ArrayCount = 1;
        ShowText(1);
        PopText();
        break;
      case TOp::Quote:
        NextLine();
        ArrayCount = 1;
        ShowText(1);
        PopText();
        break;
      case TOp::DoubleQuote: {
        // aw ac string: word and character spacing, then as '.
        std::string_view text = PopText();
        s.CharacterSpacing = PopNumber();
        s.WordSpacing = PopNumber();
        NextLine();
        ArrayCount = 1;
        Push(text);
        ShowText(1);
        PopText();
        break;
      }
      case TOp::TJ:
        if (ArrayCount > 0) {
          ShowText(static_cast<size_t>(ArrayCount));
          Stack.resize(Stack.size() - std::min(Stack.size(), static_cast<size_t>(ArrayCount)));
        }
        break;
      case TOp::Open: {
        int32_t count = 0;
        for (;;) {
          std::string_view token = TPDFRenderer::NextToken(Text, Position);
          if (token.empty() || token == "]") break;
          Push(token);
          if (count < INT32_MAX) ++count;
        }
        ArrayCount = count;
        break;
      }
      case TOp::BI:
        InlineImage();
        break;
      case TOp::sh: {
        std::string_view name = PopText();
        Target.PaintShading(Place, name);
        break;
      }
      case TOp::BX:
      case TOp::EX:
      case TOp::EI:
      case TOp::DP:
        break;
      case TOp::EMC:
        // An EMC without its BMC or BDC ends nothing.
        if (MarkedDepth == 0) break;
        if (HiddenFrom == MarkedDepth) HiddenFrom = 0;
        if (ActualFrom == MarkedDepth) EndActualText();
        --MarkedDepth;
        break;
      case TOp::MP:
        PopText();
        break;
      case TOp::BMC:
        PopText();
        ++MarkedDepth;
        break;
      case TOp::BDC: {
        std::string_view properties = PopText();
        std::string_view tag = PopText();
        ++MarkedDepth;
        if (!Hidden() && tag == "/OC" && OptionalContentHidden(properties)) HiddenFrom = MarkedDepth;
        if (Target.TakesTextRuns() && !R.FActualTextOpen && ActualText(properties, R.FActualText)) {
          ActualFrom = MarkedDepth;
          R.FActualTextOpen = true;
          R.FActualTextShown = false;
        }
        break;
      }
      case TOp::g:
      case TOp::rg:
      case TOp::k:
      case TOp::G:
      case TOp::RG:
      case TOp::K:
      case TOp::sc:
      case TOp::scn:
      case TOp::SC:
      case TOp::SCN:
      case TOp::cs:
      case TOp::CS:
        // An uncoloured Type 3 glyph paints in the colour it is shown in.
        if (R.FUncolouredGlyph) {
          Stack.clear();
          break;
        }
        Colour(op);
        break;
      case TOp::None:
        break;
    }
  }

  // The ActualText of the properties operand of BDC, in Windows-1252; false when it gives none. Only a
  // dictionary written inline is read, as the other readers read it (a name of the Properties resources
  // shows its glyphs' text).
  static bool ActualText(std::string_view properties, std::string& text) {
    if (!properties.starts_with("<<") || properties.find("ActualText") == std::string_view::npos) return false;
    TPDFStructure scratch;
    const auto* dictionary = PDFCast<TPDFDictionary>(scratch.ParseObject(properties));
    const auto* actual = dictionary ? PDFCast<TPDFString>(dictionary->GetValue("ActualText", false)) : nullptr;
    if (!actual) return false;
    // White space at its ends is left to the gaps around the glyphs (a TAB that stands for a gap would
    // otherwise be a second blank); within it, line breaks and TABs are blanks.
    text = PDFTextToAnsi(actual->Value);
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0, last = text.size();
    while (first < last && white(text[first])) ++first;
    while (last > first && white(text[last - 1])) --last;
    text = text.substr(first, last - first);
    std::replace_if(text.begin(), text.end(), white, ' ');
    return true;
  }

  // Whether the properties operand of "/OC ... BDC" (a name of the Properties resources) names optional
  // content that is off.
  bool OptionalContentHidden(std::string_view properties) {
    if (properties.size() < 2 || properties[0] != '/') return false;
    TPDFObject* entry = R.NamedResource(Resources, "Properties", ResourceKey(properties));
    return entry && R.ContentHidden(entry);
  }

  // An operator inside hidden optional content: painting ends the path (its clip still applies), text
  // advances without showing, XObjects, shadings and images are passed over. False for the operators
  // that act as they always do.
  bool ExecuteHidden(TOp op) {
    switch (op) {
      case TOp::S:
      case TOp::s:
      case TOp::f:
      case TOp::fStar:
      case TOp::B:
      case TOp::BStar:
      case TOp::b:
      case TOp::bStar:
        Target.EndPath(Place);
        return true;
      case TOp::Do:
      case TOp::sh:
        PopText();
        return true;
      case TOp::Tj:
      case TOp::Quote:
      case TOp::DoubleQuote:
      case TOp::TJ: {
        // The text moves the pen as it would when shown, through the invisible render mode.
        const int32_t mode = R.State.RenderMode;
        R.State.RenderMode = 3;
        struct TModeScope {
          TPDFGraphicsState& State;
          int32_t Mode;
          ~TModeScope() { State.RenderMode = Mode; }
        } scope{R.State, mode};
        FHiddenShow = true;
        ExecuteOperator(op);
        FHiddenShow = false;
        return true;
      }
      default:
        return false;
    }
  }

  void Colour(TOp op) {
    TPDFGraphicsState& s = R.State;
    switch (op) {
      case TOp::g:
      case TOp::rg:
      case TOp::k:
        s.FillColorSpace = op == TOp::g ? "DeviceGray" : op == TOp::rg ? "DeviceRGB" : "DeviceCMYK";
        FillColorFromOperands();
        break;
      case TOp::G:
      case TOp::RG:
      case TOp::K:
        s.StrokeColorSpace = op == TOp::G ? "DeviceGray" : op == TOp::RG ? "DeviceRGB" : "DeviceCMYK";
        StrokeColorFromOperands();
        break;
      case TOp::sc:
      case TOp::scn:
        FillColorFromOperands();
        break;
      case TOp::SC:
      case TOp::SCN:
        StrokeColorFromOperands();
        break;
      case TOp::cs:
        s.FillColorSpace = R.ResolveColorSpaceName(PopText(), &s.FillPattern.BaseSpace);
        break;
      case TOp::CS:
        s.StrokeColorSpace = R.ResolveColorSpaceName(PopText(), &s.StrokePattern.BaseSpace);
        break;
      default:
        break;
    }
  }

  // Shows the last `count` operands: as a run of text to a target that takes runs, else as glyphs painted
  // by the render mode (3 and 7 paint nothing; the clip of 4 to 7 comes at ET); a show whose path grows
  // long is painted in parts as it goes.
  void ShowText(size_t count) {
    const size_t n = std::min(count, Stack.size());
    if (Target.TakesTextRuns() && !FHiddenShow) {
      Target.ShowTextRun(Place.CTM, Stack.data() + (Stack.size() - n), n);
      return;
    }
    R.ShowText(Target, Place.CTM, Stack.data() + (Stack.size() - n), n, [this] { PaintShownText(); });
    if (R.State.RenderMode != 7) Target.GlyphPathBegun(Place);
    PaintShownText();
  }

  // Paints the glyphs on the path by the render mode.
  void PaintShownText() {
    switch (R.State.RenderMode) {
      case 0:
      case 4:
        Target.Fill(Place, false);
        break;
      case 1:
      case 5:
        Target.Stroke(Place);
        break;
      case 2:
      case 6:
        Target.FillAndStroke(Place, false);
        break;
      default:
        break;  // the path stays
    }
  }

  void NextLine() {
    TPDFGraphicsState& s = R.State;
    TFloatMatrix t;
    SetMatrix(t, 1, 0, 0, 1, 0, -s.Leading);
    MultiplyMatrix(s.TextLineMatrix, t, s.TextLineMatrix);
    s.TextMatrix = s.TextLineMatrix;
  }
};

void TPDFRenderer::RenderContent(TPDFRenderTarget& target, TPDFObject* content, const TFloatMatrix& matrix) {
  if (!content || Depth >= kMaxContentDepth || !IsRegularMatrix(matrix)) return;
  if (Depth == 0) {
    FPageMask = TPageMask();  // a page's soft mask is not the next one's
    FContentCalls = FTokens = 0;
    FPatternPixels = 0;
    FSelectedFont = nullptr;
    FImageUsesAhead.clear();
  }
  if (++FContentCalls > MaxContentCalls || FTokens > kMaxTokens) return;
  // A content object already being drawn further up (a form drawing itself, directly or through
  // others) is not drawn again.
  if (!FActive.insert(content).second) return;
  struct TScope {
    TPDFRenderer& R;
    const TPDFObject* Content;
    TPDFDictionary* Resources;
    TPDFStructure* Structure;
    bool Counted = false;
    bool Enclosed = false;
    ~TScope() {
      R.FActive.erase(Content);
      if (Enclosed) R.FEnclosingResources.pop_back();
      R.FResources = Resources;
      R.Structure = Structure;
      if (Counted) --R.Depth;
    }
  } scope{*this, content, FResources, Structure};

  TPDFDictionary* resources = ContentResources(content);
  // Inside another content, its resources give what this one's lack.
  if (Depth > 0 && FResources) {
    FEnclosingResources.push_back(FResources);
    scope.Enclosed = true;
  }
  Structure = content->Owner;
  FResources = resources;
  TContentText text;
  ReadContent(content, text);

  if (target.TakesImages()) CountImageUses(text.View, resources);
  ++Depth;
  scope.Counted = true;
  TInterpreter interpreter(*this, target, text.View, matrix);
  if (auto* stream = PDFCast<TPDFStream>(content)) interpreter.Place.ContentStamp = stream->DataStamp();
  interpreter.Resources = resources;
  interpreter.Run();
  interpreter.EndActualText();
  if (auto* page = PDFCast<TPDFDictionary>(content)) {
    FResources = resources;
    DrawAnnotations(target, page, matrix);
  }
}

}  // namespace kavrel
