/*
 * Draws a rough picture of a page from its content text and returns it as a bitmap or as JPEG
 * bytes. RenderToJPEG wraps RenderToBitmap, which derives the page-to-pixel scales, sets up one
 * TState and hands the content to Draw. Draw reads token after token, keeps the last six as
 * possible operands and acts as soon as an operator turns up: path operators collect pixel
 * commands, text operators go through DrawText, and images through DrawImages. Position, colours
 * and path live in the TState of one drawing, while glyph outlines, font widths and decoded images
 * are cached in the TPDFPreview and serve later drawings too.
 */
#include "engine/render/uPDFPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "engine/images/uPDFImage.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfCanvas.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"
#include "platform/pfLibrary.h"

namespace kavrel {

namespace {

// Integers made from page values stay within this, so that sums and differences of them never overflow.
constexpr double kMaxPixelValue = 16777216.0;
// The canvas font size (points at 96 pixels an inch) at most.
constexpr int32_t kMaxCanvasFontSize = 65535;
// The ascent of the "Arial" face (Liberation Sans) over its em.
constexpr double kArialAscent = 1854.0 / 2048.0;
// The initial fill colour: silver.
constexpr TColor kSilver = 12632256;

// The nearest integer, halves to even, within +-kMaxPixelValue (NaN counts as 0).
int32_t RoundClamped(double v) {
  // NaN is the one value unequal to itself; it must go before the clamp, which would pass it on to
  // the integer cast.
  if (!(v == v)) return 0;
  // Clamping comes before the cast because casting a double outside the int32_t range is
  // undefined.
  v = std::clamp(v, -kMaxPixelValue, kMaxPixelValue);
  return static_cast<int32_t>(std::nearbyint(v));
}

// Maps a colour component of 0..1 to 0..255; 0.5 gives 127.5, which rounds to the even 128.
// Components outside 0..1 end at 0 or 255.
uint8_t ColorByte(double component) {
  return static_cast<uint8_t>(std::clamp(RoundClamped(component * 255), 0, 255));
}

bool EndsToken(char c) {
  return IsPDFWhiteSpace(c) || c == '[' || c == ']' || c == '(' || c == ')' || c == '\'' || c == '"' || c == '%' ||
         c == '<' || c == '>';
}

// Reads the tokens of a content from the front; a position moves on, nothing is copied.
class TPreviewTokens {
 public:
  // The tokens are views into the content, so its bytes must outlive the reader and every token
  // kept from it.
  explicit TPreviewTokens(std::string_view content) : FContent(content) {}

  // The next token; empty at the end of the content.
  std::string_view Next() {
    const size_t n = FContent.size();
    while (FPos < n && IsPDFWhiteSpace(FContent[FPos])) ++FPos;
    if (FPos >= n) return {};
    // The token is whatever lies between here and where the branches below leave FPos. For
    // "<48>Tj" the first call gives "<48>" and the second "Tj".
    const size_t start = FPos;
    const char c = FContent[FPos];
    if (c == '(') {
      FPos = SkipPDFLiteralString(FContent, FPos);
    } else if (c == '%') {
      while (FPos < n && FContent[FPos] != '\r' && FContent[FPos] != '\n') ++FPos;
    } else if (c == '<' || c == '>') {
      // A doubled "<<" or ">>" is one token, so that a dictionary's opening is not taken for a
      // hexadecimal string.
      if (FPos + 1 < n && FContent[FPos + 1] == c) {
        FPos += 2;
      } else if (c == '<') {
        // A hexadecimal string without its ">" takes the rest of the content.
        const size_t end = FContent.find('>', FPos);
        FPos = end == std::string_view::npos ? n : end + 1;
      } else {
        ++FPos;
      }
    } else if (EndsToken(c)) {
      ++FPos;  // "[", "]", "'", the double quote, a stray ")"
    } else {
      while (FPos < n && !EndsToken(FContent[FPos])) ++FPos;
    }
    return FContent.substr(start, FPos - start);
  }

  // Passes over an inline image: everything up to and with the first "EI" that follows.
  void SkipInlineImage() {
    // The search starts at FPos, just behind the "BI" token; without an "EI" the reader moves to
    // the end and the drawing stops there.
    const size_t end = FContent.find("EI", FPos);
    FPos = end == std::string_view::npos ? FContent.size() : end + 2;
  }

