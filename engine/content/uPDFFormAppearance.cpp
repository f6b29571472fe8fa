// Field appearance streams: the normal appearance of text, push-button, choice and signature widgets drawn
// from their value or caption and their look settings, and the on and Off streams of check boxes and
// radio buttons in one of five drawn styles.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

// Flag positions count from 1, as the PDF standard numbers them: Bit(1) is 1 and Bit(13) is 4096.
// The argument has to lie in 1 to 32, since a shift by a negative count or by the full width is
// undefined.
constexpr uint32_t Bit(int32_t n) {
  return uint32_t{1} << (n - 1);
}

// The flag bits that may change the drawing of a field of the type; others count as clear.
uint32_t DrawingFlagMask(uint8_t type) {
  // The same bit position means different things in different field types. Masking by type first
  // lets later code test a flag such as ffMultiline without asking for the type again.
  switch (type) {
    case ftText:
      return Bit(13) | Bit(14) | Bit(21) | Bit(23) | Bit(24) | Bit(25) | Bit(28);
    case ftPushButton:
    case ftCheckBox:
    case ftRadioGroup:
      return Bit(16) | Bit(17) | Bit(26);
    case ftChoice:
      return Bit(18) | Bit(19) | Bit(20) | Bit(22) | Bit(23) | Bit(27);
    default:
      return 0;
  }
}

double NumberOrZero(const TPDFObject* object) {
  // The entry may be an indirect reference, so it is resolved before the type test, and an object
  // that is not a number counts as 0. The const_cast only serves the parameter type of
  // PDFResolved; the object is read, not changed.
  const auto* n = PDFCast<TPDFNumeric>(PDFResolved(const_cast<TPDFObject*>(object)));
  return n ? n->GetValue() : 0;
}

// The colour of an MK array: one number a separation tint (with the colour space named under
// spaceKey) or a gray, three RGB, four CMYK; other counts set nothing.
template <class TSep, class TRgb, class TCmyk>
void ApplyColor(const TPDFArray* colors, const TPDFDictionary* mk, std::string_view spaceKey, TSep sep, TRgb rgb,
                TCmyk cmyk) {
  // The colour model follows from the array length alone, and the callbacks decide whether line or
  // fill colour is set. With another length no callback runs, so the painter keeps the colour it
  // had before. mk must not be null, because a one-number array looks up spaceKey in it.
  const int32_t count = colors->Count();
  auto item = [colors](int32_t i) { return NumberOrZero(colors->GetItem(i)); };
  if (count == 1) {
    if (const auto* space = PDFCast<TPDFName>(mk->GetValue(spaceKey, true)))
      sep(space->Value, item(0));
    else
      rgb(item(0), item(0), item(0));
  } else if (count == 3) {
    rgb(item(0), item(1), item(2));
  } else if (count == 4) {
    cmyk(item(0), item(1), item(2), item(3));
  }
}

// MK/R as a quarter turn 0, 90, 180 or 270; a value that is no multiple of 90 draws unrotated.
int32_t QuarterTurn(const TPDFDictionary* mk) {
  const auto* r = mk ? PDFCast<TPDFNumeric>(mk->GetValue("R", false)) : nullptr;
  if (!r) return 0;
  const int32_t value = r->GetAsInteger();
  if (value % 90 != 0) return 0;
  // C++ remainders keep the sign of the dividend, so 360 is added before the second remainder: -90
  // gives -90, then 270, and 450 gives 90.
  return ((value % 360) + 360) % 360;
}

// Where the check-style streams are drawn: whole numbers, halves to even.
int32_t RoundHalfEven(double x) {
  // The test for NaN and infinity and the clamp both come before the cast, because casting a
  // double outside the int32_t range is undefined. In the default rounding mode 20.5 becomes 20
  // and 21.5 becomes 22.
  if (!std::isfinite(x)) return 0;
  const double r = std::nearbyint(std::clamp(x, -2147483648.0, 2147483647.0));
  return static_cast<int32_t>(r);
}

}  // namespace

