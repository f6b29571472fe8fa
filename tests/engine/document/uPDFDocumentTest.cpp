// Loading documents: header, cross-reference chain, indirect objects, object streams, load modes,
// progress, the object table and the catalog and information entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFFlate.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A three-object document: catalog 1, pages 2, page 3, and Info 4 with a title.
TPdfBuilder Basic(const std::string& header = "%PDF-1.7\n") {
  TPdfBuilder b(header);
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
  b.Add(4, "<< /Title (Hello) /Producer <FEFF00410042> >>");
  b.EndSection("/Root 1 0 R /Info 4 0 R");
  return b;
}

std::string ValueText(TPDFDocument& d, int number) {
  TPDFObject* o = d.ResolveObject(number, 0);
  return o ? o->WriteToString() : "nil";
}

// A file whose pages 2, page 3 and object 4 live in object stream 10 (members in that order, the header
// padded to `first` bytes when that is longer), followed in the decoded data by `after`; catalog 1 is
// plain and the only section is a cross-reference stream, whose dictionary takes the trailer entries.
std::string ObjectStreamFile(const std::string& member4, const std::string& after = "", size_t first = 0,
                             const std::string& trailer = "") {
  std::string text = "%PDF-1.5\n";
  const size_t o1 = text.size();
  text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  std::string members = "<< /Type /Pages /Kids [3 0 R] /Count 1 >> ";
  const size_t at3 = members.size();
  members += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >> ";
  const size_t at4 = members.size();
  members += member4;
  std::string head = "2 0 3 " + std::to_string(at3) + " 4 " + std::to_string(at4) + " ";
  if (head.size() < first) head.resize(first, ' ');
  const std::string packed = FlateEncodeString(head + members + after);
  const size_t o10 = text.size();
  text += "10 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(head.size()) + " /Filter /FlateDecode /Length " +
          std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  const size_t o11 = text.size();
  const std::string rows = XRefStreamRow(0, 0, 0xFFFF) + XRefStreamRow(1, static_cast<uint32_t>(o1), 0) +
                           XRefStreamRow(2, 10, 0) + XRefStreamRow(2, 10, 1) + XRefStreamRow(2, 10, 2) +
                           XRefStreamRow(1, static_cast<uint32_t>(o10), 0) +
                           XRefStreamRow(1, static_cast<uint32_t>(o11), 0);
  text += "11 0 obj\n<< /Type /XRef /Size 12 /W [1 4 2] /Index [0 5 10 2] /Root 1 0 R " + trailer + " /Length " +
          std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
          std::to_string(o11) + "\n%%EOF\n";
  return text;
}

// A file whose objects are all members of one object stream (numbered after them, the numbers given
// with their texts, in that order), with one plain content stream 3 and a cross-reference stream; the
// trailer's Root is `root`. Object streams of tens of thousands of members need four bytes of index.
std::string PackedMembersFile(const std::vector<std::pair<int, std::string>>& members, int root) {
  std::string head, body;
  for (const auto& [number, text] : members) {
    head += std::to_string(number) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  const std::string packed = FlateEncodeString(head + body);
  int last = 3;
  for (const auto& member : members) last = std::max(last, member.first);
  const int stream = last + 1, xref = last + 2;
  std::string text = "%PDF-1.7\n";
  const std::string content = "0 0 1 rg 10 10 100 100 re f\n";
  const size_t o3 = text.size();
  text += "3 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
  const size_t oStream = text.size();
  text += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
          std::to_string(head.size()) + " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
          " >>\nstream\n" + packed + "\nendstream\nendobj\n";
  const size_t oXRef = text.size();
  auto row = [](int type, uint32_t field2, uint32_t field3) {
    std::string e(1, static_cast<char>(type));
    for (uint32_t field : {field2, field3})
      for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field >> shift) & 0xFF);
    return e;
  };
  std::vector<std::string> rows(static_cast<size_t>(xref) + 1, row(0, 0, 0));
  for (size_t i = 0; i < members.size(); ++i)
    rows[static_cast<size_t>(members[i].first)] = row(2, static_cast<uint32_t>(stream), static_cast<uint32_t>(i));
  rows[3] = row(1, static_cast<uint32_t>(o3), 0);
  rows[static_cast<size_t>(stream)] = row(1, static_cast<uint32_t>(oStream), 0);
  rows[static_cast<size_t>(xref)] = row(1, static_cast<uint32_t>(oXRef), 0);
  std::string data;
  for (const std::string& r : rows) data += r;
  data = FlateEncodeString(data);
  text += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) + " /W [1 4 4] /Root " +
          std::to_string(root) + " 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
          data + "\nendstream\nendobj\nstartxref\n" + std::to_string(oXRef) + "\n%%EOF\n";
  return text;
}

// The shape of a tagged file a browser writes: pages 1, page 2 (content 3 is plain), the structure tree
// root 4 and `elements` structure elements, each a small dictionary of nested direct objects (about 22
// objects), all members of one object stream with the catalog last. With 65536 elements the members
// make about 1.4 million objects from a file of about 1 MB.
std::string TaggedMembersFile(int elements) {
  std::vector<std::pair<int, std::string>> members;
  members.reserve(static_cast<size_t>(elements) + 3);
  members.emplace_back(1, "<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>");
  members.emplace_back(2, "<< /Type /Page /Parent 1 0 R /MediaBox [ 0 0 300 400 ] /Contents 3 0 R /StructParents 0 >>");
  std::string kids;
  for (int i = 0; i < elements; ++i) {
    const std::string n = std::to_string(5 + i);
    kids += n + " 0 R ";
    members.emplace_back(5 + i, "<< /Type /StructElem /S /Span /P 4 0 R /Pg 2 0 R /K [ << /Type /MCR /Pg 2 0 R /MCID " +
                                    std::to_string(i) + " >> ] /T (Element " + n + ") >>");
  }
  members.emplace_back(4, "<< /Type /StructTreeRoot /K [ " + kids + "] >>");
  const int catalog = 5 + elements;
  members.emplace_back(catalog, "<< /Type /Catalog /Pages 1 0 R /StructTreeRoot 4 0 R /MarkInfo << /Marked true >> >>");
  return PackedMembersFile(members, catalog);
}

}  // namespace

