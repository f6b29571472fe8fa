// Custom printers (their options and what they write into a printer's settings), the paper-bin lines,
// and pages printed through the renderer's printer destination onto the private CUPS server's queues,
// the printed PDF judged by qpdf and pdftoppm.
#include "engine/render/uPDFPrinting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfPrinter.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

TEST(PDFCustomPrinter, SetOptionTakesTheTablesRangesAndFlags) {
  const struct {
    int32_t Option, Value, Answer;
    uint32_t Flag;
  } cases[] = {
      {1, 69, 0, 0},
      {1, 68, 1, DM_PAPERSIZE},
      {1, 0, 0, 0},
      {2, 1, 1, DM_PAPERLENGTH},
      {2, 0, 0, 0},
      {3, 2970, 1, DM_PAPERWIDTH},
      {3, -1, 0, 0},
      {4, 1, 1, DM_COPIES},
      {4, 0, 0, 0},
      {5, 0, 0, 0},
      {5, 1, 1, DM_PRINTQUALITY},
      {5, 4, 1, DM_PRINTQUALITY},
      {5, 5, 0, 0},
      {6, 2, 1, DM_COLOR},
      {6, 3, 0, 0},
      {7, 3, 1, DM_DUPLEX},
      {7, 4, 0, 0},
      {8, 0, 1, DM_COLLATE},
      {8, 1, 1, DM_COLLATE},
      {8, 2, 0, 0},
      {8, -1, 0, 0},
      {9, 260, 1, DM_DEFAULTSOURCE},
      {9, 0, 0, 0},
      {10, 1, 1, DM_MEDIATYPE},
      {10, 0, 0, 0},
      {11, 2, 1, DM_ORIENTATION},
      {11, 3, 0, 0},
      {0, 1, 0, 0},
      {12, 1, 0, 0},
      {-1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    TPDFCustomPrinter custom("q");
    EXPECT_EQ(custom.SetOption(c.Option, c.Value), c.Answer) << c.Option << "," << c.Value;
    EXPECT_EQ(custom.FieldBits(), c.Flag) << c.Option << "," << c.Value;
    EXPECT_EQ(custom.Option(c.Option), c.Answer ? c.Value : -1) << c.Option << "," << c.Value;
  }
  // A refused value leaves the one set before.
  TPDFCustomPrinter custom("q");
  ASSERT_EQ(custom.SetOption(1, 9), 1);
  EXPECT_EQ(custom.SetOption(1, 69), 0);
  EXPECT_EQ(custom.Option(1), 9);
  EXPECT_EQ(custom.PrinterName(), "q");
}

TEST(PDFCustomPrinter, WritesOnlyTheOptionsSetIntoThePrintersSettings) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterA));
  TPDFCustomPrinter custom(kPrinterA);
  ASSERT_EQ(custom.SetOption(5, 2), 1);
  ASSERT_EQ(custom.SetOption(8, 0), 1);
  ASSERT_EQ(custom.SetOption(4, 65538), 1);   // a 16-bit field takes the low 16 bits: 2
  ASSERT_EQ(custom.SetOption(10, 70000), 1);  // the media type takes all 32
  custom.ApplyToPrinter(printer);
  const TPrinterSettings& s = printer.Settings();
  EXPECT_EQ(s.Fields, DM_PRINTQUALITY | DM_COLLATE | DM_COPIES | DM_MEDIATYPE);
  EXPECT_EQ(s.PrintQuality, -3);
  EXPECT_EQ(s.Collate, 0);
  EXPECT_EQ(s.Copies, 2);
  EXPECT_EQ(s.MediaType, 70000);
  EXPECT_EQ(s.PaperSize, 0);
  EXPECT_EQ(s.Duplex, 0);
  EXPECT_EQ(s.Orientation, 0);
  // Flags set before stay; a printer object without a printer is left alone.
  printer.Settings().Fields |= DM_COLOR;
  custom.ApplyToPrinter(printer);
  EXPECT_EQ(printer.Settings().Fields & DM_COLOR, DM_COLOR);
}

