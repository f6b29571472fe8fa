// The direct-access reader: header and tail windows, classic tables and cross-reference streams, object
// extents, object streams, stream lengths, damaged chains and counts, truncated files, a large sparse
// file read through a counting stream, and every corpus file against the loader and qpdf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfFiles.h"
#include "tests/support/Bombs.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A stream over another that counts the bytes read through it.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(TStream& inner) : FInner(inner) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = FInner.Read(buffer, count);
    if (n > 0) BytesRead += n;
    ++Reads;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
  int64_t GetSize() override { return FInner.GetSize(); }
  int64_t BytesRead = 0;
  int64_t Reads = 0;

 private:
  TStream& FInner;
};

// A reader over a file text held in memory.
struct TOpened {
  explicit TOpened(std::string text) : Stream(std::move(text)), Reader(std::make_unique<TSmartPDFReader>(&Stream)) {}
  TMemoryStream Stream;
  std::unique_ptr<TSmartPDFReader> Reader;
};

std::string Text(TPDFObject* object) {
  return object ? FlatText(object->WriteToString()) : "(nil)";
}

// The object text without the white space around it.
std::string Trimmed(std::string text) {
  const size_t a = text.find_first_not_of(" \r\n\t");
  if (a == std::string::npos) return std::string();
  const size_t b = text.find_last_not_of(" \r\n\t");
  return text.substr(a, b - a + 1);
}

// A cross-reference stream section with the given /W, rows (already encoded) and extra entries; the
// section's stream is object `number` at the end of `body`. Returns the whole file.
std::string WithStreamSection(const std::string& body, int number, const std::string& entries,
                              const std::string& rows) {
  const size_t at = body.size();
  std::string text = body;
  text += std::to_string(number) + " 0 obj\n<< /Type /XRef " + entries + " /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  text += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  return text;
}

// Objects 1 (catalog), 2 (pages), 3 (page) written plainly; their offsets.
struct TBody {
  std::string Text = "%PDF-1.5\n";
  std::vector<size_t> Offsets{0};
  void Add(const std::string& object) {
    Offsets.push_back(Text.size());
    Text += std::to_string(Offsets.size() - 1) + " 0 obj\n" + object + "\nendobj\n";
  }
  // Object stream `number` with the given header (numbers and offsets) and objects; its offset.
  size_t AddObjectStream(int number, const std::string& header, const std::string& objects, int count) {
    const size_t at = Text.size();
    Text += std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(count) + " /First " +
            std::to_string(header.size()) + " /Length " + std::to_string(header.size() + objects.size()) +
            " >>\nstream\n" + header + objects + "\nendstream\nendobj\n";
    return at;
  }
};
TBody ThreeObjects() {
  TBody b;
  b.Add("<< /Type /Catalog /Pages 2 0 R >>");
  b.Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add("<< /Type /Page /Parent 2 0 R >>");
  return b;
}

