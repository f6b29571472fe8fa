// The direct-access writer: the tables of complete files and updates (free chains, subsections, shifted
// offsets, a number written twice), object framing, refused numbers and offsets, short writes, the keys
// of cross-reference streams dropped from a trailer, and a complete file written object by object that
// the reader and qpdf accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The part of the output from "xref" up to "trailer".
std::string TableOf(const std::string& text) {
  const size_t from = text.find("xref\n");
  const size_t to = text.find("trailer\n");
  return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to - from);
}

// A stream that takes at most Room bytes in all.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t room) : Room(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room);
    Room -= n;
    return TMemoryStream::Write(buffer, n);
  }
  int64_t Room;
};

TEST(SmartPDFWriter, HeaderAndObjectFraming) {
  TMemoryStream out;
  TSmartPDFWriter w(&out);
  w.WriteHeader("1.4");
  w.WriteObject(1, 0, "<< /A 1 >>");
  w.WriteObject(2, 3, "(ends with a line end)\n");
  w.WriteObject(3, 0, "");
  EXPECT_EQ(out.Data(), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") +
                            "1 0 obj\n<< /A 1 >>\nendobj\n"
                            "2 3 obj\n(ends with a line end)\nendobj\n"
                            "3 0 obj\n\nendobj\n");
  ASSERT_EQ(w.ObjectNumbers.Count(), 3);
  EXPECT_EQ(w.ObjectPositions[0], 15);
  EXPECT_EQ(w.ObjectGenerations.GetValue(1), 3);
}

TEST(SmartPDFWriter, Tables) {
  struct TCase {
    const char* name;
    std::vector<int32_t> numbers;  // written in this order, generation 0 (number 9 with generation 2)
    int64_t base;
    bool complete;
    const char* table;  // with "@n;" standing for the shifted position of object n
    const char* size;   // the trailer's /Size after writing ("" when untouched)
    // Objects named at a place of the existing file (KeepPlace), generation 0, before anything is written.
    std::vector<std::pair<int32_t, int64_t>> kept = {};
  };
  const TCase cases[] = {
      {"complete 1 to 5", {1, 2, 3, 4, 5}, 0, true, "xref\n0 6\n0000000000 65535 f \n@1;@2;@3;@4;@5;", "6"},
      {"complete without 3",
       {1, 2, 4, 5},
       0,
       true,
       "xref\n0 6\n0000000003 65535 f \n@1;@2;0000000000 00001 f \n@4;@5;",
       "6"},
      {"complete with a chain of free numbers",
       {5, 2},
       0,
       true,
       "xref\n0 6\n0000000001 65535 f \n0000000003 00001 f \n@2;0000000004 00001 f \n0000000000 00001 f \n@5;",
       "6"},
      {"complete, written out of order and twice",
       {3, 1, 2, 1},
       0,
       true,
       "xref\n0 4\n0000000000 65535 f \n@1;@2;@3;",
       "4"},
      {"complete without objects", {}, 0, true, "xref\n0 1\n0000000000 65535 f \n", "1"},
      {"update 7 8 12 over 10000 bytes",
       {12, 7, 8},
       10000,
       false,
       "xref\n0 1\n0000000000 65535 f \n7 2\n@7;@8;12 1\n@12;",
       ""},
      {"update starting at 1", {2, 1, 3, 9}, 500, false, "xref\n0 4\n0000000000 65535 f \n@1;@2;@3;9 1\n@9;", ""},
      {"empty update", {}, 100, false, "xref\n0 1\n0000000000 65535 f \n", ""},
      // An update with a table of its own: the kept places unshifted, a written number over a kept one.
      {"complete update over kept places",
       {6, 5},
       10000,
       true,
       "xref\n0 7\n0000000001 65535 f \n0000000002 00001 f \n0000000004 00001 f \n0000000400 00000 n \n"
       "0000000000 00001 f \n@5;@6;",
       "7",
       {{3, 400}, {5, 900}}},
  };
  for (const TCase& c : cases) {
    TMemoryStream out;
    out.Data() = std::string(3, 'x');  // objects do not start at 0
    out.Seek(0, TSeekOrigin::soEnd);
    TSmartPDFWriter w(&out);
    for (const auto& [number, offset] : c.kept) w.KeepPlace(number, 0, offset);
    std::vector<int64_t> last(16, -1);
    for (int32_t n : c.numbers) {
      last[static_cast<size_t>(n)] = out.GetPosition();
      w.WriteObject(n, n == 9 ? 2 : 0, "null");
    }
    TPDFStructure s;
    TPDFDictionary* trailer = s.NewDictionary();
    trailer->SetValue("Root", s.NewIndRef(1, 0));
    const int64_t tableAt = out.GetPosition();
    w.WriteTrailer(trailer, c.base, c.complete);
    std::string expected;
    for (const char* p = c.table; *p; ++p) {
      if (*p != '@') {
        expected += *p;
        continue;
      }
      int32_t n = 0;
      while (*++p != ';') n = n * 10 + (*p - '0');
      char line[24];
      std::snprintf(line, sizeof line, "%010lld %05d n \n", static_cast<long long>(last[n] + c.base), n == 9 ? 2 : 0);
      expected += line;
    }
    EXPECT_EQ(TableOf(out.Data()), expected) << c.name;
    const std::string tail = "startxref\n" + std::to_string(tableAt + c.base) + "\n%%EOF\n";
    ASSERT_GE(out.Data().size(), tail.size()) << c.name;
    EXPECT_EQ(out.Data().substr(out.Data().size() - tail.size()), tail) << c.name;
    const std::string size = c.size;
    EXPECT_EQ(trailer->IndexOf("Size") >= 0, !size.empty()) << c.name;
    if (!size.empty()) {
      EXPECT_EQ(trailer->GetInteger("Size", false, -1), std::stoi(size)) << c.name;
    }
    EXPECT_NE(out.Data().find("trailer\n<<"), std::string::npos) << c.name;
  }
}