TEST(PDFCustomPrinter, BinListLinesAreNumberAndQuotedName) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterA));
  std::string text = "stale";
  TPDFCustomPrinter::GetPrinterBinList(printer, text);
  EXPECT_EQ(text, "7,\"auto\"\r\n1,\"top\"\r\n2,\"bottom\"\r\n4,\"manual\"\r\n260,\"photo\"\r\n");
  ASSERT_TRUE(printer.SetPrinter(kPrinterB));
  TPDFCustomPrinter::GetPrinterBinList(printer, text);
  EXPECT_EQ(text, "");
}

// ---- The renderer's printer destination -----------------------------------------------------------------

// One page of width x height points, all black.
std::string BlackPage(int width = 200, int height = 200) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  const std::string content = "0 g 0 0 " + size + " re f";
  return OnePageDocument(
      "/MediaBox [0 0 " + size + "] /Contents 4 0 R", "",
      {{4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}});
}

// Prints the pages onto a new job of the queue and answers the stored job's document ("" on failure).
// The dpi handed over is the printer's own unless one is given.
std::string PrintPages(TPDFDocument& document, int32_t first, int32_t last, int32_t options,
                       const char* queue = kPrinterA, double dpiGiven = 0) {
  TPrinter printer;
  EXPECT_TRUE(printer.SetPrinter(queue));
  printer.BeginDoc();
  const double dpi = dpiGiven > 0 ? dpiGiven : printer.Geometry().Resolution;
  EXPECT_TRUE(
      TPDFPageRendering(document).PrintDocumentToPrinterObject(dpi, first, last, options, TGDIPlusSettings(), printer));
  printer.EndDoc();
  TStoredJob job;
  EXPECT_TRUE(TPrivateCups::Instance()->WaitForJob(printer.JobId(), job));
  return job.Document;
}

TEST(PDFPrinterDestination, PrintsEachPageOfTheRangeOnAPageOfItsOwn) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(TextPagesDocument(4, "print")));
  const std::string pdf = PrintPages(document, 2, 4, 0);
  EXPECT_EQ(ToolPageCount(pdf), 3);
  // The text comes out drawn (as glyph outlines, which pdftotext does not read).
  EXPECT_GT(DarkPixelsOfFirstPage(pdf), 0);
  const std::string single = PrintPages(document, 3, 3, 0);
  EXPECT_EQ(ToolPageCount(single), 1) << "a page alone starts no extra printer page";
}

// The black page on Letter paper (pdftoppm at 30 dpi: 255 x 330 pixels): at its natural size in the
// top-left corner less the 18 and 36 points of margin (182 x 164 points: 76 x 68 pixels), centred at its
// size when only shrinking or turning (83 x 83 pixels), fitted to the printable 576 x 720 points (a
// 576-point square, 240 x 240 pixels) with or without turning (a square page needs no turn).
TEST(PDFPrinterDestination, FitModesScaleThePageToThePrintableArea) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(BlackPage()));
  const struct {
    int32_t Options;
    int64_t Low, High;
  } cases[] = {
      {0, 4500, 5800},                           // natural size, its strips in the margins cut off
      {2, 6000, 7600},                           // shrink only: it fits already
      {1, 52000, 62000},                         // fitted
      {1 | 16, 52000, 62000}, {16, 6000, 7600},  // turned and centred at its size
  };
  for (const auto& c : cases) {
    const std::string pdf = PrintPages(document, 1, 1, c.Options);
    const int64_t dark = DarkPixelsOfFirstPage(pdf);
    EXPECT_GE(dark, c.Low) << c.Options;
    EXPECT_LE(dark, c.High) << c.Options;
  }
  // A wide page of 400 x 100 points fitted: upright 1.44 times (576 x 144 points, 240 x 60 pixels),
  // turned onto the portrait paper 1.8 times (180 x 720 points, 75 x 300 pixels).
  TPDFDocument wide;
  ASSERT_TRUE(wide.LoadFromString(BlackPage(400, 100)));
  const struct {
    int32_t Options;
    int64_t Low, High;
  } turned[] = {{1, 13000, 15800}, {1 | 16, 20500, 24500}};
  for (const auto& c : turned) {
    const int64_t dark = DarkPixelsOfFirstPage(PrintPages(wide, 1, 1, c.Options));
    EXPECT_GE(dark, c.Low) << c.Options;
    EXPECT_LE(dark, c.High) << c.Options;
  }
}

