// The metafile player: the record walk over the reader, the coordinate mapping, the pen and brush tables.
#include "engine/content/uPDFMetafile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfBitmap.h"
#include "platform/pfMetafile.h"

namespace kavrel {

namespace {

// Narrows a 64-bit result to 32 bits by clamping, so a sum past the range sticks at the limit
// instead of wrapping: 2147483647 + 10 gives 2147483647.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A corner from an origin and an extent: origin + extent - 1.
int32_t Corner(int32_t origin, int32_t extent) {
  // The corner is inclusive: origin 100 with extent 1000 gives 1099. An extent of 1 makes corner
  // and origin equal, which MapX and MapY take as a window without size. The sum is formed in 64
  // bits before it is clamped.
  return Saturate(int64_t{origin} + extent - 1);
}

// The colour value of a pen or brush record: red in the low byte, then green, then blue.
void ColourParts(uint32_t colour, double& r, double& g, double& b) {
  // Each byte is scaled to 0..1 and the top byte is ignored: 0x0080FF gives red 1, green about
  // 0.502 and blue 0.
  r = (colour & 0xFF) / 255.0;
  g = ((colour >> 8) & 0xFF) / 255.0;
  b = ((colour >> 16) & 0xFF) / 255.0;
}

std::string PairNote(const char* name, int32_t a, int32_t b) {
  return std::string("%") + name + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

// Table text of a pen or brush that paints nothing. It is stored rather than left out, so that
// selecting such an object switches painting off, while a handle in neither table changes nothing.
constexpr const char* kNone = "None";

// Reads a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters. There is no range check: the caller must make sure that at + 4 bytes exist.
uint32_t HeaderU32(const std::string& data, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The frame of an enhanced metafile in the device units of its reference device (which its records use
// unless they set a window), from the device's size in pixels and in micrometres (or, without those,
// millimetres); the size in pixels at 96 dpi when the header has no usable reference device, which is
// the same for a device of 96 dpi.
void FrameInDeviceUnits(const TMetafile& metafile, int32_t& width, int32_t& height) {
  // Set first, so that each early return below leaves the 96 dpi size in place.
  width = metafile.Width();
  height = metafile.Height();
  const std::string& d = metafile.Data();
  // 88 bytes cover the fields read without a further check, the last of them at 84 to 87.
  if (metafile.Kind() != TMetafileKind::Enhanced || d.size() < 88) return;
  // Both frame edges belong to the frame, hence the + 1. The frame is in hundredths of a
  // millimetre, which the factor 10 below turns into micrometres.
  const int64_t frameW = int64_t{metafile.Header().Frame.Right} - metafile.Header().Frame.Left + 1;
  const int64_t frameH = int64_t{metafile.Header().Frame.Bottom} - metafile.Header().Frame.Top + 1;
  const int64_t pixelsX = HeaderU32(d, 72), pixelsY = HeaderU32(d, 76);
  int64_t micronsX = int64_t{HeaderU32(d, 80)} * 1000, micronsY = int64_t{HeaderU32(d, 84)} * 1000;
  // The micrometre fields exist only in the longer header, so both its stated size and the real
  // data must reach 108 bytes. If either field is zero, the millimetres stay in use for both axes.
  if (HeaderU32(d, 4) >= 108 && d.size() >= 108 && HeaderU32(d, 100) > 0 && HeaderU32(d, 104) > 0) {
    micronsX = HeaderU32(d, 100);
    micronsY = HeaderU32(d, 104);
  }
  if (frameW <= 0 || frameH <= 0 || pixelsX <= 0 || pixelsY <= 0 || micronsX <= 0 || micronsY <= 0) return;
  // In doubles: the header's fields multiply past 64 bits in a damaged file.
  const double w = std::floor(static_cast<double>(frameW) * 10.0 * static_cast<double>(pixelsX) / micronsX + 0.5);
  // Adding 0.5 before the floor rounds to the nearest unit: a frame of 29700 (297000 micrometres)
  // on a device of 1200 pixels over 320000 micrometres gives 1113.75, so 1114.
  const double h = std::floor(static_cast<double>(frameH) * 10.0 * static_cast<double>(pixelsY) / micronsY + 0.5);
  // Written as a negated test so that a NaN fails too; the upper limit keeps the casts below
  // defined.
  if (!(w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)) return;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
}

}  // namespace

TPDFMetafile::TPDFMetafile() : FPainter(std::make_unique<TPDFPainter>()) {
  FPainter->Precision = 4;
}

TPDFMetafile::~TPDFMetafile() = default;

// ---- Mapping ------------------------------------------------------------------------------------------

double TPDFMetafile::MapX(double x) const {
  // Maps the window linearly onto 0..1000, with the inclusive corner at 1000: in a window from 0
  // to 799, x = 799 gives 1000. A window without width falls back to the bounds. Nothing is
  // clipped, so a point outside the window lands outside 0..1000.
  double left = FWindowOrgX, right = FWindowCornerX;
  if (FWindowCornerX == FWindowOrgX) {
    left = FBoundsLeft;
    right = FBoundsRight;
  }
  // Neither window nor bounds has a width; a fixed answer avoids dividing by zero.
  if (right == left) return 0;
  return (x - left) * 1000.0 / (right - left);
}

// As MapX, but turned over, because y grows downwards in the window and upwards in the result: the
// top gives 1000 and the bottom 0. In a window from 0 to 599, y = 150 gives about 749.6.
double TPDFMetafile::MapY(double y) const {
  double top = FWindowOrgY, bottom = FWindowCornerY;
  if (FWindowCornerY == FWindowOrgY) {
    top = FBoundsTop;
    bottom = FBoundsBottom;
  }
  if (bottom == top) return 1000;
  return 1000.0 - (y - top) * 1000.0 / (bottom - top);
}

// ---- Playing ------------------------------------------------------------------------------------------

void TPDFMetafile::Reset(const TMetafile& metafile) {
  // Everything a previous play left in the painter, tables and notes goes first, so one player can
  // play several metafiles. The window must be set before the viewport, which is copied from it.
  FPainter->Clear();
  FPainter->Precision = 4;
  FBrushes.clear();
  FPens.clear();
  FNotes.clear();
  FUnknownTypes.clear();
  const TMetafileHeader& h = metafile.Header();
  if (h.Kind == TMetafileKind::Placeable) {
    // The records of a placeable file are in the logical units of its box, which is the window a player
    // starts with.
    FWindowOrgX = h.Bounds.Left;
    FWindowOrgY = h.Bounds.Top;
    // The box's right minus left serves as the extent, so a box from 0 to 1000 gets the corner
    // 999.
    FWindowCornerX = Corner(h.Bounds.Left, Saturate(int64_t{h.Bounds.Right} - h.Bounds.Left));
    FWindowCornerY = Corner(h.Bounds.Top, Saturate(int64_t{h.Bounds.Bottom} - h.Bounds.Top));
  } else {
    int32_t width = 0, height = 0;
    FrameInDeviceUnits(metafile, width, height);
    FWindowOrgX = FWindowOrgY = 0;
    FWindowCornerX = Corner(0, width);
    FWindowCornerY = Corner(0, height);
  }
  FViewportOrgX = FWindowOrgX;
  FViewportOrgY = FWindowOrgY;
  FViewportCornerX = FWindowCornerX;
  FViewportCornerY = FWindowCornerY;
  // Provisional bounds from the pixel size; a header record replaces them with its own box during
  // the play.
  FBoundsLeft = 0;
  FBoundsTop = 0;
  FBoundsRight = Corner(0, metafile.Width());
  FBoundsBottom = Corner(0, metafile.Height());
  FMapMode = 8;
  FFillMode = 1;
  // With no brush or pen active, a path painted before the first selection is neither filled nor
  // stroked.
  FBrushActive = false;
  FPenActive = false;
  FInPath = false;
  FCurrentX = FCurrentY = 0;
}

std::string TPDFMetafile::Play(const TMetafile& metafile) {
  Reset(metafile);
  // The callback is static, so the player travels as the context pointer.
  metafile.Enumerate(&TPDFMetafile::RecordCallback, this);
  return FPainter->GetContent();
}

void TPDFMetafile::PlayIntoStream(const TMetafile& metafile, TPDFStream& stream) {
  stream.StoreData(Play(metafile), true);
}

bool TPDFMetafile::RecordCallback(const TMetafileRecord& record, void* context) {
  auto* player = static_cast<TPDFMetafile*>(context);
  if (player == nullptr) return false;
  // The outcome of a record does not reach the answer: one that is unknown or too short still
  // answers true.
  player->PlayRecord(record);
  return true;
}

void TPDFMetafile::PaintPath(bool fill, bool stroke) {
  if (FFillMode == 1)
    FPainter->DrawPathEvenOdd(fill, stroke);
  else
    FPainter->DrawPath(fill, stroke);
}

// Carries out one record. Offsets count from the record's start, where type and size take the
// first 8 bytes, so parameters begin at 8. Reads are checked before their values are used, so a
// record too short for its fields leaves the state as it was.
void TPDFMetafile::PlayRecord(const TMetafileRecord& r) {
  TMetafilePoint p;
  uint32_t u = 0;
  switch (r.Type()) {
    case emrHeader: {
      int32_t v[4];
      // All four values are read before one is stored, so the bounds are never half replaced.
      if (r.ReadI32(8, v[0]) && r.ReadI32(12, v[1]) && r.ReadI32(16, v[2]) && r.ReadI32(20, v[3])) {
        FBoundsLeft = v[0];
        FBoundsTop = v[1];
        FBoundsRight = v[2];
        FBoundsBottom = v[3];
      }
      break;
    }
    case emrPolyBezierTo:
    case emrPolyBezierTo16:
      PlayBezierTo(r, r.Type() == emrPolyBezierTo);
      break;
    case emrSetWindowExtEx:
      if (r.ReadPoint(8, p)) {
        // The extent counts from the origin in force at this record, so an origin meant for it has
        // to be set earlier.
        FWindowCornerX = Corner(FWindowOrgX, p.X);
        FWindowCornerY = Corner(FWindowOrgY, p.Y);
        AddNote(PairNote("SetWindowExt", p.X, p.Y));
      }
      break;
    case emrSetWindowOrgEx:
      if (r.ReadPoint(8, p)) {
        FWindowOrgX = p.X;
        FWindowOrgY = p.Y;
        AddNote(PairNote("SetWindowOrg", p.X, p.Y));
      }
      break;
    case emrSetViewportExtEx:
      if (r.ReadPoint(8, p)) {
        FViewportCornerX = Corner(FViewportOrgX, p.X);
        FViewportCornerY = Corner(FViewportOrgY, p.Y);
        AddNote(PairNote("SetViewportExt", p.X, p.Y));
      }
      break;
    case emrSetViewportOrgEx:
      if (r.ReadPoint(8, p)) {
        FViewportOrgX = p.X;
        FViewportOrgY = p.Y;
        AddNote(PairNote("SetViewportOrg", p.X, p.Y));
      }
      break;
    case emrEOF:
    case emrEndPath:
      break;
    case emrSetMapMode:
      if (r.ReadU32(8, u)) {
        FMapMode = static_cast<int32_t>(u);
        AddNote("%SetMapMode(" + std::to_string(FMapMode) + ")");
      }
      break;
    case emrSetPolyFillMode:
      if (r.ReadU32(8, u)) FFillMode = static_cast<int32_t>(u);
      break;
    case emrMoveToEx:
      if (r.ReadPoint(8, p)) {
        // The current point is kept in mapped units, so a later window change does not shift the
        // start of the next line.
        FCurrentX = MapX(p.X);
        FCurrentY = MapY(p.Y);
        if (FInPath) FPainter->MovePath(FCurrentX, FCurrentY);
      }
      break;
    case emrSelectObject: {
      if (!r.ReadU32(8, u)) break;
      // Brushes and pens share one range of handles; the brush table is asked first.
      if (auto brush = FBrushes.find(u); brush != FBrushes.end()) {
        FBrushActive = brush->second != kNone;
        if (FBrushActive) FPainter->SetFillColorOperator(brush->second);
      } else if (auto pen = FPens.find(u); pen != FPens.end()) {
        FPenActive = pen->second != kNone;
        if (FPenActive) {
          // Pen texts are the colour operator, "%" and the width in thousandths, as emrCreatePen
          // builds them; a text ending in "%20" sets the width 0.02.
          const size_t cut = pen->second.find('%');
          FPainter->SetLineColorOperator(pen->second.substr(0, cut));
          const std::string width = cut == std::string::npos ? std::string() : pen->second.substr(cut + 1);
          FPainter->SetLineWidth(std::strtod(width.c_str(), nullptr) / 1000.0);
        }
      }
      break;
    }
    case emrCreatePen: {
      uint32_t index = 0, style = 0, colour = 0;
      int32_t width = 0;
      // The width is a point in the record, of which only x at 16 is used; that is why the colour
      // follows at 24 and not at 20.
      if (!r.ReadU32(8, index) || !r.ReadU32(12, style) || !r.ReadI32(16, width) || !r.ReadU32(24, colour)) break;
      double red, green, blue;
      ColourParts(colour, red, green, blue);
      // The painter does the formatting: colour and width are set on it and then read back as text
      // for the table.
      FPainter->SetLineColor(red, green, blue);
      // The width in box units over the window's width; a window of no width takes the bounds, and when
      // they have none either the width is taken as it is.
      int64_t span = int64_t{FWindowCornerX} - FWindowOrgX;
      if (span == 0) span = int64_t{FBoundsRight} - FBoundsLeft;
      if (span == 0) span = 1;
      FPainter->SetLineWidth(static_cast<double>(width) / static_cast<double>(span));
      // Only a pen whose low four style bits are zero and whose width is positive strokes; every
      // other pen is stored as kNone.
      if ((style & 0x0F) == 0 && width > 0)
        FPens[index] = FPainter->GetLineColorOperator() + "%" + std::to_string(FPainter->GetLineWidthThousandths());
      else
        FPens[index] = kNone;
      break;
    }
    case emrCreateBrushIndirect: {
      uint32_t index = 0, style = 0, colour = 0;
      if (!r.ReadU32(8, index) || !r.ReadU32(12, style) || !r.ReadU32(16, colour)) break;
      double red, green, blue;
      ColourParts(colour, red, green, blue);
      FPainter->SetFillColor(red, green, blue);
      FBrushes[index] = style == 0 ? FPainter->GetFillColorOperator() : std::string(kNone);
      break;
    }
    case emrDeleteObject:
      // The pen table is tried only when no brush had the handle, so one record deletes at most
      // one object. The active flags stay as the last selection set them.
      if (r.ReadU32(8, u) && FBrushes.erase(u) == 0) FPens.erase(u);
      break;
    case emrLineTo:
      if (r.ReadPoint(8, p)) {
        const double x = MapX(p.X), y = MapY(p.Y);
        // Inside a path the line only extends it and is painted with the path; outside, it is
        // drawn at once from the current point. Both ways the current point moves on.
        if (FInPath)
          FPainter->AddLineToPath(x, y);
        else
          FPainter->DrawLine(FCurrentX, FCurrentY, x, y);
        FCurrentX = x;
        FCurrentY = y;
      }
      break;
    case emrBeginPath:
      FInPath = true;
      // The record carries no point, so the path starts at 0, 0 until a MoveToEx record moves it.
      FPainter->StartPath(0, 0);
      break;
    case emrCloseFigure:
      FPainter->ClosePath();
      break;
    case emrFillPath:
      PaintPath(FBrushActive, FPenActive);
      // From here on, lines are drawn directly again.
      FInPath = false;
      break;
    case emrExtCreateFontIndirectW: {
      int32_t height = 0;
      // The sign of the height picks the factor: 10 gives size 14, -10 gives 23. Converting to
      // double before taking the absolute value keeps the lowest 32-bit height from overflowing.
      if (FFont != nullptr && r.ReadI32(12, height))
        FPainter->SelectFont(FFont, height >= 0 ? height * 1.4 : std::abs(static_cast<double>(height)) * 2.3);
      break;
    }
    case emrExtTextOutW:
      PlayText(r);
      break;
    case emrPolygon16:
      PlayPoly(r, true, FBrushActive);
      break;
    case emrPolyline16:
      PlayPoly(r, false, false);
      break;
    case emrPolyPolygon16:
      PlayPolyPolygon(r);
      break;
    case emrStretchDIBits:
      PlayStretchedBitmap(r);
      break;
    default:
      // insert reports whether the type is new, so each unknown type is noted once per play
      // however often it occurs.
      if (FUnknownTypes.insert(r.Type()).second) AddNote("%unknown iType: " + std::to_string(r.Type()));
      break;
  }
}

// Writes the bitmap as an inline image: samples to RGB, compressed, then as hexadecimal text. An
// unreadable, empty or too large bitmap is left out and the play goes on.
void TPDFMetafile::PlayStretchedBitmap(const TMetafileRecord& r) {
  TMetafileRect destination{};
  TBitmap bitmap;
  if (!r.ReadStretchDIBits(destination, bitmap) || bitmap.Empty()) return;
  if (int64_t{bitmap.Width()} * bitmap.Height() > kMaxInlinePixels) return;
  // The copy loop below steps three bytes per pixel, so other depths must be converted first.
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  std::string samples;
  // Rows are packed without padding, as the image expects; asking for each scan line separately
  // skips any padding in the bitmap.
  samples.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
  char* out = samples.data();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    for (int32_t x = 0; x < w; ++x, in += 3, out += 3) {
      // Blue, green, red in the bitmap; red, green, blue in the image.
      out[0] = static_cast<char>(in[2]);
      out[1] = static_cast<char>(in[1]);
      out[2] = static_cast<char>(in[0]);
    }
  }
  const std::string packed = FlateEncodeString(samples);
  if (packed.empty()) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Two digits per byte plus room for line breaks and the end mark: 100 bytes reserve 205
  // characters and use 202.
  text.reserve(packed.size() * 2 + packed.size() / 32 + 2);
  for (size_t i = 0; i < packed.size(); ++i) {
    const auto byte = static_cast<uint8_t>(packed[i]);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
    // A break after every 64 bytes, that is 128 digits, keeps lines short; the hexadecimal filter
    // skips white space.
    if (i % 64 == 63) text += '\n';
  }
  // ">" is the end-of-data mark of ASCIIHexDecode.
  text += '>';
  // The image's unit square onto the mapped rectangle, its first row at the top.
  const double left = MapX(destination.Left), right = MapX(destination.Right);
  const double top = MapY(destination.Top), bottom = MapY(destination.Bottom);
  // MapY gives the top the larger value, so top - bottom is the positive height. The q here and
  // the Q after EI keep the matrix from affecting later content.
  FPainter->EmitLine("q " + FPainter->FormatNumber(right - left) + "0 0 " + FPainter->FormatNumber(top - bottom) +
                     FPainter->FormatNumber(left) + FPainter->FormatNumber(bottom) + "cm");
  // Filters are listed in decoding order, the reverse of the encoding above: hexadecimal first,
  // then Flate.
  FPainter->EmitLine("BI /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                     " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCIIHexDecode /FlateDecode] ID");
  FPainter->EmitLine(text);
  FPainter->EmitLine("EI Q");
}

void TPDFMetafile::PlayPoly(const TMetafileRecord& r, bool close, bool fill) {
  std::vector<TMetafilePoint> points;
  // An empty list must stop here, since the first point starts the path.
  if (!r.ReadPolyPoints(false, points) || points.empty()) return;
  FPainter->StartPath(MapX(points[0].X), MapY(points[0].Y));
  for (size_t i = 1; i < points.size(); ++i) FPainter->AddLineToPath(MapX(points[i].X), MapY(points[i].Y));
  if (close) {
    FPainter->ClosePath();
    PaintPath(fill, FPenActive);
  } else {
    FPainter->DrawPath(false, FPenActive);
  }
}

void TPDFMetafile::PlayBezierTo(const TMetafileRecord& r, bool wide) {
  std::vector<TMetafilePoint> points;
  if (!r.ReadPolyPoints(wide, points)) return;
  // Every three points are one curve: two control points and its end.
  for (size_t i = 0; i + 3 <= points.size(); i += 3) {
    FPainter->AddCurveToPath(MapX(points[i].X), MapY(points[i].Y), MapX(points[i + 1].X), MapY(points[i + 1].Y),
                             MapX(points[i + 2].X), MapY(points[i + 2].Y));
    // The curve's end becomes the current point, from which a following LineTo starts.
    FCurrentX = MapX(points[i + 2].X);
    FCurrentY = MapY(points[i + 2].Y);
  }
}

// All polygons go into one path that is painted once, so with the even-odd rule an inner polygon
// cuts a hole; painted one by one, it would be filled over.
void TPDFMetafile::PlayPolyPolygon(const TMetafileRecord& r) {
  std::vector<std::vector<TMetafilePoint>> polygons;
  if (!r.ReadPolyPolygon(polygons)) return;
  bool started = false;
  for (const auto& polygon : polygons) {
    if (polygon.empty()) continue;
    // A flag rather than the index decides, because the first polygons may be empty and skipped.
    if (!started)
      FPainter->StartPath(MapX(polygon[0].X), MapY(polygon[0].Y));
    else
      FPainter->MovePath(MapX(polygon[0].X), MapY(polygon[0].Y));
    started = true;
    for (size_t i = 1; i < polygon.size(); ++i) FPainter->AddLineToPath(MapX(polygon[i].X), MapY(polygon[i].Y));
    FPainter->ClosePath();
  }
  if (started) PaintPath(FBrushActive, FPenActive);
}

void TPDFMetafile::PlayText(const TMetafileRecord& r) {
  // Without a selected font there is neither a text height nor a way to draw, so the text is
  // skipped.
  if (FPainter->GetFont() == nullptr) return;
  TMetafilePoint reference;
  std::string text;
  if (!r.ReadTextOutAnsi(reference, text)) return;
  // Lowers the text by its height from the reference point: a point mapped to y = 700 with a text
  // height of 12 draws at 688.
  FPainter->DrawText(text, MapX(reference.X), MapY(reference.Y) - FPainter->GetTextHeight());
}

// ---- Metafile images ----------------------------------------------------------------------------------

void RegisterMetafilePlayer() {
  static std::once_flag once;
  // The hook is set once even when several threads register at the same time.
  std::call_once(once, [] {
    TPDFImage::MetafilePlayer = [](const std::string& data, uint8_t, int32_t, int32_t) {
      TMetafile metafile;
      // Data that does not load gives an empty content text. The metafile and the player are
      // local, so calls share no state through them.
      if (!metafile.LoadFromBytes(data)) return std::string();
      TPDFMetafile player;
      return player.Play(metafile);
    };
  });
}

}  // namespace kavrel