// Paints the background, then the border over it, and returns the inset that the text must keep
// from the edges. Width and height are those of the upright layout, so a rotation has to be set on
// the painter beforehand. Colours found in MK replace the white fill and black line set first; the
// style comes from BS.
double TPDFField::DrawBorderAndBackground(TPDFPainter& painter, double width, double height) {
  painter.SetFillColor(1, 1, 1);
  painter.SetLineColor(0, 0, 0);
  painter.SetLineWidth(1);
  double bw = 0;
  // The style name of the BS dictionary, which outlives this call.
  std::string_view style = "S";
  double inset = 0;
  bool background = false;
  const TPDFArray* bgColors = nullptr;
  const auto* mk = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("MK", false)));
  if (mk) {
    if (const auto* bc = PDFCast<TPDFArray>(mk->GetValue("BC", true))) {
      // A BC array alone already gives a solid border one unit wide. A W entry in BS, read further
      // down, overrides this width, so W 0 removes the border even when BC is present.
      bw = 1;
      style = "S";
      ApplyColor(
          bc, mk, "cKVLBCColorSpace", [&](const std::string& n, double t) { painter.SetLineColorSep(n, t); },
          [&](double r, double g, double b) { painter.SetLineColor(r, g, b); },
          [&](double c, double m, double y, double k) { painter.SetLineColorCMYK(c, m, y, k); });
    }
    if (const auto* bg = PDFCast<TPDFArray>(mk->GetValue("BG", true))) {
      background = true;
      bgColors = bg;
      ApplyColor(
          bg, mk, "cKVLBGColorSpace", [&](const std::string& n, double t) { painter.SetFillColorSep(n, t); },
          [&](double r, double g, double b) { painter.SetFillColor(r, g, b); },
          [&](double c, double m, double y, double k) { painter.SetFillColorCMYK(c, m, y, k); });
    }
  }
  // The fill has to come before the border code, which changes the fill colour for the bevel and
  // inset styles and draws on top of the background.
  if (background) painter.DrawBox(true, false, 0, height, width, height);
  const auto* bs = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("BS", false)));
  if (bs) {
    if (const auto* w = PDFCast<TPDFNumeric>(bs->GetValue("W", true))) bw = w->GetValue();
    painter.SetLineWidth(bw);
    if (const auto* s = PDFCast<TPDFName>(bs->GetValue("S", true))) style = s->Value;
  }
  // Written as a negated comparison so that a NaN width leaves here too, along with zero and
  // negative ones. The background is already painted by then, and the returned inset is 0.
  if (!(bw > 0)) return inset;
  inset = bw;
  if (GetFieldType() == ftText) {
    painter.SetLineWidth(1);
    bw = 1;
    inset = 0;
  }
  // A stroke lies half on each side of its path, so the box is moved inwards by half the width to
  // keep the line inside the widget. For 100 by 20 and bw 2 the box starts at (1, 19) and measures
  // 98 by 18, so the stroke reaches the edges exactly.
  auto frame = [&] { painter.DrawBox(false, true, bw / 2, height - bw / 2, width - bw, height - bw); };
  // The top and left band just inside the frame, one border width thick. For 100 by 20 and bw 1 it
  // runs (1,19), (99,19), (98,18), (2,18), (2,2), (1,1). The slanted ends meet those of lowerRight
  // at two corners, so the bands join without overlapping.
  auto upperLeft = [&] {
    painter.StartPath(bw, height - bw);
    painter.AddLineToPath(width - bw, height - bw);
    painter.AddLineToPath(width - 2 * bw, height - 2 * bw);
    painter.AddLineToPath(2 * bw, height - 2 * bw);
    painter.AddLineToPath(2 * bw, 2 * bw);
    painter.AddLineToPath(bw, bw);
    painter.ClosePath();
    painter.DrawPath(true, false);
  };
  auto lowerRight = [&] {
    painter.StartPath(bw, bw);
    painter.AddLineToPath(2 * bw, 2 * bw);
    painter.AddLineToPath(width - 2 * bw, 2 * bw);
    painter.AddLineToPath(width - 2 * bw, height - 2 * bw);
    painter.AddLineToPath(width - bw, height - bw);
    painter.AddLineToPath(width - bw, bw);
    painter.ClosePath();
    painter.DrawPath(true, false);
  };
  if (style == "S") {
    frame();
  } else if (style == "D") {
    const auto* dash = PDFCast<TPDFArray>(bs ? bs->GetValue("D", true) : nullptr);
    // A dash array that does not hold exactly two entries is ignored, and the frame is then drawn
    // as a solid line.
    if (dash && dash->Count() == 2) painter.SetLineDash(NumberOrZero(dash->GetItem(0)), NumberOrZero(dash->GetItem(1)));
    frame();
  } else if (style == "U") {
    painter.DrawLine(0, bw / 2, width, bw / 2);
  } else if (style == "B") {
    // Three widths are kept free: one for the frame, one for the band drawn inside it and one as a
    // gap before the text.
    inset = 3 * bw;
    frame();
    painter.SetFillColor(1, 1, 1);
    upperLeft();
    const int32_t count = bgColors ? bgColors->Count() : 0;
    auto item = [bgColors](int32_t i) { return NumberOrZero(bgColors->GetItem(i)); };
    if (count >= 4)
      painter.SetFillColorCMYK(item(0) / 2, item(1) / 2, item(2) / 2, item(3) / 2);
    else if (count >= 3)
      painter.SetFillColor(item(0) * 0.7, item(1) * 0.7, item(2) * 0.7);
    lowerRight();
  } else if (style == "I") {
    inset = 3 * bw;
    frame();
    painter.SetFillColor(0.5, 0.5, 0.5);
    upperLeft();
    painter.SetFillColor(0.7, 0.7, 0.7);
    lowerRight();
  }
  return inset;
}

