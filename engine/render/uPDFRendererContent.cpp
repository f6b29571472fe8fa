// The content interpreter of the renderer: the tokenizer, the operand stack, the operators of paths,
// painting, clipping, the graphics state, colours, text state and showing, inline images and XObjects.
#include <algorithm>
#include <cmath>

#include "engine/object/uPDFExtra.h"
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
         c == ']';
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
  TPDFVarnel& Canvas;
  std::string_view Text;
  size_t Position = 0;
  std::vector<std::string_view> Stack;
  TFloatMatrix CTM;
  bool CTMUsable = true;
  int32_t ArrayCount = 0;
  bool PathStarted = false;
  TFloatPoint SubpathStart;  // device space: the current point after h
  TPDFDictionary* Resources = nullptr;
  bool Group = false;
  std::vector<float> Dashes;  // reused by every stroke
  TFloatMatrix BaseMatrix;    // the content's own space: the parent space of its patterns
  // The EPS destination: its canvas (nullptr for every other destination), the content's own space in
  // page space, whether the path written has a current point, that point and the start of its subpath in
  // user space, and the stamp of the content's data (0 for a page), which tells its inline images from
  // those of other contents.
  TPDFEPSExport* EPS = nullptr;
  TFloatMatrix EPSBase;
  bool EPSPoint = false;
  TFloatPoint EPSCurrent, EPSSubpathStart;
  uint64_t ContentStamp = 0;

  TInterpreter(TPDFRenderer& renderer, TPDFVarnel& canvas, std::string_view text, const TFloatMatrix& matrix)
      : R(renderer), Canvas(canvas), Text(text), BaseMatrix(matrix) {
    SetCTM(matrix);
    if (renderer.Destination == rdEPS) {
      EPS = &renderer.EPSCanvas;
      EPSBase = renderer.State.EPSMatrix;
    }
  }

  void SetCTM(const TFloatMatrix& m) {
    CTM = m;
    CTMUsable = IsRegularMatrix(m);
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

  TFloatPoint Map(double x, double y) const { return {CTM.A * x + CTM.C * y + CTM.E, CTM.B * x + CTM.D * y + CTM.F}; }
  double DeviceLength(double length) const {
    const double dx = CTM.C * length, dy = CTM.D * length;
    return std::sqrt(dx * dx + dy * dy);
  }

  // ---- Painting ----------------------------------------------------------------------------------------
  void PrepareStroke() {
    const TPDFGraphicsState& s = R.State;
    Canvas.SetStrokeAlpha(s.StrokeAlpha);
    Canvas.SetStrokeColor(s.StrokeColor);
    Canvas.SetLineWidth(DeviceLength(s.LineWidth));
    // Dash lengths are user-space lengths; the canvas takes device lengths (and strokes a pattern below a
    // pixel, or one it cannot use, solid).
    Dashes.clear();
    const double unit = DeviceLength(1.0);
    for (double d : s.DashArray) Dashes.push_back(static_cast<float>(d * unit));
    Canvas.SetDash(Dashes, s.DashArray.empty() ? 0.0 : s.DashPhase * unit);
    Canvas.SetLineCap(s.LineCap);
    Canvas.SetLineJoin(s.LineJoin);
  }
  void PrepareFill(int32_t rule) {
    Canvas.SetFillAlpha(R.State.FillAlpha);
    Canvas.SetFillMode(rule);
    Canvas.SetFillColor(R.State.FillColor);
  }
  void EndPath() {
    Canvas.EndPath();
    PathStarted = false;
  }
  // A fill or stroke in a Pattern space paints the pattern inside the path, between a save and a restore;
  // one whose name finds no pattern paints the fallback colour.
  bool PaintPattern(bool stroke) {
    TPDFGraphicsState& s = R.State;
    if ((stroke ? s.StrokeColorSpace : s.FillColorSpace) != "Pattern") return false;
    const std::string name = (stroke ? s.StrokePattern : s.FillPattern).Name;
    const TColor color = stroke ? s.StrokeColor : s.FillColor;
    const double alpha = stroke ? s.StrokeAlpha : s.FillAlpha;
    Save();
    const bool painted = R.PaintPattern(Canvas, name, BaseMatrix, stroke, color, alpha);
    Restore();
    return painted;
  }
  void FillCurrentPath(bool end) {
    if (CTMUsable && !PaintPattern(false) && !R.PaintPathAsGroup(Canvas, false)) Canvas.Fill(false);
    if (end) EndPath();
  }
  void StrokeCurrentPath(bool end) {
    if (CTMUsable && !PaintPattern(true) && !R.PaintPathAsGroup(Canvas, true)) Canvas.Stroke(false);
    if (end) EndPath();
  }
  void FillAndStrokeCurrentPath() {
    FillCurrentPath(false);
    StrokeCurrentPath(true);
  }

  // ---- Path construction ----------------------------------------------------------------------------------
  void StartPath() {
    if (!PathStarted) {
      Canvas.NewPath();
      PathStarted = true;
    }
  }
  void MoveTo(double x, double y) {
    const TFloatPoint p = Map(x, y);
    Canvas.MoveTo(p.X, p.Y);
    R.State.CurrentX = p.X;
    R.State.CurrentY = p.Y;
    SubpathStart = p;
  }
  void LineTo(double x, double y) {
    const TFloatPoint p = Map(x, y);
    Canvas.LineTo(p.X, p.Y);
    R.State.CurrentX = p.X;
    R.State.CurrentY = p.Y;
  }
  void CurveTo(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
    Canvas.CurveTo(a.X, a.Y, b.X, b.Y, c.X, c.Y);
    R.State.CurrentX = c.X;
    R.State.CurrentY = c.Y;
  }

  // ---- State ---------------------------------------------------------------------------------------------
  void Save() {
    if (R.StateStack.size() >= kMaxStateDepth) {
      ++R.FStateOverflow;
      return;
    }
    R.State.SavedClip = Canvas.SaveClip();
    R.State.Matrix = CTM;
    R.StateStack.push_back(R.State);
  }
  void Restore() {
    if (R.FStateOverflow > 0) {
      --R.FStateOverflow;
      return;
    }
    if (!R.StateStack.empty()) {
      R.State = std::move(R.StateStack.back());
      R.StateStack.pop_back();
      SetCTM(R.State.Matrix);
    }
    PrepareStroke();
    if (R.State.SavedClip) Canvas.RestoreClip(R.State.SavedClip);
    Canvas.SetLineCap(R.State.LineCap);
    Canvas.SetLineJoin(R.State.LineJoin);
    Canvas.SetFillColor(R.State.FillColor);
    Canvas.SetFillAlpha(R.State.FillAlpha);
    Canvas.SetStrokeAlpha(R.State.StrokeAlpha);
    Canvas.SetStrokeColor(R.State.StrokeColor);
  }

  void SetDash() {
    TPDFGraphicsState& s = R.State;
    s.DashPhase = PopNumber();
    const size_t count = static_cast<size_t>(std::max(ArrayCount, 0));
    const size_t available = std::min(count, Stack.size());
    // The entries in their written order are the last `available` operands.
    const size_t first = Stack.size() - available;
    s.DashArray.clear();
    const size_t kept = std::min(available, kMaxDashEntries);
    for (size_t i = 0; i < kept; ++i) {
      const double v = ParsePDFNumber(Stack[first + i]);
      s.DashArray.push_back(v);
    }
    // Entries the stack did not hold read as 0. A zero-length dash stays 0 (round caps make it a dot);
    // an array of zeros alone is solid.
    for (size_t i = available; i < count && s.DashArray.size() < kMaxDashEntries; ++i) s.DashArray.push_back(0.0);
    if (count % 2 == 1) {
      const size_t once = s.DashArray.size();
      for (size_t i = 0; i < once && s.DashArray.size() < kMaxDashEntries; ++i) s.DashArray.push_back(s.DashArray[i]);
    }
    Stack.resize(first);
    ArrayCount = 0;
  }

  void ExtGState() {
    std::string_view name = PopText();
    if (name.empty() || !Resources) return;
    auto* states = PDFCast<TPDFDictionary>(R.Resolved(Resources->GetValue("ExtGState", false)));
    if (!states) return;
    auto* gs = PDFCast<TPDFDictionary>(R.Resolved(states->GetValue(name.substr(1), false)));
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
    if (auto* bm = PDFCast<TPDFName>(R.Resolved(gs->GetValue("BM", false)))) s.BlendMode = bm->Value;
    boolean("AIS", s.AlphaIsShape);
    s.SoftMask = PDFCast<TPDFDictionary>(R.Resolved(gs->GetValue("SMask", false)));
    s.SoftMaskMatrix = EPS ? s.EPSMatrix : CTM;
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
  bool WantsPostScript() const { return R.Destination == rdEPS; }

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
        (fill ? R.State.FillPattern : R.State.StrokePattern).Name.assign(name);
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
    if (ColorFromOperands(R.State.FillColorSpace, true, color, WantsPostScript() ? &R.State.FillPostScript : nullptr))
      R.State.FillColor = color;
  }
  void StrokeColorFromOperands() {
    TColor color = R.State.StrokeColor;
    if (ColorFromOperands(R.State.StrokeColorSpace, false, color,
                          WantsPostScript() ? &R.State.StrokePostScript : nullptr))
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
    if (R.Destination == rdText || R.Destination == rdImageList) return;
    if (Resources && image.ColorSpace.size() > 1 && image.ColorSpace[0] == '/') {
      if (auto* spaces = PDFCast<TPDFDictionary>(R.Resolved(Resources->GetValue("ColorSpace", false))))
        if (TPDFObject* space = spaces->GetValue(std::string_view(image.ColorSpace).substr(1), false))
          image.ColorSpace = R.Resolved(space) ? R.Resolved(space)->WriteToString() : image.ColorSpace;
    }
    if (!CTMUsable) return;
    TPDFImageDecoder decoder;
    decoder.SetColorManager(&R.ColorManager);
    decoder.OnResolveReference = [this](TPDFIndRef* r) { return ResolveForDecoder(r); };
    decoder.SetMaskColor(R.State.FillColor);
    decoder.LoadInlineImage(image);
    RefuseUndecodable(decoder, "an inline image");
    if (EPS) {
      if (!decoder.Decoded()) return;
      // Between q and Q, so that the image's colour space does not stay for what follows.
      EPS->SaveState();
      R.EPSImage(decoder.Bitmap(), decoder.MaskBitmap(),
                 "Inline" + std::to_string(ContentStamp) + "." + std::to_string(position));
      EPS->RestoreState();
      return;
    }
    decoder.DrawOnCanvas(Canvas, CTM);
  }

  // An image whose codec is missing or refused its data is not drawn as a blank: the page fails.
  static void RefuseUndecodable(const TPDFImageDecoder& decoder, const std::string& which) {
    if (!decoder.Failure().empty())
      throw ERenderError("Rendering failure: " + which + " cannot be drawn: " + decoder.Failure());
  }

  void DrawNamedXObject(std::string_view name) {
    if (!Resources || name.empty() || name[0] != '/') return;
    auto* xobjects = PDFCast<TPDFDictionary>(R.Resolved(Resources->GetValue("XObject", false)));
    if (!xobjects) return;
    DrawXObject(xobjects->GetValue(ResourceKey(name), false));
  }

  void DrawXObject(TPDFObject* object) {
    auto* reference = PDFCast<TPDFIndRef>(object);
    auto* stream = PDFCast<TPDFStream>(reference ? R.ResolveObject(reference) : object);
    if (!stream) return;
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
            TFloatMatrix form, result;
            SetMatrix(form, v[0], v[1], v[2], v[3], v[4], v[5]);
            if (EPS) {
              R.EPSConcat(form);
            } else {
              MultiplyMatrix(result, form, CTM);
              SetCTM(result);
            }
          }
        }
      }
      R.ParentResources = Resources;
      if (EPS) {
        // The form's box clips what it draws; the caller's q and Q bracket both.
        if (double b[4]; R.ReadBBox(stream->Dictionary()->GetValue("BBox", false), b)) {
          const double box[4] = {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]),
                                 std::max(b[1], b[3])};
          R.EPSClipBox(box);
        }
        if (!R.EPSPaintForm(stream)) R.RenderContent(Canvas, stream, CTM);
        return;
      }
      // Transparency groups, blend modes and soft masks are composited off the page.
      if (!CTMUsable || !R.DrawFormAsGroup(Canvas, stream, CTM)) R.RenderContent(Canvas, stream, CTM);
      return;
    }
    if (subtype != "Image" || R.Destination == rdText) return;
    const uint64_t key = reference ? (static_cast<uint64_t>(static_cast<uint32_t>(reference->RefObjectNumber)) << 32) |
                                         static_cast<uint32_t>(reference->RefGeneration)
                                   : stream->DataStamp();
    TPDFImageDecoder* decoder = R.CachedImage(!reference, key);
    if (!decoder) {
      const TFloatPoint ul = Map(0, 1), ur = Map(1, 1), ll = Map(0, 0);
      auto made = std::make_unique<TPDFImageDecoder>();
      if (R.Resolution > 0) {
        made->DisplayWidth = std::fabs(ul.X - ur.X) / R.Resolution;
        made->DisplayHeight = std::fabs(ul.Y - ll.Y) / R.Resolution;
      }
      made->KeepEncoded = R.Destination == rdImageList;
      made->SetColorManager(&R.ColorManager);
      made->OnResolveReference = [this](TPDFIndRef* r) { return ResolveForDecoder(r); };
      made->SetMaskColor(R.State.FillColor);
      made->LoadFromObject(stream);
      RefuseUndecodable(*made, reference ? "the image " + reference->WriteToString() : "an image");
      decoder = R.KeepImage(reference, key, std::move(made));
    }
    if (EPS) {
      if (decoder->Decoded()) {
        // Each image its own key: the reference's text ("12.0.R"), or the direct stream's data stamp.
        std::string name;
        if (reference) {
          name = reference->WriteToString();
          std::replace(name.begin(), name.end(), ' ', '.');
        } else {
          name = "Direct" + std::to_string(stream->DataStamp());
        }
        R.EPSImage(decoder->Bitmap(), decoder->MaskBitmap(), name);
      }
    } else if (R.Destination == rdImageList)
      R.ListImage(*decoder, CTM);
    else if (CTMUsable && !R.DrawImageAsGroup(Canvas, *decoder, CTM))
      decoder->DrawOnCanvas(Canvas, CTM);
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

  // ---- EPS -------------------------------------------------------------------------------------------------
  void EPSStartPath() {
    if (!PathStarted) {
      R.EPSNewPath();
      PathStarted = true;
      EPSPoint = false;
    }
  }
  void EPSFill(bool evenOdd) {
    if (!(R.State.FillColorSpace == "Pattern" && R.EPSPaintPattern(false, evenOdd ? 0 : 1, EPSBase))) {
      EPS->SetColor(R.State.FillPostScript);
      EPS->FillPath(evenOdd);
    }
  }
  void EPSStroke() {
    if (!(R.State.StrokeColorSpace == "Pattern" && R.EPSPaintPattern(true, 1, EPSBase))) {
      EPS->SetColor(R.State.StrokePostScript);
      EPS->StrokePath();
    }
  }
  // Fill and stroke: the fill between q and Q, so that the stroke still has the path.
  void EPSFillAndStroke(bool evenOdd) {
    if (R.State.FillColorSpace != "Pattern") EPS->SetColor(R.State.FillPostScript);
    EPS->SaveState();
    EPSFill(evenOdd);
    EPS->RestoreState();
    EPSStroke();
  }
  void EPSEndPath() {
    PathStarted = false;
    EPSPoint = false;
  }
  void EPSDash() {
    const TPDFGraphicsState& s = R.State;
    std::string line = "[ ";
    bool visible = false;
    for (double d : s.DashArray) {
      TPDFEPSExport::AppendNumber(line, std::fabs(d));
      if (std::isfinite(d) && d != 0) visible = true;
    }
    // PostScript refuses a pattern of zeros: that is a solid line.
    if (!visible) line = "[ ";
    line += "] ";
    TPDFEPSExport::AppendNumber(line, visible ? s.DashPhase : 0.0);
    line += "setdash";
    EPS->AddLine(line);
  }
  static uint8_t CapOrJoin(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 2)); }

  // The operators whose EPS form differs from the other destinations'; false for the others.
  bool ExecuteEPS(TOp op) {
    TPDFGraphicsState& s = R.State;
    switch (op) {
      case TOp::q:
        // A q the state stack cannot take is not written either, nor is the Q that matches it.
        if (R.StateStack.size() < kMaxStateDepth) EPS->SaveState();
        Save();
        return true;
      case TOp::Q: {
        // Only a Q that pops a state is written: one past the stack's bottom would pop the state of the
        // document that includes the EPS, and one matching an unwritten q has no q to match.
        const bool pops = R.FStateOverflow == 0 && !R.StateStack.empty();
        Restore();
        if (pops) EPS->RestoreState();
        EPSEndPath();
        return true;
      }
      case TOp::cm: {
        TFloatMatrix m;
        if (PopMatrix(m)) R.EPSConcat(m);
        return true;
      }
      case TOp::gs: {
        const double width = s.LineWidth;
        const int32_t cap = s.LineCap, join = s.LineJoin;
        ExtGState();
        if (s.LineWidth != width) EPS->SetLineWidth(s.LineWidth);
        if (s.LineCap != cap) EPS->SetLineCap(CapOrJoin(s.LineCap));
        if (s.LineJoin != join) EPS->SetLineJoin(CapOrJoin(s.LineJoin));
        return true;
      }
      case TOp::Do: {
        std::string_view name = PopText();
        EPS->SaveState();
        Save();
        DrawNamedXObject(name);
        Restore();
        EPS->RestoreState();
        EPSEndPath();
        return true;
      }
      case TOp::w: {
        const double v = PopNumber();
        if (!std::isfinite(v)) return true;
        s.LineWidth = v;
        EPS->SetLineWidth(v);
        return true;
      }
      case TOp::J:
        s.LineCap = ClampedRound(PopNumber());
        EPS->SetLineCap(CapOrJoin(s.LineCap));
        return true;
      case TOp::j:
        s.LineJoin = ClampedRound(PopNumber());
        EPS->SetLineJoin(CapOrJoin(s.LineJoin));
        return true;
      case TOp::d:
        SetDash();
        EPSDash();
        return true;
      case TOp::m: {
        const double y = PopNumber(), x = PopNumber();
        EPSStartPath();
        R.EPSMoveTo(x, y);
        EPSPoint = true;
        EPSCurrent = EPSSubpathStart = {x, y};
        return true;
      }
      case TOp::l: {
        const double y = PopNumber(), x = PopNumber();
        // PostScript has no segment without a current point.
        if (EPSPoint) {
          R.EPSLineTo(x, y);
          EPSCurrent = {x, y};
        }
        return true;
      }
      case TOp::c: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber(), y1 = PopNumber(),
                     x1 = PopNumber();
        if (EPSPoint) {
          R.EPSCurveTo(x1, y1, x2, y2, x3, y3);
          EPSCurrent = {x3, y3};
        }
        return true;
      }
      case TOp::v: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber();
        if (EPSPoint) {
          EPS->WriteCurveToV(x2, y2, x3, y3);
          // Recorded with the current point as its first control point.
          R.EPSRecord(pcCurveTo, EPSCurrent.X, EPSCurrent.Y, x2, y2, x3, y3);
          EPSCurrent = {x3, y3};
        }
        return true;
      }
      case TOp::y: {
        const double y3 = PopNumber(), x3 = PopNumber(), y1 = PopNumber(), x1 = PopNumber();
        if (EPSPoint) {
          EPS->WriteCurveToY(x1, y1, x3, y3);
          R.EPSRecord(pcCurveTo, x1, y1, x3, y3, x3, y3);
          EPSCurrent = {x3, y3};
        }
        return true;
      }
      case TOp::h:
        // The current point after a closed subpath is its start.
        R.EPSClosePath();
        EPSCurrent = EPSSubpathStart;
        return true;
      case TOp::re: {
        const double h = PopNumber(), w = PopNumber(), y = PopNumber(), x = PopNumber();
        EPSStartPath();
        R.EPSMoveTo(x, y);
        R.EPSLineTo(x + w, y);
        R.EPSLineTo(x + w, y + h);
        R.EPSLineTo(x, y + h);
        R.EPSClosePath();
        EPSPoint = true;
        EPSCurrent = EPSSubpathStart = {x, y};
        return true;
      }
      case TOp::S:
        EPSStroke();
        EPSEndPath();
        return true;
      case TOp::s:
        R.EPSClosePath();
        EPSStroke();
        EPSEndPath();
        return true;
      case TOp::f:
      case TOp::fStar:
        EPSFill(op == TOp::fStar);
        EPSEndPath();
        return true;
      case TOp::B:
      case TOp::BStar:
        EPSFillAndStroke(op == TOp::BStar);
        EPSEndPath();
        return true;
      case TOp::b:
      case TOp::bStar:
        R.EPSClosePath();
        EPSFillAndStroke(op == TOp::bStar);
        EPSEndPath();
        return true;
      case TOp::n:
        EPSEndPath();
        return true;
      case TOp::W:
      case TOp::WStar:
        R.EPSClip(op == TOp::WStar);
        return true;
      case TOp::BT:
        s.TextMatrix = s.TextLineMatrix = TFloatMatrix();
        R.BeginTextObject();
        if (s.RenderMode == 7) {
          R.EPSNewPath();
          PathStarted = true;
          EPSPoint = false;
        }
        return true;
      case TOp::ET:
        R.EPSEndTextObject();
        return true;
      case TOp::sh: {
        std::string_view name = PopText();
        R.EPSPaintShading(name);
        return true;
      }
      default:
        return false;
    }
  }

  void Execute(TOp op) {
    TPDFGraphicsState& s = R.State;
    if (EPS && ExecuteEPS(op)) return;
    switch (op) {
      case TOp::q:
        Save();
        break;
      case TOp::Q:
        Restore();
        R.SelectCurrentFont();
        break;
      case TOp::cm: {
        TFloatMatrix m, result;
        if (!PopMatrix(m)) break;  // a matrix with a missing operand is not applied
        MultiplyMatrix(result, m, CTM);
        if (!IsFiniteMatrix(result)) break;
        SetCTM(result);
        s.Matrix = CTM;
        break;
      }
      case TOp::gs:
        ExtGState();
        break;
      case TOp::Do: {
        std::string_view name = PopText();
        const TFloatMatrix saved = CTM;
        Save();
        DrawNamedXObject(name);
        Restore();
        SetCTM(saved);
        break;
      }
      case TOp::w: {
        const double v = PopNumber();
        if (std::isfinite(v)) s.LineWidth = v;
        break;
      }
      case TOp::J:
        s.LineCap = ClampedRound(PopNumber());
        break;
      case TOp::j:
        s.LineJoin = ClampedRound(PopNumber());
        break;
      case TOp::d:
        SetDash();
        break;
      case TOp::M:
      case TOp::i:
      case TOp::ri:
        PopText();
        break;
      case TOp::m: {
        const double y = PopNumber(), x = PopNumber();
        StartPath();
        MoveTo(x, y);
        break;
      }
      case TOp::l: {
        const double y = PopNumber(), x = PopNumber();
        LineTo(x, y);
        break;
      }
      case TOp::c: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber(), y1 = PopNumber(),
                     x1 = PopNumber();
        CurveTo(Map(x1, y1), Map(x2, y2), Map(x3, y3));
        break;
      }
      case TOp::v: {
        const double y3 = PopNumber(), x3 = PopNumber(), y2 = PopNumber(), x2 = PopNumber();
        CurveTo({s.CurrentX, s.CurrentY}, Map(x2, y2), Map(x3, y3));
        break;
      }
      case TOp::y: {
        const double y3 = PopNumber(), x3 = PopNumber(), y1 = PopNumber(), x1 = PopNumber();
        CurveTo(Map(x1, y1), Map(x3, y3), Map(x3, y3));
        break;
      }
      case TOp::h:
        Canvas.ClosePath();
        s.CurrentX = SubpathStart.X;
        s.CurrentY = SubpathStart.Y;
        break;
      case TOp::re: {
        const double h = PopNumber(), w = PopNumber(), y = PopNumber(), x = PopNumber();
        StartPath();
        MoveTo(x, y + h);
        LineTo(x + w, y + h);
        LineTo(x + w, y);
        LineTo(x, y);
        Canvas.ClosePath();
        SubpathStart = {s.CurrentX, s.CurrentY};  // (x, y), where the rectangle's subpath starts
        break;
      }
      case TOp::S:
        PrepareStroke();
        StrokeCurrentPath(true);
        break;
      case TOp::s:
        PrepareStroke();
        Canvas.ClosePath();
        StrokeCurrentPath(true);
        break;
      case TOp::f:
        PrepareFill(1);
        FillCurrentPath(true);
        break;
      case TOp::fStar:
        PrepareFill(0);
        Canvas.SetFillColor(s.FillColor);
        FillCurrentPath(true);
        break;
      case TOp::B:
      case TOp::BStar:
        PrepareStroke();
        PrepareFill(op == TOp::B ? 1 : 0);
        FillAndStrokeCurrentPath();
        break;
      case TOp::b:
      case TOp::bStar:
        PrepareStroke();
        PrepareFill(op == TOp::b ? 1 : 0);
        Canvas.ClosePath();
        FillAndStrokeCurrentPath();
        break;
      case TOp::n:
        EndPath();
        break;
      case TOp::W:
        Canvas.SetClip(1);
        break;
      case TOp::WStar:
        Canvas.SetClip(0);
        break;
      case TOp::BT:
        s.TextMatrix = s.TextLineMatrix = TFloatMatrix();
        R.BeginTextObject();
        if (s.RenderMode == 7) {
          Canvas.NewPath();
          PathStarted = true;
        }
        break;
      case TOp::ET:
        if (CTMUsable) R.EndTextObject(Canvas);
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
        R.SelectCurrentFont();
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
        if (CTMUsable) R.PaintShadingResource(Canvas, name, CTM);
        break;
      }
      case TOp::BX:
      case TOp::EX:
      case TOp::EI:
      case TOp::DP:
      case TOp::EMC:
        break;
      case TOp::MP:
      case TOp::BMC:
        PopText();
        break;
      case TOp::BDC:
        PopText();
        PopText();
        break;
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
        s.FillColorSpace = R.ResolveColorSpaceName(PopText());
        break;
      case TOp::CS:
        s.StrokeColorSpace = R.ResolveColorSpaceName(PopText());
        break;
      default:
        break;
    }
  }

  // Shows the last `count` operands and paints the glyphs by the render mode (3 and 7 paint nothing; the
  // clip of 4 to 7 comes at ET); a show whose path grows long is painted in parts as it goes.
  void ShowText(size_t count) {
    const size_t n = std::min(count, Stack.size());
    if (R.Destination == rdText) {
      R.CollectText(CTM, Stack.data() + (Stack.size() - n), n);
      return;
    }
    R.ShowText(Canvas, CTM, Stack.data() + (Stack.size() - n), n, [this] { PaintShownText(); });
    PaintShownText();
  }

  // Paints the glyphs on the path by the render mode.
  void PaintShownText() {
    if (EPS) {
      switch (R.State.RenderMode) {
        case 0:
        case 4:
          EPSFill(false);
          break;
        case 1:
        case 5:
          EPSStroke();
          break;
        case 2:
        case 6:
          EPSFillAndStroke(false);
          break;
        case 3:
          EPSPoint = false;  // the show began a new path
          return;
        default:
          return;  // the path stays
      }
      EPSEndPath();
      return;
    }
    switch (R.State.RenderMode) {
      case 0:
      case 4:
        PrepareFill(1);
        FillCurrentPath(true);
        break;
      case 1:
      case 5:
        PrepareStroke();
        StrokeCurrentPath(true);
        break;
      case 2:
      case 6:
        PrepareStroke();
        PrepareFill(1);
        FillAndStrokeCurrentPath();
        break;
      default:
        break;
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

void TPDFRenderer::RenderContent(TPDFVarnel& canvas, TPDFObject* content, const TFloatMatrix& matrix) {
  if (!content || Depth >= kMaxContentDepth || !IsRegularMatrix(matrix)) return;
  if (Depth == 0) {
    FPageMask = TPageMask();  // a page's soft mask is not the next one's
    FContentCalls = FTokens = 0;
    FPatternPixels = 0;
    FSelectedFont = nullptr;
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
    ~TScope() {
      R.FActive.erase(Content);
      R.FResources = Resources;
      R.Structure = Structure;
      if (Counted) --R.Depth;
    }
  } scope{*this, content, FResources, Structure};

  TPDFDictionary* resources = ContentResources(content);
  auto* dictionary =
      PDFCast<TPDFStream>(content) ? PDFCast<TPDFStream>(content)->Dictionary() : PDFCast<TPDFDictionary>(content);
  const bool group = dictionary && PDFCast<TPDFDictionary>(Resolved(dictionary->GetValue("Group", false)));
  Structure = content->Owner;
  FResources = resources;
  TContentText text;
  ReadContent(content, text);

  ++Depth;
  scope.Counted = true;
  TInterpreter interpreter(*this, canvas, text.View, matrix);
  if (auto* stream = PDFCast<TPDFStream>(content)) interpreter.ContentStamp = stream->DataStamp();
  interpreter.Resources = resources;
  interpreter.Group = group;
  interpreter.Run();
  if (auto* page = PDFCast<TPDFDictionary>(content)) {
    FResources = resources;
    DrawAnnotations(canvas, page, matrix);
  }
}

}  // namespace kavrel
