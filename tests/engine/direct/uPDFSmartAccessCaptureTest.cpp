// Captured pages of the direct-access document: a page moved into a Form XObject (content, box,
// resources; the page's streams emptied and the page unlinked), the captured page drawn onto pages whose
// /Contents is missing, a direct array, a stream or an array object, resource names reused and counted
// on, streams shared with other pages kept, boxes that allow no drawing; saved as an update and as a
// complete file and judged by qpdf, pdftotext and Ghostscript's bounding box (the drawing lands in the
// rectangle asked for), also in files encrypted by qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/DirectFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// How page 3 of ThreePages names its content.
enum class TContents { Missing, DirectArray, Stream, ArrayObject };

std::string ContentsEntry(TContents contents) {
  switch (contents) {
    case TContents::Missing:
      return "";
    case TContents::DirectArray:
      return "/Contents [23 0 R]";
    case TContents::Stream:
      return "/Contents 23 0 R";
    case TContents::ArrayObject:
      return "/Contents 30 0 R";
  }
  return "";
}

// The entries of the three pages of ThreePages beside /Type and /Parent.
struct TThreePages {
  std::string Page1 = "/Contents 21 0 R";
  std::string Page2 = "/Contents 22 0 R /CropBox [50 50 250 200]";
  std::string Page3 = "/Contents 23 0 R";
};

// Three pages under root node 2 (media box 400 x 300, font resources and a property list with a string
// inherited from it): page 1 (11) fills the rectangle 100 100 200 100 in blue and says "Page 1" (stream
// 21); page 2 (12, crop box 50 50 250 200) says "Page 2" (stream 22); page 3 (13) says "Page 3" (stream
// 23; object 30 is the array [23 0 R]). Info 9.
std::string ThreePages(const TThreePages& pages = {}) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2,
        "<< /Type /Pages /Kids [11 0 R 12 0 R 13 0 R] /Count 3 /MediaBox [0 0 400 300] "
        "/Resources << /Font << /F1 3 0 R >> /Properties << /MC0 << /Name (Layer text) >> >> >> >>");
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(11, "<< /Type /Page /Parent 2 0 R " + pages.Page1 + " >>");
  b.Add(12, "<< /Type /Page /Parent 2 0 R " + pages.Page2 + " >>");
  b.Add(13, "<< /Type /Page /Parent 2 0 R " + pages.Page3 + " >>");
  b.AddStream(21, "", "0 0 1 rg 100 100 200 100 re f BT /F1 18 Tf 120 140 Td (Page 1) Tj ET");
  b.AddStream(22, "", "BT /F1 18 Tf 80 100 Td (Page 2) Tj ET");
  b.AddStream(23, "", "BT /F1 18 Tf 20 260 Td (Page 3) Tj ET");
  b.Add(30, "[ 23 0 R ]");
  b.Add(9, "<< /Title (Three pages) >>");
  b.EndSection("/Root 1 0 R /Info 9 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.Text();
}

std::string ThreePages(TContents contents) {
  TThreePages pages;
  pages.Page3 = ContentsEntry(contents);
  return ThreePages(pages);
}

std::string Flat(const TPDFObject* o) {
  return o ? FlatText(o->WriteToString()) : "(none)";
}

TPDFStream* StreamOf(TSmartPDFDocument& d, int32_t n) {
  return PDFCast<TPDFStream>(d.GetObject(n));
}

bool IsChanged(TSmartPDFDocument& d, int32_t n) {
  for (int32_t v : d.ChangedNumbers.Values())
    if (v == n) return true;
  return false;
}

// The text pdftotext finds on page n.
std::string PageText(const std::string& path, int page, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
  const std::string n = std::to_string(page);
  return RunCommand("pdftotext " + pw + "-f " + n + " -l " + n + " " + ShellQuote(path) + " - 2>/dev/null").Output;
}