 private:
  std::string_view FContent;
  size_t FPos = 0;
};

bool IsStringToken(std::string_view token) {
  return !token.empty() && (token[0] == '(' || (token[0] == '<' && token != "<<"));
}

// The bytes of a string token into out (replacing what it held).
void DecodeStringToken(std::string_view token, std::string& out) {
  if (token[0] == '<') {
    out = TPDFStructure::DecodeHexString(token);
    return;
  }
  // The size test keeps a lone "(" out of this branch; it is closed to "()" below.
  if (token.size() >= 2 && token.back() == ')') {
    out = TPDFStructure::DecodeLiteralString(token);
  } else {
    // A string the content's end cut off: what it holds up to there.
    std::string closed(token);
    closed += ')';
    out = TPDFStructure::DecodeLiteralString(closed);
  }
}

// What Draw distinguishes, not the operators one by one: "f" and "F" share a value, as do the two
// quote operators. None stands for every other token, operands included, which Draw merely
// remembers.
enum class TOp : uint8_t {
  None,
  Array,
  MoveTo,
  LineTo,
  Rectangle,
  CurveTo,
  ClosePath,
  Stroke,
  FillWinding,
  FillEvenOdd,
  FillStroke,
  FillStrokeEvenOdd,
  CloseFillStroke,
  CloseFillStrokeEvenOdd,
  StrokeColor,
  FillColor,
  Font,
  TextMatrix,
  TextMove,
  TextMoveLeading,
  Leading,
  NextLine,
  HorizontalScale,
  NextLineShow,
  Show,
  ShowArray,
  Matrix,
  XObject,
  InlineImage,
};

// The table is built once, on the first call. Its keys are views of string literals, which live as
// long as the program, and the match is exact, so "f*" and "f" stay apart.
TOp OperatorOf(std::string_view token) {
  static const std::unordered_map<std::string_view, TOp> kOperators = {
      {"[", TOp::Array},
      {"m", TOp::MoveTo},
      {"l", TOp::LineTo},
      {"re", TOp::Rectangle},
      {"c", TOp::CurveTo},
      {"h", TOp::ClosePath},
      {"S", TOp::Stroke},
      {"f", TOp::FillWinding},
      {"F", TOp::FillWinding},
      {"f*", TOp::FillEvenOdd},
      {"B", TOp::FillStroke},
      {"B*", TOp::FillStrokeEvenOdd},
      {"b", TOp::CloseFillStroke},
      {"b*", TOp::CloseFillStrokeEvenOdd},
      {"RG", TOp::StrokeColor},
      {"rg", TOp::FillColor},
      {"Tf", TOp::Font},
      {"Tm", TOp::TextMatrix},
      {"Td", TOp::TextMove},
      {"TD", TOp::TextMoveLeading},
      {"TL", TOp::Leading},
      {"T*", TOp::NextLine},
      {"Tz", TOp::HorizontalScale},
      {"'", TOp::NextLineShow},
      {"\"", TOp::NextLineShow},
      {"Tj", TOp::Show},
      {"TJ", TOp::ShowArray},
      {"cm", TOp::Matrix},
      {"Do", TOp::XObject},
      {"BI", TOp::InlineImage},
  };
  const auto it = kOperators.find(token);
  return it == kOperators.end() ? TOp::None : it->second;
}

// Width x height pixels the header of BMP data gives; -1 when it is no BMP header.
int64_t BMPHeaderPixels(const std::string& data) {
  // 26 bytes cover both layouts read below: the last field of the longer one takes bytes 22 to 25.
  if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') return -1;
  // Puts four little-endian bytes together from the highest down, so the result does not depend on
  // the machine's byte order.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + static_cast<size_t>(i)]);
    return v;
  };
  const uint32_t headerSize = u32(14);
  // A 12-byte header holds its sides as unsigned 16-bit values; the other headers hold signed
  // 32-bit ones.
  if (headerSize == 12) {
    const int64_t w = static_cast<uint8_t>(data[18]) | (static_cast<uint8_t>(data[19]) << 8);
    const int64_t h = static_cast<uint8_t>(data[20]) | (static_cast<uint8_t>(data[21]) << 8);
    return w * h;
  }
  const int64_t w = static_cast<int32_t>(u32(18));
  const int64_t h = static_cast<int32_t>(u32(22));
  // A negative height marks rows stored from the top down, so only the magnitudes count. In 64
  // bits neither the magnitude of the smallest int32_t nor the product overflows.
  return std::abs(w) * std::abs(h);
}

}  // namespace

// What one drawing changes as it goes.
struct TPDFPreview::TState {
  // Not owned; the bitmap must outlive the canvas made over it.
  TBitmap* Bitmap = nullptr;
  std::unique_ptr<TCanvas> Canvas;  // made on the first drawing, so that an empty content draws nothing
  int32_t Width = 0;
  int32_t Height = 0;
  double ScaleX = 1;
  double ScaleY = 1;
  // The uniform scale taken from the last upright text matrix; it multiplies line moves, leading,
  // text widths and the canvas font size.
  double TextScale = 1;
  double FontSize = 12;
  // The text position in page units, where the next string starts. LineX and LineY keep the start
  // of the current line, from which line moves are measured.
  double X = 0, Y = 0;
  double LineX = 0, LineY = 0;
  double Leading = 0;
  TColor Fill = kSilver;
  TColor Pen = 0;
  // Agrees with the defaults above: 12 x 1 x 1 x 0.75 - 1 = 8. It must be updated whenever
  // FontSize, TextScale or ScaleX changes.
  int32_t CanvasFontSize = 8;
  // Must be set before any text is measured, since TextWidth follows it unchecked; RenderToBitmap
  // sets it to the empty-handed default and the font operator to a font's table.
  const std::array<double, 256>* Widths = nullptr;
  // True from the first path operator until a painting operator ends the path. FigureOpen is
  // narrower: closing a figure clears it while the path stays open.
  bool PathOpen = false;
  std::vector<TCanvasPathCommand> Path;  // in pixels, as GDI keeps it
  bool FigureOpen = false;               // the path's last figure takes a line from the current position
  double CurX = 0, CurY = 0;             // the current position in pixels
  std::string Text;                      // the current string
  std::string ArrayText;
  // X moves on while an array is being read, so the place where its text starts is kept here for
  // the show that follows.
  double ArrayStartX = 0;
  // The corners as the last matrix operator gave them, possibly swapped; DrawImages sorts them.
  // All zero at first, so no image is drawn before a matrix.
  int32_t ImageLeft = 0, ImageTop = 0, ImageRight = 0, ImageBottom = 0;
  std::string_view Ops[6];  // the last six tokens; Ops[5] is operand k-1
  std::string Scratch;      // decoded strings of an array

