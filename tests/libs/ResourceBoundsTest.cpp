// Crafted files that claim huge sizes, counts, lengths or depths, or whose structures loop: every
// export of the four libraries must end on each within the time bound and the memory bound of
// BoundedCall.h (each file's calls run in one forked child that measures every call), without a crash
// or a leak, and where the file still says something sound the answer stays right.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/libs/BoundedCall.h"
#include "tests/support/Bombs.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel::test;

namespace {

// A bomb of GiBs in a few KiB: the zero bomb deflated once more, named by two FlateDecode filters.
struct TBomb {
  std::string Filter;
  std::string Data;
};
TBomb NestedBomb(const std::string& prefix, int64_t zeroMiB) {
  return {"/Filter [/FlateDecode /FlateDecode]", Deflate(ZeroBomb(prefix, zeroMiB))};
}
// A single-layer bomb: as large as a single Flate layer needs (about 1 KiB per MiB).
TBomb FlatBomb(const std::string& prefix, int64_t zeroMiB) {
  return {"/Filter /FlateDecode", ZeroBomb(prefix, zeroMiB)};
}

std::string Be(uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A file whose objects stand as written and whose cross-reference stream (object xrefNumber) lists
// them and the compressed members given (number -> (stream, index)); rows W [1 4 2].
std::string WithXRefStream(const std::vector<std::pair<int, std::string>>& objects,
                           const std::map<int, std::pair<int, int>>& compressed, int xrefNumber,
                           const std::string& trailer, bool rowsBomb = false) {
  std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, long> offsets;
  for (const auto& [n, body] : objects) {
    offsets[n] = static_cast<long>(text.size());
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  const long xrefAt = static_cast<long>(text.size());
  offsets[xrefNumber] = xrefAt;
  int size = xrefNumber + 1;
  for (const auto& [n, place] : compressed) size = std::max(size, n + 1);
  std::string rows = Be(0, 1) + Be(0, 4) + Be(65535, 2);
  for (int n = 1; n < size; ++n) {
    if (auto c = compressed.find(n); c != compressed.end())
      rows += Be(2, 1) + Be(static_cast<uint64_t>(c->second.first), 4) + Be(static_cast<uint64_t>(c->second.second), 2);
    else if (auto o = offsets.find(n); o != offsets.end())
      rows += Be(1, 1) + Be(static_cast<uint64_t>(o->second), 4) + Be(0, 2);
    else
      rows += Be(0, 1) + Be(0, 4) + Be(0, 2);
  }
  std::string data, filter;
  std::string index = "/Size " + std::to_string(size);
  if (rowsBomb) {
    // The rows are followed by GiBs of zero rows (free entries) that an Index claims.
    TBomb bomb = NestedBomb(rows, 4096);
    data = bomb.Data;
    filter = bomb.Filter;
    index += " /Index [0 1000000000]";
  } else {
    data = Deflate(rows);
    filter = "/Filter /FlateDecode";
  }
  text += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /W [1 4 2] " + index + " " + filter + " /Length " +
          std::to_string(data.size()) + " " + trailer + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  text += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  return text;
}

std::string StreamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A classic file whose body is given whole; the table lists objects 1..n at the offsets found.
std::string ClassicFile(const std::vector<std::pair<int, std::string>>& objects, const std::string& trailer) {
  TPdfBuilder b;
  for (const auto& [n, body] : objects) b.Add(n, body);
  b.EndSection(trailer);
  return b.Text();
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>";

// An object stream whose only member is object `number`: the bomb's data hold the header ("number 0 ")
// and the object's text.
std::string SingleMemberStream(int number, const TBomb& b) {
  return StreamObject("/Type /ObjStm /N 1 /First " + std::to_string(std::to_string(number).size() + 3) + " " + b.Filter,
                      b.Data);
}

// A one-page file whose form has `fields` fields 10, 11, ..., each the only member of an object stream
// of its own (200, 201, ...) whose data member(field number, index) gives.
std::string FormOfObjectStreams(int fields, const std::function<TBomb(int, int)>& member) {
  std::vector<std::pair<int, std::string>> objects;
  std::map<int, std::pair<int, int>> compressed;
  std::string kids;
  for (int i = 0; i < fields; ++i) {
    objects.emplace_back(200 + i, SingleMemberStream(10 + i, member(10 + i, i)));
    compressed[10 + i] = {200 + i, 0};
    kids += std::to_string(10 + i) + " 0 R ";
  }
  objects.insert(
      objects.begin(),
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + kids + "] >> >>"}, {2, kPages}, {3, kPage}});
  return WithXRefStream(objects, compressed, 400, "/Root 1 0 R");
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A Prev chain whose last section points back at the first (or at itself).
std::string PrevLoop(bool self) {
  std::string text = "%PDF-1.4\n";
  std::vector<long> at;
  const std::vector<std::string> bodies = {kCatalog, kPages, kPage};
  for (size_t i = 0; i < bodies.size(); ++i) {
    at.push_back(static_cast<long>(text.size()));
    text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  auto entry = [](long offset) {
    char line[24];
    std::snprintf(line, sizeof line, "%010ld 00000 n\r\n", offset);
    return std::string(line);
  };
  const long first = static_cast<long>(text.size());
  // The first section is read last; its Prev names the newest section.
  std::string table1 = "xref\n0 4\n0000000000 65535 f\r\n" + entry(at[0]) + entry(at[1]) + entry(at[2]);
  std::string trailer1Prefix = "trailer\n<< /Size 4 /Root 1 0 R /Prev ";
  // Its length does not depend on the number below when both are written with ten digits.
  const long second = first + static_cast<long>(table1.size() + trailer1Prefix.size() + 10 + 4);
  char number[16];
  std::snprintf(number, sizeof number, "%010ld", self ? first : second);
  text += table1 + trailer1Prefix + number + " >>\n";
  if (!self) {
    text += "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 4 /Root 1 0 R /Prev ";
    std::snprintf(number, sizeof number, "%010ld", first);
    text += std::string(number) + " >>\n";
  }
  text += "startxref\n" + std::to_string(self ? first : second) + "\n%%EOF\n";
  return text;
}

struct TCraftedCase {
  std::string Name;
  std::string Text;
  std::map<std::string, std::string> Answers;  // export -> answer the file still gives
};

std::vector<TCraftedCase> CraftedCases() {
  std::vector<TCraftedCase> cases;
  const std::string basicTrailer = "/Size 6 /Root 1 0 R";

  // Decompression bombs: an object stream holding the information dictionary, a cross-reference stream
  // whose Index claims 10^9 rows, a page content stream; nested (a few KiB for 4 GiB) and single-layer
  // (1 GiB in about 1 MiB).
  for (const bool nested : {true, false}) {
    const std::string tag = nested ? "Nested" : "Flat";
    const int64_t mib = nested ? 4096 : 1024;
    auto bomb = [&](const std::string& prefix) { return nested ? NestedBomb(prefix, mib) : FlatBomb(prefix, mib); };
    {
      TBomb b = bomb("5 0 << /Title (Bomb) /Author (Inside) >> ");
      std::string text = WithXRefStream({{1, kCatalog}, {2, kPages}, {3, kPage}, {4, SingleMemberStream(5, b)}},
                                        {{5, {4, 0}}}, 6, "/Root 1 0 R /Info 5 0 R");
      cases.push_back({"ObjectStreamBomb" + tag, text, {{"GetPDFTitle", "Bomb"}, {"GetPDFPageCount", "1"}}});
    }
    {
      TBomb b = bomb("q 1 0 0 1 0 0 cm Q ");
      std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>";
      std::string text = ClassicFile({{1, kCatalog}, {2, kPages}, {3, page}, {4, StreamObject(b.Filter, b.Data)}},
                                     "/Size 5 /Root 1 0 R");
      cases.push_back({"ContentStreamBomb" + tag, text, {{"GetPDFPageWidth", "300"}, {"GetPDFPageCount", "1"}}});
    }
  }
  {
    // A hundred small object streams, each a 256 MiB bomb behind one form field: each is decoded only as
    // far as its field reaches, not to the limit of a decode (a hundred times 32 MiB).
    const int fields = 100;
    const std::string text = FormOfObjectStreams(fields, [](int number, int i) {
      return NestedBomb(std::to_string(number) + " 0 << /FT /Tx /T (f" + std::to_string(i) + ") >> ", 256);
    });
    cases.push_back(
        {"ManyObjectStreamBombs", text, {{"GetPDFffCount", std::to_string(fields)}, {"GetPDFPageCount", "1"}}});
  }
  {
    // Decoded data packed with tiny objects: the root node of the page tree and, in a second file,
    // twenty form fields, each in an object stream whose member holds an array of 16 million numbers
    // (32 MiB of "0 " in a few hundred bytes).
    const std::string unit = Repeat("0 ", 1 << 19);
    auto packed = [&unit](int number, const std::string& head) {
      return TBomb{"/Filter [/FlateDecode /FlateDecode]",
                   Deflate(RepeatBomb(std::to_string(number) + " 0 " + head + " /Big [", unit, 32))};
    };
    cases.push_back({"PackedTinyObjects",
                     WithXRefStream({{1, kCatalog},
                                     {3, kPage},
                                     {4, SingleMemberStream(2, packed(2, "<< /Type /Pages /Kids [3 0 R] /Count 1"))}},
                                    {{2, {4, 0}}}, 6, "/Root 1 0 R"),
                     // The page tree's root is cut by the member budget, so the load fails and the blank
                     // document answers.
                     {{"GetPDFPageCount", "1"}, {"GetPDFPageWidth", "612"}}});
    cases.push_back(
        {"ManyPackedObjectStreams",
         FormOfObjectStreams(
             20, [&packed](int number, int i) { return packed(number, "<< /FT /Tx /T (f" + std::to_string(i) + ")"); }),
         {{"GetPDFPageCount", "1"}, {"GetPDFPageWidth", "300"}}});
  }
  {
    // Content streams through the other decoders: LZW strings that grow by a byte a code (800 MB in
    // 60 KB), run-length runs and ASCII85 "z" (four zero bytes a character) under Flate (1 GiB each).
    const std::string runs = Repeat(std::string("\x81") + "b", 1 << 23);  // 128 copies of "b" each
    const std::vector<std::pair<std::string, TBomb>> bombs = {
        {"LzwContentBomb", {"/Filter /LZWDecode", LzwBomb(40000)}},
        {"RunLengthContentBomb", {"/Filter [/FlateDecode /RunLengthDecode]", Deflate(runs)}},
        {"Ascii85ContentBomb", {"/Filter [/FlateDecode /ASCII85Decode]", Deflate(std::string(size_t{1} << 28, 'z'))}},
    };
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>";
    for (const auto& [name, b] : bombs)
      cases.push_back({name,
                       ClassicFile({{1, kCatalog}, {2, kPages}, {3, page}, {4, StreamObject(b.Filter, b.Data)}},
                                   "/Size 5 /Root 1 0 R"),
                       {{"GetPDFPageWidth", "300"}, {"GetPDFPageCount", "1"}}});
  }
  {
    std::string text = WithXRefStream({{1, kCatalog}, {2, kPages}, {3, kPage}}, {}, 4, "/Root 1 0 R", true);
    cases.push_back({"XRefStreamBomb", text, {{"GetPDFPageCount", "1"}, {"GetPDFPageHeight", "400"}}});
  }

  // Counts and lengths beyond any file.
  cases.push_back({"PageCount2Pow31",
                   ClassicFile({{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 2147483648 >>"}, {3, kPage}},
                               "/Size 4 /Root 1 0 R"),
                   {}});
  cases.push_back({"PageCountIntMax",
                   ClassicFile({{1, kCatalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>"}, {3, kPage}},
                               "/Size 4 /Root 1 0 R"),
                   {{"GetPDFPageWidth", "300"}}});
  {
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R >> >> >>";
    std::string type0 =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Big /Encoding /Identity-H /DescendantFonts [5 0 R] >>";
    std::string cid =
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Big /W [0 2147483647 500 2147483000 [1 2 3] 0 "
        "4294967296 7 -2147483648 2147483647 9] /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> >>";
    cases.push_back({"FontWidths2Pow31",
                     ClassicFile({{1, kCatalog}, {2, kPages}, {3, page}, {4, type0}, {5, cid}}, "/Size 6 /Root 1 0 R"),
                     {{"GetPDFPageWidth", "300"}}});
  }
  cases.push_back({"PrevLoop", PrevLoop(false), {{"GetPDFPageCount", "1"}}});
  cases.push_back({"PrevSelf", PrevLoop(true), {{"GetPDFPageCount", "1"}}});
  {
    const int depth = 100000;
    std::string arrays = Repeat("[", depth) + Repeat("]", depth);
    std::string dicts = Repeat("<< /A ", depth) + Repeat(">> ", depth);
    std::string info = "<< /Title (Deep) /Deep " + arrays + " /Deeper " + dicts + " >>";
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /X " + dicts + " /Y " + arrays + " >>";
    cases.push_back({"Nesting100000",
                     ClassicFile({{1, kCatalog}, {2, kPages}, {3, page}, {4, info}}, "/Size 5 /Root 1 0 R /Info 4 0 R"),
                     {{"GetPDFPageCount", "1"}}});
    // Unclosed nesting to the end of the file, in the trailer too.
    std::string open =
        ClassicFile({{1, kCatalog}, {2, kPages}, {3, kPage}}, "/Size 4 /Root 1 0 R /N " + Repeat("[<< /K ", depth));
    cases.push_back({"UnclosedNesting", open, {}});
  }
  {
    // A classic subsection header claiming 10^9 entries, followed by four lines.
    std::string text = ClassicFile({{1, kCatalog}, {2, kPages}, {3, kPage}}, "/Size 4 /Root 1 0 R");
    const size_t x = text.rfind("xref\n0 4");
    text.replace(x, 8, "xref\n0 1000000000");
    // startxref still names the table: nothing before it moved.
    cases.push_back({"XRefSubsection1e9", text, {{"GetPDFPageCount", "1"}}});
    std::string text2 = ClassicFile({{1, kCatalog}, {2, kPages}, {3, kPage}}, "/Size 1000000000 /Root 1 0 R");
    cases.push_back({"TrailerSize1e9", text2, {{"GetPDFPageCount", "1"}}});
  }
  {
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>";
    std::string huge = "<< /Length 1099511627776 >>\nstream\nq Q\nendstream";
    std::string text = ClassicFile({{1, kCatalog}, {2, kPages}, {3, page}, {4, huge}}, "/Size 5 /Root 1 0 R");
    cases.push_back({"StreamLength2Pow40", text, {{"GetPDFPageWidth", "300"}}});
    std::string objstm =
        "<< /Type /ObjStm /N 1000000000 /First 1099511627776 /Length 1099511627776 >>\nstream\n5 0 "
        "<< /Title (T) >>\nendstream";
    std::string text2 = WithXRefStream({{1, kCatalog}, {2, kPages}, {3, kPage}, {4, objstm}}, {{5, {4, 0}}}, 6,
                                       "/Root 1 0 R /Info 5 0 R");
    cases.push_back({"ObjectStreamClaims", text2, {{"GetPDFPageCount", "1"}}});
  }
  {
    // Cycles: a page tree node among its own kids, an outline whose Next leads back, a Parent loop.
    std::string text = ClassicFile({{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R 2 0 R 5 0 R] /Count 3 >>"},
                                    {3, "<< /Type /Page /Parent 5 0 R >>"},
                                    {4, "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>"},
                                    {5, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 2 >>"},
                                    {6, "<< /Title (A) /Parent 4 0 R /Next 6 0 R /First 6 0 R /Count 5 >>"}},
                                   "/Size 7 /Root 1 0 R");
    cases.push_back({"Cycles", text, {}});
  }
  // The largest object number in a file without a table: the objects every export adds (the page's
  // engine layer, fonts) take free numbers below it.
  cases.push_back({"ObjectNumberIntMax",
                   LargestObjectNumberFile(),
                   {{"GetPDFPageCount", "1"}, {"GetPDFPageWidth", "10"}, {"GetPDFPageHeight", "10"}}});
  return cases;
}

TEST(ResourceBounds, EveryExportOnEveryCraftedFile) {
  TTempDir dir;
  for (const TCraftedCase& c : CraftedCases()) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name + ".pdf");
    WriteFileBytes(path, c.Text);
    std::vector<TBoundedCall> calls;
    std::vector<std::string> names;
    for (const TExportEntry& e : AllExports()) {
      calls.push_back(ExportCall(e, path));
      names.push_back(e.Name);
    }
    const TBatchOutcome outcome = RunBoundedBatch(calls, kSecondsPerCall, kResidentCeiling);
    const std::string faults = CheckBounds(outcome, names, static_cast<int64_t>(c.Text.size()));
    EXPECT_EQ(faults, "") << c.Name << " (" << c.Text.size() << " bytes)";
    double slowest = 0, slowestWall = 0;
    std::string slowestName;
    int64_t most = 0;
    for (const TCallRecord& r : outcome.Calls) {
      // Each call took at most 5.9 s of CPU under the sanitizers on a busy machine (kSecondsPerCall is five
      // times that); the slowest is named in the line printed for each case.
      RecordCpu(__FILE__, __LINE__, r.CpuSeconds, kSecondsPerCall);
      if (r.CpuSeconds >= slowest) slowestName = names[static_cast<size_t>(r.Index)];
      slowest = std::max(slowest, r.CpuSeconds);
      slowestWall = std::max(slowestWall, r.Seconds);
      most = std::max(most, std::max(r.HeapPeak, r.ResidentGrowth));
      const auto expected = c.Answers.find(names[static_cast<size_t>(r.Index)]);
      if (expected != c.Answers.end()) {
        EXPECT_EQ(std::string(r.Answer), expected->second) << expected->first;
      }
    }
    std::printf("[ bounds   ] %-22s %8zu bytes  slowest call %.3f s CPU (%.3f s wall, %s)  peak %lld KiB\n",
                c.Name.c_str(), c.Text.size(), slowest, slowestWall, slowestName.c_str(),
                static_cast<long long>(most >> 10));
    std::fflush(stdout);
    EXPECT_EQ(outcome.Calls.size(), calls.size());
  }
}

// The watch itself: a call that runs too long or takes too much memory is caught, not waited for. A call
// that spins is caught by its CPU time, one that sleeps by the wall-time ceiling; a call that only waits
// for a while (as on a loaded machine) is judged by the CPU time it took, not by its wall time.
TEST(ResourceBounds, WatchCatchesHangAndRunawayMemory) {
  const TBatchOutcome spin = RunBoundedBatch({[] {
                                               std::atomic<uint64_t> turns{0};
                                               for (;;) turns.fetch_add(1, std::memory_order_relaxed);
                                               return std::string();
                                             }},
                                             0.5, kResidentCeiling);
  EXPECT_TRUE(spin.TimedOut);
  EXPECT_FALSE(spin.WallCeiling);
  EXPECT_GE(spin.CpuSeconds, 0.5);
  EXPECT_NE(CheckBounds(spin, {"spin"}, 0).find("out of CPU time in spin"), std::string::npos);
  const TBatchOutcome hang = RunBoundedBatch({[] {
                                               for (;;) ::pause();
                                               return std::string();
                                             }},
                                             0.2, kResidentCeiling);
  EXPECT_TRUE(hang.TimedOut);
  EXPECT_TRUE(hang.WallCeiling);
  EXPECT_NE(CheckBounds(hang, {"hang"}, 0).find("hung (wall-time ceiling) in hang"), std::string::npos);
  // Asleep for 1 s, twice the CPU limit: the call passes, and its record shows the wall time it took.
  const TBatchOutcome nap = RunBoundedBatch({[] {
                                              ::usleep(1000000);
                                              return std::string("awake");
                                            }},
                                            0.5, kResidentCeiling);
  ASSERT_EQ(nap.Calls.size(), 1u);
  EXPECT_TRUE(nap.Exited);
  EXPECT_EQ(CheckBounds(nap, {"nap"}, 0), "");
  EXPECT_GE(nap.Calls[0].Seconds, 1.0);
  EXPECT_LT(nap.Calls[0].CpuSeconds, 0.5);
  EXPECT_STREQ(nap.Calls[0].Answer, "awake");
  const TBatchOutcome runaway = RunBoundedBatch({[] {
                                                  std::vector<std::string> hold;
                                                  for (;;) hold.emplace_back(size_t{64} << 20, 'x');
                                                  return std::string();
                                                }},
                                                30, int64_t{512} << 20);
  EXPECT_TRUE(runaway.MemoryCeiling);
  const TBatchOutcome big = RunBoundedBatch({[] {
                                              std::string s(size_t{300} << 20, 'x');
                                              return std::to_string(s.size());
                                            }},
                                            30, kResidentCeiling);
  ASSERT_EQ(big.Calls.size(), 1u);
  EXPECT_EQ(CheckBounds(big, {"big"}, 0).find("big: "), 0u) << CheckBounds(big, {"big"}, 0);
}

}  // namespace