TEST(PDFDocumentLoad, HeaderVersions) {
  struct Case {
    std::string header;
    bool loads;
    std::string version;
  };
  const Case cases[] = {
      {"%PDF-1.7\n", true, "1.7"},
      {"%PDF-\n", true, ""},
      {"%!PS-Adobe-3.0 PDF-1.3\n", true, "1.3"},
      {"garbage first %PDF-2.0\n", true, "2.0"},
      {"%!PS-Adobe-3.0\n", false, ""},
      {"no header at all\n", false, ""},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    EXPECT_EQ(d.LoadFromString(Basic(c.header).Text()), c.loads) << c.header;
    if (c.loads) {
      EXPECT_EQ(d.Version(), c.version) << c.header;
      EXPECT_EQ(d.PageCount(), 1);
    }
  }
}

TEST(PDFDocumentLoad, InformationAndPages) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(Basic().Text()));
  EXPECT_TRUE(d.LoadedFromFile());
  EXPECT_EQ(d.GetInformation("Title"), "Hello");
  EXPECT_EQ(d.GetInformation("Producer"), "AB");
  EXPECT_EQ(d.GetInformation("Author"), "");
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageWidth(), 200);
  EXPECT_EQ(d.PageTree()->PageHeight(), 300);
  EXPECT_EQ(d.EncryptionState(), 0);
  EXPECT_TRUE(d.PasswordAccepted());
  EXPECT_EQ(d.Trailer()->IndexOf("Prev"), -1);
}

TEST(PDFDocumentLoad, FailedLoadLeavesAnEmptyDocument) {
  TPDFDocument d;
  EXPECT_FALSE(d.LoadFromString("not a pdf"));
  EXPECT_FALSE(d.LoadedFromFile());
  EXPECT_EQ(d.PageCount(), 0);
  EXPECT_EQ(d.Objects().Count(), 0);
  EXPECT_FALSE(d.LoadFromString(""));
  // A header but no objects and no trailer at all.
  EXPECT_FALSE(d.LoadFromString("%PDF-1.4\nnothing here\n"));
}

TEST(PDFDocumentLoad, IncrementalUpdateNewestEntryWins) {
  TPdfBuilder b = Basic();
  b.Add(4, "<< /Title (Updated) >>");
  b.Add(5, "<< /Extra true >>");
  b.EndSection("/Root 1 0 R /Info 4 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_EQ(d.GetInformation("Title"), "Updated");
  EXPECT_EQ(d.Trailer()->IndexOf("Prev"), -1);
  // Selecting page 1 added an engine layer as object 6.
  EXPECT_EQ(d.Trailer()->GetInteger("Size", false, 0), 7);
  EXPECT_EQ(d.SectionPositions().size(), 2u);
}

TEST(PDFDocumentLoad, FreedObjectsStayDeleted) {
  TPdfBuilder b = Basic();
  b.Free(4);
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  // The newest section deletes object 4: the older entry must not bring it back. (The number is free
  // again, so the engine layer that selecting page 1 adds takes it.)
  TPDFIndObj* four = d.FindObject(4, 0);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->Offset, 0);
  EXPECT_NE(PDFCast<TPDFStream>(four->Value), nullptr);
  EXPECT_NE(d.FindObject(3, 0), nullptr);
}

TEST(PDFDocumentLoad, ExtentsEndAtTheNextObjectOrSection) {
  TPdfBuilder b = Basic();
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFIndObj* o3 = d.FindObject(3, 0);
  TPDFIndObj* o4 = d.FindObject(4, 0);
  ASSERT_TRUE(o3 && o4);
  EXPECT_EQ(o3->Offset + o3->Length, o4->Offset);
  // The last object ends where the cross-reference section begins.
  EXPECT_EQ(o4->Offset + o4->Length, d.SectionPositions().front());
}

TEST(PDFDocumentLoad, DamagedFileIsRebuilt) {
  std::string text = Basic().Text();
  // The startxref offset points at nothing readable.
  const size_t sx = text.rfind("startxref\n") + 10;
  text.replace(sx, text.find('\n', sx) - sx, "5");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  EXPECT_TRUE(d.Rebuilt());
  EXPECT_EQ(d.GetInformation("Title"), "Hello");
  EXPECT_EQ(d.PageCount(), 1);
  TPDFIndObj* o3 = d.FindObject(3, 0);
  ASSERT_NE(o3, nullptr);
  const std::string extent(d.ObjectExtent(*o3));
  EXPECT_EQ(extent.substr(extent.size() - 7), "endobj\n");
}

TEST(PDFDocumentLoad, ObjectsWithoutEndobjLoadInLinearTime) {
  // 200000 objects without endobj and one endobj at the end: every object is found, and no object
  // searches the whole rest of the text for its end.
  constexpr int kObjects = 200000;
  std::string text =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>\n";
  for (int n = 4; n < kObjects; ++n) text += std::to_string(n) + " 0 obj\n<< /N " + std::to_string(n) + " >>\n";
  text += "endobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  const double start = ThreadCpuSeconds();
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  // Took 1.00 s of CPU under the sanitizers on a busy machine: 20x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.Objects().Count(), kObjects);  // the page's engine layer among them
  auto* last = PDFCast<TPDFDictionary>(d.ResolveObject(kObjects - 1, 0));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetInteger("N", false, 0), kObjects - 1);
}

TEST(PDFDocumentLoad, OnePageFilesOtherReadersFind) {
  for (const TNamedFile& f : OnePageFilesOtherReadersFind()) {
    SCOPED_TRACE(f.Name);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(f.Text));
    ASSERT_EQ(d.PageCount(), 1);
    TPDFPageTree* t = d.PageTree();
    t->SelectPage(1);
    EXPECT_EQ(t->PageWidth(), 300);
    EXPECT_EQ(t->PageHeight(), 400);
    for (const char* box : {"MediaBox", "CropBox"}) {
      EXPECT_EQ(t->GetPageBox(box, 2), 300) << box;
      EXPECT_EQ(t->GetPageBox(box, 3), 400) << box;
    }
  }
}

TEST(PDFDocumentLoad, EntriesBesideTheirObjectsAreRepaired) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
  };
  const Case cases[] = {
      {"offsets off by a few bytes",
       [](std::string& t) {
         const size_t xref = t.find("xref\n");
         for (size_t p = t.find(" 00000 n", xref); p != std::string::npos; p = t.find(" 00000 n", p + 1))
           t[p - 1] = '7';
       }},
      {"malformed entry lines",
       [](std::string& t) {
         const size_t xref = t.find("xref\n");
         const size_t second = t.find(" 00000 n", xref);
         t.insert(second, " ");  // every later entry is read at the wrong place
       }},
  };
  for (const Case& c : cases) {
    std::string text = Basic().Text();
    c.spoil(text);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text)) << c.name;
    EXPECT_EQ(d.GetInformation("Title"), "Hello") << c.name;
    EXPECT_EQ(d.PageCount(), 1) << c.name;
    EXPECT_EQ(d.PageTree()->PageWidth(), 200) << c.name;
  }
}