  // Operands count backwards from the operator: in "10 20 m" Num(2) is 10 and Num(1) is 20. k must
  // be 1 to 6.
  double Num(int k) const { return ParsePDFNumber(Ops[6 - k]); }
  int32_t PixelX(double x) const { return RoundClamped(x * ScaleX); }
  // Page y grows upwards and pixel y downwards. With Height 100 and ScaleY 0.5, y = 40 becomes 100
  // - 20 = 80.
  int32_t PixelY(double y) const { return Height - RoundClamped(y * ScaleY); }
  TCanvas& Target() {
    if (!Canvas) {
      Canvas = std::make_unique<TCanvas>(*Bitmap);
      Canvas->SetAntiAlias(false);
    }
    return *Canvas;
  }
  // Widths are thousandths of the font size: two characters of 500 at size 12 and text scale 1
  // give 1000 x 12 / 1000 = 12 page units.
  double TextWidth(std::string_view bytes) const {
    double sum = 0;
    for (const char c : bytes) sum += (*Widths)[static_cast<uint8_t>(c)];
    return sum * FontSize * TextScale / 1000;
  }
  void UpdateCanvasFontSize() { CanvasFontSize = TPDFPreview::CanvasFontSize(FontSize, TextScale, ScaleX); }
  // Puts the path on the canvas, moved by offset (0.5 puts a one-pixel stroke on the pixels GDI paints).
  void Replay(TCanvas& canvas, double offset) const {
    // The canvas path is built afresh from Path, which stays as it is, so one path can be filled
    // and then stroked with different offsets.
    canvas.NewPath();
    AppendCanvasPath(canvas, Path, offset, offset);
  }
  void Add(decltype(TCanvasPathCommand::Kind) kind, double x1 = 0, double y1 = 0, double x2 = 0, double y2 = 0,
           double x3 = 0, double y3 = 0) {
    TCanvasPathCommand c;
    c.Kind = kind;
    c.X1 = x1, c.Y1 = y1, c.X2 = x2, c.Y2 = y2, c.X3 = x3, c.Y3 = y3;
    Path.push_back(c);
  }
  // A figure that a line or curve continues starts at the current position.
  void StartFigure() {
    // Needed after a rectangle or a closed figure, when the next line would otherwise have no
    // starting point of its own. It must run before CurX and CurY take the new end point.
    if (!FigureOpen) Add(TCanvasPathCommand::Move, CurX, CurY);
    FigureOpen = true;
  }
  // Leaves the path in place; the caller ends it with EndPath once all its painting is done.
  void StrokePath() {
    TCanvas& canvas = Target();
    Replay(canvas, 0.5);
    TCanvasPen pen;
    pen.Cap = 2;  // a one-pixel pen covers the pixels of both ends, as GDI's does
    canvas.Stroke(Pen, 1.0, pen);
  }
  void FillPath(TCanvasFillRule rule, TColor color) {
    TCanvas& canvas = Target();
    Replay(canvas, 0);
    canvas.Fill(color, 1.0, rule);
  }
  // Every painting operator ends here, also when it painted nothing, so that no old figure leaks
  // into the next path. The current position stays.
  void EndPath() {
    PathOpen = false;
    FigureOpen = false;
    Path.clear();
  }
};

// One character's outline at one canvas font size, in pixels from the pen position and the
// baseline. The box X1..Y2 counts only when Empty is false; a glyph without an outline still has
// its Advance.
struct TPDFPreview::TGlyphPath {
  std::vector<TCanvasPathCommand> Commands;
  double Advance = 0;
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Empty = true;
};

