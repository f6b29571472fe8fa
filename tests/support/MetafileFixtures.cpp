/*
 * Builds EMF and WMF files byte by byte. TEmfBuilder gathers records in FRecords behind a header
 * made in its constructor, and Bytes adds the end record and fills in the totals. The WMF
 * functions borrow its little-endian number writers, while LibEmfScene gets its file from an
 * external program instead.
 */
#include "tests/support/MetafileFixtures.h"

#include "tests/support/TestUtil.h"

namespace kavrel::test {

// Shifts rather than a memory copy keep the low byte first on any machine: 0x464D4520 becomes 20
// 45 4D 46.
std::string TEmfBuilder::I32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
}

std::string TEmfBuilder::I16(int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

TEmfBuilder::TEmfBuilder(int32_t boundsRight, int32_t boundsBottom, int32_t frameRight, int32_t frameBottom) {
  FHeader = I32(1) + I32(88) + I32(0) + I32(0) + I32(boundsRight) + I32(boundsBottom);
  FHeader += I32(0) + I32(0) + I32(frameRight) + I32(frameBottom);
  FHeader += I32(0x464D4520) + I32(0x10000);
  // These two fields lie at offsets 48 and 52, which Bytes relies on; fields added before them
  // would move them.
  FHeader += I32(0) + I32(0);  // bytes and records, filled in by Bytes()
  FHeader += std::string(88 - FHeader.size(), '\0');
}

// The size counts the 8 bytes of type and size too. EMF records are multiples of 4 bytes long, so
// callers pad their fields.
TEmfBuilder& TEmfBuilder::Record(uint32_t type, const std::string& fields) {
  return RawRecord(type, static_cast<uint32_t>(8 + fields.size()), fields);
}

// The size word is written as given, even if it does not match the fields, so a test can make a
// malformed record.
TEmfBuilder& TEmfBuilder::RawRecord(uint32_t type, uint32_t sizeWord, const std::string& fields) {
  FRecords += I32(static_cast<int32_t>(type)) + I32(static_cast<int32_t>(sizeWord)) + fields;
  ++FCount;
  return *this;
}

TEmfBuilder& TEmfBuilder::Pen(uint32_t index, uint32_t style, int32_t width, uint32_t colour) {
  // The width is a point in this record; the 0 after it is its unused y.
  return Record(38, I32(static_cast<int32_t>(index)) + I32(static_cast<int32_t>(style)) + I32(width) + I32(0) +
                        I32(static_cast<int32_t>(colour)));
}

TEmfBuilder& TEmfBuilder::Brush(uint32_t index, uint32_t style, uint32_t colour) {
  return Record(39, I32(static_cast<int32_t>(index)) + I32(static_cast<int32_t>(style)) +
                        I32(static_cast<int32_t>(colour)) + I32(0));
}

TEmfBuilder& TEmfBuilder::Font(uint32_t index, int32_t height) {
  std::string logfont = I32(height) + std::string(16, '\0') + std::string(8, '\0');
  const std::u16string face = u"Arial";
  // The face name fills a fixed 32 UTF-16 units, padded with zeros, which brings the font
  // description to 4 + 16 + 8 + 64 = 92 bytes.
  for (size_t i = 0; i < 32; ++i) logfont += I16(i < face.size() ? static_cast<int16_t>(face[i]) : 0);
  return Record(82, I32(static_cast<int32_t>(index)) + logfont);
}

TEmfBuilder& TEmfBuilder::TextOut(int32_t x, int32_t y, const std::u16string& text) {
  std::string fields = std::string(16, '\0') + I32(1) + I32(0) + I32(0);
  // The text starts 76 bytes into the record: 8 of type and size, then 68 of fixed fields. A field
  // added before the text would change this offset.
  fields += I32(x) + I32(y) + I32(static_cast<int32_t>(text.size())) + I32(76) + I32(0) + std::string(16, '\0');
  fields += I32(0);
  for (char16_t c : text) fields += I16(static_cast<int16_t>(c));
  while (fields.size() % 4 != 0) fields += '\0';
  return Record(84, fields);
}

TEmfBuilder& TEmfBuilder::Poly(uint32_t type, const std::vector<TFixturePoint>& points) {
  std::string fields = std::string(16, '\0') + I32(static_cast<int32_t>(points.size()));
  // Only type 5 gets 32-bit coordinates here; for any other type the caller must pass one that
  // stores 16-bit points.
  for (const auto& [x, y] : points)
    fields += type == 5 ? I32(x) + I32(y) : I16(static_cast<int16_t>(x)) + I16(static_cast<int16_t>(y));
  return Record(type, fields);
}

TEmfBuilder& TEmfBuilder::PolyPolygon(const std::vector<std::vector<TFixturePoint>>& polygons) {
  int32_t total = 0;
  for (const auto& p : polygons) total += static_cast<int32_t>(p.size());
  std::string fields = std::string(16, '\0') + I32(static_cast<int32_t>(polygons.size())) + I32(total);
  // The counts of all polygons come before the first point, so the list is walked twice.
  for (const auto& p : polygons) fields += I32(static_cast<int32_t>(p.size()));
  for (const auto& p : polygons)
    for (const auto& [x, y] : p) fields += I16(static_cast<int16_t>(x)) + I16(static_cast<int16_t>(y));
  return Record(91, fields);
}

std::string TEmfBuilder::Bytes() const {
  const std::string eof = I32(14) + I32(20) + I32(0) + I32(16) + I32(20);
  // Works on a copy, so more records can be added after a call and Bytes called again.
  std::string out = FHeader + FRecords + eof;
  const std::string size = I32(static_cast<int32_t>(out.size())), count = I32(static_cast<int32_t>(FCount + 1));
  out.replace(48, 4, size);
  out.replace(52, 4, count);
  return out;
}

std::string WmfRecord(uint16_t function, const std::string& params) {
  std::string p = params;
  if (p.size() % 2 != 0) p += '\0';
  // WMF sizes count 16-bit words: two for the size itself, one for the function, then the
  // parameters. An empty record is 3, and an odd byte of parameters is padded first.
  return TEmfBuilder::I32(static_cast<int32_t>(3 + p.size() / 2)) + TEmfBuilder::I16(static_cast<int16_t>(function)) +
         p;
}

std::string PlaceableWmf(int16_t right, int16_t bottom, uint16_t inch, const std::string& records, bool endRecord) {
  using B = TEmfBuilder;
  std::string h = B::I32(static_cast<int32_t>(0x9AC6CDD7u)) + B::I16(0) + B::I16(0) + B::I16(0) + B::I16(right) +
                  B::I16(bottom) + B::I16(static_cast<int16_t>(inch)) + B::I32(0);
  // The checksum is the XOR of the ten words before it, so it must be made after those 20 bytes
  // are complete and before anything else is added.
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2)
    sum ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) | (static_cast<uint8_t>(h[i + 1]) << 8));
  h += B::I16(static_cast<int16_t>(sum));
  // With endRecord false the file stops after the last given record, and the size below matches
  // that shorter body.
  const std::string body = records + (endRecord ? WmfRecord(0, "") : std::string());
  // The standard header: type 1 (memory), 9 words, version 0x0300, file size in words, objects, largest
  // record, no parameters.
  h += B::I16(1) + B::I16(9) + B::I16(0x0300) + B::I32(static_cast<int32_t>((18 + body.size()) / 2)) + B::I16(8) +
       B::I32(64) + B::I16(0);
  return h + body;
}

std::string LibEmfScene(const std::string& scene) {
#ifdef KAVREL_EMF_WRITER
  TTempDir dir;
  const std::string path = dir.File(scene + ".emf");
  if (RunCommand(ShellQuote(KAVREL_EMF_WRITER) + " " + ShellQuote(scene) + " " + ShellQuote(path)).ExitCode != 0)
    return std::string();
  return ReadFileBytes(path);
#else
  (void)scene;
  // The same empty result stands for a writer that failed, so callers cannot tell the two cases
  // apart.
  return std::string();
#endif
}

}  // namespace kavrel::test
