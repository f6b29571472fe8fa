// Files whose objects other readers read whole and that a load once read short: a comment before a
// stream's keyword, numbers with a "+" sign, exponents or more digits than a double holds, a table whose
// subsection is numbered one off, an object stream whose indexes wrap round, page counts past 32 bits.
// Each is loaded, saved and loaded again (and, where the fault survives qpdf's encryption, the same on
// an encrypted copy), and what the page holds is still there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A 2 x 2 grey image of four bytes, drawn by the page's content.
const std::string kImageData("\x10\x80\xF0\x40", 4);
const std::string kContent = "q 300 0 0 400 0 0 cm /Im1 Do Q";

// Catalog 1, root node 2, page 3 (with the extra entries), content 4, image 5. `between` stands between
// each stream's dictionary and its "stream" keyword, `table` replaces the first subsection's header
// ("0 6").
std::string ImagePage(const std::string& pageEntries = "", const std::string& between = "\n",
                      const std::string& rootEntries = "/Count 1") {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] " + rootEntries + " >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R "
        "/Resources << /XObject << /Im1 5 0 R >> >> " +
            pageEntries + " >>");
  auto stream = [&](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>" + between + "stream\n" + data +
           "\nendstream";
  };
  b.Add(4, stream("", kContent));
  b.Add(5, stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  kImageData));
  b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

TPDFDictionary* FirstPage(TPDFDocument& d) {
  return d.PageTree() && d.PageCount() >= 1 ? d.PageTree()->GetPage(1) : nullptr;
}

// The decoded data of the stream the page's entry (or its XObject Im1, for "Im1") names, deciphered when
// the document is encrypted; "(no stream)" when it names none.
std::string PageStream(TPDFDocument& d, const std::string& which) {
  TPDFDictionary* page = FirstPage(d);
  if (!page) return "(no page)";
  TPDFObject* entry = nullptr;
  if (which == "Im1") {
    auto* resources = PDFCast<TPDFDictionary>(page->GetValue("Resources", true));
    auto* xobjects = resources ? PDFCast<TPDFDictionary>(resources->GetValue("XObject", true)) : nullptr;
    entry = xobjects ? xobjects->GetValue("Im1", false) : nullptr;
  } else {
    // The page's content, the first of its layers when the document has made it an array.
    entry = page->GetValue(which, false);
    if (auto* layers = PDFCast<TPDFArray>(PDFResolved(entry))) entry = layers->GetItem(0);
  }
  auto* ref = PDFCast<TPDFIndRef>(entry);
  if (!ref) return "(no stream)";
  d.GetObjectDecrypted(ref->RefObjectNumber, ref->RefGeneration);
  auto* stream = PDFCast<TPDFStream>(ref->Resolve());
  return stream ? stream->GetDecodedData() : "(no stream)";
}

// The text loaded and saved (a full save, or an update); empty when either fails.
std::string SavedAfterLoad(const std::string& text, bool incremental = false) {
  TPDFDocument d;
  if (!d.LoadFromString(text)) return std::string();
  std::string saved;
  if (!(incremental ? d.SaveIncToString(saved) : d.SaveToString(saved))) return std::string();
  return saved;
}

// The file text with bytes put in at a position, its one classic cross-reference table and its
// startxref moved to match: a change that a rewrite by qpdf would not keep (a comment) made to a file
// that qpdf wrote.
std::string InsertKeepingOffsets(std::string text, size_t at, const std::string& bytes) {
  text.insert(at, bytes);
  const auto moved = [&](int64_t offset) { return offset > static_cast<int64_t>(at) ? offset + bytes.size() : offset; };
  const size_t mark = text.rfind("startxref");
  if (mark == std::string::npos) return text;
  const size_t numberAt = mark + 10;
  const size_t numberEnd = text.find_first_of("\r\n", numberAt);
  const int64_t table = moved(std::stoll(text.substr(numberAt, numberEnd - numberAt)));
  text.replace(numberAt, numberEnd - numberAt, std::to_string(table));
  size_t p = static_cast<size_t>(table) + 5;  // after "xref\n"
  while (p < text.size() && text.compare(p, 7, "trailer") != 0) {
    const size_t lineEnd = text.find('\n', p);
    long long first = 0, count = 0;
    if (std::sscanf(text.c_str() + p, "%lld %lld", &first, &count) != 2) break;
    p = lineEnd + 1;
    for (long long k = 0; k < count; ++k, p += 20) {
      if (text[p + 17] != 'n') continue;
      text.replace(p, 10, Offset10(static_cast<size_t>(moved(std::stoll(text.substr(p, 10))))));
    }
  }
  return text;
}