// The paper and its margins are the printer's pixels (600 dpi on the first queue): a caller's dpi unlike
// that draws the page at the same size and place all the same, whether it is fitted or not.
TEST(PDFPrinterDestination, DrawsAtThePrintersResolutionWhateverTheDpi) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(BlackPage()));
  for (const int32_t options : {0, 1}) {
    const int64_t own = DarkPixelsOfFirstPage(PrintPages(document, 1, 1, options));
    ASSERT_GT(own, 0) << options;
    for (const double dpi : {150.0, 1200.0})
      EXPECT_EQ(DarkPixelsOfFirstPage(PrintPages(document, 1, 1, options, kPrinterA, dpi)), own)
          << options << " at " << dpi;
  }
}

// A real document at its natural size on A4 paper without margins: each printed page looks as the page
// itself does when pdftoppm draws both.
TEST(PDFPrinterDestination, PrintedPagesLookAsThePagesDo) {
  KAVREL_SKIP_WITHOUT_CUPS();
  KAVREL_SKIP_WITHOUT_CORPUS();
  const std::string source = CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf");
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(ReadFileBytes(source)));
  const std::string printed = PrintPages(document, 1, 4, 0, kPrinterB);
  ASSERT_EQ(ToolPageCount(printed), 4);
  for (int32_t page = 1; page <= 4; ++page) {
    const auto theirs = PdftoppmPage(source, page, 72);
    const auto ours = PdftoppmPage(printed, page, 72);
    ASSERT_TRUE(theirs && ours) << page;
    EXPECT_LE(NormalisedRMSE(*ours, *theirs, 4), 0.04) << page;
  }
}