// The repair of a table whose entries miss their objects waits for the first object that needs it: a
// load reads the sections and the catalog, not the header of every object. Objects asked for afterwards,
// one the table does not name, and saves all see the repaired places, plain and enciphered.
TEST(PDFDocumentLoad, MisplacedEntriesAreRepairedWhenFirstNeeded) {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Other 4 0 R >>");
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "(filler " + std::to_string(i) + ") ";
  for (int n = 4; n < 40; ++n) b.Add(n, n == 4 ? "(four)" : "[" + filler + "]");
  b.Add(40, "<< /Title (Hello) >>");
  b.EndSection("/Root 1 0 R /Info 40 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  // Every entry of the table points 3 bytes early but those of the catalog and the page tree.
  auto spoil = [](std::string t) {
    const size_t xref = t.rfind("\nxref");
    size_t p = t.find(" 00000 n", xref);
    for (int entry = 1; p != std::string::npos; p = t.find(" 00000 n", p + 1), ++entry)
      if (entry > 3) t[p - 1] = static_cast<char>(t[p - 1] - 3 >= '0' ? t[p - 1] - 3 : t[p - 1] + 7);
    return t;
  };
  TTempDir dir;
  std::vector<std::pair<std::string, std::string>> files{{"plain", spoil(b.Text())}};
  if (ToolAvailable("qpdf")) {
    const std::string plain = dir.File("plain.pdf");
    WriteFileBytes(plain, b.Text());
    for (const TQpdfEncryption& e : kQpdfEncryptions) {
      if (std::string(e.Name).find("objstm") != std::string::npos) continue;  // no classic table to spoil
      const std::string out = dir.File(std::string(e.Name) + ".pdf");
      ASSERT_TRUE(QpdfRewrite(plain, std::string("--object-streams=disable ") + e.Arguments, out)) << e.Name;
      files.emplace_back(e.Name, spoil(ReadFileBytes(out)));
    }
  }
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    int32_t parsed = 0;
    for (int32_t i = 0; i < d.Objects().Count(); ++i) parsed += d.Objects().GetItem(i)->Parsed ? 1 : 0;
    EXPECT_LT(parsed, 10);
    if (name == "plain") {
      // Object 10 is asked for by nobody: its place stays as the table gives it until every place is
      // checked.
      auto headerOf10 = [&d, &t = text] {
        const TPDFIndObj* o = d.FindObject(10, 0);
        return o ? t.substr(static_cast<size_t>(o->Offset), 8) : std::string();
      };
      EXPECT_NE(headerOf10(), "10 0 obj");
      d.CheckAllPlaces();
      EXPECT_EQ(headerOf10(), "10 0 obj");
    }
    EXPECT_EQ(d.PageCount(), 1);
    EXPECT_EQ(d.PageTree()->PageWidth(), 200);
    // The page's string (an object whose entry missed it) and the information dictionary.
    auto* page = d.PageTree()->SelectedPage();
    ASSERT_NE(page, nullptr);
    auto* other = PDFCast<TPDFString>(page->GetValue("Other", true));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetValue(), "four");
    EXPECT_EQ(d.GetInformation("Title"), "Hello");
    // Saved in full and as an update: every object is where the new table says, as another reader sees.
    for (const bool incremental : {false, true}) {
      TPDFDocument loaded;
      ASSERT_TRUE(loaded.LoadFromString(text));
      std::string saved;
      ASSERT_TRUE(incremental ? loaded.SaveIncToString(saved) : loaded.SaveToString(saved)) << incremental;
      TPDFDocument again;
      ASSERT_TRUE(again.LoadFromString(saved));
      EXPECT_EQ(again.GetInformation("Title"), "Hello") << incremental;
      if (!incremental) {
        auto* p = again.PageTree()->SelectedPage();
        ASSERT_NE(p, nullptr);
        auto* s = PDFCast<TPDFString>(p->GetValue("Other", true));
        EXPECT_EQ(s ? s->GetValue() : "", "four");
        if (ToolAvailable("qpdf")) {
          const std::string path = dir.File("saved.pdf");
          WriteFileBytes(path, saved);
          EXPECT_TRUE(QpdfOutput("--check " + ShellQuote(path)).has_value());
        }
      }
    }
  }
}

TEST(PDFDocumentLoad, RebuildWithoutTrailerUsesTheCatalog) {
  std::string text =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n";
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageWidth(), 612);  // the default size
  EXPECT_EQ(d.PageTree()->PageHeight(), 792);
}

// A MediaBox without area measures as the page the renderer draws for it, as mutool draws it too: its
// CropBox where that has area, else a Letter page; a box with area measures as it is, whatever its
// CropBox. Both boxes may come from the page's ancestors.
TEST(PDFDocumentLoad, PageSizeOfABoxWithoutArea) {
  struct TCase {
    const char* Page;
    const char* Root;  // the page tree's root node
    double Width, Height;
  } cases[] = {
      {"/MediaBox [0 0 0 0]", "", 612, 792},
      {"/MediaBox [0 0 300 0]", "", 612, 792},
      {"/MediaBox [10 10 10 300]", "", 612, 792},
      {"/MediaBox [0 0 300 200] /CropBox [400 400 500 500]", "", 300, 200},
      {"/MediaBox [300 200 0 0]", "", 300, 200},
      // A usable CropBox under a MediaBox without area.
      {"/MediaBox [0 0 0 0] /CropBox [0 0 300 400]", "", 300, 400},
      {"/MediaBox [0 0 500 0] /CropBox [310 420 10 20]", "", 300, 400},
      // Neither box has area.
      {"/MediaBox [0 0 0 0] /CropBox [5 5 5 100]", "", 612, 792},
      {"/MediaBox [0 0 0 0] /CropBox [0 0 /W 100]", "", 612, 792},
      {"/MediaBox [0 0 0 0] /CropBox [0 0 200]", "", 612, 792},
      // Inherited boxes.
      {"/CropBox [0 0 200 250]", "/MediaBox [0 0 0 0]", 200, 250},
      {"/MediaBox [0 0 0 0]", "/CropBox [0 0 220 260]", 220, 260},
      {"", "/MediaBox [0 0 0 0] /CropBox [0 0 0 10]", 612, 792},
      {"/CropBox [0 0 0 0]", "/MediaBox [0 0 0 0] /CropBox [0 0 230 270]", 612, 792},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Page) + " | " + c.Root);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(OnePageDocument(c.Page, c.Root)));
    EXPECT_EQ(d.PageTree()->PageWidth(), c.Width);
    EXPECT_EQ(d.PageTree()->PageHeight(), c.Height);
  }
}