// Ghostscript's bounding box of what page n draws; empty when gs gives none.
std::vector<double> DrawnBox(const std::string& path, int page, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "-sPDFPassword=" + ShellQuote(password) + " ";
  const std::string n = std::to_string(page);
  // The box goes to standard error, which the subshell sends to the output.
  const TCommandResult r = RunCommand("(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox " + pw + "-dFirstPage=" + n +
                                      " -dLastPage=" + n + " " + ShellQuote(path) + " 2>&1)");
  const size_t at = r.Output.find("%%HiResBoundingBox:");
  if (at == std::string::npos) return {};
  std::istringstream in(r.Output.substr(at + 19));
  std::vector<double> box(4);
  for (double& v : box) in >> v;
  return in ? box : std::vector<double>{};
}

void ExpectBox(const std::vector<double>& box, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(box.size(), 4u) << what;
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(box[i], expected[i], 0.6) << what << " coordinate " << i;
}

TEST(SmartPDFCapture, CapturesPageTwoOfThree) {
  const struct {
    int32_t cropBoxSwitch;
    const char* bbox;
  } cases[] = {{0, "[ 0 0 400 300 ]"}, {1, "[ 50 50 250 200 ]"}};
  for (const auto& c : cases) {
    TOpened o(ThreePages());
    TSmartPDFDocument& d = *o.Document;
    EXPECT_EQ(d.FindPage(1)->RefObjectNumber, 11);
    EXPECT_EQ(d.FindPage(2)->RefObjectNumber, 12);
    TPDFIndRef* form = d.CapturePage(d.FindPage(2), c.cropBoxSwitch);
    ASSERT_NE(form, nullptr) << c.cropBoxSwitch;
    EXPECT_EQ(form->RefObjectNumber, 31);
    // The tree keeps two pages; the next FindPage walks from the root (page 0 is none).
    EXPECT_EQ(d.GetPageCount(), 2);
    EXPECT_EQ(PageOrder(d), (std::vector<int32_t>{11, 13}));
    EXPECT_EQ(d.FindPage(0), nullptr);
    // The old page's stream is empty and unfiltered.
    TPDFStream* old = StreamOf(d, 22);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->GetData().empty());
    EXPECT_EQ(old->Dictionary()->IndexOf("Filter"), -1);
    EXPECT_TRUE(IsChanged(d, 22));
    // The form carries the content, the box and a copy of the inherited resources.
    TPDFStream* f = StreamOf(d, 31);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetDecodedData(), "BT /F1 18 Tf 80 100 Td (Page 2) Tj ET");
    TPDFDictionary* fd = f->Dictionary();
    EXPECT_EQ(FlatEntry(fd, "Type"), "/XObject");
    EXPECT_EQ(FlatEntry(fd, "Subtype"), "/Form");
    EXPECT_EQ(FlatEntry(fd, "FormType"), "1");
    EXPECT_EQ(Flat(fd->GetValue("Filter", false)), "[ /FlateDecode ]");
    EXPECT_EQ(Flat(fd->GetValue("BBox", false)), c.bbox) << c.cropBoxSwitch;
    EXPECT_EQ(Flat(d.GetFormBBox(form)), c.bbox);
    auto* resources = PDFCast<TPDFDictionary>(fd->GetValue("Resources", false));
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(FlatEntry(resources, "Font"), "<< /F1 3 0 R >>");
    // A copy: changing the root's resources leaves the form's alone.
    auto* rootResources = PDFCast<TPDFDictionary>(PDFCast<TPDFDictionary>(d.GetObject(2))->GetValue("Resources"));
    ASSERT_NE(rootResources, nullptr);
    EXPECT_NE(rootResources, resources);
  }
}

