/*
 * Reads a TrueType program from memory into records and decodes its glyphs on request. Parse
 * copies the data, finds the face and its table directory, then runs one reader per table in an
 * order where later readers use values set by earlier ones. Bounds checks go through TReader,
 * whose ETrueTypeError drops a single table or subtable, or ends the whole parse when the
 * directory itself is short. GetGlyph decodes one stored glyph through the loca offsets, and
 * GetGlyphOutline builds on it to merge composite glyphs into one set of points.
 */
#include "engine/fonts/uPDFTrueTypeParser.h"

#include <algorithm>
#include <utility>

namespace kavrel {

namespace {

// Big-endian reads within [begin, end) of the data; a read past end raises ETrueTypeError.
class TReader {
 public:
  // The end is cut to the data's size, so a caller may pass an end computed from the font's own
  // lengths.
  TReader(std::string_view data, size_t begin, size_t end)
      : FData(data), FPos(begin), FEnd(std::min(end, data.size())) {}

  size_t Pos() const { return FPos; }
  size_t End() const { return FEnd; }
  size_t Left() const { return FPos < FEnd ? FEnd - FPos : 0; }
  // Sets the position unchecked; a position past the end makes the next read raise.
  void Seek(size_t pos) { FPos = pos; }
  void Skip(size_t count) {
    Need(count);
    FPos += count;
  }
  uint8_t U8() {
    Need(1);
    return static_cast<uint8_t>(FData[FPos++]);
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16() {
    Need(2);
    const auto* p = reinterpret_cast<const uint8_t*>(FData.data() + FPos);
    FPos += 2;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() {
    // The high half is read in its own statement because the operands of | have no fixed
    // evaluation order.
    const uint32_t hi = U16();
    return (hi << 16) | U16();
  }
  // Signed 16.16 fixed point: 0x00018000 gives 1.5.
  double Fixed() { return static_cast<int32_t>(U32()) / 65536.0; }
  // Signed 2.14 fixed point: 0x6000 is 24576, and 24576 / 16384 gives 1.5.
  double F2Dot14() { return I16() / 16384.0; }
  std::string Bytes(size_t count) {
    Need(count);
    std::string s(FData.substr(FPos, count));
    FPos += count;
    return s;
  }

 private:
  void Need(size_t count) const {
    // The position is tested first, since after a Seek past the end the unsigned subtraction would
    // wrap to a huge count.
    if (FPos > FEnd || FEnd - FPos < count) throw ETrueTypeError("TrueType data ends early");
  }
  std::string_view FData;
  size_t FPos;
  size_t FEnd;
};

constexpr uint32_t kVersion1 = 0x00010000;

// Component flags.
constexpr int32_t kArgsAreWords = 1;
// With this flag the two arguments are an x and y offset, without it they are point numbers to
// match.
constexpr int32_t kArgsAreXYValues = 2;
constexpr int32_t kHaveScale = 8;
constexpr int32_t kMoreComponents = 32;
constexpr int32_t kHaveXYScale = 64;
constexpr int32_t kHaveTwoByTwo = 128;
constexpr int32_t kScaledComponentOffset = 0x800;
constexpr int32_t kUnscaledComponentOffset = 0x1000;

// Integer division drops the fraction toward zero: -500 at 2048 units per em gives -244. The
// divisor must not be 0, which Parse ensures before the metric tables are read. The largest 16-bit
// value times 1000 still fits in 32 bits.
int32_t ScaleToThousandths(int32_t value, uint16_t unitsPerEm) {
  return value * 1000 / unitsPerEm;
}

}  // namespace

// Walks the directory without a parser object and returns a view into the caller's data, so it
// lives no longer than that data. A table that overruns the data is refused here, whereas
// FindTable shortens it. A directory that ends early gives an empty view.
std::string_view FindSfntTable(std::string_view data, std::string_view tag) {
  try {
    TReader r(data, 0, data.size());
    r.U32();
    const uint16_t tables = r.U16();
    // Passes over searchRange, entrySelector and rangeShift; the scan is linear and needs none of
    // them.
    r.Skip(6);
    for (uint16_t i = 0; i < tables; ++i) {
      const std::string name = r.Bytes(4);
      r.U32();
      const uint32_t offset = r.U32(), length = r.U32();
      if (name != tag) continue;
      // Subtracting after the offset test keeps the comparison from overflowing, as adding offset
      // and length might.
      if (offset > data.size() || data.size() - offset < length) return {};
      return data.substr(offset, length);
    }
  } catch (const ETrueTypeError&) {
  }
  return {};
}

void TPDFTrueTypeParser::Clear() {
  *this = TPDFTrueTypeParser();
}

bool TPDFTrueTypeParser::LoadFromString(std::string_view data, uint32_t faceIndex) {
  try {
    Parse(data, faceIndex);
  } catch (const ETrueTypeError&) {
    // Parse may have stored the data and part of the directory before it raised, so all of it is
    // reset.
    Clear();
    return false;
  }
  // False here does not clear: a font without glyf outlines keeps the tables that were read.
  return FGlyphCount != 0;
}

void TPDFTrueTypeParser::Parse(std::string_view data, uint32_t faceIndex) {
  Clear();
  if (data.empty()) return;
  // The parser keeps its own copy because glyphs are decoded from it long after the caller's view
  // may be gone.
  FData.assign(data);
  TReader r(FData, 0, FData.size());
  uint32_t version = r.U32();
  // The read of the version has already shown that four bytes exist.
  std::string text = FData.substr(0, 4);
  if (text == "ttcf") {
    r.U16();  // major version
    r.U16();  // minor version
    const uint32_t numFonts = r.U32();
    FFaceCount = numFonts;
    if (faceIndex >= numFonts) throw ETrueTypeError("The font collection has no such face");
    // Only the offset of the face asked for is read; a count the data does not hold fails here.
    r.Skip(static_cast<size_t>(faceIndex) * 4);
    // The collection header takes 12 bytes, so the offset of face 2 is read at 12 + 2 * 4 = 20.
    const uint32_t offset = r.U32();
    r.Seek(offset);
    // The version now comes from the face's own header, while text stays "ttcf", which lets the
    // test below accept the face whatever its version is.
    version = r.U32();
  } else if (faceIndex != 0) {
    throw ETrueTypeError("The font program is not a collection");
  }
  FSfntVersion = static_cast<int32_t>(version) / 65536.0;
  // Another kind of program is no error for Parse: it returns with an empty directory and a glyph
  // count of 0.
  if (!(version == kVersion1 || text == "true" || text == "typ1" || text == "ttcf")) return;
  FNumTables = r.U16();
  FSearchRange = r.U16();
  FEntrySelector = r.U16();
  FRangeShift = r.U16();
  // A directory entry takes 16 bytes; checking the count first keeps the reservation within what
  // the data backs.
  if (r.Left() / 16 < FNumTables) throw ETrueTypeError("The table directory ends early");
  FDirectory.reserve(FNumTables);
  for (uint16_t i = 0; i < FNumTables; ++i) {
    TPDFTTDirectoryEntry e;
    // The position is noted before the tag is read as a number, so that the same four bytes can be
    // kept as text.
    const size_t at = r.Pos();
    e.Tag = r.U32();
    e.TagText = FData.substr(at, 4);
    e.CheckSum = r.U32();
    e.Offset = r.U32();
    e.Length = r.U32();
    FDirectory.push_back(std::move(e));
  }

  // A damaged table is dropped; what it had set before the damage was met stays.
  const auto read = [this](const char* name, void (TPDFTrueTypeParser::*reader)(const TTableExtent&)) {
    const TTableExtent t = FindTable(name);
    if (!t.Present) return;
    try {
      (this->*reader)(t);
    } catch (const ETrueTypeError&) {
    }
  };
  // The order of these reads matters. head gives the loca format and the units per em, maxp the
  // glyph count that loca needs, loca the count that post names, and hhea the number of entries in
  // hmtx.
  read("head", &TPDFTrueTypeParser::ReadHead);
  // A zero from the font would be a division by zero in ScaleToThousandths.
  if (FHead.UnitsPerEm == 0) FHead.UnitsPerEm = 2048;
  read("maxp", &TPDFTrueTypeParser::ReadMaxp);
  FGlyf = FindTable("glyf");
  read("loca", &TPDFTrueTypeParser::ReadLoca);
  // Without glyf data, or without two offsets to enclose a glyph, no index may pass the range test
  // in GetGlyph.
  if (!FGlyf.Present || FLoca.size() < 2) {
    FLoca.clear();
    FGlyphCount = 0;
  }
  read("post", &TPDFTrueTypeParser::ReadPost);
  read("cmap", &TPDFTrueTypeParser::ReadCmap);
  read("hhea", &TPDFTrueTypeParser::ReadHhea);
  read("hmtx", &TPDFTrueTypeParser::ReadHmtx);
}

// The first entry with the name decides, even when its offset lies outside the data.
TPDFTrueTypeParser::TTableExtent TPDFTrueTypeParser::FindTable(std::string_view name) const {
  TTableExtent t;
  for (const TPDFTTDirectoryEntry& e : FDirectory) {
    if (e.TagText != name) continue;
    if (e.Offset >= FData.size()) return t;  // a table outside the data is missing
    t.Present = true;
    t.Offset = e.Offset;
    // A table that claims too much is cut at the data's end: offset 900 and length 200 in 1000
    // bytes end at 1000. The end is thus not below the offset, and the readers may subtract the
    // two.
    t.End = std::min<size_t>(FData.size(), static_cast<size_t>(e.Offset) + e.Length);
    return t;
  }
  return t;
}

// Each field is stored as soon as it is read, so a short table leaves the remaining ones at their
// defaults.
void TPDFTrueTypeParser::ReadHead(const TTableExtent& t) {
  TReader r(FData, t.Offset, t.End);
  FHead.Version = r.Fixed();
  FHead.FontRevision = r.Fixed();
  r.Skip(8);  // checkSumAdjustment, magicNumber
  FHead.Flags = r.U16();
  FHead.UnitsPerEm = r.U16();
  // The dates take 64 bits; this upper half is passed over, as is the one of the modification
  // date.
  r.U32();
  FHead.Created = r.U32();
  r.U32();
  FHead.Modified = r.U32();
  FHead.XMin = r.I16();
  FHead.YMin = r.I16();
  FHead.XMax = r.I16();
  FHead.YMax = r.I16();
  FHead.MacStyle = r.U16();
  r.Skip(4);  // lowestRecPPEM, fontDirectionHint
  FHead.IndexToLocFormat = r.I16();
  FHead.GlyphDataFormat = r.I16();
}

void TPDFTrueTypeParser::ReadMaxp(const TTableExtent& t) {
  TReader r(FData, t.Offset, t.End);
  FMaxpVersion = r.Fixed();
  FHead.NumGlyphs = r.U16();
}

void TPDFTrueTypeParser::ReadLoca(const TTableExtent& t) {
  if (FHead.NumGlyphs == 0) return;
  // With 10 glyphs, 11 offsets take 44 bytes long or 22 short, so under an unknown format a table
  // of 24 bytes is read as short.
  const size_t size = t.End - t.Offset;
  int32_t format = FHead.IndexToLocFormat;
  // The offsets the table holds, at most numGlyphs + 1; the glyphs beyond them do not exist.
  size_t count = static_cast<size_t>(FHead.NumGlyphs) + 1;
  // A format other than 0 (short) and 1 (long) is a damaged head: the table's length tells which it is,
  // long unless only short offsets fit.
  if (format != 0 && format != 1) format = size < 4 * count && size >= 2 * count ? 0 : 1;
  // A table of 60 bytes in the short format holds 30 offsets and so backs 29 glyphs, whatever maxp
  // claims.
  count = std::min(count, size / (format == 0 ? 2 : 4));
  if (count < 2) return;
  FLoca.resize(count);
  TReader r(FData, t.Offset, t.End);
  // Short offsets are stored halved: 0x0100 stands for byte 512.
  for (size_t i = 0; i < count; ++i) FLoca[i] = format == 0 ? static_cast<uint32_t>(r.U16()) * 2 : r.U32();
  FGlyphCount = static_cast<int32_t>(count - 1);
}

TPDFTTglyfTable TPDFTrueTypeParser::GetGlyph(int32_t index) const {
  if (index < 0 || index >= FGlyphCount) return {};
  try {
    // A glyph that breaks off midway is discarded whole, so callers don't see flags without their
    // points.
    return DecodeGlyph(index);
  } catch (const ETrueTypeError&) {
    return {};
  }
}

// Decodes one glyph from the bytes between its loca offset and the next. The index must already be
// in range; FLoca holds one offset more than there are glyphs, so index + 1 exists too. Raises
// ETrueTypeError when the glyph's data runs short.
TPDFTTglyfTable TPDFTrueTypeParser::DecodeGlyph(int32_t index) const {
  TPDFTTglyfTable g;
  const uint32_t from = FLoca[static_cast<size_t>(index)];
  const uint32_t to = FLoca[static_cast<size_t>(index) + 1];
  const size_t glyfSize = FGlyf.End - FGlyf.Offset;
  // Two equal offsets are the format's way to store a glyph without an outline, such as a space.
  if (to == from || from >= glyfSize) return g;
  // An offset below the one before it leaves the glyph's end unknown: it may then run to the end of
  // glyf, as other readers take it; its own data tells where it ends.
  const size_t end = to < from ? glyfSize : std::min<size_t>(to, glyfSize);
  TReader r(FData, FGlyf.Offset + from, FGlyf.Offset + end);
  const int16_t contours = r.I16();
  g.XMin = r.I16();
  g.YMin = r.I16();
  g.XMax = r.I16();
  g.YMax = r.I16();
  if (contours > 0) {
    // Checked before the resize, so the array is not larger than the data can fill.
    if (r.Left() / 2 < static_cast<size_t>(contours)) throw ETrueTypeError("Glyph contours end early");
    g.NumberOfContours = contours;
    g.EndPtsOfContours.resize(static_cast<size_t>(contours));
    for (uint16_t& e : g.EndPtsOfContours) e = r.U16();
    r.Skip(r.U16());  // instructions
    // The last contour's end index is the highest point number, so one more is the number of
    // points: an end of 11 means 12 points.
    const size_t points = static_cast<size_t>(g.EndPtsOfContours.back()) + 1;
    // Every point takes at least one coordinate bit in a flag byte; a repeat covers at most 256 points
    // with two bytes, which bounds the count by the data left.
    if (points > (r.Left() + 1) * 128) throw ETrueTypeError("Glyph points end early");
    g.Flags.resize(points);
    for (size_t i = 0; i < points;) {
      const uint8_t flag = r.U8();
      g.Flags[i++] = flag;
      // Bit 8 says that a count of further points with the same flag follows: flag 9 and count 3
      // cover four points. A count running past the last point is cut off.
      if (flag & 8) {
        for (size_t n = r.U8(); n > 0 && i < points; --n) g.Flags[i++] = flag;
      }
    }
    g.Points.resize(points);
    // Coordinates are stored as differences from the point before, so v carries the running sum.
    int32_t v = 0;
    for (size_t i = 0; i < points; ++i) {
      const uint8_t f = g.Flags[i];
      // Bit 2 means a one-byte difference whose sign is bit 16: byte 5 adds 5 with it and
      // subtracts 5 without. When bit 2 is clear, bit 16 means the same x as before and no data,
      // otherwise a signed 16-bit difference follows.
      if (f & 2)
        v += (f & 16) ? r.U8() : -static_cast<int32_t>(r.U8());
      else if (!(f & 16))
        v += r.I16();
      g.Points[i].X = v;
    }
    // The y differences follow after all the x differences and start from 0 again; bits 4 and 32
    // take the roles of 2 and 16.
    v = 0;
    for (size_t i = 0; i < points; ++i) {
      const uint8_t f = g.Flags[i];
      if (f & 4)
        v += (f & 32) ? r.U8() : -static_cast<int32_t>(r.U8());
      else if (!(f & 32))
        v += r.I16();
      g.Points[i].Y = v;
    }
    return g;
  }
  // A glyph of no contours (a record of zeros among them) is empty, and so is one of another negative
  // count than -1.
  if (contours != -1) return g;
  // Composite: the components up to the one without the "more" flag; each takes at least six bytes of
  // the glyph's data, so the data bounds their number.
  for (;;) {
    TPDFTTComponent c;
    c.Flags = r.U16();
    c.GlyphIndex = r.U16();
    if (c.Flags & kArgsAreWords) {
      c.Argument1 = r.I16();
      c.Argument2 = r.I16();
    } else if (c.Flags & kArgsAreXYValues) {
      c.Argument1 = r.I8();
      c.Argument2 = r.I8();
    } else {
      // Point numbers in bytes are unsigned, unlike the byte offsets above.
      c.Argument1 = r.U8();
      c.Argument2 = r.U8();
    }
    // The three scale flags are tested in this order and the first one set decides how many values
    // follow. With none, the defaults of the component leave its shape unchanged.
    if (c.Flags & kHaveScale) {
      c.XScale = c.YScale = r.F2Dot14();
    } else if (c.Flags & kHaveXYScale) {
      c.XScale = r.F2Dot14();
      c.YScale = r.F2Dot14();
    } else if (c.Flags & kHaveTwoByTwo) {
      c.XScale = r.F2Dot14();
      // The file stores the matrix as x scale, Scale01, Scale10, y scale, so these reads must keep
      // this order.
      c.Scale01 = r.F2Dot14();
      c.Scale10 = r.F2Dot14();
      c.YScale = r.F2Dot14();
    }
    g.Components.push_back(c);
    if (!(c.Flags & kMoreComponents)) break;
  }
  return g;
}

TPDFTTOutline TPDFTrueTypeParser::GetGlyphOutline(int32_t index) const {
  // Composite glyphs are resolved with a stack of the glyphs being placed: each frame collects its
  // outline in its own units, and a finished frame is placed into its parent through the component
  // that named it. A glyph already on the stack is not placed again, and the depth, the number of
  // components and the points and components decoded are bounded, so no program makes this run long.
  struct TFrame {
    int32_t Index;
    TPDFTTglyfTable Glyph;
    // The component to take up next; the one being placed is therefore at Next - 1.
    size_t Next = 0;
    TPDFTTOutline Out;
  };
  std::vector<TFrame> stack;
  stack.push_back({index, GetGlyph(index), 0, {}});
  int32_t components = 0;
  // The glyph asked for counts toward the work limit along with each one decoded for it.
  int64_t work = static_cast<int64_t>(stack.back().Glyph.Points.size() + stack.back().Glyph.Components.size());
  for (;;) {
    TFrame& top = stack.back();
    // A simple glyph copies its points on its first turn; on the next turn Out is no longer empty
    // and the frame counts as finished.
    if (top.Glyph.NumberOfContours > 0 && top.Out.Points.empty()) {
      const TPDFTTglyfTable& g = top.Glyph;
      {
        top.Out.Points.reserve(g.Points.size());
        for (size_t i = 0; i < g.Points.size(); ++i)
          top.Out.Points.push_back(
              {static_cast<double>(g.Points[i].X), static_cast<double>(g.Points[i].Y), (g.Flags[i] & 1) != 0});
        // End indices beyond the points are left out, so an entry of EndPoints can index Points
        // directly.
        for (uint16_t e : g.EndPtsOfContours)
          if (e < g.Points.size()) top.Out.EndPoints.push_back(e);
        if (top.Out.EndPoints.empty() || top.Out.EndPoints.back() != static_cast<int32_t>(g.Points.size()) - 1)
          top.Out.EndPoints.push_back(static_cast<int32_t>(g.Points.size()) - 1);
      }
    } else if (top.Next < top.Glyph.Components.size()) {
      const TPDFTTComponent& c = top.Glyph.Components[top.Next++];
      // A glyph that contains itself, directly or through others, would otherwise recurse without
      // end. The same glyph may still appear several times side by side.
      const bool onStack =
          std::any_of(stack.begin(), stack.end(), [&](const TFrame& f) { return f.Index == c.GlyphIndex; });
      // A component refused here is left out and the loop goes on with the next one. The root
      // frame is on the stack too, so a size of kMaxComponentDepth still admits one more level.
      if (!onStack && static_cast<int32_t>(stack.size()) <= kMaxComponentDepth && components < kMaxOutlineComponents &&
          work < kMaxOutlineWork) {
        ++components;
        TFrame child{c.GlyphIndex, GetGlyph(c.GlyphIndex), 0, {}};
        work += static_cast<int64_t>(child.Glyph.Points.size() + child.Glyph.Components.size());
        // The push may move the frames, so top and c are not used after it.
        stack.push_back(std::move(child));
      }
      continue;
    }
    // The last frame left is the glyph asked for, with its components already merged in.
    if (stack.size() == 1) return std::move(stack.back().Out);
    // Place the finished frame into its parent.
    TFrame done = std::move(stack.back());
    stack.pop_back();
    TFrame& parent = stack.back();
    const TPDFTTComponent& c = parent.Glyph.Components[parent.Next - 1];
    // Scale01 carries x into y and Scale10 carries y into x. With scales 0, Scale01 = 1 and
    // Scale10 = -1, the point (10, 0) goes to (0, 10), a quarter turn.
    for (TPDFTTOutlinePoint& p : done.Out.Points) {
      const double x = p.X, y = p.Y;
      p.X = c.XScale * x + c.Scale10 * y;
      p.Y = c.Scale01 * x + c.YScale * y;
    }
    double dx = 0, dy = 0;
    if (c.Flags & kArgsAreXYValues) {
      dx = c.Argument1;
      dy = c.Argument2;
      // The offset is normally in the parent's units. With the scaled flag alone it passes through
      // the component's matrix as well, so an x offset of 100 at scale 0.5 moves by 50; when both
      // flags are set it stays unscaled.
      if ((c.Flags & kScaledComponentOffset) && !(c.Flags & kUnscaledComponentOffset)) {
        const double x = dx, y = dy;
        dx = c.XScale * x + c.Scale10 * y;
        dy = c.Scale01 * x + c.YScale * y;
      }
    } else {
      // Point matching: the component's point Argument2 is laid on the parent's point Argument1.
      const auto a = static_cast<size_t>(c.Argument1), b = static_cast<size_t>(c.Argument2);
      // The parent's outline holds just the components placed before this one. A point number
      // outside either outline leaves the component unmoved.
      if (a < parent.Out.Points.size() && b < done.Out.Points.size()) {
        dx = parent.Out.Points[a].X - done.Out.Points[b].X;
        dy = parent.Out.Points[a].Y - done.Out.Points[b].Y;
      }
    }
    // Taken before the points are appended: a component contour ending at point 3 ends at 11 in a
    // parent that already had 8 points.
    const auto base = static_cast<int32_t>(parent.Out.Points.size());
    for (TPDFTTOutlinePoint& p : done.Out.Points) {
      p.X += dx;
      p.Y += dy;
      parent.Out.Points.push_back(p);
    }
    for (int32_t e : done.Out.EndPoints) parent.Out.EndPoints.push_back(base + e);
  }
}

void TPDFTrueTypeParser::ReadPost(const TTableExtent& t) {
  if (FHead.NumGlyphs == 0) return;
  // One name per glyph that the program holds.
  const size_t glyphs = static_cast<size_t>(FGlyphCount);
  // Set before anything is read, so a damaged table still leaves one empty name per glyph.
  FPost.GlyphNames.assign(glyphs, std::string());
  TReader r(FData, t.Offset, t.End);
  const uint32_t version = r.U32();
  FPost.Version = static_cast<int32_t>(version) / 65536.0;
  FPost.ItalicAngle = r.Fixed();
  FPost.UnderlinePosition = r.I16();
  FPost.UnderlineThickness = r.I16();
  FPost.IsFixedPitch = static_cast<int32_t>(r.U32());
  // Four 32-bit memory usage hints, not kept.
  r.Skip(16);
  if (version == 0x00010000) {
    for (size_t i = 0; i < std::min<size_t>(glyphs, kMacGlyphNameCount); ++i) FPost.GlyphNames[i] = MacGlyphName(i);
  } else if (version == 0x00020000) {
    // Every index is read, so that the strings are found after them; glyphs beyond the font's are
    // not named.
    const size_t claimed = r.U16();
    // Tests the claimed count, not the reduced one, because the loop reads past all the claimed
    // indices to reach the strings.
    if (r.Left() / 2 < claimed) throw ETrueTypeError("post indices end early");
    const size_t count = std::min(claimed, glyphs);
    std::vector<int32_t> own(count, -1);
    // The highest string number in use; strings after it need not be read.
    int32_t maxOwn = -1;
    for (size_t i = 0; i < claimed; ++i) {
      const uint16_t n = r.U16();
      if (i >= count) continue;
      if (n >= 65235) continue;
      if (n < kMacGlyphNameCount) {
        FPost.GlyphNames[i] = MacGlyphName(n);
      } else {
        // Indices past the standard names number the font's own strings: kMacGlyphNameCount + 2
        // means the third string.
        own[i] = n - kMacGlyphNameCount;
        maxOwn = std::max(maxOwn, own[i]);
      }
    }
    // The strings, as far as the data holds them.
    std::vector<std::string> strings;
    while (static_cast<int32_t>(strings.size()) <= maxOwn && r.Left() > 0) {
      const uint8_t length = r.U8();
      // A string longer than the data left ends the list; glyphs that refer to it or to later ones
      // stay unnamed.
      if (r.Left() < length) break;
      strings.push_back(r.Bytes(length));
    }
    for (size_t i = 0; i < count; ++i)
      if (own[i] >= 0 && static_cast<size_t>(own[i]) < strings.size()) FPost.GlyphNames[i] = strings[own[i]];
  } else if (version == 0x00025000) {
    const size_t count = std::min<size_t>(r.U16(), glyphs);
    for (size_t i = 0; i < count; ++i) {
      // This version stores a signed distance from the glyph's own index: glyph 5 with -2 takes
      // standard name 3.
      const int64_t at = static_cast<int64_t>(i) + r.I8();
      if (at >= 1 && at <= 257) FPost.GlyphNames[i] = MacGlyphName(static_cast<size_t>(at));
    }
  } else if (version == 0x00030000) {
    // Version 3 carries no names, so PostNameCount becomes 0 instead of counting empty ones.
    FPost.GlyphNames.clear();
  }
}

// Reads the list of encoding records first, then each record's subtable into parallel lists of
// codes and glyphs. A subtable in a format not handled here leaves its record without codes.
void TPDFTrueTypeParser::ReadCmap(const TTableExtent& t) {
  TReader r(FData, t.Offset, t.End);
  FCmap.Version = r.U16();
  FCmap.NumTables = r.U16();
  // A record takes 8 bytes, so the list is no longer than the table can fill.
  const size_t count = std::min<size_t>(FCmap.NumTables, r.Left() / 8);
  FCmap.Records.resize(count);
  for (TPDFTTEncodingRecord& e : FCmap.Records) {
    e.PlatformID = r.U16();
    e.EncodingID = r.U16();
    e.Offset = r.U32();
  }
  for (TPDFTTEncodingRecord& e : FCmap.Records) {
    // The record stays in the list with its IDs but no codes, so indices into the list match the
    // font's order.
    if (e.Offset >= t.End - t.Offset) continue;
    try {
      // Offsets count from the start of cmap, and the reader is bounded by the table's end, not by
      // the subtable's claimed length.
      TReader s(FData, t.Offset + e.Offset, t.End);
      e.Format = s.U16();
      if (e.Format == 12) {
        // Groups of consecutive codes with consecutive glyphs, 32-bit codes: those of 16 bits are kept.
        s.U16();  // reserved
        s.U32();  // length
        e.Language = static_cast<uint16_t>(s.U32());
        const uint32_t groups = s.U32();
        if (s.Left() / 12 < groups) throw ETrueTypeError("cmap groups end early");
        for (uint32_t k = 0; k < groups && e.Codes.size() < kMaxEncodingCodes; ++k) {
          const uint32_t first = s.U32(), last = s.U32(), glyph = s.U32();
          // Codes above 16 bits don't fit the lists; a group that begins within them is cut at
          // 0xFFFF below.
          if (first > 0xFFFF || last < first) continue;
          const uint32_t end = std::min<uint32_t>(last, 0xFFFF);
          for (uint32_t c = first; c <= end && e.Codes.size() < kMaxEncodingCodes; ++c) {
            // A group from 0x41 to 0x43 with glyph 36 gives 36, 37 and 38. The 64-bit sum can't
            // wrap, and since it only rises, the first one above 0xFFFF ends the group.
            const uint64_t id = static_cast<uint64_t>(glyph) + (c - first);
            if (id > 0xFFFF) break;
            e.Codes.push_back(static_cast<uint16_t>(c));
            e.GlyphIDs.push_back(static_cast<uint16_t>(id));
          }
        }
        continue;
      }
      const uint16_t length = s.U16();
      e.Language = s.U16();
      if (e.Format == 0) {
        // Format 0 is one glyph byte for each of the 256 codes.
        const std::string ids = s.Bytes(256);
        e.Codes.resize(256);
        e.GlyphIDs.resize(256);
        for (size_t c = 0; c < 256; ++c) {
          e.Codes[c] = static_cast<uint16_t>(c);
          e.GlyphIDs[c] = static_cast<uint8_t>(ids[c]);
        }
      } else if (e.Format == 4) {
        // The file stores twice the segment count.
        const size_t segCount = s.U16() / 2;
        s.Skip(6);
        // Each segment has one 16-bit entry in each of four arrays, 8 bytes in all.
        if (s.Left() / 8 < segCount) throw ETrueTypeError("cmap segments end early");
        std::vector<uint16_t> endCode(segCount), startCode(segCount), idRangeOffset(segCount);
        std::vector<int16_t> idDelta(segCount);
        for (uint16_t& v : endCode) v = s.U16();
        // A padding word separates the end codes from the start codes.
        s.U16();
        for (uint16_t& v : startCode) v = s.U16();
        for (int16_t& v : idDelta) v = s.I16();
        for (uint16_t& v : idRangeOffset) v = s.U16();
        // The glyph ID array up to the subtable's length, as far as the data holds it.
        const int64_t claimed = (static_cast<int64_t>(length) - 8 * static_cast<int64_t>(segCount) - 16) / 2;
        // The subtable has 16 bytes of fixed fields and 8 per segment: length 60 with 2 segments
        // leaves 28 bytes, or 14 glyph IDs. A length too small for its own segments gives a
        // negative claim, which becomes 0.
        const size_t arrayCount = static_cast<size_t>(std::clamp<int64_t>(claimed, 0, s.Left() / 2));
        std::vector<uint16_t> glyphIds(arrayCount);
        for (uint16_t& v : glyphIds) v = s.U16();
        for (size_t j = 0; j < segCount && e.Codes.size() < kMaxEncodingCodes; ++j) {
          // A segment ending at 0xFFFF, as the format's closing one does, adds no codes.
          if (endCode[j] == 0xFFFF) continue;
          // The 32-bit counter can pass a 16-bit end code without wrapping; a start above the end
          // adds nothing.
          for (uint32_t c = startCode[j]; c <= endCode[j] && e.Codes.size() < kMaxEncodingCodes; ++c) {
            uint32_t glyph;
            if (idRangeOffset[j] == 0) {
              // The sum is taken modulo 65536, so a negative delta works: code 65 with delta -29
              // gives glyph 36.
              glyph = (c + static_cast<uint32_t>(idDelta[j])) & 0xFFFF;
            } else {
              // The range offset counts bytes from its own place in the array, and segCount - j
              // words lie between that place and the glyph IDs. With 3 segments, j = 1 and offset
              // 8, the start code is at 4 - 2 = 2 and the next code at 3.
              const int64_t at =
                  idRangeOffset[j] / 2 + static_cast<int64_t>(c - startCode[j]) - static_cast<int64_t>(segCount - j);
              glyph = (at >= 0 && static_cast<size_t>(at) < glyphIds.size()) ? glyphIds[static_cast<size_t>(at)] : 0;
              // The delta applies to a glyph found in the array; 0 means the missing glyph and
              // stays 0.
              if (glyph != 0) glyph = (glyph + static_cast<uint32_t>(idDelta[j])) & 0xFFFF;
            }
            e.Codes.push_back(static_cast<uint16_t>(c));
            e.GlyphIDs.push_back(static_cast<uint16_t>(glyph));
          }
        }
      } else if (e.Format == 6) {
        // Format 6 is a dense run: first code 32 with 3 entries covers 32, 33 and 34.
        const uint16_t first = s.U16();
        const uint16_t entries = s.U16();
        if (s.Left() / 2 < entries) throw ETrueTypeError("cmap entries end early");
        for (uint32_t k = 0; k < entries; ++k) {
          e.Codes.push_back(static_cast<uint16_t>(first + k));
          e.GlyphIDs.push_back(s.U16());
        }
      }
    } catch (const ETrueTypeError&) {
      // Codes and glyphs are emptied together to stay parallel, and the records after this one are
      // still read.
      e.Codes.clear();
      e.GlyphIDs.clear();
    }
  }
}

void TPDFTrueTypeParser::ReadHhea(const TTableExtent& t) {
  TReader r(FData, t.Offset, t.End);
  // With another version the metrics and the hmtx count stay 0, so no widths are read and
  // GetAdvanceWidth answers 750.
  if (r.U32() != kVersion1) return;
  const uint16_t em = FHead.UnitsPerEm;
  FAscender = ScaleToThousandths(r.I16(), em);
  FDescender = ScaleToThousandths(r.I16(), em);
  FLineGap = ScaleToThousandths(r.I16(), em);
  FAdvanceWidthMax = ScaleToThousandths(r.U16(), em);
  FMinLeftSideBearing = ScaleToThousandths(r.I16(), em);
  FMinRightSideBearing = ScaleToThousandths(r.I16(), em);
  FXMaxExtent = ScaleToThousandths(r.I16(), em);
  // The caret slope is a ratio of rise to run, so it is not scaled to the em.
  FCaretSlopeRise = r.I16();
  FCaretSlopeRun = r.I16();
  FCaretOffset = r.I16();
  // Four reserved words and metricDataFormat.
  r.Skip(10);
  FNumberOfHMetrics = r.U16();
}

void TPDFTrueTypeParser::ReadHmtx(const TTableExtent& t) {
  TReader r(FData, t.Offset, t.End);
  // An entry takes 4 bytes, an advance and a left side bearing; a count beyond the table is cut to
  // the entries present.
  const size_t count = std::min<size_t>(static_cast<size_t>(FNumberOfHMetrics), r.Left() / 4);
  FHmtx.AdvanceWidths.resize(count);
  for (int32_t& w : FHmtx.AdvanceWidths) {
    // An advance of 1229 at 2048 units per em becomes 600.
    w = ScaleToThousandths(r.U16(), FHead.UnitsPerEm);
    r.U16();
  }
}

int32_t TPDFTrueTypeParser::FindEncoding(uint16_t platformID, uint16_t encodingID) const {
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping.
  for (size_t i = FCmap.Records.size(); i-- > 0;)
    if (FCmap.Records[i].PlatformID == platformID && FCmap.Records[i].EncodingID == encodingID)
      return static_cast<int32_t>(i);
  return -1;
}

TPDFTTEncodingRecord TPDFTrueTypeParser::GetEncodingRecord(int32_t index) const {
  if (index < 0 || index >= EncodingCount()) return {};
  // Returns a copy, code lists included, which can be large when called in a loop.
  return FCmap.Records[static_cast<size_t>(index)];
}

std::string TPDFTrueTypeParser::GetPostName(int32_t index) const {
  if (index < 0 || index >= PostNameCount()) return {};
  return FPost.GlyphNames[static_cast<size_t>(index)];
}

// Scans the names in glyph order; an empty name finds the first unnamed glyph.
int32_t TPDFTrueTypeParser::FindPostName(std::string_view name) const {
  for (size_t i = 0; i < FPost.GlyphNames.size(); ++i)
    if (FPost.GlyphNames[i] == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t TPDFTrueTypeParser::GetAdvanceWidth(int32_t index) const {
  if (FHmtx.AdvanceWidths.empty()) return 750;
  if (index < 0) index = 0;
  // hmtx may list fewer advances than glyphs, the last one holding for the rest; a font of equal
  // widths can do with a single entry.
  if (static_cast<size_t>(index) >= FHmtx.AdvanceWidths.size()) return FHmtx.AdvanceWidths.back();
  return FHmtx.AdvanceWidths[static_cast<size_t>(index)];
}

TPDFTTHeader TPDFTrueTypeParser::GetHeader() const {
  return FHead;
}

}  // namespace kavrel