TEST(PDFDocumentLoad, ObjectTextForms) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::string data = "0123456789";
  b.Add(5, "<< /Length 11 >>\r\nstream\r\n" + data + "\r\nendstream");  // Length one too large
  b.Add(6, "<< /Length 7 0 R >>\nstream\n" + data + "\nendstream");     // indirect Length
  b.Add(7, "10");
  b.Add(8, "<< >>\nstream\n" + data + "\nendstream");              // no Length
  b.Add(9, "<< /Length 10 >>\nstream\r" + data + "\nendstream");   // lone CR
  b.Add(10, "<< /Length 10 >>\nstream\n" + data + "\nenxstream");  // no end keyword: the Length holds
  b.EndSection("/Root 1 0 R");
  const std::string text = b.Text();
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  auto data5 = PDFCast<TPDFStream>(d.ResolveObject(5, 0));
  ASSERT_NE(data5, nullptr);
  // Eleven bytes end right before the LF that precedes "endstream", so the Length is trusted.
  EXPECT_EQ(data5->GetData(), data + "\r");
  EXPECT_EQ(data5->Dictionary()->GetInteger("Length", false, 0), 11);
  auto data6 = PDFCast<TPDFStream>(d.ResolveObject(6, 0));
  ASSERT_NE(data6, nullptr);
  EXPECT_EQ(data6->GetData(), data);
  auto data8 = PDFCast<TPDFStream>(d.ResolveObject(8, 0));
  ASSERT_NE(data8, nullptr);
  EXPECT_EQ(data8->GetData(), data + "\n");
  auto data9 = PDFCast<TPDFStream>(d.ResolveObject(9, 0));
  ASSERT_NE(data9, nullptr);
  EXPECT_EQ(data9->GetData(), data);
  auto data10 = PDFCast<TPDFStream>(d.ResolveObject(10, 0));
  ASSERT_NE(data10, nullptr);
  EXPECT_EQ(data10->GetData(), data);
}

TEST(PDFDocumentLoad, HeaderMismatchAndCompactKeyword) {
  std::string text = "%PDF-1.4\n";
  auto at = [&]() { return std::to_string(text.size()); };
  std::vector<std::string> offsets;
  offsets.push_back(at());
  text += "1 0 obj<< /Type /Catalog /Pages 2 0 R >>endobj\n";
  offsets.push_back(at());
  text += "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n";
  offsets.push_back(at());
  text += "13 0 obj\n(wrong number)\nendobj\n";
  offsets.push_back(at());
  text += "4 0 obj[1 2 3]endobj\n";
  offsets.push_back(at());
  text += "5 0 obj/Name endobj\n";
  offsets.push_back(at());
  text += "6 0 obj(str)endobj\n";
  const std::string xref = at();
  text += "xref\n0 7\n0000000000 65535 f \n";
  for (auto& o : offsets) text += std::string(10 - o.size(), '0') + o + " 00000 n \n";
  text += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  EXPECT_EQ(ValueText(d, 1), "<<\n/Type /Catalog\n/Pages 2 0 R\n>>\n");
  EXPECT_EQ(ValueText(d, 3), "null");  // the header says 13 0
  EXPECT_EQ(ValueText(d, 4), "[ 1 2 3 ]");
  EXPECT_EQ(ValueText(d, 5), "/Name");
  EXPECT_EQ(ValueText(d, 6), "(str)");
  EXPECT_EQ(d.PageCount(), 0);
}

// The cross-reference data names the object stream: one typed otherwise is taken when it has the entries
// of an object stream, as pdftoppm and qpdf take it; without them its members are not read.
TEST(PDFDocumentLoad, ObjectStreamsTypedOtherwise) {
  struct Case {
    const char* Name;
    std::string From, To;  // replaced in the stream's dictionary, keeping the offsets
    int32_t Pages;
  };
  const Case cases[] = {
      {"typed ObjStm", "", "", 1},
      {"typed otherwise", "/Type /ObjStm", "/Type /Potato", 1},
      {"no Type", "/Type /ObjStm", "             ", 1},
      {"typed otherwise, without N", "/Type /ObjStm /N 3", "/Type /Potato /X 3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = ObjectStreamFile("(four)");
    if (!c.From.empty()) text.replace(text.find(c.From), c.From.size(), c.To);
    TPDFDocument d;
    d.LoadFromString(text);
    EXPECT_EQ(d.PageCount(), c.Pages);
  }
}

// An object stream is decoded only as far as its members reach, in steps: each member reads the same
// wherever it lies, however long it is and whatever follows it in the stream.
TEST(PDFDocumentLoad, ObjectStreamMembersReadWhateverTheirPlace) {
  std::string longArray = "[";
  for (int i = 0; i < 100000; ++i) longArray += std::to_string(i % 97) + " ";
  longArray += "]";
  const std::string longString = "(" + std::string(300000, 'x') + ")";
  struct Case {
    const char* Name;
    std::string Member;
    std::string After;
    size_t First;
  };
  const Case cases[] = {
      {"short member", "(title in stream)", "", 0},
      {"member far longer than a first step", longArray, "", 0},
      {"long string", longString, " ", 0},
      {"header longer than a first step", "<< /A 1 >>", "", 200000},
      {"member followed by megabytes of zeros", "<< /Title (T) >> ", std::string(size_t{6} << 20, '\0'), 0},
      {"member followed by a long comment", "<< /B [1 2] >>", "\n%" + std::string(500000, 'c'), 0},
      {"number at the end of the data", "123456", "", 0},
      {"unfinished string", "(abc" + std::string(200000, 'y'), "", 0},
      {"unfinished array", "[1 2 3" + std::string(200000, ' '), "", 0},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ObjectStreamFile(c.Member, c.After, c.First))) << c.Name;
    EXPECT_EQ(d.PageCount(), 1) << c.Name;
    EXPECT_EQ(d.PageTree()->PageHeight(), 20) << c.Name;
    // The member reads as its own text would.
    TPDFStructure s;
    TPDFObject* alone = s.ParseObject(c.Member + c.After);
    const std::string expected = alone ? alone->WriteToString() : "null";
    const std::string read = ValueText(d, 4);
    EXPECT_TRUE(read == expected) << c.Name << ": " << read.size() << " bytes " << read.substr(0, 40) << " instead of "
                                  << expected.size() << " bytes " << expected.substr(0, 40);
  }
}