std::string Be(uint64_t value, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

TEST(SmartPDFReader, HeaderVersions) {
  struct TCase {
    const char* name;
    std::string head;
    uint8_t status;
    const char* version;
  };
  const TCase cases[] = {
      {"plain", "%PDF-1.4\n", 0, "1.4"},
      {"PostScript wrapper", "%!PS-Adobe-3.0 PDF-1.3\n", 0, "1.3"},
      {"keyword later in the first kilobyte", std::string(600, ' ') + "%PDF-1.6\n", 0, "1.6"},
      {"keyword after the first kilobyte", std::string(1100, ' ') + "%PDF-1.6\n", 1, ""},
      {"no number", "%PDF-abc\n", 1, ""},
      {"no header", "Hello\n", 1, ""},
  };
  for (const TCase& c : cases) {
    TPdfBuilder b(c.head);
    b.Add(1, "<< /Type /Catalog >>");
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    EXPECT_EQ(o.Reader->Status, c.status) << c.name;
    EXPECT_EQ(o.Reader->Version, c.version) << c.name;
  }
  const std::pair<const char*, bool> numbers[] = {{"1.4", true},    {"2", true},   {"1.", true},  {"", false},
                                                  {"1.4.2", false}, {"..", false}, {"1,4", false}};
  for (const auto& [text, ok] : numbers) EXPECT_EQ(TSmartPDFReader::IsPDFVersionNumber(text), ok) << text;
}

TEST(SmartPDFReader, ReadsAClassicFileAndItsObjects) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", 2);
  b.AddStream(4, "", "BT ET");
  b.Add(5, "<< /Length 6 0 R >>\nstream\nabcdefgh\nendstream");
  b.Add(6, "8");
  b.Add(7, "<< /Length /Wrong >>\nstream\nabc\nendstream");
  b.Free(8);
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFReader& r = *o.Reader;
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(r.Version, "1.4");
  EXPECT_EQ(r.GetLastObjectNumber(), 8);
  EXPECT_EQ(r.Entries[0].Number, 0);
  EXPECT_EQ(r.GetGeneration(3), 2);
  EXPECT_EQ(r.GetGeneration(99), 0);
  EXPECT_FALSE(r.Encrypted);
  ASSERT_NE(r.Trailer, nullptr);
  EXPECT_EQ(r.FirstTrailer(), r.Trailer);
  EXPECT_EQ(Text(r.ReadObject(1)), "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(Trimmed(r.ReadObjectText(2)), "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj");
  auto* content = PDFCast<TPDFStream>(r.ReadObject(4));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->GetData(), "BT ET");
  // /Length through a reference; with a /Length that is neither number nor reference the data runs to
  // its "endstream".
  auto* indirect = PDFCast<TPDFStream>(r.ReadObject(5));
  ASSERT_NE(indirect, nullptr);
  EXPECT_EQ(indirect->GetData(), "abcdefgh");
  auto* unmeasured = PDFCast<TPDFStream>(r.ReadObject(7));
  ASSERT_NE(unmeasured, nullptr);
  EXPECT_EQ(unmeasured->GetData(), "abc\n");
  // Out of range, free and entry 0 give nothing.
  for (int32_t n : {0, -1, 8, 9, 1000}) {
    EXPECT_EQ(r.ReadObjectText(n), "") << n;
    EXPECT_EQ(r.ReadObject(n), nullptr) << n;
  }
  // The trailer's entries, resolved.
  EXPECT_NE(r.GetTrailerDictionary("Root"), nullptr);
  EXPECT_EQ(r.GetTrailerDictionary("Size"), nullptr);
  ASSERT_NE(r.GetTrailerReference("Root"), nullptr);
  EXPECT_EQ(r.GetTrailerReference("Root")->RefObjectNumber, 1);
  // References of the reader's objects resolve through it.
  auto* catalog = PDFCast<TPDFDictionary>(r.ReadObject(1));
  ASSERT_NE(catalog, nullptr);
  auto* pages = PDFCast<TPDFDictionary>(catalog->GetValue("Pages"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->GetInteger("Count", true, 0), 1);
}

TEST(SmartPDFReader, TailWindow) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const long table = b.EndSection("/Root 1 0 R");
  const std::string good = b.Text();
  const std::string head = good.substr(0, good.rfind("startxref"));
  struct TCase {
    const char* name;
    std::string text;
    uint8_t status;
  };
  // Tails the windows cannot read (garbage past the last kilobyte, a startxref that is missing, wrong or
  // past the end, offsets that miss) are read as the document reads them: the whole file, its table
  // rebuilt by a scan where it must be. A file without any object stays unreadable.
  const TCase cases[] = {
      {"small file", good, 0},
      {"garbage within the last kilobyte", good + std::string(1000, 'x'), 0},
      {"long trailing garbage", good + std::string(1100, 'x'), 0},
      {"startxref 15 bytes early", head + "startxref\n" + std::to_string(table - 15) + "\n%%EOF\n", 0},
      {"startxref 15 bytes late", head + "startxref\n" + std::to_string(table + 15) + "\n%%EOF\n", 0},
      {"startxref 30 bytes late", head + "startxref\n" + std::to_string(table + 30) + "\n%%EOF\n", 0},
      {"startxref 0", head + "startxref\n0\n%%EOF\n", 0},
      {"no startxref", head + "\n123\n%%EOF\n", 0},
      {"no number", head + "startxref\n%%EOF\n", 0},
      {"no %%EOF", head + "startxref\n" + std::to_string(table) + "\n", 0},
      {"past the end", head + "startxref\n999999\n%%EOF\n", 0},
      // A large file: the window is the last 2048 bytes.
      {"offsets shifted past the window", std::string("%PDF-1.4\n") + std::string(5000, '%') + "\n" + good.substr(9),
       0},
      {"no objects", "%PDF-1.4\n" + std::string(3000, 'x') + "\nstartxref\n9\n%%EOF\n", 2},
  };
  for (const TCase& c : cases) {
    TOpened o(c.text);
    EXPECT_EQ(o.Reader->Status, c.status) << c.name;
    if (c.status == 0) {
      EXPECT_NE(o.Reader->ReadObject(1), nullptr) << c.name;
    }
  }
}

TEST(SmartPDFReader, IncrementalUpdateNewestWins) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "(old two)");
  b.Add(3, "(only old)");
  b.EndSection("/Root 1 0 R /Info 3 0 R");
  b.Add(2, "(new two)");
  b.Add(4, "(only new)");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFReader& r = *o.Reader;
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(Text(r.ReadObject(2)), "(new two)");
  EXPECT_EQ(Text(r.ReadObject(3)), "(only old)");
  EXPECT_EQ(Text(r.ReadObject(4)), "(only new)");
  ASSERT_EQ(r.Trailers.size(), 2u);
  EXPECT_EQ(r.Trailer, r.Trailers[0]);
  EXPECT_EQ(r.Trailer->IndexOf("Prev") >= 0, true);
  // /Info only in the older trailer.
  ASSERT_NE(r.GetTrailerReference("Info"), nullptr);
  EXPECT_EQ(r.GetTrailerReference("Info")->RefObjectNumber, 3);
  EXPECT_EQ(r.GetTrailerDictionary("Info"), nullptr);  // a string, no dictionary
}

TEST(SmartPDFReader, ClassicTableSubsections) {
  TBody body = ThreeObjects();
  auto entry = [&](size_t n) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", body.Offsets[n]);
    return std::string(line);
  };
  const std::string tail =
      "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(body.Text.size()) + "\n%%EOF\n";
  auto short19 = [&](size_t n) { return Offset10(body.Offsets[n]) + " 00000 n\n"; };
  struct TCase {
    const char* name;
    std::string table;
    bool three;  // the table names object 3
  };
  const TCase cases[] = {
      {"entries of 19 bytes", "xref\n0 4\n0000000000 65535 f\n" + short19(1) + short19(2) + short19(3), true},
      {"two subsections", "xref\n0 3\n0000000000 65535 f \n" + entry(1) + entry(2) + "3 1\n" + entry(3), true},
      {"count 0 ends the table", "xref\n0 3\n0000000000 65535 f \n" + entry(1) + entry(2) + "0 0\n3 1\n" + entry(3),
       false},
  };
  for (const TCase& c : cases) {
    TOpened o(body.Text + c.table + tail);
    ASSERT_EQ(o.Reader->Status, 0) << c.name;
    EXPECT_EQ(o.Reader->GetLastObjectNumber() >= 3, c.three) << c.name;
    EXPECT_NE(o.Reader->ReadObject(2), nullptr) << c.name;
    // The root node names page 3: a table that does not is repaired from a scan, and the page is found.
    EXPECT_NE(o.Reader->ReadObject(3), nullptr) << c.name;
  }
}

