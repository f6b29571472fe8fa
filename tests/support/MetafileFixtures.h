// Metafiles built byte by byte for the tests of the metafile reader and player: an EMF writer with one
// method a record kind, and placeable WMF files from their records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::test {

using TFixturePoint = std::pair<int32_t, int32_t>;

// An EMF: the header (bounds in device units, frame in hundredths of a millimetre), the records in the
// order they are added, then an end-of-file record. Bytes() fills in the file size and record count.
class TEmfBuilder {
 public:
  TEmfBuilder(int32_t boundsRight, int32_t boundsBottom, int32_t frameRight, int32_t frameBottom);

  // Any record: the type, then the fields as given (the size word is added).
  TEmfBuilder& Record(uint32_t type, const std::string& fields);
  // A record whose size word says sizeWord whatever its real length.
  TEmfBuilder& RawRecord(uint32_t type, uint32_t sizeWord, const std::string& fields);

  TEmfBuilder& WindowExt(int32_t cx, int32_t cy) { return Record(9, I32(cx) + I32(cy)); }
  TEmfBuilder& WindowOrg(int32_t x, int32_t y) { return Record(10, I32(x) + I32(y)); }
  TEmfBuilder& ViewportExt(int32_t cx, int32_t cy) { return Record(11, I32(cx) + I32(cy)); }
  TEmfBuilder& ViewportOrg(int32_t x, int32_t y) { return Record(12, I32(x) + I32(y)); }
  TEmfBuilder& MapMode(uint32_t mode) { return Record(17, I32(static_cast<int32_t>(mode))); }
  TEmfBuilder& FillMode(uint32_t mode) { return Record(19, I32(static_cast<int32_t>(mode))); }
  TEmfBuilder& MoveTo(int32_t x, int32_t y) { return Record(27, I32(x) + I32(y)); }
  TEmfBuilder& LineTo(int32_t x, int32_t y) { return Record(54, I32(x) + I32(y)); }
  TEmfBuilder& Select(uint32_t index) { return Record(37, I32(static_cast<int32_t>(index))); }
  TEmfBuilder& Delete(uint32_t index) { return Record(40, I32(static_cast<int32_t>(index))); }
  // colour is 0x00BBGGRR.
  TEmfBuilder& Pen(uint32_t index, uint32_t style, int32_t width, uint32_t colour);
  TEmfBuilder& Brush(uint32_t index, uint32_t style, uint32_t colour);
  TEmfBuilder& Font(uint32_t index, int32_t height);
  TEmfBuilder& TextOut(int32_t x, int32_t y, const std::u16string& text);
  // Types 86 polygon, 87 polyline, 88 Bezier-to (16-bit points); 5 Bezier-to with 32-bit points.
  TEmfBuilder& Poly(uint32_t type, const std::vector<TFixturePoint>& points);
  TEmfBuilder& PolyPolygon(const std::vector<std::vector<TFixturePoint>>& polygons);
  TEmfBuilder& BeginPath() { return Record(59, ""); }
  TEmfBuilder& EndPath() { return Record(60, ""); }
  TEmfBuilder& CloseFigure() { return Record(61, ""); }
  TEmfBuilder& FillPath() { return Record(62, std::string(16, '\0')); }

  std::string Bytes() const;

  static std::string I32(int32_t v);
  static std::string I16(int16_t v);

 private:
  std::string FHeader;
  std::string FRecords;
  uint32_t FCount = 1;
};

// One WMF record: the size word (in 16-bit words), the function and the parameters.
std::string WmfRecord(uint16_t function, const std::string& params);
// A placeable WMF: the placeable header (box 0, 0, right, bottom at the units per inch), the standard
// header, the records, and an end-of-file record unless endRecord is false.
std::string PlaceableWmf(int16_t right, int16_t bottom, uint16_t inch, const std::string& records,
                         bool endRecord = true);

// The EMF that libEMF writes for a scene of tests/emfwriter/EmfFixtureWriter.cpp ("shapes", "curves"):
// an independent writer's file. Empty when the writer was not built (libEMF missing) or failed.
std::string LibEmfScene(const std::string& scene);

}  // namespace kavrel::test