// Returns the cached outline, or reads it from the face on first use; null when the face cannot be
// found or read. The pointer holds until FGlyphs is cleared, which DrawText does only before it
// looks up its first glyph.
const TPDFPreview::TGlyphPath* TPDFPreview::Glyph(char16_t ch, int32_t canvasFontSize) {
  // The character fills the low 16 bits and the size stands above them, so no two pairs share a
  // key: size 8 with "A" (65) gives 8 x 65536 + 65 = 524353.
  const uint64_t key = static_cast<uint64_t>(canvasFontSize) << 16 | ch;
  if (const auto it = FGlyphs.find(key); it != FGlyphs.end()) return it->second.get();
  if (!FFaceTried) {
    // Set before the search, so a face that is not found is searched for only once.
    FFaceTried = true;
    TFontFaceRequest font;
    font.Family = "Arial";
    FFaceReadable = FindFontFace(font, FFace);
  }
  if (!FFaceReadable) return nullptr;
  ++FOutlineRequests;
  TGlyphOutline outline;
  // Converts points to pixels at 96 an inch: size 8 asks for 10.67 pixels.
  if (!GetGlyphOutline(FFace, ch, canvasFontSize * 96.0 / 72.0, outline)) {
    FFaceReadable = false;  // a face that cannot be read now is not read again
    return nullptr;
  }
  auto glyph = std::make_unique<TGlyphPath>();
  AppendGlyphOutline(outline, glyph->Commands);
  glyph->Advance = outline.CellIncX;
  double box[4];
  CanvasPathBox(glyph->Commands, box);
  // A box whose minimum exceeds its maximum means that there are no points to draw.
  glyph->Empty = !(box[0] <= box[2] && box[1] <= box[3]);
  if (!glyph->Empty) {
    glyph->X1 = box[0];
    glyph->Y1 = box[1];
    glyph->X2 = box[2];
    glyph->Y2 = box[3];
  }
  FGlyphBytes += glyph->Commands.capacity() * sizeof(TCanvasPathCommand) + sizeof(TGlyphPath) + 64;
  return FGlyphs.emplace(key, std::move(glyph)).first->second.get();
}

// Draws bytes from page position x on the state's current line, in the fill colour. It does not
// move s.X: the caller does that by the document's widths, while the glyphs here are set by the
// face's own advances.
void TPDFPreview::DrawText(TState& s, double x, std::string_view bytes) {
  if (bytes.empty()) return;
  const double em = s.CanvasFontSize * 96.0 / 72.0;
  const double top = static_cast<double>(s.PixelY(s.Y)) - s.CanvasFontSize;
  const int32_t left = s.PixelX(x);
  // Text wholly above, below or right of the bitmap draws nothing: its outlines are not read.
  if (top >= s.Height || top + 2 * em <= 0 || left >= s.Width) return;
  const double baseline = top + em * kArialAscent;
  // Outlines are let go between shows only, so that the glyphs of this show stay.
  if (FGlyphBytes > kGlyphCacheBytes) {
    FGlyphs.clear();
    FGlyphBytes = 0;
  }
  TCanvas& canvas = s.Target();
  canvas.NewPath();
  // Each distinct byte is converted and looked up once per show, however often it occurs in the
  // text.
  std::array<const TGlyphPath*, 256> byByte{};
  std::array<bool, 256> looked{};
  double pen = left;
  size_t commands = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (!looked[byte]) {
      looked[byte] = true;
      byByte[byte] = Glyph(AnsiToWide(std::string_view(&c, 1))[0], s.CanvasFontSize);
    }
    const TGlyphPath* glyph = byByte[byte];
    if (!glyph) {
      // Discards the glyphs gathered since the last fill; batches already filled stay on the
      // bitmap.
      canvas.NewPath();  // a face that cannot be read draws nothing more of the text
      return;
    }
    // A glyph wholly outside the bitmap is passed over.
    if (!glyph->Empty && pen + glyph->X2 >= -1 && pen + glyph->X1 <= s.Width + 1 && baseline + glyph->Y2 >= -1 &&
        baseline + glyph->Y1 <= s.Height + 1) {
      AppendCanvasPath(canvas, glyph->Commands, pen, baseline);
      commands += glyph->Commands.size();
      FTextPathPeak = std::max(FTextPathPeak, commands);
      // Long text is filled in batches to bound the size of the canvas path. The test follows a
      // whole glyph, so no glyph is split between two fills.
      if (commands >= kMaxTextPathCommands) {
        canvas.Fill(s.Fill, 1.0, TCanvasFillRule::Winding);
        canvas.NewPath();
        commands = 0;
      }
    }
    // Glyphs passed over advance the pen too, so those after them keep their places.
    pen += glyph->Advance;
  }
  if (commands > 0) canvas.Fill(s.Fill, 1.0, TCanvasFillRule::Winding);
  canvas.NewPath();
}

// Several images may carry one resource name, so each name keeps a list, in the order given.
// Neither the resources nor the images are owned; both must outlive the preview.
TPDFPreview::TPDFPreview(TPDFDictionary* resources, std::vector<const TPDFImage*> images) : FResources(resources) {
  for (const TPDFImage* image : images)
    if (image) FImages[image->ResourceName].push_back(image);
}

// Defined here because TGlyphPath is complete only in this file, and destroying the cached
// outlines needs the complete type.
TPDFPreview::~TPDFPreview() = default;