TEST(SmartPDFReader, CrossReferenceStreamWidths) {
  TBody body = ThreeObjects();
  const auto& off = body.Offsets;
  struct TCase {
    const char* name;
    std::string entries;
    std::string rows;
    int32_t generation3;
  };
  const TCase cases[] = {
      {"no /Index, W [1 2 1]", "/Size 5 /W [1 2 1]",
       Be(0, 1) + Be(0, 2) + Be(255, 1) + Be(1, 1) + Be(off[1], 2) + Be(0, 1) + Be(1, 1) + Be(off[2], 2) + Be(0, 1) +
           Be(1, 1) + Be(off[3], 2) + Be(7, 1) + Be(1, 1) + Be(body.Text.size(), 2) + Be(0, 1),
       7},
      {"W [1 2 0]: generation 0", "/Size 4 /W [1 2 0]",
       Be(0, 1) + Be(0, 2) + Be(1, 1) + Be(off[1], 2) + Be(1, 1) + Be(off[2], 2) + Be(1, 1) + Be(off[3], 2), 0},
      {"W [0 2 1]: every entry in use", "/Size 4 /Index [1 3] /W [0 2 1]",
       Be(off[1], 2) + Be(0, 1) + Be(off[2], 2) + Be(0, 1) + Be(off[3], 2) + Be(3, 1), 3},
      {"W [1 4 2]: offsets of four bytes", "/Size 4 /W [1 4 2]",
       Be(0, 1) + Be(0, 4) + Be(0, 2) + Be(1, 1) + Be(off[1], 4) + Be(0, 2) + Be(1, 1) + Be(off[2], 4) + Be(0, 2) +
           Be(1, 1) + Be(off[3], 4) + Be(2, 2),
       2},
      {"W [1 8 1]: offsets of eight bytes", "/Size 4 /Index [0 4] /W [1 8 1]",
       Be(0, 1) + Be(0, 8) + Be(0, 1) + Be(1, 1) + Be(off[1], 8) + Be(0, 1) + Be(1, 1) + Be(off[2], 8) + Be(0, 1) +
           Be(1, 1) + Be(off[3], 8) + Be(0, 1),
       0},
  };
  for (const TCase& c : cases) {
    const std::string text = WithStreamSection(body.Text, 4, c.entries + " /Root 1 0 R", c.rows);
    TOpened o(text);
    TSmartPDFReader& r = *o.Reader;
    ASSERT_EQ(r.Status, 0) << c.name;
    EXPECT_EQ(r.Trailer->GetName("Type", false, ""), "XRef") << c.name;
    // (The generation as the entry gives it: object 3's header, of generation 0, then repairs it.)
    EXPECT_EQ(r.GetGeneration(3), c.generation3) << c.name;
    EXPECT_EQ(Text(r.ReadObject(1)), "<< /Type /Catalog /Pages 2 0 R >>") << c.name;
    EXPECT_NE(r.ReadObject(3), nullptr) << c.name;
    // Object 3 ends at the section's own offset (the stream object 4 is not in the table).
    EXPECT_EQ(Trimmed(r.ReadObjectText(3)), "<< /Type /Page /Parent 2 0 R >>\nendobj") << c.name;
  }
  // Entries that cannot be located: no /W, or no "stream" keyword; the trailer stays, and the catalog it
  // names is found by the scan for object headers, as the document finds it.
  for (const bool keyword : {true, false}) {
    const std::string rows = Be(1, 1) + Be(off[1], 2) + Be(0, 1);
    std::string text =
        WithStreamSection(body.Text, 4, keyword ? "/Size 2 /Root 1 0 R" : "/Size 2 /W [1 2 1] /Root 1 0 R", rows);
    if (!keyword)
      for (size_t k = text.find("stream"); k != std::string::npos; k = text.find("stream", k))
        text.replace(k, 6, "strxam");
    TOpened o(text);
    EXPECT_EQ(o.Reader->Status, 0) << keyword;
    EXPECT_EQ(Text(o.Reader->ReadObject(1)), "<< /Type /Catalog /Pages 2 0 R >>") << keyword;
  }
}

TEST(SmartPDFReader, ObjectExtentsFollowTheOffsetList) {
  // An object after the last known offset runs to the end of the file.
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog >>");
  const long first = b.EndSection("/Root 1 0 R");
  std::string text = b.Text();
  const size_t late = text.size();
  text += "2 0 obj\n(late)\nendobj\n";
  // A second section naming object 2 after every other offset.
  const size_t table = text.size();
  text += "xref\n2 1\n" + Offset10(late) + " 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(first) +
          " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  TOpened o(text);
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_EQ(Text(o.Reader->ReadObject(2)), "(late)");
  // Object 1 ends where the first table starts.
  EXPECT_EQ(Trimmed(o.Reader->ReadObjectText(1)), "<< /Type /Catalog >>\nendobj");
  EXPECT_TRUE(std::is_sorted(o.Reader->Offsets.begin(), o.Reader->Offsets.end()));
}