// The file encrypted by qpdf (AES-256, empty user password, one classic table); empty without qpdf.
std::string EncryptedByQpdf(const TTempDir& dir, const std::string& text) {
  if (!ToolAvailable("qpdf")) return std::string();
  WriteFileBytes(dir.File("plain.pdf"), text);
  if (!QpdfRewrite(dir.File("plain.pdf"), "--object-streams=disable --encrypt '' owner 256", dir.File("enc.pdf")))
    return std::string();
  return ReadFileBytes(dir.File("enc.pdf"));
}

// What a load of the text shows of the page: its content, its image and the entry asked for.
struct TPageData {
  int32_t Pages = 0;
  std::string Content, Image, Entry;
};

TPageData PageData(const std::string& text, const char* entry = "MediaBox") {
  TPageData data;
  TPDFDocument d;
  if (!d.LoadFromString(text)) return data;
  data.Pages = d.PageCount();
  data.Content = PageStream(d, "Contents");
  data.Image = PageStream(d, "Im1");
  data.Entry = FlatEntry(FirstPage(d), entry);
  return data;
}

// The page reads whole from the text, after a full save and after an update.
void ExpectPageKept(const std::string& text, const std::string& label, const char* entry = "MediaBox",
                    const std::string& expectedEntry = "[ 0 0 300 400 ]") {
  const std::string full = SavedAfterLoad(text);
  const std::string update = SavedAfterLoad(text, true);
  ASSERT_FALSE(full.empty()) << label;
  ASSERT_FALSE(update.empty()) << label;
  for (const auto& [stage, t] :
       {std::pair<const char*, const std::string&>{"loaded", text}, {"saved", full}, {"updated", update}}) {
    const TPageData data = PageData(t, entry);
    EXPECT_EQ(data.Pages, 1) << label << ", " << stage;
    EXPECT_EQ(data.Content, kContent) << label << ", " << stage;
    EXPECT_EQ(data.Image, kImageData) << label << ", " << stage;
    EXPECT_EQ(data.Entry, expectedEntry) << label << ", " << stage;
  }
}

}  // namespace

// A comment is white space: between a stream's dictionary and its keyword it leaves the object a stream.
TEST(KeptData, CommentBeforeTheStreamKeyword) {
  const char* betweens[] = {" % note\n", "\n% note\r\n", "%a\r%b\n", " % the stream follows\n", "\n%\n"};
  for (const char* between : betweens) ExpectPageKept(ImagePage("", between), between);
  if (ToolAvailable("qpdf")) {
    TTempDir dir;
    WriteFileBytes(dir.File("in.pdf"), ImagePage("", " % the stream follows\n"));
    const auto check = QpdfOutput("--check " + ShellQuote(dir.File("in.pdf")));
    ASSERT_TRUE(check.has_value());
    EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
  }
  // An encrypted copy: qpdf drops comments, so the comment is put in after it has written the file.
  TTempDir dir;
  std::string encrypted = EncryptedByQpdf(dir, ImagePage());
  if (encrypted.empty()) GTEST_SKIP() << "qpdf is not installed";
  size_t streams = 0;
  for (size_t at = encrypted.find(">>\nstream\n"); at != std::string::npos;
       at = encrypted.find(">>\nstream\n", at + 30)) {
    encrypted = InsertKeepingOffsets(encrypted, at + 3, "% the stream follows\n");
    ++streams;
  }
  EXPECT_EQ(streams, 2u);
  ExpectPageKept(encrypted, "encrypted");
}