// Turns a font size in page units into canvas points, less one: 12 x 1 x 2 x 0.75 - 1 = 17. Tiny,
// zero and negative sizes all end at 1.
int32_t TPDFPreview::CanvasFontSize(double fontSize, double textScale, double scaleX) {
  return std::clamp(RoundClamped(fontSize * textScale * scaleX * 0.75) - 1, 1, kMaxCanvasFontSize);
}

void TPDFPreview::SetJPEGQuality(int32_t quality) {
  FJPEGQuality = std::clamp(quality, 1, 100);
}

// Gives the width of each byte code in the named font, read from the page's resources once and
// then cached. A font that is absent or lacks a numeric FirstChar or LastChar gets the shared
// FNoWidths and is looked up again next time.
const std::array<double, 256>& TPDFPreview::FontWidths(std::string_view fontName) {
  if (const auto it = FWidths.find(fontName); it != FWidths.end()) return it->second;
  auto* fonts = FResources ? PDFCast<TPDFDictionary>(FResources->GetValue("Font", true)) : nullptr;
  auto* font = fonts ? PDFCast<TPDFDictionary>(fonts->GetValue(fontName, true)) : nullptr;
  auto* first = font ? PDFCast<TPDFNumeric>(font->GetValue("FirstChar", true)) : nullptr;
  auto* last = font ? PDFCast<TPDFNumeric>(font->GetValue("LastChar", true)) : nullptr;
  if (!first || !last) return FNoWidths;
  std::array<double, 256> widths{};
  auto* list = PDFCast<TPDFArray>(font->GetValue("Widths", true));
  // Codes are bytes: whatever range the file claims, only 0..255 can be shown.
  const int32_t firstChar = RoundClamped(first->GetValue());
  const int32_t lastChar = std::min(RoundClamped(last->GetValue()), 255);
  // The list starts at FirstChar: with 32, code 65 reads item 33. A negative FirstChar skips the
  // items before code 0, and codes beyond a short list keep width 0.
  for (int32_t code = std::max(firstChar, 0); list && code <= lastChar; ++code) {
    const int32_t at = code - firstChar;
    if (at >= list->Count()) break;
    TPDFObject* item = list->GetItem(at);
    // An element may itself be a reference, which must be followed before the test for a number.
    if (auto* ref = PDFCast<TPDFIndRef>(item)) item = ref->Resolve();
    if (auto* n = PDFCast<TPDFNumeric>(item); n && std::isfinite(n->GetValue()))
      widths[static_cast<size_t>(code)] = n->GetValue();
  }
  return FWidths.emplace(std::string(fontName), widths).first->second;
}

// Returns the image decoded for a target of width x height pixels, from the cache if possible.
// Failures are cached as well, with Drawable false, so a damaged image is not tried at every use.
// The reference holds only until a later call empties the cache.
const TPDFPreview::TDecodedImage& TPDFPreview::Decoded(const TPDFImage* image, int32_t width, int32_t height) {
  const std::string& data = image->StoredData;
  const bool isJPEG = image->ImageType == 1 && !data.empty();
  std::optional<TPDFJPEGImage> jpeg;  // loaded for the header once, then again only to be decoded
  int32_t jpegWidth = 0, jpegHeight = 0, scale = 0;
  if (isJPEG) {
    // The sides are cached apart from the bitmaps, because the scale, and with it the cache key,
    // must be known before a decoded image can be found.
    auto sides = FJPEGSides.find(image);
    if (sides == FJPEGSides.end()) {
      jpeg.emplace().LoadFromString(data);
      sides = FJPEGSides.emplace(image, std::make_pair(jpeg->Width(), jpeg->Height())).first;
    }
    // Each step of scale halves the sides, up to three times, while both still cover the target.
    // An 800 x 600 JPEG for 100 x 80 stops at scale 2 (200 x 150), since 75 rows would be too few.
    std::tie(jpegWidth, jpegHeight) = sides->second;
    while (scale < 3 && (jpegWidth >> (scale + 1)) >= width && (jpegHeight >> (scale + 1)) >= height) ++scale;
  }
  // Images other than JPEG keep scale 0, so one decoding serves them at every target size.
  const auto key = std::make_pair(image, scale);
  if (const auto it = FDecoded.find(key); it != FDecoded.end()) return *it->second;
  auto decoded = std::make_unique<TDecodedImage>();
  if (!data.empty()) {
    if (isJPEG) {
      // The limit applies to the reduced size and is tested before decoding, so a large JPEG may
      // still be shown when its reduced form fits.
      const int64_t pixels = (static_cast<int64_t>(jpegWidth) >> scale) * (jpegHeight >> scale);
      if (pixels > 0 && pixels <= kMaxPreviewImagePixels) {
        // Sides found in the cache mean that nothing was loaded in this call yet.
        if (!jpeg) jpeg.emplace().LoadFromString(data);
        jpeg->Scale = static_cast<uint8_t>(scale);
        decoded->Bitmap = jpeg->GetBitmap();
      }
    } else if (image->ImageType == 4) {
      // A PNG file's bytes make no bitmap; the samples taken from it are the image's own stream.
      const int64_t pixels = static_cast<int64_t>(image->Width) * image->Height;
      auto* stream = image->ImageReference ? PDFCast<TPDFStream>(image->ImageReference->Resolve()) : nullptr;
      if (pixels > 0 && pixels <= kMaxPreviewImagePixels && stream) {
        try {
          TPDFImageDecoder decoder;
          decoder.LoadFromObject(stream);
          if (decoder.Decoded()) decoded->Bitmap = decoder.Bitmap();
        } catch (const ELibraryUnavailable&) {
          throw;  // the preview needs the decoder's library
        } catch (const Exception&) {
          // Samples that do not decode draw nothing (the bitmap is only set after a decoding).
        }
      }
    } else {
      const int64_t pixels = BMPHeaderPixels(data);
      // Damaged data leaves the bitmap empty.
      if (pixels > 0 && pixels <= kMaxPreviewImagePixels) decoded->Bitmap.LoadFromBMP(data);
    }
    TBitmap& b = decoded->Bitmap;
    // Other pixel depths are converted to 24 bits, so that what is drawn has either 24 or 32.
    if (!b.Empty() && b.BitsPerPixel() != 24 && b.BitsPerPixel() != 32) b.SetPixelFormat(24);
    decoded->Drawable = !b.Empty() && b.Width() <= kMaxCanvasSide && b.Height() <= kMaxCanvasSide;
  }
  const size_t bytes = decoded->Bitmap.Pixels().size() + sizeof(TDecodedImage);
  if (FDecodedBytes + bytes > kImageCacheBytes) {
    // Beyond the budget the image is decoded again at its next use (and let go after it).
    FDecoded.clear();
    FDecodedBytes = 0;
  }
  // Added after any clearing, so the newest image is kept even when it alone exceeds the budget.
  FDecodedBytes += bytes;
  return *FDecoded.emplace(key, std::move(decoded)).first->second;
}