TEST(SmartPDFReader, ObjectStreams) {
  // Object stream 5 holds objects 2 and 3; the table names 4 with a wrong index.
  const std::string header = "2 0 3 19 ";
  const std::string objects = "<< /Type /Pages >> (three)";
  TBody body;
  body.Add("<< /Type /Catalog /Pages 2 0 R >>");
  const size_t streamAt = body.AddObjectStream(5, header, objects, 2);
  const std::string rows = Be(0, 1) + Be(0, 4) + Be(255, 1) + Be(1, 1) + Be(body.Offsets[1], 4) + Be(0, 1) + Be(2, 1) +
                           Be(5, 4) + Be(0, 1) + Be(2, 1) + Be(5, 4) + Be(1, 1) + Be(2, 1) + Be(5, 4) + Be(1, 1) +
                           Be(1, 1) + Be(streamAt, 4) + Be(0, 1) + Be(2, 1) + Be(7, 4) + Be(0, 1) + Be(2, 1) +
                           Be(6, 4) + Be(0, 1);
  const std::string text = WithStreamSection(body.Text, 6, "/Size 8 /W [1 4 1] /Root 1 0 R", rows);
  // Object 6 (the section itself) is said to lie in object stream 7, and 7 in 6.
  TOpened o(text);
  TSmartPDFReader& r = *o.Reader;
  ASSERT_EQ(r.Status, 0);
  EXPECT_TRUE(r.IsInObjectStream(2));
  EXPECT_FALSE(r.IsInObjectStream(1));
  EXPECT_FALSE(r.IsInObjectStream(100));
  EXPECT_EQ(Text(r.ReadObject(2)), "<< /Type /Pages >>");
  EXPECT_EQ(Trimmed(r.ReadObjectText(3)), "(three)");
  EXPECT_EQ(r.ObjectStreams.size(), 1u);
  EXPECT_EQ(r.ObjectStreamNumbers, std::vector<int32_t>{5});
  // Entry 4 names index 1, which holds object 3, and no member is object 4: empty.
  EXPECT_EQ(r.ReadObjectText(4), "");
  // An object stream that is itself compressed ends at once.
  EXPECT_EQ(r.ReadObjectText(6), "");
  EXPECT_EQ(r.ReadObjectText(7), "");
  // An index past the members (a writer's field wrapped round) finds the object by its number.
  EXPECT_EQ(Trimmed(r.ReadFromObjectStream(5, 2, 5)), "<< /Type /Pages >>");
  EXPECT_EQ(r.ReadFromObjectStream(5, 2, -1), "");
}

// A damaged encrypted file whose Encrypt dictionary lies in an object stream: the stream is loaded while
// the handler is still being read, before there is any key.
TEST(SmartPDFReader, EncryptDictionaryInAnObjectStream) {
  const std::string header = "2 0 ";
  const std::string objects = "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>";
  TBody body;
  body.Add("<< /Type /Catalog /Pages 3 0 R >>");
  const size_t streamAt = body.AddObjectStream(4, header, objects, 1);
  const std::string rows = Be(0, 1) + Be(0, 4) + Be(255, 1) + Be(1, 1) + Be(body.Offsets[1], 4) + Be(0, 1) + Be(2, 1) +
                           Be(4, 4) + Be(0, 1) + Be(0, 1) + Be(0, 4) + Be(0, 1) + Be(1, 1) + Be(streamAt, 4) +
                           Be(0, 1) + Be(0, 1) + Be(0, 4) + Be(0, 1);
  const std::string text =
      WithStreamSection(body.Text, 5, "/Size 6 /W [1 4 1] /Root 1 0 R /Encrypt 2 0 R /ID [<01> <01>]", rows);
  TOpened o(text);
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_TRUE(o.Reader->Encrypted);
  TSmartPDFInfo info(o.Reader.get());
  EXPECT_NE(info.EncryptDict, nullptr);
  EXPECT_EQ(info.PageCount, 0);
}

// A hybrid file: the classic table lists the plain objects, the stream its trailer names in /XRefStm the
// compressed ones; the table's entries come first.
TEST(SmartPDFReader, HybridFileReadsTheStreamOfXRefStm) {
  const std::string header = "2 0 3 5 ";
  const std::string objects = "(two)(old three)";
  TBody body;
  body.Add("<< /Type /Catalog /Pages 2 0 R >>");
  const size_t streamAt = body.AddObjectStream(4, header, objects, 2);
  const size_t threeAt = body.Text.size();
  body.Text += "3 0 obj\n(new three)\nendobj\n";
  const size_t xrefStreamAt = body.Text.size();
  const std::string rows = Be(2, 1) + Be(4, 2) + Be(0, 1) + Be(2, 1) + Be(4, 2) + Be(1, 1);
  body.Text += "5 0 obj\n<< /Type /XRef /Size 6 /Index [2 2] /W [1 2 1] /Length " + std::to_string(rows.size()) +
               " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  const size_t table = body.Text.size();
  body.Text += "xref\n0 2\n0000000000 65535 f \n" + Offset10(body.Offsets[1]) + " 00000 n \n3 3\n" + Offset10(threeAt) +
               " 00000 n \n" + Offset10(streamAt) + " 00000 n \n" + Offset10(xrefStreamAt) +
               " 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /XRefStm " + std::to_string(xrefStreamAt) +
               " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  TOpened o(body.Text);
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_EQ(Text(o.Reader->ReadObject(2)), "(two)");
  EXPECT_EQ(Text(o.Reader->ReadObject(3)), "(new three)");
  EXPECT_EQ(o.Reader->Trailer->IndexOf("XRefStm") >= 0, true);
}