// Translates the colour operators of the DA into painter calls. It relies on the exact strings
// that GetDAColorSpace returns, so the two must change together. False means no known colour space
// was found and the painter's text colour was left alone.
bool TPDFField::SetDATextColor(TPDFPainter& painter) {
  const std::string space = GetDAColorSpace();
  if (space == "DeviceRGB") {
    painter.SetTextColor(GetColor(1), GetColor(2), GetColor(3));
  } else if (space == "DeviceGray") {
    std::string number = FormatPDFNumber(0, 3, GetColor(1));
    // Zeros are cut only after a decimal point, so a whole number such as 10 keeps its digits. The
    // loop stops at the point at the latest: 0.500 becomes 0.5, while 0.000 becomes "0." and then
    // 0.
    if (number.find('.') != std::string::npos) {
      while (number.back() == '0') number.pop_back();
      if (number.back() == '.') number.pop_back();
    }
    painter.SetTextColorOperator(number + " g");
  } else if (space == "DeviceCMYK") {
    painter.SetTextColorCMYK(GetColor(1), GetColor(2), GetColor(3), GetColor(4));
  } else if (space.rfind("Separation: /", 0) == 0 && space.size() > 13) {
    painter.SetTextColorSep(space.substr(13), GetColor(1));
  } else {
    return false;
  }
  return true;
}