TEST(SmartPDFWriter, RefusesWhatNoTableCanHold) {
  TMemoryStream out;
  TSmartPDFWriter w(&out);
  EXPECT_THROW(w.WriteObject(0, 0, "null"), ESmartPDFWriteError);
  EXPECT_THROW(w.WriteObject(-4, 0, "null"), ESmartPDFWriteError);
  EXPECT_THROW(w.WriteObject(1, 65536, "null"), ESmartPDFWriteError);
  EXPECT_THROW(w.KeepPlace(0, 0, 100), ESmartPDFWriteError);
  EXPECT_THROW(w.KeepPlace(1, 65536, 100), ESmartPDFWriteError);
  EXPECT_THROW(w.KeepPlace(1, 0, -1), ESmartPDFWriteError);
  EXPECT_TRUE(out.Data().empty());
  EXPECT_EQ(w.ObjectNumbers.Count(), 0);
  EXPECT_TRUE(w.KeptPlaces.empty());
  // Positions past ten digits once shifted by the base.
  w.WriteObject(1, 0, "null");
  EXPECT_THROW(w.WriteTrailer(nullptr, 9999999999LL, false), ESmartPDFWriteError);
  // Within ten digits the shift is plain 64-bit arithmetic.
  TMemoryStream big;
  TSmartPDFWriter w2(&big);
  w2.WriteObject(1, 0, "null");
  w2.WriteTrailer(nullptr, 5000000000LL, false);
  EXPECT_NE(big.Data().find("5000000000 00000 n \n"), std::string::npos);
}

TEST(SmartPDFWriter, ShortWritesRaise) {
  for (int64_t room : {0, 5, 20, 60}) {
    TShortStream out(room);
    TSmartPDFWriter w(&out);
    EXPECT_THROW(
        {
          w.WriteHeader("1.7");
          w.WriteObject(1, 0, "<< /Type /Catalog >>");
          w.WriteTrailer(nullptr, 0, true);
        },
        ESmartPDFWriteError)
        << room;
  }
}

TEST(SmartPDFWriter, RemoveStreamKeys) {
  TPDFStructure s;
  auto* d = PDFCast<TPDFDictionary>(
      s.ParseObject("<< /Type /XRef /W [1 4 1] /Index [0 5] /Filter /FlateDecode /DecodeParms << /Columns 6 >> "
                    "/Length 30 /DL 30 /XRefStm 99 /Size 5 /Root 1 0 R /Info 2 0 R /ID [<00> <00>] /Prev 7 >>"));
  ASSERT_NE(d, nullptr);
  TSmartPDFWriter::RemoveStreamKeys(d);
  EXPECT_EQ(d->WriteToString(),
            s.ParseObject("<< /Size 5 /Root 1 0 R /Info 2 0 R /ID [<00> <00>] /Prev 7 >>")->WriteToString());
}

// A complete file written object by object reads back through the reader and passes qpdf.
TEST(SmartPDFWriter, CompleteFileReadsBack) {
  TMemoryStream out;
  TSmartPDFWriter w(&out);
  w.WriteHeader("1.4");
  w.WriteObject(3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  w.WriteObject(1, 0, "<< /Type /Catalog /Pages 2 0 R >>");
  w.WriteObject(2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  TPDFStructure s;
  TPDFDictionary* trailer = s.NewDictionary();
  trailer->SetValue("Root", s.NewIndRef(1, 0));
  w.WriteTrailer(trailer, 0, true);
  TMemoryStream in(out.Data());
  TSmartPDFReader reader(&in);
  ASSERT_EQ(reader.Status, 0);
  EXPECT_EQ(reader.GetLastObjectNumber(), 3);
  auto* page = PDFCast<TPDFDictionary>(reader.ReadObject(3));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetName("Type", false, ""), "Page");
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  WriteFileBytes(dir.File("w.pdf"), out.Data());
  const TCommandResult check = RunCommand("qpdf --check " + ShellQuote(dir.File("w.pdf")) + " 2>&1");
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
}

}  // namespace