TEST(SmartPDFReader, DamagedChainsAndCountsEnd) {
  TBody body = ThreeObjects();
  auto table = [&](const std::string& subsections, const std::string& trailer) {
    return "xref\n" + subsections + "trailer\n<< /Size 4 /Root 1 0 R " + trailer + " >>\n";
  };
  auto entries = [&] {
    std::string t = "0 4\n0000000000 65535 f \n";
    for (size_t n = 1; n <= 3; ++n) t += Offset10(body.Offsets[n]) + " 00000 n \n";
    return t;
  };
  const size_t at = body.Text.size();
  auto finish = [&](const std::string& sections, size_t start) {
    return body.Text + sections + "startxref\n" + std::to_string(start) + "\n%%EOF\n";
  };
  struct TCase {
    const char* name;
    std::string text;
    bool found;  // object 3 is found; otherwise the table is unusable (status 2)
    // Tables the windows cannot use (counts and numbers beyond the file) are read as the document reads
    // them, whole, with a scan for the objects where the table misses them.
  };
  const std::string self = table(entries(), "/Prev " + std::to_string(at));
  const std::string first = table(entries(), "/Prev " + std::to_string(at + 200));
  std::string two = first;
  two.resize(200, ' ');
  two += table("", "/Prev " + std::to_string(at));
  const TCase cases[] = {
      {"Prev names its own section", finish(self, at), true},
      {"two sections name each other", finish(two, at), true},
      {"a huge count", finish(table("1 2000000000\n" + entries().substr(24), ""), at), true},
      {"a huge first number", finish(table("2147483000 5\n" + entries().substr(24), ""), at), true},
      {"a subsection of 999999999 entries", finish(table("0 999999999\n" + entries().substr(4), ""), at), true},
      {"negative Prev", finish(table(entries(), "/Prev -5"), at), true},
  };
  for (const TCase& c : cases) {
    TOpened o(c.text);
    EXPECT_LE(static_cast<int64_t>(o.Reader->Entries.size()), o.Reader->EntryLimit() + 1) << c.name;
    EXPECT_EQ(o.Reader->Status, c.found ? 0 : 2) << c.name;
    if (c.found) {
      EXPECT_NE(o.Reader->ReadObject(3), nullptr) << c.name;
    }
  }
  // Cross-reference streams with huge claims: /Size and /Index far beyond the data.
  for (const std::string& entries :
       {std::string("/Size 2147483647 /W [0 0 0]"), std::string("/Size 10 /Index [0 2147483647] /W [1 2 1]"),
        std::string("/Size 10 /Index [2147483600 100] /W [1 2 1]"), std::string("/Size 10 /W [1 9 1]")}) {
    TOpened o(WithStreamSection(body.Text, 4, entries + " /Root 1 0 R", Be(1, 1) + Be(body.Offsets[1], 2) + Be(0, 1)));
    EXPECT_LE(static_cast<int64_t>(o.Reader->Entries.size()), o.Reader->EntryLimit() + 1) << entries;
    o.Reader->ReadObject(1);
  }
  // A /Length naming its own object; an object stream whose /Length is in itself: the reads end, and the
  // data runs to "endstream".
  {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog >>");
    b.Add(2, "<< /Length 2 0 R >>\nstream\nabc\nendstream");
    b.Add(3, "<< /Type /ObjStm /N 1 /First 4 /Length 3 0 R >>\nstream\n4 0 (x)\nendstream");
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    ASSERT_EQ(o.Reader->Status, 0);
    auto* own = PDFCast<TPDFStream>(o.Reader->ReadObject(2));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetData(), "abc\n");
    o.Reader->Entries.resize(5);
    o.Reader->Entries[4] = {4, 3, 0, 'c'};
    EXPECT_EQ(Trimmed(o.Reader->ReadObjectText(4)), "(x)");
  }
  // Two object streams whose lengths lie in each other.
  {
    TBody b;
    b.Add("<< /Type /Catalog >>");
    b.Add("<< /Type /ObjStm /N 1 /First 4 /Length 4 0 R >>\nstream\n4 0 9\nendstream");
    b.Add("<< /Type /ObjStm /N 1 /First 4 /Length 5 0 R >>\nstream\n5 0 9\nendstream");
    const std::string rows = Be(0, 1) + Be(0, 2) + Be(0, 1) + Be(1, 1) + Be(b.Offsets[1], 2) + Be(0, 1) + Be(1, 1) +
                             Be(b.Offsets[2], 2) + Be(0, 1) + Be(1, 1) + Be(b.Offsets[3], 2) + Be(0, 1) + Be(2, 1) +
                             Be(3, 2) + Be(0, 1) + Be(2, 1) + Be(2, 2) + Be(0, 1);
    TOpened o(WithStreamSection(b.Text, 6, "/Size 7 /W [1 2 1] /Root 1 0 R", rows));
    ASSERT_EQ(o.Reader->Status, 0);
    o.Reader->ReadObject(2);
    o.Reader->ReadObject(3);
    o.Reader->ReadObjectText(4);
    o.Reader->ReadObjectText(5);
  }
}

// Stream lengths a file gets wrong (missing, short, long, zero, negative, no number, a length object of
// another number): the data runs to its "endstream", as the document finds it, and the stream takes the
// length of the data found; a right length is taken as it stands. An object stream without a length
// still gives its objects.
TEST(SmartPDFReader, StreamDataRunsToItsEndstream) {
  const std::string data = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
  const struct {
    const char* name;
    std::string entries;
  } cases[] = {
      {"no Length", ""},
      {"a short Length", "/Length 5"},
      {"a long Length", "/Length 300"},
      {"Length 0", "/Length 0"},
      {"a negative Length", "/Length -4"},
      {"a name", "/Length /Wrong"},
      {"a length object of another number", "/Length 9 0 R"},
      {"a length object that is missing", "/Length 10 0 R"},
      {"the right Length", "/Length " + std::to_string(data.size())},
  };
  for (const auto& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Add(4, "<< " + c.entries + " >>\nstream\n" + data + "\nendstream");
    b.Add(5, "<< /Next (object) >>");
    b.Add(9, "12");
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    auto* ours = PDFCast<TPDFStream>(o.Reader->ReadObject(4));
    ASSERT_NE(ours, nullptr) << c.name;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(b.Text())) << c.name;
    TPDFIndObj* object = d.FindObject(4, 0);
    auto* theirs = object ? PDFCast<TPDFStream>(object->GetObject()) : nullptr;
    ASSERT_NE(theirs, nullptr) << c.name;
    EXPECT_EQ(ours->GetData(), theirs->GetData()) << c.name;
    // The data, and at most the line end before "endstream".
    EXPECT_EQ(ours->GetData().substr(0, data.size()), data) << c.name;
    EXPECT_LE(ours->GetData().size(), data.size() + 1) << c.name;
    EXPECT_EQ(ours->Dictionary()->GetInteger("Length", false, -1), static_cast<int32_t>(ours->GetData().size()))
        << c.name;
  }
  TBody body;
  body.Add("<< /Type /Catalog >>");
  body.Text += "2 0 obj\n<< /Type /ObjStm /N 1 /First 4 >>\nstream\n3 0 (three)\nendstream\nendobj\n";
  const std::string rows = Be(1, 1) + Be(body.Offsets[1], 2) + Be(0, 1) + Be(1, 1) + Be(body.Text.find("2 0 obj"), 2) +
                           Be(0, 1) + Be(2, 1) + Be(2, 2) + Be(0, 1);
  TOpened o(WithStreamSection(body.Text, 4, "/Size 5 /Index [1 3] /W [1 2 1] /Root 1 0 R", rows));
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_EQ(Text(o.Reader->ReadObject(3)), "(three)");
}