// Builds the content text without changing the field's dictionaries. When it returns false,
// content has not been touched, and UpdateAppearanceStream relies on that to fall back on the
// earlier content. A null fontReference is accepted as long as there is no text to show.
bool TPDFField::BuildAppearanceContent(TPDFIndRef* fontReference, std::string& content) {
  const uint8_t type = GetFieldType();
  if (!(FWidth > 0 && FHeight > 0)) return false;
  if (type != ftText && type != ftPushButton && type != ftChoice && type != ftSignature) return false;
  // Infinity passes the comparison with 0 above, so it needs a test of its own; NaN has already
  // failed there.
  if (!std::isfinite(FWidth) || !std::isfinite(FHeight)) return false;

  const uint32_t flags = static_cast<uint32_t>(GetFlags()) & DrawingFlagMask(type);
  std::string text;
  if (type == ftText || type == ftChoice) text = GetValue();
  if (type == ftPushButton) text = GetCaption();
  if (type == ftText && (flags & Bit(ffPassword))) text.assign(text.size(), '*');
  // Lines of a multi-line field break at a carriage return; values also break them with CR LF or LF.
  if (flags & Bit(ffMultiline)) {
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // The CR of a CR LF pair is skipped and the LF that follows is turned into CR, so "a\r\nb"
      // becomes "a\rb" with one break and not two. A lone CR is copied as it stands.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines += text[i] == '\n' ? '\r' : text[i];
    }
    text = std::move(lines);
  }
  // Without its font only a field without text to show is drawn: the border and background are all
  // there is (a signature widget, an empty field).
  if (!fontReference && !text.empty()) return false;

  const auto* q = PDFCast<TPDFNumeric>(GetInheritedValue("Q"));
  const int32_t quadding = q ? q->GetAsInteger() : 0;
  const auto* mk = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("MK", false)));
  const int32_t rotation = QuarterTurn(mk);

  double w = FWidth, h = FHeight;
  // A quarter turn exchanges the sides: a widget of 100 by 20 is laid out as 20 by 100. From here
  // on layout uses w and h, while the pivots below need the unswapped FWidth and FHeight.
  if (rotation == 90 || rotation == 270) std::swap(w, h);
  TPDFPainter painter;
  painter.Precision = FStructure->Decimals;
  // The pivot is the corner where the turned layout has its origin: lower right for 90, upper
  // right for 180, upper left for 270. The turn has to precede the border drawing so that border
  // and text turn together.
  if (rotation == 90) painter.RotateCoordinates(FWidth, 0, 90);
  if (rotation == 180) painter.RotateCoordinates(FWidth, FHeight, 180);
  if (rotation == 270) painter.RotateCoordinates(0, FHeight, 270);
  const double b = DrawBorderAndBackground(painter, w, h);

  if (fontReference) {
    TPDFFont font(*FStructure, GetDAFontName());
    font.LoadFromObject(fontReference);
    const double daSize = GetTextSize();
    double size = daSize;
    // Size 0 in the DA asks for automatic sizing. The font then starts at the height less 4, 16
    // for a widget 20 high, and FitTextBox is called for the text further down.
    if (size == 0) size = h - 4 > 0 ? h - 4 : 1;
    painter.SelectFont(&font, size);

    SetDATextColor(painter);

    // Text starts two units inside the border inset. The Q value is honoured for text fields only;
    // push-button captions are centred and choice fields stay at the left.
    double x = b + 2;
    painter.TextAlignment = 0;
    if (type == ftText && quadding == 1) {
      x = w / 2;
      painter.TextAlignment = 1;
    } else if (type == ftText && quadding == 2) {
      x = w - 2 - b;
      painter.TextAlignment = 2;
    } else if (type == ftPushButton) {
      x = w / 2;
      painter.TextAlignment = 1;
    }

    // The text box is the widget turned upright: its height is the (possibly swapped) h.
    const double boxWidth = w - 4 - 2 * b;
    const double boxHeight = h - 4 - 2 * b;
    const int32_t maxLen = GetMaxLen();
    if (flags & Bit(ffMultiline)) {
      if (daSize != 0)
        painter.DrawWrappedText(text, "\r", b + 2, h - 2 - b - painter.GetTextHeight(), boxWidth);
      else
        painter.FitTextBox(text, 1, b + 2, h - 2 - b, boxWidth, boxHeight, "\r");
    } else if (daSize != 0) {
      // Comb cells need a positive MaxLen and neither the password nor the file-select flag;
      // otherwise the text is drawn as one line. That line is centred by its height and then
      // shifted by the descent: h 20, text height 12 and descent -3 put the baseline at 7.
      if ((flags & Bit(ffComb)) && !(flags & Bit(ffPassword)) && !(flags & Bit(ffFileSelect)) && maxLen > 0)
        painter.DrawCombText(text, maxLen, 0, h - 2 - b, w, boxHeight);
      else
        painter.DrawText(text, x, (h - painter.GetTextHeight()) / 2 - painter.GetTextDescent());
    } else {
      painter.FitTextBox(text, 3, b + 2, h - 2 - b, boxWidth, boxHeight, "\r");
    }
    // The font is local to this block while the painter lives on, so it is deselected before its
    // address becomes invalid.
    painter.SelectFont(nullptr, 0);
  }
  std::string body = painter.ContentText();
  const std::string_view view(body);
  // Looks in the first and last three characters for an existing save and restore, and adds the
  // missing one, so that colours and rotation do not leak out of the marked content. Shorter
  // bodies are searched whole, which keeps the start position from wrapping below zero.
  const bool opens = view.substr(0, 3).find('q') != std::string_view::npos;
  const bool closes = view.substr(body.size() < 3 ? 0 : body.size() - 3).find('Q') != std::string_view::npos;
  if (!opens) body.insert(0, "q ");
  if (!closes) body += " Q";
  content = "/Tx BMC " + body + " EMC";
  return true;
}