// Decoded data can pack millions of tiny objects into a few KiB of file: the parser stops at the
// document's budget of member bytes (an allowance and 32 bytes for every byte of the file), so a plain
// object of the file is always read whole and a packed one is cut.
TEST(PDFDocumentLoad, ObjectsPackedInDecodedDataStopAtTheLimit) {
  auto zeros = [](size_t n) {
    std::string text = "[";
    text.reserve(2 * n + 2);
    for (size_t i = 0; i < n; ++i) text += "0 ";
    return text + "]";
  };
  const size_t packed = size_t{3} << 20;
  {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ObjectStreamFile(zeros(packed))));
    EXPECT_EQ(d.PageCount(), 1);
    auto* array = PDFCast<TPDFArray>(d.ResolveObject(4, 0));
    ASSERT_NE(array, nullptr);
    EXPECT_GT(array->Count(), 100000);
    EXPECT_LT(static_cast<size_t>(array->Count()), packed);
    EXPECT_TRUE(d.Structure().ObjectLimitReached());
    // Every object spends more than 64 bytes of the budget.
    EXPECT_LE(static_cast<size_t>(d.Structure().Count()), d.ObjectStreams().MemberByteBudget() / 64);
    // A save would write the cut object as it was cut: no save answers success.
    std::string saved;
    EXPECT_FALSE(d.SaveToString(saved));
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(d.SaveIncToString(saved));
  }
  {
    // 1.5 million plain numbers in a 3 MB file: all read.
    const size_t plain = size_t{3} << 19;
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>");
    b.Add(4, zeros(plain));
    b.EndSection("/Root 1 0 R");
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(b.Text()));
    auto* array = PDFCast<TPDFArray>(d.ResolveObject(4, 0));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(static_cast<size_t>(array->Count()), plain);
    EXPECT_FALSE(d.Structure().ObjectLimitReached());
  }
}

// A file of the shape a browser writes, whose one object stream holds 65542 members and about 1.4
// million objects in 1 MB of file, loads whole: its catalog and page, and every member when all are
// parsed; and it saves whole (qpdf reads the saved file).
TEST(PDFDocumentLoad, MillionsOfSmallMemberObjectsAreRead) {
  const std::string text = TaggedMembersFile(65538);
  const double start = ThreadCpuSeconds();
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageHeight(), 400);
  EXPECT_FALSE(d.CatalogUnread());
  // The load reads the catalog and the page tree, not the structure tree.
  EXPECT_LT(d.Structure().Count(), 1000);
  // Took 0.36 s of CPU under the sanitizers on a busy machine: 55x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
  d.LoadAllObjects();
  EXPECT_FALSE(d.Structure().ObjectLimitReached());
  EXPECT_GT(d.Structure().Count(), 1300000);
  auto* last = PDFCast<TPDFDictionary>(d.ResolveObject(65542, 0));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(FlatEntry(last, "T"), "(Element 65542)");
  std::string saved;
  ASSERT_TRUE(d.SaveToString(saved));
  TPDFDocument again;
  ASSERT_TRUE(again.LoadFromString(saved));
  EXPECT_EQ(again.PageCount(), 1);
  EXPECT_EQ(FlatEntry(PDFCast<TPDFDictionary>(again.ResolveObject(65542, 0)), "T"), "(Element 65542)");
  if (!ToolAvailable("qpdf")) return;
  EXPECT_EQ(RunWithInputFile("qpdf --show-npages", saved, true).value_or(""), "1\n");
  // An encrypted copy of a smaller file of the shape spends its budget on the deciphered members alike.
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), TaggedMembersFile(3000));
  ASSERT_TRUE(
      QpdfRewrite(dir.File("plain.pdf"), "--object-streams=preserve --encrypt user owner 256", dir.File("locked.pdf")));
  TPDFDocument locked;
  ASSERT_TRUE(locked.LoadFromString(ReadFileBytes(dir.File("locked.pdf"))));
  locked.SetPassword("user");
  EXPECT_EQ(locked.PageCount(), 1);
  EXPECT_FALSE(locked.CatalogUnread());
  // qpdf renumbers the objects: the last element is found through the structure tree.
  auto* tree = PDFCast<TPDFDictionary>(locked.GetCatalog()->GetValue("StructTreeRoot"));
  ASSERT_NE(tree, nullptr);
  auto* kids = PDFCast<TPDFArray>(tree->GetValue("K"));
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->Count(), 3000);
  EXPECT_EQ(FlatEntry(PDFCast<TPDFDictionary>(PDFResolved(kids->GetItem(2999))), "T"), "(Element 3004)");
  locked.LoadAllObjects();
  EXPECT_FALSE(locked.Structure().ObjectLimitReached());
  EXPECT_TRUE(locked.SaveToString(saved));
}

// A load whose catalog or page tree runs out of the budget fails rather than answer a document without
// them; the same members within the budget load.
TEST(PDFDocumentLoad, CatalogCutByTheBudgetFailsTheLoad) {
  auto zeros = [](size_t n) {
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) text += "0 ";
    return text;
  };
  struct Case {
    const char* Name;
    size_t Zeros;
    bool InCatalog;
    bool Loads;
  };
  const Case cases[] = {
      {"catalog of a few numbers", 1000, true, true},
      {"catalog of millions of numbers", size_t{3} << 20, true, false},
      {"page tree of millions of numbers", size_t{3} << 20, false, false},
  };
  for (const Case& c : cases) {
    const std::string junk = "/Junk [ " + zeros(c.Zeros) + "]";
    const std::vector<std::pair<int, std::string>> members = {
        {1, "<< /Type /Pages /Kids [ 2 0 R ] /Count 1 " + (c.InCatalog ? std::string() : junk) + " >>"},
        {2, "<< /Type /Page /Parent 1 0 R /MediaBox [ 0 0 300 400 ] /Contents 3 0 R >>"},
        {4, "<< /Type /Catalog " + (c.InCatalog ? junk : std::string()) + " /Pages 1 0 R >>"},
    };
    TPDFDocument d;
    EXPECT_EQ(d.LoadFromString(PackedMembersFile(members, 4)), c.Loads) << c.Name;
    EXPECT_EQ(d.PageCount(), c.Loads ? 1 : 0) << c.Name;
    std::string saved;
    EXPECT_EQ(d.SaveIncToString(saved), c.Loads) << c.Name;
  }
}