// Numbers with a "+" sign, exponents and integers past 2^53 keep their entries, the arrays they stand in
// and their digits, through every save.
TEST(KeptData, SignedExponentAndLongNumbers) {
  struct TCase {
    const char* entries;  // on the page
    const char* entry;
    const char* expected;
  };
  const TCase cases[] = {
      {"/Rotate +90", "Rotate", "90"},
      {"/Rotate +90", "MediaBox", "[ 0 0 300 400 ]"},
      {"/Box [+0 +0 +300 +400.5]", "Box", "[ 0 0 300 400.5 ]"},
      {"/Box [0 1e5 2 -1.5E2 3]", "Box", "[ 0 100000 2 -150 3 ]"},
      {"/Big 77777777777777777", "Big", "77777777777777777"},
      {"/Big [77777777777777777 -123456789012345678901234567890 1]", "Big",
       "[ 77777777777777777 -123456789012345678901234567890 1 ]"},
  };
  for (const TCase& c : cases) ExpectPageKept(ImagePage(c.entries), c.entries, c.entry, c.expected);

  // qpdf reads them so (it keeps an exponent as an unknown token, and drops nothing after it).
  if (ToolAvailable("qpdf")) {
    TTempDir dir;
    WriteFileBytes(dir.File("in.pdf"), ImagePage("/Rotate +90 /Big 77777777777777777"));
    const auto page = QpdfOutput("--show-object=3 " + ShellQuote(dir.File("in.pdf")));
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("/Rotate 90"), std::string::npos) << *page;
    EXPECT_NE(page->find("/Big 77777777777777777"), std::string::npos) << *page;
  }

  // An encrypted copy, the "+" and the exponent written over qpdf's text in as many bytes.
  TTempDir dir;
  std::string encrypted = EncryptedByQpdf(dir, ImagePage("/Rotate 90 /Big 77777777777777777 /Box [ 1 100000 2 ]"));
  if (encrypted.empty()) GTEST_SKIP() << "qpdf is not installed";
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"/Rotate 90 /", "/Rotate +90/"}, {"[ 1 100000 2 ]", "[ 1 1e5    2 ]"}}) {
    const size_t at = encrypted.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    encrypted.replace(at, from.size(), to);
  }
  ExpectPageKept(encrypted, "encrypted", "Rotate", "90");
  ExpectPageKept(encrypted, "encrypted", "Box", "[ 1 100000 2 ]");
  ExpectPageKept(encrypted, "encrypted", "Big", "77777777777777777");
}

// A subsection numbered one off ("1 6" for objects 0-5) marks the catalog free and every other entry
// points at the object before its own: all are found again, as qpdf's rebuild finds them.
TEST(KeptData, SubsectionNumberedOneOff) {
  auto shifted = [](std::string text) {
    const size_t table = text.rfind("xref\n0 ");
    text.replace(table, 7, "xref\n1 ");
    return text;
  };
  const std::string text = shifted(ImagePage());
  ExpectPageKept(text, "plain");
  // poppler rebuilds the table and draws the image; so it does from the saved file.
  if (ToolAvailable("pdftoppm")) {
    TTempDir dir;
    WriteFileBytes(dir.File("in.pdf"), text);
    WriteFileBytes(dir.File("saved.pdf"), SavedAfterLoad(text));
    const int64_t dark = DarkPixelsOfFirstPage(dir.File("in.pdf"));
    EXPECT_GT(dark, 0);
    EXPECT_EQ(DarkPixelsOfFirstPage(dir.File("saved.pdf")), dark);
  }
  // The catalog is found again when the page is asked for first, too.
  {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    EXPECT_EQ(PageStream(d, "Im1"), kImageData);
  }

  TTempDir dir;
  const std::string encrypted = EncryptedByQpdf(dir, ImagePage());
  if (encrypted.empty()) GTEST_SKIP() << "qpdf is not installed";
  ExpectPageKept(shifted(encrypted), "encrypted");
}

// A free entry of a sound table still deletes the object of an older revision: nothing is taken back.
TEST(KeptData, AFreeEntryOfASoundTableStillDeletes) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Thumb 4 0 R >>");
  b.Add(4, "<< /Old true >>");
  b.EndSection("/Root 1 0 R");
  b.Free(4);
  b.Add(5, "<< /New true >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_EQ(FlatEntry(FirstPage(d), "Thumb"), "(none)");
  EXPECT_EQ(d.FindObject(4, 0), nullptr);
  std::string saved;
  ASSERT_TRUE(d.SaveToString(saved));
  EXPECT_EQ(saved.find("/Old"), std::string::npos);
}