// Table entries that miss their objects: every offset a few bytes off either way, an offset beyond the
// file, one entry naming another object's place, rows of 21 bytes. Each object read is the one its
// header names (the document's repair, a scan for headers, finds the others), as the document reads it;
// a number the file holds no object of reads as nothing, not as the object at its offset.
TEST(SmartPDFReader, EntriesBesideTheirObjectsAreRepaired) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "BT ET");
  b.Add(5, "<< /Title (five) >>");
  b.EndSection("/Root 1 0 R /Info 5 0 R");
  const std::string text = b.Text();
  const int64_t first = b.OffsetOf(1);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"every offset 3 after", WithTableRows(text, [](int32_t, int64_t at) { return at + 3; })},
      {"every offset 2 before", WithTableRows(text, [](int32_t, int64_t at) { return at - 2; })},
      {"every offset that of object 1", WithTableRows(text, [&](int32_t, int64_t) { return first; })},
      {"an offset beyond the file",
       WithTableRows(text, [](int32_t n, int64_t at) { return n == 3 ? int64_t{4294967295} : at; })},
      {"rows of 21 bytes", WithTableRows(
                               text, [](int32_t, int64_t at) { return at; }, "\r\n")},
  };
  const char* const expected[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                  "<< /Length 5 >> stream BT ET endstream", "<< /Title (five) >>"};
  for (const auto& c : cases) {
    TOpened o(c.text);
    ASSERT_EQ(o.Reader->Status, 0) << c.name;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(c.text)) << c.name;
    for (int32_t n = 1; n <= 5; ++n) {
      EXPECT_EQ(Text(o.Reader->ReadObject(n)), expected[n - 1]) << c.name << " " << n;
      // The document reads the same objects (its page, which it gives a content stream of its own, aside).
      TPDFIndObj* object = d.FindObject(n, 0);
      ASSERT_NE(object, nullptr) << c.name << " " << n;
      if (n != 3) {
        EXPECT_EQ(Text(object->GetObject()), expected[n - 1]) << c.name << " " << n;
      }
    }
  }
  // Entries 6 and 7 name the catalog's place and a place beyond the file; the file holds neither.
  std::string extra = text;
  const size_t trailer = extra.rfind("trailer");
  extra.insert(trailer, "6 2\n" + Offset10(static_cast<size_t>(first)) + " 00000 n \n9999999999 00000 n \n");
  extra.replace(extra.rfind("startxref"), std::string::npos,
                "startxref\n" + std::to_string(text.rfind("xref\n")) + "\n%%EOF\n");
  TOpened o(extra);
  ASSERT_EQ(o.Reader->Status, 0);
  EXPECT_EQ(o.Reader->ReadObject(6), nullptr);
  EXPECT_EQ(o.Reader->ReadObject(7), nullptr);
  EXPECT_EQ(Text(o.Reader->ReadObject(1)), "<< /Type /Catalog /Pages 2 0 R >>");
}

// Sections the windows do not find: a /Prev 30 to 34 bytes before its table. The file is then read whole
// by the document's reader (which falls back to a scan), and every object of both sections is found.
TEST(SmartPDFReader, SectionsBesideTheirOffsetsAreReadWhole) {
  for (int64_t before = 30; before <= 34; ++before) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
    b.Add(4, "(old)");
    const long firstSection = b.EndSection("/Root 1 0 R");
    b.Add(4, "(new)");
    b.Add(5, "(five)");
    b.EndSection("/Root 1 0 R");
    std::string text = b.Text();
    const std::string prev = "/Prev " + std::to_string(firstSection);
    const size_t at = text.rfind(prev);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, prev.size(), "/Prev " + std::to_string(firstSection - before));
    TOpened o(text);
    ASSERT_EQ(o.Reader->Status, 0) << before;
    EXPECT_EQ(Text(o.Reader->ReadObject(3)), "<< /Type /Page /Parent 2 0 R >>") << before;
    EXPECT_EQ(Text(o.Reader->ReadObject(4)), "(new)") << before;
    EXPECT_EQ(Text(o.Reader->ReadObject(5)), "(five)") << before;
    ASSERT_NE(o.Reader->GetTrailerReference("Root"), nullptr) << before;
  }
}