// Draws every image registered under the name into the rectangle of the last matrix operator. A
// name without its slash, an unknown name or an empty rectangle draws nothing.
void TPDFPreview::DrawImages(TState& s, std::string_view name) {
  if (name.size() < 2 || name[0] != '/') return;
  const std::string_view resourceName = name.substr(1);
  // Sorting the corners lets a matrix with negative sides give the same rectangle; the image is
  // not mirrored for it.
  const int32_t left = std::min(s.ImageLeft, s.ImageRight), right = std::max(s.ImageLeft, s.ImageRight);
  const int32_t top = std::min(s.ImageTop, s.ImageBottom), bottom = std::max(s.ImageTop, s.ImageBottom);
  if (right <= left || bottom <= top) return;
  const auto named = FImages.find(resourceName);
  if (named == FImages.end()) return;
  for (const TPDFImage* image : named->second) {
    const TDecodedImage& d = Decoded(image, right - left, bottom - top);
    if (!d.Drawable) continue;
    // Stretched into the rectangle, upright: the image's top row along the rectangle's top.
    TCanvasMatrix m;
    // Scales from image pixels to the rectangle: a bitmap 200 wide in a rectangle of 50 gets 0.25.
    // A JPEG's width here is that of its reduced bitmap.
    m.A = static_cast<double>(right - left) / d.Bitmap.Width();
    m.D = static_cast<double>(bottom - top) / d.Bitmap.Height();
    m.E = left;
    m.F = top;
    s.Target().DrawBitmap(d.Bitmap, m, false, false);
  }
}