// The captured pages drawn onto page 3, whatever form its /Contents has: the same captured page twice
// under one name, another one under the next number; saved both ways and judged by qpdf, pdftotext and
// Ghostscript.
TEST(SmartPDFCapture, DrawsCapturedPagesOnEveryFormOfContents) {
  const bool tools = ToolAvailable("qpdf") && ToolAvailable("pdftotext") && ToolAvailable("gs");
  const struct {
    TContents contents;
    const char* name;
    const char* pageContents;  // /Contents of page 3 afterwards
    const char* arrayObject;   // object 30 afterwards
    bool saysPage3;
  } cases[] = {
      {TContents::Missing, "missing", "[ 33 0 R 34 0 R 35 0 R ]", "[ 23 0 R ]", false},
      {TContents::DirectArray, "direct array", "[ 23 0 R 33 0 R 34 0 R 35 0 R ]", "[ 23 0 R ]", true},
      {TContents::Stream, "stream", "[ 23 0 R 33 0 R 34 0 R 35 0 R ]", "[ 23 0 R ]", true},
      {TContents::ArrayObject, "array object", "30 0 R", "[ 23 0 R 33 0 R 34 0 R 35 0 R ]", true},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string original = ThreePages(c.contents);
    const std::string update = dir.File("update.pdf"), complete = dir.File("complete.pdf");
    WriteFileBytes(update, original);
    {
      TOpened o{std::filesystem::path(update)};
      TSmartPDFDocument& d = *o.Document;
      TPDFIndRef* first = d.CapturePage(d.FindPage(1), 0);   // 31: 400 x 300 from 0 0
      TPDFIndRef* second = d.CapturePage(d.FindPage(1), 1);  // 32: page 2 by its crop box
      ASSERT_NE(first, nullptr) << c.name;
      ASSERT_NE(second, nullptr) << c.name;
      EXPECT_EQ(d.GetPageCount(), 1) << c.name;
      TPDFIndRef* page = d.FindPage(1);
      ASSERT_NE(page, nullptr) << c.name;
      ASSERT_EQ(page->RefObjectNumber, 13) << c.name;
      EXPECT_EQ(d.RegisterCapturedPage(first, page), "cKVLCap1") << c.name;  // resources made here
      d.DrawCapturedPage(page, first, 0, 0, 200, 150);                       // 33: half size
      d.DrawCapturedPage(page, first, 200, 150, 100, 75);                    // 34: quarter size
      d.DrawCapturedPage(page, second, 200, 0, 100, 75);                     // 35: half of the crop box
      EXPECT_EQ(d.RegisterCapturedPage(first, page), "cKVLCap1") << c.name;
      EXPECT_EQ(d.RegisterCapturedPage(second, page), "cKVLCap2") << c.name;
      auto* pd = PDFCast<TPDFDictionary>(d.GetObject(13));
      EXPECT_EQ(Flat(pd->GetValue("Contents", false)), c.pageContents) << c.name;
      EXPECT_EQ(Flat(d.GetObject(30)), c.arrayObject) << c.name;
      EXPECT_EQ(StreamOf(d, 33)->GetData(), "q 0.50000 0 0 0.50000 0.00000 0.00000 cm /cKVLCap1 Do Q ") << c.name;
      EXPECT_EQ(StreamOf(d, 34)->GetData(), "q 0.25000 0 0 0.25000 200.00000 150.00000 cm /cKVLCap1 Do Q ") << c.name;
      // Crop box 50 50 250 200 into 100 x 75 at 200 0: scale 0.5, moved by -25 each way.
      EXPECT_EQ(StreamOf(d, 35)->GetData(), "q 0.50000 0 0 0.50000 175.00000 -25.00000 cm /cKVLCap2 Do Q ") << c.name;
      // The page got resources of its own, with what it inherited.
      auto* resources = PDFCast<TPDFDictionary>(pd->GetValue("Resources", false));
      ASSERT_NE(resources, nullptr) << c.name;
      EXPECT_EQ(FlatEntry(resources, "Font"), "<< /F1 3 0 R >>") << c.name;
      EXPECT_EQ(FlatEntry(resources, "XObject"), "<< /cKVLCap1 31 0 R /cKVLCap2 32 0 R >>") << c.name;
      d.SaveCompleteFile(complete);
      d.AppendUpdate(update);
    }
    EXPECT_EQ(ReadFileBytes(update).compare(0, original.size(), original), 0) << c.name;
    if (!tools) continue;
    for (const std::string& file : {update, complete}) {
      const std::string what = std::string(c.name) + " " + file;
      const TCommandResult check = QpdfCheck(file);
      EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
      EXPECT_EQ(QpdfPageCount(file), 1) << what;
      const std::string text = PageText(file, 1);
      EXPECT_NE(text.find("Page 1"), std::string::npos) << what << "\n" << text;
      EXPECT_NE(text.find("Page 2"), std::string::npos) << what << "\n" << text;
      EXPECT_EQ(text.find("Page 3") != std::string::npos, c.saysPage3) << what << "\n" << text;
    }
  }
  if (!tools) GTEST_SKIP() << "qpdf, pdftotext or gs missing: the saved files were not judged";
}