// Object streams that decode to far more than they store: the cache of decoded object streams stays
// within twice the bound of one decode, and the objects at the start of every stream are still read.
TEST(SmartPDFReader, ObjectStreamBombsStayWithinTheBudget) {
  const int streams = 20;
  TBody body;
  body.Add("<< /Type /Catalog >>");
  std::vector<size_t> at(streams);
  for (int i = 0; i < streams; ++i) {
    const int object = 2 + i, number = 100 + i;
    const std::string header = std::to_string(object) + " 0 ";
    const std::string data = ZeroBomb(header + "(x" + std::to_string(i) + ")", 40);
    at[i] = body.Text.size();
    body.Text += std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) +
                 " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                 "\nendstream\nendobj\n";
  }
  std::string rows = Be(0, 1) + Be(0, 4) + Be(0, 2) + Be(1, 1) + Be(body.Offsets[1], 4) + Be(0, 2);
  for (int i = 0; i < streams; ++i) rows += Be(2, 1) + Be(100 + i, 4) + Be(0, 2);
  std::string index = "0 " + std::to_string(2 + streams) + " 100 " + std::to_string(streams);
  for (int i = 0; i < streams; ++i) rows += Be(1, 1) + Be(at[i], 4) + Be(0, 2);
  TOpened o(WithStreamSection(body.Text, 200, "/Size 201 /W [1 4 2] /Index [" + index + "] /Root 1 0 R", rows));
  ASSERT_EQ(o.Reader->Status, 0);
  for (int i = 0; i < streams; ++i) EXPECT_EQ(Text(o.Reader->ReadObject(2 + i)), "(x" + std::to_string(i) + ")") << i;
  size_t cached = 0;
  for (TPDFStream* st : o.Reader->ObjectStreams) cached += st->GetData().size();
  EXPECT_EQ(o.Reader->ObjectStreams.size(), static_cast<size_t>(streams));
  // Two streams of 32 MiB fill the budget; the third passes it; the rest keep 64 KiB.
  EXPECT_LE(cached, size_t(3) * (32 << 20) + streams * (64 << 10));
}