// The catalog or page tree a file names but that does not read as a dictionary is not replaced by an
// empty one in a save: the saves fail, while a file that names no catalog at all still saves the pages
// it has (none).
TEST(PDFDocumentSave, UnreadCatalogIsNotSaved) {
  struct Case {
    const char* Name;
    std::vector<std::pair<int, std::string>> Objects;
    const char* Trailer;
    bool Unread;
  };
  const Case cases[] = {
      {"Root names a plain object whose text is no dictionary",
       {{1, "(not a catalog)"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"}},
       "/Root 1 0 R",
       true},
      {"the catalog's Pages names a plain object whose text is no dictionary",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "[ 3 0 R ]"}, {3, "<< /Type /Page /MediaBox [0 0 200 300] >>"}},
       "/Root 1 0 R",
       true},
      // No Root at all: a damaged file that loads and saves with no pages.
      {"no Root", {{1, "<< /Type /Pages /Kids [] /Count 0 >>"}}, "/Size 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdfBuilder b;
    for (const auto& [number, body] : c.Objects) b.Add(number, body);
    b.EndSection(c.Trailer);
    TPDFDocument d;
    const bool loaded = d.LoadFromString(b.Text());
    if (c.Unread) ASSERT_TRUE(loaded);
    if (!loaded) continue;
    EXPECT_EQ(d.CatalogUnread(), c.Unread);
    std::string saved;
    EXPECT_EQ(d.SaveToString(saved), !c.Unread);
    if (c.Unread) {
      EXPECT_FALSE(d.SaveIncToString(saved));
    }
  }
}

TEST(PDFDocumentLoad, ObjectStreamsAndXRefStreams) {
  // Objects 2, 3 and 4 live in object stream 10; the only section is a cross-reference stream.
  const std::string text = ObjectStreamFile("(title in stream)", "", 0, "/Info 4 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  EXPECT_EQ(d.Objects().Count(), 7);  // six from the file and the engine layer of page 1
  // Mode 0 with only stream sections takes every object as parsed, but parses only what is asked for:
  // the Info member (4) and the cross-reference stream (11) are not parsed before they are needed.
  EXPECT_FALSE(d.FindObject(4, 0)->Parsed);
  EXPECT_FALSE(d.FindObject(11, 0)->Parsed);
  EXPECT_TRUE(d.FindObject(3, 0)->Compressed);
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageWidth(), 10);
  EXPECT_EQ(d.PageTree()->PageHeight(), 20);
  EXPECT_EQ(ValueText(d, 4), "(title in stream)");
  // The trailer is the stream's dictionary without its stream entries.
  EXPECT_EQ(d.Trailer()->IndexOf("W"), -1);
  EXPECT_EQ(d.Trailer()->IndexOf("Type"), -1);
  EXPECT_NE(d.Trailer()->IndexOf("Root"), -1);
}

// A load that takes every object as parsed (mode 0 on a file of stream sections only, or mode 2) gives
// every object the digest of its PDF text as parsed, whether the object is parsed at load, later or
// never, and whatever happened to its value since; mode 0 parses only what is asked for, with the
// same values and digests as mode 2, which parses everything.
TEST(PDFDocumentDigest, ParsedDigestsWithoutParsingEverything) {
  const std::string text = ObjectStreamFile("<< /A   1 /B [1  2] /S (x) >>", "", 0, "/Info 4 0 R");
  TPDFDocument all;
  all.SetCheckXREFMode(2);
  ASSERT_TRUE(all.LoadFromString(text));
  for (int32_t i = 0; i < all.Objects().Count(); ++i) ASSERT_TRUE(all.Objects().GetItem(i)->Parsed);
  const std::vector<std::pair<int32_t, bool>> cases = {
      {4, true},   // a member: digest asked for before the object is parsed
      {4, false},  // and after
      {11, true},  // a plain object (the cross-reference stream)
      {11, false},
  };
  for (const auto& [number, digestFirst] : cases) {
    SCOPED_TRACE(std::to_string(number) + (digestFirst ? " digest first" : " parsed first"));
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(text));
    TPDFIndObj* o = d.FindObject(number, 0);
    TPDFIndObj* expected = all.FindObject(number, 0);
    ASSERT_TRUE(o && expected);
    ASSERT_FALSE(o->Parsed);
    std::string digest;
    if (digestFirst) digest = MD5DigestToString(o->GetDigest());
    ASSERT_NE(o->GetObject(), nullptr);
    EXPECT_EQ(o->GetText(), expected->GetText());
    // Changing the value changes nothing of the digest of the object as loaded.
    if (auto* dict = PDFCast<TPDFDictionary>(o->Value)) dict->SetValue("Changed", d.Structure().NewNumeric(1));
    if (!digestFirst) digest = MD5DigestToString(o->GetDigest());
    EXPECT_EQ(digest, MD5DigestToString(expected->GetDigest()));
    EXPECT_EQ(digest, MD5DigestToString(MD5String(expected->GetText())));
  }
  // An object swapped out before its digest was asked for keeps the digest of its value as parsed.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(text));
  TPDFIndObj* four = d.FindObject(4, 0);
  PDFCast<TPDFDictionary>(four->GetObject())->SetValue("Changed", d.Structure().NewNumeric(1));
  four->SwapOut();
  EXPECT_EQ(MD5DigestToString(four->GetDigest()), MD5DigestToString(all.FindObject(4, 0)->GetDigest()));
}

TEST(PDFDocumentLoad, LoadModes) {
  const std::string text = Basic().Text();
  for (uint8_t mode : {0, 1, 2}) {
    TPDFDocument d;
    d.SetCheckXREFMode(mode);
    ASSERT_TRUE(d.LoadFromString(text));
    // Object 4 (Info) is touched by nothing but the load modes.
    EXPECT_EQ(d.FindObject(4, 0)->Parsed, mode == 2) << int(mode);
  }
}

TEST(PDFDocumentLoad, ProgressRisesInTwoPasses) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int i = 3; i < 200; ++i) b.Add(i, std::to_string(i));
  b.EndSection("/Root 1 0 R");
  std::vector<int32_t> values;
  TPDFDocument d([&](int32_t p) { values.push_back(p); });
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  ASSERT_FALSE(values.empty());
  EXPECT_NE(values.front(), 0);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_NE(values[i], values[i - 1]);
  EXPECT_LE(values.back(), 100);
  EXPECT_TRUE(std::find(values.begin(), values.end(), 50) != values.end() ||
              std::find(values.begin(), values.end(), 51) != values.end());
}

TEST(PDFDocumentLoad, LinearizationDictionaryIsEmptied) {
  TPdfBuilder b("%PDF-1.5\n");
  b.Add(7, "<< /Linearized 1 /L 1000 /O 3 /N 1 >>");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_TRUE(d.Linearized());
  EXPECT_EQ(ValueText(d, 7), "<<\n>>\n");
}