// Where the drawing lands: the blue rectangle 100 100 200 100 of page 1, captured with its media box
// (0 0 400 300) or by the crop box of a page whose box starts at 50 50 (which clips it to 100 100 150
// 100), drawn into the rectangle asked for. Ghostscript's bounding box of the drawn page shows it.
TEST(SmartPDFCapture, DrawingLandsInTheTargetRectangle) {
  if (!ToolAvailable("gs") || !ToolAvailable("qpdf")) GTEST_SKIP() << "gs or qpdf missing";
  const struct {
    const char* name;
    bool cropped;  // page 1 gets the crop box 50 50 250 200 and is captured by it
    double x, y, width, height;
    std::vector<double> drawn;
  } cases[] = {
      {"same size", false, 0, 0, 400, 300, {100, 100, 300, 200}},
      {"half size, moved", false, 100, 50, 200, 150, {150, 100, 250, 150}},
      {"stretched", false, 0, 0, 400, 150, {100, 50, 300, 100}},
      {"crop box, same size", true, 50, 50, 200, 150, {100, 100, 250, 200}},
      {"crop box into 100 x 75 at 10 20", true, 10, 20, 100, 75, {35, 45, 110, 95}},
  };
  for (const auto& c : cases) {
    TThreePages pages;
    pages.Page3 = "";
    if (c.cropped) pages.Page1 += " /CropBox [50 50 250 200]";
    const std::string text = ThreePages(pages);
    TTempDir dir;
    const std::string path = dir.File("drawn.pdf");
    WriteFileBytes(path, text);
    {
      TOpened o{std::filesystem::path(path)};
      TSmartPDFDocument& d = *o.Document;
      TPDFIndRef* form = d.CapturePage(d.FindPage(1), c.cropped ? 1 : 0);
      ASSERT_NE(form, nullptr) << c.name;
      TPDFIndRef* target = d.FindPage(2);  // page 3 of the file, which draws nothing of its own
      ASSERT_NE(target, nullptr) << c.name;
      d.DrawCapturedPage(target, form, c.x, c.y, c.width, c.height);
      d.AppendUpdate(path);
    }
    EXPECT_EQ(QpdfCheck(path).ExitCode, 0) << c.name;
    ExpectBox(DrawnBox(path, 2), c.drawn, c.name);
  }
}