TEST(SmartPDFReader, EveryTruncationEndsCleanly) {
  TPdfBuilder b("%PDF-1.5\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.EndSection("/Root 1 0 R");
  b.Add(4, "(update)");
  b.EndSectionAsStream(5, "/Root 1 0 R");
  const std::string text = b.Text();
  for (size_t n = 0; n <= text.size(); ++n) {
    TOpened o(text.substr(0, n));
    for (int32_t k = 0; k <= o.Reader->GetLastObjectNumber(); ++k) o.Reader->ReadObject(k);
    if (n == text.size()) {
      EXPECT_EQ(o.Reader->Status, 0);
      EXPECT_EQ(Text(o.Reader->ReadObject(4)), "(update)");
      EXPECT_NE(o.Reader->ReadObject(3), nullptr);
    }
  }
}

TEST(SmartPDFReader, PrepareTrailer) {
  struct TCase {
    const char* name;
    std::string trailer;
    bool newArray;
  };
  const TCase cases[] = {
      {"with an ID", "/Root 1 0 R /ID [<00112233> <44556677>]", false},
      {"without an ID", "/Root 1 0 R", true},
  };
  for (const TCase& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog >>");
    b.Add(2, "<< /Title (t) >>");
    b.EndSection("/Info 2 0 R");
    b.Add(3, "(x)");
    b.EndSection(c.trailer);
    TOpened o(b.Text());
    ASSERT_EQ(o.Reader->Status, 0) << c.name;
    int raised = 0;
    o.Reader->OnNewIdentifier = [&](TSmartPDFReader* sender) {
      EXPECT_EQ(sender, o.Reader.get());
      ++raised;
    };
    o.Reader->PrepareTrailer();
    TPDFDictionary* t = o.Reader->Trailer;
    EXPECT_EQ(t->GetInteger("Size", false, 0), 4) << c.name;
    EXPECT_LT(t->IndexOf("Prev"), 0) << c.name;
    ASSERT_NE(PDFCast<TPDFIndRef>(t->GetValue("Info", false)), nullptr) << c.name;
    auto* id = PDFCast<TPDFArray>(t->GetValue("ID", false));
    ASSERT_NE(id, nullptr) << c.name;
    ASSERT_EQ(id->Count(), 2) << c.name;
    auto* second = PDFCast<TPDFString>(id->GetItem(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Value.size(), 32u) << c.name;
    EXPECT_EQ(second->StrKind, skHex) << c.name;
    EXPECT_EQ(raised, c.newArray ? 1 : 0) << c.name;
    if (!c.newArray) {
      EXPECT_EQ(PDFCast<TPDFString>(id->GetItem(0))->Value, FromHex("00112233")) << c.name;
    }
  }
}

// A file of thousands of pages after a stream of zeros of hundreds of megabytes (a hole in the file, so
// that it takes no disk space): opening it and asking for its page count and an information entry reads
// a tiny part of it.
TEST(SmartPDFReader, LargeFileReadsOnlyWhatItNeeds) {
  TTempDir dir;
  const std::string path = dir.File("large.pdf");
  const int64_t zeros = int64_t(4) << 30;  // 4 GiB: offsets after it need more than 32 bits
  const int pages = 3000;
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<int64_t> offsets(pages + 5, 0);
  int64_t at = 0;
  auto put = [&](const std::string& s) {
    ASSERT_EQ(::pwrite(fd, s.data(), s.size(), at), static_cast<ssize_t>(s.size()));
    at += static_cast<int64_t>(s.size());
  };
  put("%PDF-1.7\n");
  const int big = pages + 4;
  offsets[big] = at;
  put(std::to_string(big) + " 0 obj\n<< /Length " + std::to_string(zeros) + " >>\nstream\n");
  at += zeros;
  ASSERT_EQ(::ftruncate(fd, at), 0);
  put("\nendstream\nendobj\n");
  offsets[1] = at;
  put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  offsets[2] = at;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
  put("2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>\nendobj\n");
  offsets[3] = at;
  put("3 0 obj\n<< /Title (Large) >>\nendobj\n");
  for (int i = 0; i < pages; ++i) {
    offsets[4 + i] = at;
    put(std::to_string(4 + i) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n");
  }
  const int64_t table = at;
  std::string xref = "xref\n0 " + std::to_string(big + 1) + "\n0000000000 65535 f \n";
  for (int n = 1; n <= big; ++n) xref += Offset10(static_cast<size_t>(offsets[n])) + " 00000 n \n";
  put(xref + "trailer\n<< /Size " + std::to_string(big + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
      std::to_string(table) + "\n%%EOF\n");
  ::close(fd);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  TFileStream file(path);
  TCountingStream counting(file);
  ASSERT_GT(counting.GetSize(), zeros);
  TSmartPDFReader reader(&counting);
  ASSERT_EQ(reader.Status, 0);
  TSmartPDFInfo info(&reader);
  EXPECT_EQ(info.PageCount, pages);
  EXPECT_EQ(info.GetInfoValue("Title"), "Large");
  auto* last = PDFCast<TPDFDictionary>(reader.ReadObject(pages + 3));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetType(), "Page");
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // The table (20 bytes a page) and the page-tree root dominate: far below the file's size.
  EXPECT_LT(counting.BytesRead, 2 * 1024 * 1024) << counting.BytesRead;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);  // kilobytes
}

// pdfinfo's "Key:   value" lines (-rawdates, UTF-8), empty when it fails.
std::map<std::string, std::string> PdfInfoLines(const std::string& path) {
  std::map<std::string, std::string> out;
  if (PopplerLoopsOn(path)) return out;
  const TCommandResult r = RunCommand("timeout 20 pdfinfo -rawdates -enc UTF-8 " + ShellQuote(path));
  if (r.ExitCode != 0) return out;
  size_t pos = 0;
  while (pos < r.Output.size()) {
    size_t eol = r.Output.find('\n', pos);
    if (eol == std::string::npos) eol = r.Output.size();
    const std::string line = r.Output.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t v = line.find_first_not_of(' ', colon + 1);
    out[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
  }
  return out;
}

// Sound files where direct access answers otherwise than qpdf, by design: it reads what the
// cross-reference data and the catalog say, repaired as the document repairs them.
const std::map<std::string, std::string> kDirectAccessDifferences = {
    {"catalgg.pdf", "pages are counted only below a catalog of /Type /Catalog (or of no /Type)"},
    {"no-pages-types.pdf", "pages are counted only below a root node of /Type /Pages"},
};

// Every corpus file opens or reports its status; where the file is sound (qpdf reads it without a word
// and the loader loads it), the page count and the information entries agree with the loader and qpdf.
TEST(SmartPDFReader, CorpusAgreesWithTheLoaderAndQpdf) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const bool qpdf = ToolAvailable("qpdf");
  const bool pdfinfo = ToolAvailable("pdfinfo");
  int opened = 0, compared = 0, comparedWithPdfinfo = 0, statusOther = 0;
  for (const std::string& f : CorpusFiles("")) {
    TFileStream file(f);
    TSmartPDFReader reader(&file);
    if (reader.Status != 0) {
      if (std::getenv("KAVREL_LIST_STATUS")) std::printf("status %d: %s\n", reader.Status, f.c_str());
      ++statusOther;
      continue;
    }
    ++opened;
    TSmartPDFInfo info(&reader);
    for (int32_t n = 1; n <= std::min(reader.GetLastObjectNumber(), 2000); ++n) reader.ReadObject(n);
    if (info.EncryptionState != 0 || !qpdf) continue;
    const TCommandResult npages = RunCommand("( qpdf --show-npages " + ShellQuote(f) + " 2>&1 )");
    if (npages.ExitCode != 0 || !AllDigits(Trimmed(npages.Output))) continue;
    TPDFDocument d;
    if (!d.LoadFromString(ReadFileBytes(f))) continue;
    if (kDirectAccessDifferences.count(std::filesystem::path(f).filename().string())) {
      EXPECT_NE(info.PageCount, std::atoi(npages.Output.c_str())) << f << ": the difference is gone";
      continue;
    }
    ++compared;
    EXPECT_EQ(info.PageCount, d.PageCount()) << f;
    EXPECT_EQ(info.PageCount, std::atoi(npages.Output.c_str())) << f;
    for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"})
      EXPECT_EQ(info.GetInfoValue(key), d.GetInformation(key)) << f << " " << key;
    EXPECT_EQ(info.GetMetadata(), d.GetDocumentMetadata()) << f;
    if (!pdfinfo) continue;
    std::map<std::string, std::string> theirs = PdfInfoLines(f);
    if (theirs.empty()) continue;
    ++comparedWithPdfinfo;
    for (const char* key :
         {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"}) {
      std::string ours = info.GetInfoValue(key);
      ours = ours.substr(0, ours.find('\0'));  // the tool prints C strings
      while (!ours.empty() && (ours.back() == ' ' || ours.back() == '\n' || ours.back() == '\r')) ours.pop_back();
      // Line breaks are printed as they are; characters outside Windows-1252 read as "?" here.
      if (ours.find_first_of("?\r\n") != std::string::npos) continue;
      std::string value = theirs.count(key) ? theirs[key] : "";
      value = value.substr(0, value.find('\0'));
      EXPECT_EQ(WideToUtf8(AnsiToWide(ours)), value) << f << " " << key;
    }
    const TCommandResult meta = RunCommand("timeout 20 pdfinfo -meta " + ShellQuote(f));
    if (meta.ExitCode == 0 && !info.GetMetadata().empty()) {
      EXPECT_NE(meta.Output.find(Trimmed(info.GetMetadata())), std::string::npos) << f;
    }
  }
  std::printf("opened %d, compared %d (%d with pdfinfo), status 1 or 2: %d\n", opened, compared, comparedWithPdfinfo,
              statusOther);
  EXPECT_GT(opened, 300);
  if (qpdf) {
    EXPECT_GT(compared, 150);
  }
}