// A page that blends, printed at its natural size in the top-left corner of A4 paper without margins: a
// group drawn with Screen over gray and over bare paper, a form under a soft mask, a shading pattern filled
// with Multiply. The stored job holds them as blend modes and masks of the layers composited at the
// printer's resolution; drawn by pdftoppm, it shows the engine's own bitmap of the page there (the layers'
// edges resampled: 0.028 apart), far from the page drawn without blending (0.18).
TEST(PDFPrinterDestination, PrintedPagesBlendAsTheBitmapDoes) {
  KAVREL_SKIP_WITHOUT_CUPS();
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const auto page = [](const std::string& mode) {
    const std::string normal = mode == "Normal" ? "Normal" : "Multiply";
    return OnePageDocument(
        "/MediaBox [0 0 144 144] /Contents 4 0 R /Resources << /ExtGState << /Sc << /BM /" + mode +
            " >> /Sm << /SMask << /S /Luminosity /G 7 0 R >> >> /Mu << /BM /" + normal +
            " >> >> /XObject << /Fa 5 0 R /Fb 6 0 R >> /Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 "
            "/ColorSpace /DeviceRGB /Coords [8 0 136 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] "
            "/C1 [0 0.3 1] /N 1 >> /Extend [true true] >> >> >> >>",
        "",
        {{4, StreamObject("",
                          "0.5 g 0 0 72 144 re f q /Sc gs /Fa Do Q q /Sm gs /Fb Do Q "
                          "q /Mu gs /Pattern cs /P0 scn 8 8 128 36 re f Q")},
         {5, StreamObject("/Type /XObject /Subtype /Form /BBox [8 96 136 136] /Group << /S /Transparency >>",
                          "1 0 0 rg 8 96 80 40 re f 0 0 0.8 rg 56 104 80 24 re f")},
         {6, StreamObject("/Type /XObject /Subtype /Form /BBox [8 52 136 88]", "0.1 0.6 0.2 rg 8 52 128 36 re f")},
         {7, StreamObject("/Type /XObject /Subtype /Form /BBox [0 48 144 92] /Group << /S /Transparency /CS "
                          "/DeviceGray >>",
                          "1 g 0 48 48 44 re f 0.4 g 48 48 48 44 re f")}});
  };
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(page("Screen")));
  const std::optional<TBitmap> paper = PdftoppmPage(PrintPages(document, 1, 1, 0, kPrinterB), 1, 72);
  ASSERT_TRUE(paper);
  ASSERT_GE(paper->Width(), 144);
  // The page's corner of the paper.
  TBitmap printed;
  printed.SetPixelFormat(24);
  printed.SetSize(144, 144);
  for (int32_t y = 0; y < 144; ++y)
    for (int32_t x = 0; x < 144; ++x) printed.SetPixelColor(x, y, paper->GetPixelColor(x, y));
  TTempDir dir;
  const auto drawn = [&](const std::string& file, std::optional<TBitmap>* theirs = nullptr) {
    TPDFDocument d;
    EXPECT_TRUE(d.LoadFromString(file));
    if (theirs) {
      WriteFileBytes(dir.File("page.pdf"), file);
      *theirs = PdftoppmPage(dir.File("page.pdf"), 1, 72);
    }
    TPDFFontCollection fonts;
    TPDFRenderer renderer(&fonts);
    renderer.Page = d.PageTree()->GetPage(1);
    renderer.RenderPage();
    return renderer.Bitmap;
  };
  std::optional<TBitmap> source;
  const TBitmap ours = drawn(page("Screen"), &source), straight = drawn(page("Normal"));
  ASSERT_TRUE(source);
  const double distance = NormalisedRMSE(ours, printed, 4), theirs = NormalisedRMSE(ours, *source, 4);
  const double unblended = NormalisedRMSE(straight, printed, 4);
  std::printf("printed against drawn %.4f (pdftoppm's page %.4f), against drawn without blending %.4f\n", distance,
              theirs, unblended);
  EXPECT_LE(distance, 0.04);
  EXPECT_LT(distance, unblended / 4);
}

TEST(PDFPrinterDestination, NeedsARunningJob) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(BlackPage()));
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  renderer.Destination = TPDFRenderer::rdPrinter;
  renderer.Page = document.PageTree()->GetPage(1);
  EXPECT_THROW(renderer.RenderPage(), ERenderError);
  TPrinter printer;  // no job
  renderer.Printer = &printer;
  EXPECT_THROW(renderer.RenderPage(), ERenderError);
}

// A page the renderer cannot draw raises out of the page tree's printing; the caller cancels the job and
// nothing of it reaches the printer.
TEST(PDFPrinterDestination, ARendererFailureLeavesTheJobToBeCancelled) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(BlackPage()));
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterB));
  printer.BeginDoc();
  // Page 2 does not exist.
  EXPECT_THROW(TPDFPageRendering(document).PrintDocumentToPrinterObject(300, 1, 2, 0, TGDIPlusSettings(), printer),
               ERenderError);
  EXPECT_EQ(printer.PageNumber(), 2);
  const int aborted = printer.JobId();
  printer.Abort();
  printer.BeginDoc();
  printer.EndDoc();
  TStoredJob job;
  ASSERT_TRUE(TPrivateCups::Instance()->WaitForJob(printer.JobId(), job));
  EXPECT_FALSE(TPrivateCups::Instance()->Stored(aborted));
}

}  // namespace