void TPDFField::UpdateAppearanceStream() {
  const uint8_t type = GetFieldType();
  if (!(FWidth > 0 && FHeight > 0)) return;
  if (type != ftText && type != ftPushButton && type != ftChoice && type != ftSignature) return;
  if (!std::isfinite(FWidth) || !std::isfinite(FHeight)) return;

  // Fetched unresolved on purpose: if DR is a reference, the stream's Resources entry becomes a
  // reference to the same object further down. Without a form there is no DR, and the method ends
  // before writing content.
  TPDFObject* drEntry = FForm ? FForm->AcroForm()->GetValue("DR", false) : nullptr;
  auto* dr = PDFCast<TPDFDictionary>(PDFResolved(drEntry));
  auto* ap = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("AP", false)));
  if (!ap) {
    ap = FStructure->NewDictionary();
    FDictionary->SetValue("AP", ap);
  }
  auto* stream = PDFCast<TPDFStream>(PDFResolved(ap->GetValue("N", false)));
  // N may be missing or may be something other than a stream, for example a dictionary of states.
  // In both cases a new empty stream takes its place.
  if (!stream) {
    TPDFStream* created = FStructure->NewStream(std::string());
    TPDFIndRef* ref = MakeIndirect(created);
    if (!ref) return;  // a stream cannot stand inside a dictionary
    ap->RemoveKey("N");
    ap->SetValue("N", ref);
    stream = created;
  }
  if (!dr) return;

  // Without the DA's font a field with text to show keeps the content it had.
  std::string content;
  if (!BuildAppearanceContent(FindFieldFont(), content)) {
    // The previous content stays; one that cannot be decoded is dropped rather than kept half-read.
    try {
      content = stream->GetDecodedData();
    } catch (const Exception&) {
      content.clear();
    }
  }

  TPDFDictionary* d = stream->Dictionary();
  d->RemoveKey("Matrix");  // the content carries the rotation itself
  // The box keeps the unturned widget size, because the rotation is part of the content and not of
  // a Matrix entry.
  d->SetValue("BBox", FStructure->NewArrayOfDoubles({0, 0, FWidth, FHeight}));
  d->SetValue("Subtype", FStructure->SharedName("Form"));
  if (const auto* ref = PDFCast<TPDFIndRef>(drEntry))
    d->SetValue("Resources", FStructure->NewIndRef(ref->RefObjectNumber, ref->RefGeneration));
  else
    d->SetValue("Resources", dr);
  stream->StoreData(content, true);
}