// Runs the content once from front to back. Operators act at once on the tokens remembered in Ops,
// and unknown ones draw nothing, so damaged content does not stop the drawing.
void TPDFPreview::Draw(TState& s, std::string_view content) {
  TPreviewTokens tokens(content);
  for (;;) {
    const std::string_view token = tokens.Next();
    if (token.empty()) break;
    // Comments are dropped before they reach Ops, where they would push operands out of place.
    if (token[0] == '%') continue;
    if (IsStringToken(token)) {
      DecodeStringToken(token, s.Text);
    } else {
      const TOp op = OperatorOf(token);
      switch (op) {
        case TOp::None:
          break;
        case TOp::Array: {
          // The array is read to its end right here: its strings are joined in ArrayText and X
          // moves past them. Its items never enter Ops.
          s.ArrayStartX = s.X;
          for (;;) {
            const std::string_view item = tokens.Next();
            if (item.empty() || item == "]") break;
            if (IsStringToken(item)) {
              DecodeStringToken(item, s.Scratch);
              s.ArrayText += s.Scratch;
              s.X += s.TextWidth(s.Scratch);
            } else if (item[0] != '%' && IsPDFNumber(item)) {
              // Numbers are thousandths of the font size, subtracted: -250 at size 12 and scale 1
              // moves X right by 3. They shift where later text starts, not the glyphs within the
              // joined string.
              s.X -= ParsePDFNumber(item) * s.TextScale * s.FontSize / 1000;
            }
          }
          break;
        }
        case TOp::MoveTo:
          s.PathOpen = true;
          s.CurX = s.PixelX(s.Num(2));
          s.CurY = s.PixelY(s.Num(1));
          s.Add(TCanvasPathCommand::Move, s.CurX, s.CurY);
          s.FigureOpen = true;
          break;
        case TOp::LineTo:
          s.PathOpen = true;
          s.StartFigure();
          s.CurX = s.PixelX(s.Num(2));
          s.CurY = s.PixelY(s.Num(1));
          s.Add(TCanvasPathCommand::Line, s.CurX, s.CurY);
          break;
        case TOp::Rectangle: {
          s.PathOpen = true;
          const double x1 = s.PixelX(s.Num(4)), y1 = s.PixelY(s.Num(3));
          // The far corner is rounded after the addition, so that neighbours meet: 10.4 + 10.4
          // ends at pixel 21, just where a rectangle starting at 20.8 begins.
          const double x2 = s.PixelX(s.Num(4) + s.Num(2)), y2 = s.PixelY(s.Num(3) + s.Num(1));
          s.Add(TCanvasPathCommand::Move, x1, y1);
          s.Add(TCanvasPathCommand::Line, x2, y1);
          s.Add(TCanvasPathCommand::Line, x2, y2);
          s.Add(TCanvasPathCommand::Line, x1, y2);
          s.Add(TCanvasPathCommand::Close);
          s.FigureOpen = false;  // a rectangle leaves the current position where it was
          break;
        }
        case TOp::CurveTo: {
          const double x1 = s.PixelX(s.Num(6)), y1 = s.PixelY(s.Num(5));
          const double x2 = s.PixelX(s.Num(4)), y2 = s.PixelY(s.Num(3));
          const double x3 = s.PixelX(s.Num(2)), y3 = s.PixelY(s.Num(1));
          if (s.PathOpen) {
            s.StartFigure();
            s.Add(TCanvasPathCommand::Curve, x1, y1, x2, y2, x3, y3);
          } else {
            // Outside a path the curve is drawn at once with the pen.
            std::vector<TCanvasPathCommand> kept = std::move(s.Path);
            s.Path.clear();
            s.Add(TCanvasPathCommand::Move, s.CurX, s.CurY);
            s.Add(TCanvasPathCommand::Curve, x1, y1, x2, y2, x3, y3);
            s.StrokePath();
            s.Path = std::move(kept);
          }
          s.CurX = x3;
          s.CurY = y3;
          break;
        }
        case TOp::ClosePath:
          // Only an open figure is closed, so a repeated "h" or one after a rectangle adds
          // nothing.
          if (s.PathOpen && s.FigureOpen) {
            s.Add(TCanvasPathCommand::Close);
            s.FigureOpen = false;
          }
          break;
        case TOp::Stroke:
          if (s.PathOpen) s.StrokePath();
          s.EndPath();
          break;
        case TOp::FillWinding:
        case TOp::FillEvenOdd: {
          // A black fill colour leaves the brush clear: nothing is filled.
          const bool solid = s.Fill != 0;
          const TCanvasFillRule rule = op == TOp::FillEvenOdd ? TCanvasFillRule::EvenOdd : TCanvasFillRule::Winding;
          if (s.PathOpen && solid) s.FillPath(rule, s.Fill);
          s.EndPath();
          break;
        }
        case TOp::FillStroke:
        case TOp::FillStrokeEvenOdd:
        case TOp::CloseFillStroke:
        case TOp::CloseFillStrokeEvenOdd: {
          if ((op == TOp::CloseFillStroke || op == TOp::CloseFillStrokeEvenOdd) && s.PathOpen && s.FigureOpen)
            s.Add(TCanvasPathCommand::Close);
          const TCanvasFillRule rule =
              op == TOp::FillStroke || op == TOp::CloseFillStroke ? TCanvasFillRule::Winding : TCanvasFillRule::EvenOdd;
          if (s.PathOpen) {
            // The fill goes first, so that the stroke lies over its edge. Unlike the plain fills
            // above, this one is done with black too.
            s.FillPath(rule, s.Fill);
            s.StrokePath();
          }
          s.EndPath();
          break;
        }
        case TOp::StrokeColor:
          s.Pen = RGBToTColor(ColorByte(s.Num(3)), ColorByte(s.Num(2)), ColorByte(s.Num(1)));
          break;
        case TOp::FillColor:
          s.Fill = RGBToTColor(ColorByte(s.Num(3)), ColorByte(s.Num(2)), ColorByte(s.Num(1)));
          break;
        case TOp::Font: {
          // In "/F1 12 Tf" the name is the operand before last, Ops[4], and the size is Num(1).
          std::string_view name = s.Ops[4];
          if (!name.empty() && name[0] == '/') name.remove_prefix(1);
          s.Widths = &FontWidths(name);
          s.FontSize = s.Num(1);
          s.UpdateCanvasFontSize();
          break;
        }
        case TOp::TextMatrix:
          // Num(6) down to Num(1) are a b c d e f. The scale is taken only from an upright matrix
          // whose a and d agree to a hundredth; any other keeps the former TextScale. The position
          // counts either way: "2 0 0 2 72 700 Tm" gives scale 2 at (72, 700).
          if (RoundClamped(s.Num(4)) == 0 && RoundClamped(s.Num(5)) == 0 &&
              RoundClamped(s.Num(3) * 100) == RoundClamped(s.Num(6) * 100)) {
            s.TextScale = s.Num(6);
            s.UpdateCanvasFontSize();
          }
          s.X = s.LineX = s.Num(2);
          s.Y = s.LineY = s.Num(1);
          break;
        case TOp::TextMove:
        case TOp::TextMoveLeading:
          // Moves are measured from the line's start, not from the end of the text shown. At
          // TextScale 2, "0 -14 TD" goes 28 units down and sets Leading to 28.
          s.X = s.LineX = s.Num(2) * s.TextScale + s.LineX;
          s.Y = s.LineY = s.Num(1) * s.TextScale + s.LineY;
          if (op == TOp::TextMoveLeading) s.Leading = -s.Num(1) * s.TextScale;
          break;
        case TOp::Leading:
          s.Leading = s.Num(1) * s.TextScale;
          break;
        case TOp::NextLine:
          s.X = s.LineX;
          s.Y = s.LineY = s.Y - s.Leading;
          break;
        case TOp::HorizontalScale:
          s.X = 0;
          break;
        case TOp::NextLineShow:
        case TOp::Show:
          if (op == TOp::NextLineShow) {
            s.X = s.LineX;
            s.Y = s.LineY = s.Y - s.Leading;
          }
          // The string is drawn before X moves past it, then cleared, so that a show without a
          // string of its own does not repeat it.
          DrawText(s, s.X, s.Text);
          s.X += s.TextWidth(s.Text);
          s.Text.clear();
          break;
        case TOp::ShowArray:
          // X already stands behind the array's text, hence the start kept when the array was
          // read.
          DrawText(s, s.ArrayStartX, s.ArrayText);
          s.ArrayText.clear();
          break;
        case TOp::Matrix:
          // The matrix replaces the former rectangle and is not multiplied with it. At scale 1 and
          // Height 200, "100 0 0 50 20 30 cm" spans x 20 to 120 and y 170 to 120, which DrawImages
          // sorts.
          s.ImageLeft = s.PixelX(s.Num(2));
          s.ImageTop = s.PixelY(s.Num(1));
          s.ImageRight = s.PixelX(s.Num(6) + s.Num(2));
          s.ImageBottom = s.PixelY(s.Num(3) + s.Num(1));
          break;
        case TOp::XObject:
          DrawImages(s, s.Ops[5]);
          break;
        case TOp::InlineImage:
          tokens.SkipInlineImage();
          break;
      }
    }
    // Shifts the window by one after the operator has run, so an operator never sees itself among
    // its operands. Strings and operators take a place in it as well.
    std::copy(s.Ops + 1, s.Ops + 6, s.Ops);
    s.Ops[5] = token;
  }
}