TEST(PDFDocumentObjects, ListOrderAndNumbers) {
  TPDFDocument d;
  TPDFIndObjList list;
  EXPECT_EQ(list.LastNumber(), 0);
  EXPECT_EQ(list.NextFreeNumber(), 1);
  for (auto [n, g] : {std::pair{5, 0}, {7, 0}, {5, 1}}) {
    auto o = std::make_unique<TPDFIndObj>(&d);
    o->ObjectNumber = n;
    o->Generation = g;
    EXPECT_EQ(list.Add(std::move(o)), nullptr);
  }
  auto dup = std::make_unique<TPDFIndObj>(&d);
  dup->ObjectNumber = 7;
  EXPECT_NE(list.Add(std::move(dup)), nullptr);  // handed back
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0)->Generation, 1);
  EXPECT_EQ(list.GetItem(1)->Generation, 0);
  EXPECT_EQ(list.GetItem(2)->ObjectNumber, 7);
  EXPECT_EQ(list.LastNumber(), 7);
  EXPECT_EQ(list.NextFreeNumber(), 8);
  EXPECT_NE(list.FindObject(5, 1), nullptr);
  EXPECT_EQ(list.FindObject(6, 0), nullptr);
}

TEST(PDFDocumentObjects, NextFreeNumberNearTheLimit) {
  TPDFDocument d;
  using TItems = std::vector<std::pair<int32_t, int32_t>>;
  auto list = [&d](const TItems& items) {
    auto l = std::make_unique<TPDFIndObjList>();
    for (auto [n, g] : items) {
      auto o = std::make_unique<TPDFIndObj>(&d);
      o->ObjectNumber = n;
      o->Generation = g;
      EXPECT_EQ(l->Add(std::move(o)), nullptr);
    }
    return l;
  };
  struct TCase {
    const char* Name;
    TItems Items;
    int32_t Next;
  };
  const TCase cases[] = {
      {"one below the largest", {{2147483646, 0}}, 2147483647},
      {"largest taken, first gap", {{1, 0}, {2, 0}, {3, 1}, {3, 0}, {5, 0}, {2147483647, 0}}, 4},
      {"largest taken, 1 free", {{0, 0}, {2, 0}, {2147483647, 0}}, 1},
      {"largest taken, gap just below it", {{1, 0}, {2, 0}, {2147483646, 0}, {2147483647, 0}}, 3},
  };
  for (const TCase& c : cases) {
    auto l = list(c.Items);
    EXPECT_EQ(l->NextFreeNumber(), c.Next) << c.Name;
  }
  // The search moves on as gaps fill, and comes back for a number given up.
  auto l = list({{1, 0}, {2, 0}, {4, 0}, {2147483647, 0}});
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    auto o = std::make_unique<TPDFIndObj>(&d);
    o->ObjectNumber = l->NextFreeNumber();
    taken.push_back(o->ObjectNumber);
    EXPECT_EQ(l->Add(std::move(o)), nullptr);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{3, 5, 6}));
  EXPECT_NE(l->Extract(l->FindObject(2, 0)), nullptr);
  EXPECT_EQ(l->NextFreeNumber(), 2);
  l->Clear();
  EXPECT_EQ(l->NextFreeNumber(), 1);
}

TEST(PDFDocumentObjects, LargestObjectNumberInTheFile) {
  // New objects (the page's engine layer, a font, a dictionary) take the free numbers below 2^31 - 1;
  // each is kept by the list and found under its number.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(LargestObjectNumberFile()));
  EXPECT_TRUE(d.Rebuilt());
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageWidth(), 10);
  ASSERT_NE(d.FindObject(2147483647, 0), nullptr);
  TPDFFont* font = d.AddStandardFont(0);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->FontReference, nullptr);
  EXPECT_EQ(d.ResolveObject(font->FontReference->RefObjectNumber, 0), font->FontDict);
  TPDFDictionary* value = d.Structure().NewDictionary();
  TPDFIndObj* added = d.AddObject(value);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(d.FindObject(added->ObjectNumber, 0), added);
  EXPECT_EQ(added->GetObject(), value);
  EXPECT_EQ(value->ObjectNumber, added->ObjectNumber);
  EXPECT_LT(font->FontReference->RefObjectNumber, added->ObjectNumber);
  EXPECT_LT(added->ObjectNumber, 10);
  EXPECT_EQ(d.Trailer()->GetNumber("Size", false, 0), 2147483648.0);
  EXPECT_EQ(d.FindObject(2147483647, 0)->ObjectNumber, 2147483647);
}

TEST(PDFDocumentObjects, AddObjectNumbersAndSize) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(41, "null");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFIndObj* o = d.AddObject(d.Structure().NewDictionary());
  EXPECT_EQ(o->ObjectNumber, 42);
  EXPECT_EQ(o->Generation, 0);
  EXPECT_EQ(d.Trailer()->GetInteger("Size", false, 0), 43);
  TPDFDocument fresh;
  fresh.Trailer()->DeleteKey("Size");
  fresh.AddObject(fresh.Structure().NewNull());
  EXPECT_EQ(fresh.Trailer()->GetInteger("Size", false, 0), 2);
}

TEST(PDFDocumentObjects, NewDocument) {
  TPDFDocument d;
  ASSERT_TRUE(d.NewDocument());
  EXPECT_EQ(d.Version(), "1.4");
  ASSERT_EQ(d.Objects().Count(), 5);  // and the engine layer that selecting page 1 adds
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(1, 0))->GetType(), "Pages");
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(2, 0))->GetType(), "Page");
  EXPECT_EQ(PDFCast<TPDFDictionary>(d.ResolveObject(3, 0))->GetType(), "Catalog");
  EXPECT_TRUE(d.PageTree()->IsLayerSafe());
  EXPECT_EQ(d.PageCount(), 1);
  EXPECT_EQ(d.PageTree()->PageWidth(), 612);
  EXPECT_EQ(d.GetDocumentIdentifier(0, 1).size(), 32u);
  EXPECT_EQ(d.GetDocumentIdentifier(0, 1), d.GetDocumentIdentifier(1, 1));
}