// Refreshes the stream first, then hands out the unresolved N entry. The result is null when N is
// not an indirect reference or the type is not one of the three accepted here.
TPDFIndRef* TPDFField::GetFlattenAppearance() {
  const uint8_t type = GetFieldType();
  if (type != ftText && type != ftPushButton && type != ftChoice) return nullptr;
  UpdateAppearanceStream();
  const auto* ap = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("AP", false)));
  return ap ? PDFCast<TPDFIndRef>(ap->GetValue("N", false)) : nullptr;
}

TPDFIndRef* TPDFField::GetStateFlattenAppearance() {
  const uint8_t type = GetFieldType();
  if (type != ftCheckBox && type != ftRadioGroup) return nullptr;
  UpdateAppearanceStream();
  // AS names the current state and thereby selects one entry of N: with AS /Yes the reference
  // under Yes is returned. A state that N does not list gives null.
  const auto* as = PDFCast<TPDFName>(PDFResolved(FDictionary->GetValue("AS", false)));
  const auto* ap = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("AP", false)));
  const auto* normal = ap ? PDFCast<TPDFDictionary>(ap->GetValue("N", true)) : nullptr;
  if (!as || !normal) return nullptr;
  return PDFCast<TPDFIndRef>(normal->GetValue(as->Value, false));
}