// Draws the content onto a fresh white bitmap of width x height pixels. The page's height comes
// before its width in the parameters, the reverse of the pixel sizes.
void TPDFPreview::RenderToBitmap(int32_t width, int32_t height, TBitmap& bitmap, std::string_view content,
                                 double pageHeight, double pageWidth) {
  // Checked before the bitmap is touched, so a refused size leaves the caller's bitmap as it was.
  // The product is taken in 64 bits so that it cannot overflow.
  if (width < 1 || height < 1 || width > kMaxCanvasSide || height > kMaxCanvasSide ||
      static_cast<int64_t>(width) * height > kMaxPreviewPixels) {
    throw EPreviewError("Preview size " + std::to_string(width) + " x " + std::to_string(height) + " is out of bounds");
  }
  bitmap = TBitmap();
  bitmap.SetSize(width, height);  // white
  TState s;
  s.Bitmap = &bitmap;
  s.Width = width;
  s.Height = height;
  // Pixels per page unit: 306 pixels for a page 612 wide give 0.5. A side that is zero, negative
  // or not finite counts as scale 1.
  s.ScaleX = std::isfinite(pageWidth) && pageWidth > 0 ? width / pageWidth : 1.0;
  s.ScaleY = std::isfinite(pageHeight) && pageHeight > 0 ? height / pageHeight : 1.0;
  s.Widths = &FNoWidths;
  s.UpdateCanvasFontSize();
  Draw(s, content);
  // There is no canvas when nothing was drawn. Otherwise its pending drawing must reach the bitmap
  // before the caller reads the pixels.
  if (s.Canvas) s.Canvas->Flush();
}

void TPDFPreview::RenderToJPEG(int32_t width, int32_t height, std::string& data, std::string_view content,
                               double pageHeight, double pageWidth) {
  // Cleared first and set only at the very end, so data is empty after any exception.
  data.clear();
  TBitmap bitmap;
  RenderToBitmap(width, height, bitmap, content, pageHeight, pageWidth);
  std::string jpeg = EncodeJPEGBytes(bitmap, FJPEGQuality);
  if (jpeg.empty()) throw EPreviewError("The preview could not be written as JPEG");
  data = std::move(jpeg);
}

}  // namespace kavrel