// Forms whose box allows no drawing, and coordinates that allow none: nothing is added or changed.
TEST(SmartPDFCapture, NoDrawingWithoutAUsableBox) {
  const struct {
    const char* name;
    const char* form;  // object 40
    double width, height, x;
  } cases[] = {
      {"three numbers", "<< /Type /XObject /Subtype /Form /BBox [0 0 100] /Length 0 >>", 10, 10, 0},
      {"five numbers", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100 1] /Length 0 >>", 10, 10, 0},
      {"a string", "<< /Type /XObject /Subtype /Form /BBox [(0) 0 100 100] /Length 0 >>", 10, 10, 0},
      {"no width", "<< /Type /XObject /Subtype /Form /BBox [5 0 5 100] /Length 0 >>", 10, 10, 0},
      {"no height", "<< /Type /XObject /Subtype /Form /BBox [0 7 100 7] /Length 0 >>", 10, 10, 0},
      {"missing", "<< /Type /XObject /Subtype /Form /Length 0 >>", 10, 10, 0},
      {"not a stream", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>", 10, 10, 0},
      {"box names nothing", "<< /Type /XObject /Subtype /Form /BBox 77 0 R /Length 0 >>", 10, 10, 0},
      {"target width 0", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 0 >>", 0, 10, 0},
      {"target not finite", "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 0 >>", 10, 10,
       std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    std::string form = c.form;
    const bool stream = form.find("/Length") != std::string::npos;
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
    b.AddStream(4, "", "0 0 m");
    if (stream)
      b.Add(40, form + "\nstream\n\nendstream");
    else
      b.Add(40, form);
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* page = d.FindPage(1);
    ASSERT_NE(page, nullptr) << c.name;
    d.DrawCapturedPage(page, d.Structure->NewIndRef(40, 0), c.x, 0, c.width, c.height);
    EXPECT_EQ(d.ChangedNumbers.Count(), 0) << c.name;
    EXPECT_EQ(Flat(PDFCast<TPDFDictionary>(d.GetObject(3))->GetValue("Contents", false)), "4 0 R") << c.name;
  }
  // A box of four numbers through references is read.
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 5 0 R >>");
  b.Add(5, "<< /XObject 6 0 R >>");
  b.Add(6, "<< /Im1 7 0 R /cKVLCap7 7 0 R /cKVLCapX 7 0 R /cKVLCap99999999999 7 0 R >>");
  b.Add(7, "<< /Length 0 >>\nstream\n\nendstream");
  b.Add(8, "[ 0 0 50 41 0 R ]");
  b.Add(41, "25");
  b.Add(40, "<< /Type /XObject /Subtype /Form /BBox 8 0 R /Length 0 >>\nstream\n\nendstream");
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* page = d.FindPage(1);
  d.DrawCapturedPage(page, d.Structure->NewIndRef(40, 0), 0, 0, 100, 100);
  // The largest number counts as the largest 32-bit number, so the next is past it.
  EXPECT_EQ(StreamOf(d, 42)->GetData(), "q 2.00000 0 0 4.00000 0.00000 0.00000 cm /cKVLCap2147483648 Do Q ");
  // Only the innermost indirect holder of the XObject dictionary is recorded for the name.
  EXPECT_TRUE(IsChanged(d, 6));
  EXPECT_FALSE(IsChanged(d, 5));
}

// Resource names: an entry naming the captured page is reused under its own name; otherwise the next
// number after the highest "cKVLCap" number; the holder recorded is the innermost indirect one.
TEST(SmartPDFCapture, RegistersResourceNames) {
  const struct {
    const char* name;
    const char* root;  // entries of the root node
    const char* page;  // entries of page 3
    std::vector<std::pair<int, std::string>> objects;
    const char* expected;
    std::vector<int32_t> changed;
    const char* xobjects;  // the page's XObject resources afterwards
  } cases[] = {
      {"no resources, nothing inherited", "", "", {}, "cKVLCap1", {3}, "<< /cKVLCap1 40 0 R >>"},
      {"direct, numbers counted on",
       "",
       "/Resources << /XObject << /cKVLCap3 9 0 R /cKVLCap12 9 0 R /cKVLCap 9 0 R /Fm1 9 0 R >> >>",
       {},
       "cKVLCap13",
       {3},
       "<< /cKVLCap3 9 0 R /cKVLCap12 9 0 R /cKVLCap 9 0 R /Fm1 9 0 R /cKVLCap13 40 0 R >>"},
      {"already there under another name",
       "",
       "/Resources << /XObject << /Fm1 40 0 R >> >>",
       {},
       "Fm1",
       {},
       "<< /Fm1 40 0 R >>"},
      {"already there in the inherited resources",
       "/Resources << /XObject << /Fm2 40 0 R >> >>",
       "",
       {},
       "Fm2",
       {},
       "(none)"},
      {"inherited resources copied into the page",
       "/Resources << /Font << /F1 9 0 R >> /XObject << /cKVLCap4 9 0 R >> >>",
       "",
       {},
       "cKVLCap5",
       {3},
       "<< /cKVLCap4 9 0 R /cKVLCap5 40 0 R >>"},
      {"indirect resources",
       "",
       "/Resources 5 0 R",
       {{5, "<< /Font << >> >>"}},
       "cKVLCap1",
       {5},
       "<< /cKVLCap1 40 0 R >>"},
      {"indirect XObject",
       "",
       "/Resources << /XObject 6 0 R >>",
       {{6, "<< /cKVLCap1 9 0 R >>"}},
       "cKVLCap2",
       {6},
       "<< /cKVLCap1 9 0 R /cKVLCap2 40 0 R >>"},
      {"both indirect",
       "",
       "/Resources 5 0 R",
       {{5, "<< /XObject 6 0 R >>"}, {6, "<< >>"}},
       "cKVLCap1",
       {6},
       "<< /cKVLCap1 40 0 R >>"},
      {"resources naming no dictionary", "", "/Resources 77 0 R", {}, "cKVLCap1", {3}, "<< /cKVLCap1 40 0 R >>"},
  };
  for (const auto& c : cases) {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, std::string("<< /Type /Pages /Kids [3 0 R] /Count 1 ") + c.root + " >>");
    b.Add(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] ") + c.page + " >>");
    for (const auto& [n, body] : c.objects) b.Add(n, body);
    b.Add(9, "<< /Length 0 >>\nstream\n\nendstream");
    b.Add(40, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream");
    b.EndSection("/Root 1 0 R");
    TOpened o(b.Text());
    TSmartPDFDocument& d = *o.Document;
    EXPECT_EQ(d.RegisterCapturedPage(d.Structure->NewIndRef(40, 0), d.FindPage(1)), c.expected) << c.name;
    EXPECT_EQ(d.ChangedNumbers.Values(), c.changed) << c.name;
    // Asked again: the same name, nothing more recorded.
    EXPECT_EQ(d.RegisterCapturedPage(d.Structure->NewIndRef(40, 0), d.FindPage(1)), c.expected) << c.name;
    EXPECT_EQ(d.ChangedNumbers.Values(), c.changed) << c.name;
    auto* page = PDFCast<TPDFDictionary>(d.GetObject(3));
    auto* resources = page ? PDFCast<TPDFDictionary>(page->GetValue("Resources")) : nullptr;
    EXPECT_EQ(resources ? FlatEntry(resources, "XObject") : "(none)", c.xobjects) << c.name;
  }
}

// Clearing a page's content: every stream of a direct or indirect array, or the one stream, emptied
// and recorded; a page without content changes nothing.
TEST(SmartPDFCapture, ClearsEveryFormOfContents) {
  const struct {
    TContents contents;
    std::vector<int32_t> changed;
  } cases[] = {
      {TContents::Missing, {}},
      {TContents::DirectArray, {23}},
      {TContents::Stream, {23}},
      {TContents::ArrayObject, {23}},
  };
  for (const auto& c : cases) {
    TOpened o(ThreePages(c.contents));
    TSmartPDFDocument& d = *o.Document;
    d.ClearPageContents(d.FindPage(3));
    EXPECT_EQ(d.ChangedNumbers.Values(), c.changed) << static_cast<int>(c.contents);
    EXPECT_EQ(StreamOf(d, 23)->GetData().empty(), !c.changed.empty()) << static_cast<int>(c.contents);
    EXPECT_FALSE(StreamOf(d, 21)->GetData().empty());
  }
  // Two streams in a direct array, both emptied; nullptr and a reference to nothing change nothing.
  TThreePages pages;
  pages.Page1 = "/Contents [21 0 R 22 0 R]";
  pages.Page2 = "";
  TOpened o(ThreePages(pages));
  TSmartPDFDocument& d = *o.Document;
  d.ClearPageContents(nullptr);
  d.ClearPageContents(d.Structure->NewIndRef(77, 0));
  EXPECT_EQ(d.ChangedNumbers.Count(), 0);
  d.ClearPageContents(d.FindPage(1));
  EXPECT_EQ(d.ChangedNumbers.Values(), (std::vector<int32_t>{21, 22}));
}

// A content stream that page 3 draws as well is not emptied when page 1 is captured: page 3 keeps
// showing it, page 1 stops drawing it, and the captured page carries it.
TEST(SmartPDFCapture, StreamSharedWithAnotherPageIsKept) {
  TTempDir dir;
  const std::string path = dir.File("shared.pdf");
  TThreePages pages;
  pages.Page3 = "/Contents [21 0 R 23 0 R]";
  WriteFileBytes(path, ThreePages(pages));
  {
    TOpened o{std::filesystem::path(path)};
    TSmartPDFDocument& d = *o.Document;
    TPDFIndRef* form = d.CapturePage(d.FindPage(1), 0);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(StreamOf(d, 21)->GetData().empty());
    EXPECT_EQ(FlatEntry(PDFCast<TPDFDictionary>(d.GetObject(11)), "Contents"), "[ ]");
    EXPECT_NE(StreamOf(d, form->RefObjectNumber)->GetDecodedData().find("(Page 1)"), std::string::npos);
    d.DrawCapturedPage(d.FindPage(1), form, 0, 0, 40, 30);  // page 2 of the file
    d.AppendUpdate(path);
  }
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  EXPECT_EQ(QpdfCheck(path).ExitCode, 0);
  EXPECT_EQ(QpdfPageCount(path), 2);
  EXPECT_NE(PageText(path, 2).find("Page 1"), std::string::npos);
  EXPECT_NE(PageText(path, 2).find("Page 3"), std::string::npos);
  EXPECT_NE(PageText(path, 1).find("Page 2"), std::string::npos);
}

// Captures one after another read the page tree for shared streams once, not once per capture: every
// page of a file of 2000 pages (20 nodes of 100) captured in turn stays within a generous processor-time
// ceiling (reading the tree per capture is quadratic and takes many times as long). A stream shared by
// two pages is kept through the sequence.
TEST(SmartPDFCapture, CapturingEveryPageReadsTheTreeOnce) {
  constexpr int kNodes = 20, kPerNode = 100, kPages = kNodes * kPerNode;
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string nodes;
  for (int k = 0; k < kNodes; ++k) nodes += std::to_string(10 + k) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Kids [" + nodes + "] /Count " + std::to_string(kPages) + " /MediaBox [0 0 100 100] >>");
  for (int k = 0; k < kNodes; ++k) {
    std::string kids;
    for (int i = 0; i < kPerNode; ++i) kids += std::to_string(100 + 2 * (k * kPerNode + i)) + " 0 R ";
    b.Add(10 + k, "<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(kPerNode) + " >>");
  }
  for (int p = 0; p < kPages; ++p) {
    const int n = 100 + 2 * p;
    // The last page draws the first page's stream as well.
    const std::string contents =
        p == kPages - 1 ? "[101 0 R " + std::to_string(n + 1) + " 0 R]" : std::to_string(n + 1) + " 0 R";
    b.Add(n, "<< /Type /Page /Parent " + std::to_string(10 + p / kPerNode) + " 0 R /Contents " + contents + " >>");
    b.AddStream(n + 1, "", "0 0 m " + std::to_string(p) + " 1 l S");
  }
  b.EndSection("/Root 1 0 R");
  TOpened o(b.Text());
  TSmartPDFDocument& d = *o.Document;
  const double start = ThreadCpuSeconds();
  for (int p = 0; p < kPages - 1; ++p) ASSERT_NE(d.CapturePage(d.FindPage(1), 0), nullptr) << p;
  // Took 3.01 s of CPU under the sanitizers on a busy machine: 13x headroom.
  EXPECT_CPU_WITHIN(start, 40.0);
  EXPECT_EQ(d.GetPageCount(), 1);
  EXPECT_EQ(d.FindPage(1)->RefObjectNumber, 100 + 2 * (kPages - 1));
  EXPECT_FALSE(StreamOf(d, 101)->GetData().empty());  // the last page still draws it
  EXPECT_TRUE(StreamOf(d, 103)->GetData().empty());
}

// A captured page drawn onto the page that drew an earlier capture carries that drawing too (the new
// streams count as the page's content).
TEST(SmartPDFCapture, CaptureOfAPageWithADrawingKeepsIt) {
  TOpened o(ThreePages());
  TSmartPDFDocument& d = *o.Document;
  TPDFIndRef* first = d.CapturePage(d.FindPage(1), 0);
  d.DrawCapturedPage(d.FindPage(1), first, 0, 0, 100, 100);  // page 2 of the file
  TPDFIndRef* second = d.CapturePage(d.FindPage(1), 0);
  ASSERT_NE(second, nullptr);
  const std::string content = StreamOf(d, second->RefObjectNumber)->GetDecodedData();
  EXPECT_NE(content.find("(Page 2)"), std::string::npos) << content;
  EXPECT_NE(content.find("/cKVLCap1 Do"), std::string::npos) << content;
  // The streams are joined at a token boundary.
  EXPECT_EQ(content.find("ETq"), std::string::npos) << content;
  auto* resources = PDFCast<TPDFDictionary>(StreamOf(d, second->RefObjectNumber)->Dictionary()->GetValue("Resources"));
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(FlatEntry(resources, "XObject"), "<< /cKVLCap1 31 0 R >>");
  EXPECT_EQ(d.CapturePage(nullptr, 0), nullptr);
  EXPECT_EQ(d.CapturePage(d.Structure->NewIndRef(77, 0), 0), nullptr);
}

// Files encrypted by qpdf: page 2 captured and drawn onto page 1; saved both ways; qpdf checks them with
// the password, pdftotext reads the captured text on page 1, Ghostscript finds the drawing in place,
// and the copied string of the inherited resources reads as it did (it was re-keyed for the form).
TEST(SmartPDFCapture, EncryptedFilesCapturedAndSaved) {
  if (!ToolAvailable("qpdf") || !ToolAvailable("pdftotext") || !ToolAvailable("gs"))
    GTEST_SKIP() << "qpdf, pdftotext or gs missing";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, ThreePages());
  const struct {
    const char* name;
    const char* args;
    const char* password;
  } cases[] = {
      {"rc4-40", "--encrypt user owner 40", "user"},
      {"rc4-128", "--encrypt user owner 128 --use-aes=n", "user"},
      {"aes-128", "--encrypt user owner 128 --use-aes=y", "user"},
      {"aes-128 object streams", "--object-streams=generate --encrypt user owner 128 --use-aes=y", "user"},
  };
  for (const auto& c : cases) {
    const std::string source = dir.File("enc.pdf");
    ASSERT_TRUE(QpdfRewrite(plain, c.args, source)) << c.name;
    const std::string update = dir.File("update.pdf"), complete = dir.File("complete.pdf");
    std::filesystem::copy_file(source, update, std::filesystem::copy_options::overwrite_existing);
    {
      TOpened o{std::filesystem::path(update), c.password};
      ASSERT_EQ(o.Info->EncryptionState, 1) << c.name;
      TSmartPDFDocument& d = *o.Document;
      TPDFIndRef* form = d.CapturePage(d.FindPage(2), 0);
      ASSERT_NE(form, nullptr) << c.name;
      EXPECT_EQ(StreamOf(d, form->RefObjectNumber)->GetDecodedData(), "BT /F1 18 Tf 80 100 Td (Page 2) Tj ET")
          << c.name;
      d.DrawCapturedPage(d.FindPage(1), form, 200, 150, 200, 150);
      d.SaveCompleteFile(complete);
      d.AppendUpdate(update);
    }
    const std::string original = ReadFileBytes(source);
    EXPECT_EQ(ReadFileBytes(update).compare(0, original.size(), original), 0) << c.name;
    for (const std::string& file : {update, complete}) {
      const std::string what = std::string(c.name) + " " + file;
      const TCommandResult check = QpdfCheck(file, c.password);
      EXPECT_EQ(check.ExitCode, 0) << what << "\n" << check.Output;
      EXPECT_EQ(QpdfPageCount(file), -1) << what;  // a user password is needed
      EXPECT_EQ(RunCommand("qpdf --password=user --show-npages " + ShellQuote(file)).Output, "2\n") << what;
      const std::string text = PageText(file, 1, c.password);
      EXPECT_NE(text.find("Page 1"), std::string::npos) << what << "\n" << text;
      EXPECT_NE(text.find("Page 2"), std::string::npos) << what << "\n" << text;
      // Page 1's blue rectangle 100 100 200 100, and the captured text (80 100 onwards, half size) at 240 200.
      const std::vector<double> box = DrawnBox(file, 1, c.password);
      ASSERT_EQ(box.size(), 4u) << what;
      EXPECT_NEAR(box[0], 100, 0.6) << what;
      EXPECT_NEAR(box[1], 100, 0.6) << what;
      EXPECT_GT(box[3], 200) << what;
      EXPECT_LT(box[3], 215) << what;
      // Decrypted by qpdf, the string of the resources copied into the form and into page 1 reads as the
      // root node's does.
      const std::string qdf = dir.File("qdf.pdf");
      RunCommand("qpdf --password=user --decrypt --qdf --object-streams=disable " + ShellQuote(file) + " " +
                 ShellQuote(qdf));
      const std::string decrypted = ReadFileBytes(qdf);
      size_t found = 0;
      for (size_t at = decrypted.find("(Layer text)"); at != std::string::npos;
           at = decrypted.find("(Layer text)", at + 1))
        ++found;
      EXPECT_EQ(found, 3u) << what;
    }
  }
}

}  // namespace