TEST(PDFDocumentCatalog, InformationEntries) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [] /CustomX 1 /Page 2 /Metadata 5 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(4, "<< /Title 6 0 R /MyKey (a) /Other (b) /Author (\\351t\\351) >>");
  b.AddStream(5, "/Type /Metadata /SubType /XML", "<x:xmpmeta/>");
  b.AddStream(6, "", "Stream title");
  b.EndSection("/Root 1 0 R /Info 4 0 R /ID [<01AB> <01AB>]");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_EQ(d.GetInformation("Title"), "Stream title");
  EXPECT_EQ(d.GetInformation("Author"), "\xE9t\xE9");
  EXPECT_EQ(d.GetCustomInformationKeys(), "\"MyKey\",\"Other\"");
  EXPECT_EQ(d.GetCustomCatalogKeys(), "\"CustomX\"");
  EXPECT_EQ(d.GetDocumentMetadata(), "<x:xmpmeta/>");
  EXPECT_EQ(d.GetDocumentIdentifier(0, 1), "01AB");
  EXPECT_EQ(d.GetDocumentIdentifier(0, 0), "\x01\xAB");
  EXPECT_EQ(d.GetDocumentIdentifier(5, 1), "");
  EXPECT_EQ(d.GetCatalogInformation("customx", false), "");  // a number, not a string
  d.SetInformation("Title", "New");
  EXPECT_EQ(d.GetInformation("Title"), "New");
  d.SetInformation("Title", "");
  EXPECT_EQ(d.GetInformation("Title"), "");
  d.SetCatalogInformation("Lang", "en", 0);
  EXPECT_EQ(d.GetCatalogInformation("Lang", true), "en");
  d.SetCatalogInformation("Data", "packed", 2);
  EXPECT_EQ(d.GetCatalogInformation("Data", true), "packed");
  d.SetDocumentMetadata("<new/>");
  EXPECT_EQ(d.GetDocumentMetadata(), "<new/>");
}

TEST(PDFDocumentCatalog, MissingInfoIsCreated) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  const int32_t before = d.Objects().Count();
  EXPECT_EQ(d.GetInformation("Title"), "");
  EXPECT_EQ(d.Objects().Count(), before + 1);
  EXPECT_NE(PDFCast<TPDFIndRef>(d.Trailer()->GetValue("Info", false)), nullptr);
}

TEST(PDFDocumentCatalog, InheritedValuesStopAtCycles) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 /Parent 3 0 R >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  auto* page = PDFCast<TPDFDictionary>(d.ResolveObject(3, 0));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(PDFCast<TPDFNumeric>(d.FindInheritedValue(page, "Rotate"))->Value, 90);
  EXPECT_EQ(d.FindInheritedValue(page, "Missing"), nullptr);
  EXPECT_EQ(d.FindInheritedValue(nullptr, "Rotate"), nullptr);
}

TEST(PDFDocumentObjects, SwapOutKeepsTheText) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(Basic().Text()));
  TPDFIndObj* o = d.FindObject(4, 0);
  const std::string before = o->GetObject()->WriteToString();
  o->SwapOut();
  EXPECT_FALSE(o->Parsed);
  EXPECT_EQ(o->GetObject()->WriteToString(), before);
}

// The digest of every object is what the load left, whether it is asked for before or after the object
// is parsed: an unparsed object's is that of its text in the file, a parsed one's that of its PDF text.
TEST(PDFDocumentDigest, DigestsDescribeTheObjectsAsLoaded) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Add(4, "<< /A   1 /B [1  2] >>");
  b.Add(5, "(five)");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  TPDFIndObj* four = d.FindObject(4, 0);
  TPDFIndObj* five = d.FindObject(5, 0);
  ASSERT_TRUE(four && five);
  ASSERT_FALSE(four->Parsed);
  ASSERT_FALSE(five->Parsed);
  const std::string fourText(d.ObjectExtent(*four));
  const std::string fiveText(d.ObjectExtent(*five));
  EXPECT_NE(fourText.find("/A   1"), std::string::npos);
  // Asked for first, then parsed; parsed first, then asked for: both give the digest of the file text.
  EXPECT_EQ(MD5DigestToString(four->GetDigest()), MD5DigestToString(MD5String(fourText)));
  four->GetObject();
  EXPECT_EQ(MD5DigestToString(four->GetDigest()), MD5DigestToString(MD5String(fourText)));
  five->GetObject();
  ASSERT_TRUE(five->Parsed);
  EXPECT_EQ(MD5DigestToString(five->GetDigest()), MD5DigestToString(MD5String(fiveText)));
  // The catalog was parsed during the load: its digest is that of its PDF text then.
  TPDFIndObj* catalog = d.FindObject(1, 0);
  ASSERT_TRUE(catalog->Parsed);
  EXPECT_EQ(MD5DigestToString(catalog->GetDigest()), MD5DigestToString(MD5String(catalog->GetText())));
}

// A regular file is mapped, anything else read; both give the same document from the stream's position
// on, and the mapping lives with the document, not with the stream or the file's name.
TEST(PDFDocumentLoad, FromStreamsMappedOrRead) {
  const std::string text = Basic().Text();
  TPDFDocument expected;
  ASSERT_TRUE(expected.LoadFromString(text));
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), text);
  WriteFileBytes(dir.File("prefixed.pdf"), "JUNK!" + text);
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TStream>()> Open;
  };
  const TCase cases[] = {
      {"file", [&] { return std::make_unique<TFileStream>(dir.File("plain.pdf")); }},
      {"file from a position",
       [&] {
         auto s = std::make_unique<TFileStream>(dir.File("prefixed.pdf"));
         s->Seek(5, TSeekOrigin::soBeginning);
         return s;
       }},
      {"memory", [&] { return std::make_unique<TMemoryStream>(text); }},
      {"pipe",
       [&]() -> std::unique_ptr<TStream> {
         int fds[2];
         if (::pipe(fds) != 0) return nullptr;
         const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
         ::close(fds[1]);
         if (!written) ::close(fds[0]);
         return written ? std::make_unique<TFileStream>(fds[0]) : nullptr;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument d;
    {
      std::unique_ptr<TStream> stream = c.Open();
      ASSERT_NE(stream, nullptr);
      ASSERT_TRUE(d.LoadFromStream(*stream));
      char byte = 0;
      EXPECT_EQ(stream->Read(&byte, 1), 0);  // the stream was taken to its end
    }
    ::unlink(dir.File("plain.pdf").c_str());
    WriteFileBytes(dir.File("plain.pdf"), text);
    EXPECT_EQ(d.FileText(), text);
    // Objects not parsed yet are read from the document's own bytes.
    EXPECT_EQ(ValueText(d, 3), ValueText(expected, 3));
    EXPECT_EQ(d.GetInformation("Title"), "Hello");
    EXPECT_EQ(d.PageCount(), 1);
  }
}