void TPDFField::SetCheckStyle(int32_t style, int32_t alignment) {
  if (style < 0 || style > 4) return;
  auto* ap = PDFCast<TPDFDictionary>(PDFResolved(FDictionary->GetValue("AP", false)));
  if (!ap) {
    ap = FStructure->NewDictionary();
    FDictionary->SetValue("AP", ap);
  }
  // R and D hold the rollover and pressed looks. Without them a viewer uses N for those states, so
  // the old style cannot reappear under the mouse.
  ap->RemoveKey("R");
  ap->RemoveKey("D");
  auto* normal = PDFCast<TPDFDictionary>(PDFResolved(ap->GetValue("N", false)));
  if (!normal) {
    normal = FStructure->NewDictionary();
    ap->RemoveKey("N");
    ap->SetValue("N", normal);
  }

  TPDFStream* onStream = nullptr;
  TPDFStream* offStream = nullptr;
  // Two existing streams, one under Off and one under another name, are reused in place. That
  // keeps the name of the on state, which AS and the field value may refer to. Any other
  // arrangement is rebuilt with the names Yes and Off.
  if (normal->Count() == 2) {
    for (int32_t i = 0; i < 2; ++i) {
      auto [key, value] = normal->GetPair(i);
      auto* s = PDFCast<TPDFStream>(PDFResolved(value));
      if (!key || !s) continue;
      if (key->Value == "Off")
        offStream = s;
      else
        onStream = s;
    }
  }
  // If both names led to one stream object, the second write below would overwrite the first, so
  // that case is rebuilt as well.
  if (!onStream || !offStream || onStream == offStream) {
    normal->Clear();
    onStream = FStructure->NewStream(std::string());
    offStream = FStructure->NewStream(std::string());
    TPDFIndRef* on = MakeIndirect(onStream);
    TPDFIndRef* off = MakeIndirect(offStream);
    if (!on || !off) return;
    normal->SetValue("Yes", on);
    normal->SetValue("Off", off);
  }

  const double width = FWidth, height = FHeight;
  const double side = std::min(width, height);
  // All measures are multiples of a tenth of the shorter side. For 30 by 20, p is 2 and cy is 10;
  // cx is 10 with alignment 0, 20 with alignment 2 and 15 otherwise.
  const double p = side / 10;
  const double cy = height / 2;
  const double cx = alignment == 0 ? side / 2 : alignment == 2 ? width - side / 2 : width / 2;

  TPDFPainter painter;
  painter.Precision = FStructure->Decimals;
  std::string offContent, onContent;
  if (p > 0 && std::isfinite(p)) {
    auto square = [&](bool fill, double s) { painter.DrawBox(fill, true, cx - s / 2, cy + s / 2, s, s); };
    const double green[3] = {33 / 255.0, 161 / 255.0, 33 / 255.0};
    switch (style) {
      case 0:
      case 1:
        painter.SetLineWidth(p);
        // Path and stroke together fill the side exactly: 9p plus a line width of p is 10p. The
        // other outlines follow the same sum, 4.5p plus 0.5p for the circle radius and 9.25p plus
        // 0.75p for the square of style 3.
        square(false, 9 * p);
        break;
      case 2:
        painter.SetLineColor(0, 0, 0);
        painter.SetLineWidth(p);
        painter.DrawCircle(false, true, cx, cy, 4.5 * p);
        break;
      default:
        painter.SetLineWidth(0.75 * p);
        painter.SetLineColor(28 / 255.0, 81 / 255.0, 128 / 255.0);
        painter.SetFillColor(239 / 255.0, 239 / 255.0, 236 / 255.0);
        if (style == 3)
          square(true, 9.25 * p);
        else
          painter.DrawCircle(true, true, cx, cy, 4.625 * p);
        break;
    }
    // The Off text has to be taken before the mark is drawn, since the same painter goes on to
    // draw the mark for the on state.
    offContent = painter.ContentText();
    switch (style) {
      case 0:
      case 1:
        painter.SetLineWidth(p * std::sqrt(2.0));
        // Cap 2 is the projecting square cap. It lengthens the diagonals by half the line width,
        // so the cross of style 0 reaches 3p from the centre while the inner edge of the frame
        // lies at 4p.
        painter.SetLineCap(2);
        painter.SetLineColor(0, 0, 0);
        if (style == 0) {
          painter.DrawLine(cx - 2 * p, cy + 2 * p, cx + 2 * p, cy - 2 * p);
          painter.DrawLine(cx - 2 * p, cy - 2 * p, cx + 2 * p, cy + 2 * p);
        } else {
          painter.StartPath(cx - 2 * p, cy - 0.5 * p);
          painter.AddLineToPath(cx - p, cy - 1.5 * p);
          painter.AddLineToPath(cx + 2 * p, cy + 1.5 * p);
          painter.DrawPath(false, true);
        }
        break;
      case 2:
        painter.SetFillColor(0, 0, 0);
        painter.DrawCircle(true, false, cx, cy, 1.8 * p);
        break;
      case 3:
        painter.SetFillColor(green[0], green[1], green[2]);
        painter.StartPath(cx - 0.9 * p, cy - 0.43 * p);
        painter.AddLineToPath(cx + 2.65 * p, cy + 2.65 * p);
        painter.AddLineToPath(cx + 2.65 * p, cy + 0.4 * p);
        painter.AddLineToPath(cx - 0.8 * p, cy - 2.65 * p);
        painter.AddLineToPath(cx - 2.65 * p, cy - 1.1 * p);
        painter.AddLineToPath(cx - 2.65 * p, cy + 1.1 * p);
        painter.ClosePath();
        painter.DrawPath(true, false);
        break;
      default:
        painter.SetFillColor(green[0], green[1], green[2]);
        painter.DrawCircle(true, false, cx, cy, 2 * p);
        break;
    }
    onContent = painter.ContentText();
  }

  const std::string bbox =
      "[ 0 0 " + std::to_string(RoundHalfEven(width)) + " " + std::to_string(RoundHalfEven(height)) + " ]";
  // The content consists of paths and device colours, so no Resources are needed. The box is
  // parsed anew for each stream, which gives each its own array.
  auto write = [&](TPDFStream* s, const std::string& body) {
    TPDFDictionary* d = s->Dictionary();
    d->RemoveKey("Matrix");
    d->RemoveKey("Resources");
    d->SetValue("Subtype", FStructure->SharedName("Form"));
    d->SetValue("BBox", FStructure->ParseObject(bbox));
    s->StoreData("q " + body + " Q", true);
  };
  write(offStream, offContent);
  write(onStream, onContent);
}

}  // namespace kavrel