namespace {

// One page whose catalog is the last member of an object stream of `members` members, its index
// written in the two bytes of a cross-reference stream entry (so it wraps round past 65 535); the
// other members are numbers. The page tree and the page are objects of their own. `between` stands
// between the cross-reference stream's dictionary and its keyword.
std::string ObjectStreamFile(int32_t members, const std::string& between = "\n") {
  std::string header, data;
  for (int32_t i = 0; i + 1 < members; ++i) {
    header += std::to_string(10 + i) + " " + std::to_string(data.size()) + " ";
    data += std::to_string(i) + " ";
  }
  header += "1 " + std::to_string(data.size()) + " ";
  data += "<< /Type /Catalog /Pages 2 0 R >>";
  std::string text = "%PDF-1.5\n";
  std::vector<size_t> offsets(5, 0);
  offsets[2] = text.size();
  text += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  offsets[3] = text.size();
  text += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>\nendobj\n";
  offsets[4] = text.size();
  text += "4 0 obj\n<< /Type /ObjStm /N " + std::to_string(members) + " /First " + std::to_string(header.size()) +
          " /Length " + std::to_string(header.size() + data.size()) + " >>\nstream\n" + header + data +
          "\nendstream\nendobj\n";
  const size_t xref = text.size();
  std::string rows;
  auto row = [&rows](int type, uint32_t field2, uint32_t field3) { rows += XRefStreamRow(type, field2, field3); };
  row(0, 0, 65535);
  row(2, 4, static_cast<uint32_t>(members - 1));  // the catalog: cut to 16 bits
  for (int n = 2; n <= 4; ++n) row(1, static_cast<uint32_t>(offsets[static_cast<size_t>(n)]), 0);
  row(1, static_cast<uint32_t>(xref), 0);
  text += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>" +
          between + "stream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

}  // namespace

// The member an index names is not the object asked for: the object stream's header finds it by number,
// on the document path and in direct access alike.
TEST(KeptData, ObjectStreamIndexThatWrapsRound) {
  for (int32_t members : {8, 65542}) {
    const std::string text = ObjectStreamFile(members);
    {
      TTempDir dir;
      WriteFileBytes(dir.File("wrapped.pdf"), text);
      TKavrel k;
      const TKavrelHandle h = k.DAOpenFile(Utf8ToWide(dir.File("wrapped.pdf")), "");
      ASSERT_NE(h, 0) << members;
      EXPECT_EQ(k.DAGetPageCount(h), 1) << members;
      EXPECT_EQ(k.DASaveAsFile(h, Utf8ToWide(dir.File("copy.pdf"))), 1) << members;
      TPDFDocument copy;
      ASSERT_TRUE(copy.LoadFromString(ReadFileBytes(dir.File("copy.pdf")))) << members;
      EXPECT_EQ(copy.PageCount(), 1) << members;
    }
    if (members == 65542 && ToolAvailable("qpdf")) {
      TTempDir dir;
      WriteFileBytes(dir.File("in.pdf"), text);
      const auto catalog = QpdfOutput("--show-object=1 " + ShellQuote(dir.File("in.pdf")));
      ASSERT_TRUE(catalog.has_value());
      EXPECT_NE(catalog->find("/Pages 2 0 R"), std::string::npos) << *catalog;
    }
    for (const bool incremental : {false, true}) {
      const std::string saved = SavedAfterLoad(text, incremental);
      ASSERT_FALSE(saved.empty()) << members << (incremental ? " updated" : " saved");
      for (const std::string* t : {&text, &saved}) {
        TPDFDocument d;
        ASSERT_TRUE(d.LoadFromString(*t)) << members;
        EXPECT_EQ(d.PageCount(), 1) << members;
        EXPECT_EQ(FlatEntry(FirstPage(d), "MediaBox"), "[ 0 0 300 400 ]") << members;
      }
    }
  }
}

// Counts past 32 bits read as the largest one, and a merge or an insertion that adds to them stops there
// instead of wrapping round to a negative count; the tree saved counts the pages its kids hold.
TEST(KeptData, PageCountsSaturate) {
  const std::string huge = ImagePage("", "\n", "/Count 9999999999");
  const std::string one = ImagePage();
  for (const bool attachDirectly : {false, true}) {
    TPDFDocument target, source;
    ASSERT_TRUE(target.LoadFromString(huge));
    ASSERT_TRUE(source.LoadFromString(one));
    EXPECT_EQ(target.PageCount(), INT32_MAX);
    target.MergeDocument(source, attachDirectly);
    EXPECT_EQ(target.PageCount(), INT32_MAX) << attachDirectly;
    std::string saved;
    ASSERT_TRUE(target.SaveToString(saved));
    EXPECT_EQ(saved.find("/Count -"), std::string::npos) << attachDirectly;
    TPDFDocument reloaded;
    ASSERT_TRUE(reloaded.LoadFromString(saved));
    EXPECT_EQ(reloaded.PageCount(), 2) << attachDirectly;
    EXPECT_EQ(PageStream(reloaded, "Im1"), kImageData) << attachDirectly;
  }
  // A source that claims billions of pages is merged for the pages it holds: its one page keeps what it
  // inherits, and the count saturates (walking the claimed count would take billions of steps).
  {
    TPDFDocument target, source;
    ASSERT_TRUE(target.LoadFromString(one));
    ASSERT_TRUE(source.LoadFromString(huge));
    EXPECT_EQ(source.PageTree()->ExistingPageNumbers(), std::vector<int32_t>{1});
    EXPECT_TRUE(target.MergeDocument(source, false));
    EXPECT_EQ(target.PageCount(), INT32_MAX);
    EXPECT_EQ(PageStream(source, "Im1"), kImageData);
  }
  // Pages added below a node at the largest count leave it there; a copy of page ranges adds nothing.
  {
    TPDFDocument d, source;
    ASSERT_TRUE(d.LoadFromString(huge));
    ASSERT_TRUE(source.LoadFromString(one));
    d.PageTree()->InsertPages(1, 2, 100, 100);
    EXPECT_EQ(d.PageCount(), INT32_MAX);
    d.CopyPageRanges(source, "1");
    EXPECT_EQ(d.PageCount(), INT32_MAX);
    std::string saved;
    ASSERT_TRUE(d.SaveToString(saved));
    EXPECT_EQ(saved.find("/Count -"), std::string::npos);
  }
  // The same on an encrypted copy.
  TTempDir dir;
  const std::string encrypted = EncryptedByQpdf(dir, huge);
  if (encrypted.empty()) GTEST_SKIP() << "qpdf is not installed";
  TPDFDocument target, source;
  ASSERT_TRUE(target.LoadFromString(encrypted));
  ASSERT_TRUE(source.LoadFromString(one));
  target.MergeDocument(source, false);
  std::string saved;
  ASSERT_TRUE(target.SaveToString(saved));
  TPDFDocument reloaded;
  ASSERT_TRUE(reloaded.LoadFromString(saved));
  EXPECT_EQ(reloaded.EncryptionState(), 1);
  EXPECT_EQ(reloaded.PageCount(), 2);
  EXPECT_EQ(PageStream(reloaded, "Im1"), kImageData);
}

// The data of a cross-reference stream follows its keyword, not a word "stream" in a comment before it:
// the catalog, a member of an object stream, is known only through it.
TEST(KeptData, CommentBeforeTheKeywordOfACrossReferenceStream) {
  for (const char* between : {" % stream of the entries\n", "\n%stream\r\n", "%\n"}) {
    const std::string text = ObjectStreamFile(3, between);
    for (const bool incremental : {false, true}) {
      const std::string saved = SavedAfterLoad(text, incremental);
      ASSERT_FALSE(saved.empty()) << between;
      for (const std::string* t : {&text, &saved}) {
        TPDFDocument d;
        ASSERT_TRUE(d.LoadFromString(*t)) << between;
        EXPECT_EQ(d.PageCount(), 1) << between;
        EXPECT_EQ(FlatEntry(FirstPage(d), "MediaBox"), "[ 0 0 300 400 ]") << between;
      }
    }
  }
}
