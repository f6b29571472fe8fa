/*
 * Checks the printer module in two ways. The first tests feed tables of paper numbers, bin
 * keywords and settings to plain functions and compare what comes back, which needs no server. The
 * later ones drive a TPrinter against a private CUPS server and skip where there is none: a test
 * selects a queue, fills the settings, runs BeginDoc, drawing and EndDoc, then waits for the
 * stored job under JobId() and examines its options and its PDF. Tests that stop or delete a queue
 * add one of their own, so the queues A, B and C stay usable for the others.
 */
#include "platform/pfPrinter.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/pfLibrary.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::kPrinterA;
using test::kPrinterB;
using test::kPrinterC;
using test::TPrivateCups;
using test::TStoredJob;

// A blank follows each pair, the last one too, so the expected strings below end in a space:
// copies with value 3 gives "copies=3 ". An empty text means that no option was made at all.
std::string OptionsText(const TPrinterOptions& options) {
  std::string text;
  for (const auto& [name, value] : options) text += name + "=" + value + " ";
  return text;
}

// The paper sizes against CUPS's own table of PWG media: each name is one CUPS knows (or a custom size
// it parses) and stands for the size of the DMPAPER_ number.
TEST(PrinterPaper, EveryPaperSizeIsAPwgMediaOfItsSize) {
  // The header supplies pwg_media_t, but the function is looked up by name at run time, so a
  // machine without the library skips this test.
  void* cups = SharedLibraryHandle("libcups.so.2");
  if (!cups) GTEST_SKIP() << "libcups.so.2 is not installed";
  auto* forPwg = reinterpret_cast<pwg_media_t* (*)(const char*)>(SharedLibrarySymbol(cups, "pwgMediaForPWG"));
  ASSERT_NE(forPwg, nullptr);
  int known = 0;
  for (int32_t n = 1; n <= 68; ++n) {
    TPaperSize paper{};
    // 48 and 49 are reserved numbers without a size and must be refused. They are not counted,
    // which leaves 68 - 2 = 66 for the check after the loop.
    if (n == 48 || n == 49) {
      EXPECT_FALSE(PaperSizeOf(n, paper)) << n;
      continue;
    }
    ASSERT_TRUE(PaperSizeOf(n, paper)) << n;
    const pwg_media_t* media = forPwg(paper.Media);
    ASSERT_NE(media, nullptr) << n << " " << paper.Media;
    // pwg_media_t counts in hundredths of a millimetre, PaperSizeOf in millimetres: A4's 21000
    // becomes 210. The tolerance of one millimetre leaves room for rounding in either table.
    EXPECT_NEAR(media->width / 100.0, paper.Width, 1.0) << n << " " << paper.Media;
    EXPECT_NEAR(media->length / 100.0, paper.Height, 1.0) << n << " " << paper.Media;
    ++known;
  }
  EXPECT_EQ(known, 66);
  TPaperSize paper{};
  // 0 and 69 lie just outside the range walked above, so both ends of the table are checked.
  EXPECT_FALSE(PaperSizeOf(0, paper));
  EXPECT_FALSE(PaperSizeOf(69, paper));
}

// The input is in tenths of a millimetre: 2105 becomes 210.5, while 2100 drops its zero fraction
// and becomes 210. The size appears twice because a PWG media name carries a label and then the
// dimensions. A zero or negative side gives an empty name.
TEST(PrinterPaper, CustomSizesAreNamedInMillimetres) {
  const struct {
    int32_t Width, Length;
    const char* Name;
  } cases[] = {
      {2100, 2970, "custom_210x297mm_210x297mm"},
      {2105, 2970, "custom_210.5x297mm_210.5x297mm"},
      {1, 32767, "custom_0.1x3276.7mm_0.1x3276.7mm"},
      {0, 2970, ""},
      {2100, -5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CustomMediaName(c.Width, c.Length), c.Name) << c.Width << " " << c.Length;
}

// A keyword with a number of its own gets it at any index, and two keywords may share one, as top
// and upper share 1. The others get 256 plus their index: photo at 4 gives 260, tray-1 at 0 gives
// 256. Index 70000 would give 70256, which no longer fits 16 bits, so the result stops at 65535.
TEST(PrinterBins, StandardKeywordsTakeTheirBinNumbers) {
  const struct {
    const char* Keyword;
    size_t Index;
    int32_t Number;
  } cases[] = {
      {"auto", 0, 7},    {"top", 3, 1},      {"bottom", 1, 2},        {"middle", 2, 3},
      {"manual", 9, 4},  {"envelope", 4, 5}, {"upper", 0, 1},         {"large-capacity", 5, 11},
      {"photo", 4, 260}, {"tray-1", 0, 256}, {"x-odd", 70000, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(BinNumberOf(c.Keyword, c.Index), c.Number) << c.Keyword;
}

// The settings as job options: each field maps to its option only when flagged and in range.
TEST(PrinterOptions, SettingsBecomeCupsJobOptions) {
  // The photo bin sits at index 2 but carries 257, so the "bin 257" case passes only when the
  // lookup goes by the stored number. Working from the index would give 258.
  const std::vector<TPrinterBin> bins = {{7, "auto", "auto"}, {2, "bottom", "bottom"}, {257, "photo", "photo"}};
  // The printer's own types are numbered from 256 by position: 257 is index 1, labels, and 300
  // would be index 44, past the end, so it gives no option. Smaller numbers do not need this list:
  // 2 gives transparency, which is not in it.
  const std::vector<std::string> types = {"stationery", "labels"};
  // The lambda sets only the values a case is about; the rest keep the defaults of
  // TPrinterSettings. Flags and values are separate on purpose: the first case fills three values
  // under flags of 0 and must give nothing.
  auto make = [](uint32_t fields, auto change) {
    TPrinterSettings s;
    s.Fields = fields;
    change(s);
    return s;
  };
  // The paper fields work together. A4 with a length of 1000 tenths keeps its width of 210 mm and
  // becomes 210x100 mm, while a width with neither a length nor a size gives no media. Print
  // qualities are negative codes; a positive one is a resolution in dpi and has no option here.
  const struct {
    const char* What;
    TPrinterSettings Settings;
    const char* Options;
  } cases[] = {
      {"nothing flagged", make(0, [](TPrinterSettings& s) { s.PaperSize = 9, s.Copies = 3, s.Duplex = 2; }), ""},
      {"A4", make(DM_PAPERSIZE, [](TPrinterSettings& s) { s.PaperSize = 9; }), "media=iso_a4_210x297mm "},
      {"reserved size", make(DM_PAPERSIZE, [](TPrinterSettings& s) { s.PaperSize = 48; }), ""},
      {"custom size",
       make(DM_PAPERWIDTH | DM_PAPERLENGTH, [](TPrinterSettings& s) { s.PaperWidth = 1000, s.PaperLength = 1500; }),
       "media=custom_100x150mm_100x150mm "},
      {"length with size",
       make(DM_PAPERSIZE | DM_PAPERLENGTH, [](TPrinterSettings& s) { s.PaperSize = 9, s.PaperLength = 1000; }),
       "media=custom_210x100mm_210x100mm "},
      {"width alone", make(DM_PAPERWIDTH, [](TPrinterSettings& s) { s.PaperWidth = 1000; }), ""},
      {"copies", make(DM_COPIES, [](TPrinterSettings& s) { s.Copies = 3; }), "copies=3 "},
      {"no copies", make(DM_COPIES, [](TPrinterSettings& s) { s.Copies = 0; }), ""},
      {"high", make(DM_PRINTQUALITY, [](TPrinterSettings& s) { s.PrintQuality = -4; }), "print-quality=5 "},
      {"medium", make(DM_PRINTQUALITY, [](TPrinterSettings& s) { s.PrintQuality = -3; }), "print-quality=4 "},
      {"draft", make(DM_PRINTQUALITY, [](TPrinterSettings& s) { s.PrintQuality = -1; }), "print-quality=3 "},
      {"dpi quality", make(DM_PRINTQUALITY, [](TPrinterSettings& s) { s.PrintQuality = 600; }), ""},
      {"monochrome", make(DM_COLOR, [](TPrinterSettings& s) { s.Color = 1; }), "print-color-mode=monochrome "},
      {"colour", make(DM_COLOR, [](TPrinterSettings& s) { s.Color = 2; }), "print-color-mode=color "},
      {"simplex", make(DM_DUPLEX, [](TPrinterSettings& s) { s.Duplex = 1; }), "sides=one-sided "},
      {"vertical", make(DM_DUPLEX, [](TPrinterSettings& s) { s.Duplex = 2; }), "sides=two-sided-long-edge "},
      {"horizontal", make(DM_DUPLEX, [](TPrinterSettings& s) { s.Duplex = 3; }), "sides=two-sided-short-edge "},
      {"bad duplex", make(DM_DUPLEX, [](TPrinterSettings& s) { s.Duplex = 4; }), ""},
      {"uncollated", make(DM_COLLATE, [](TPrinterSettings& s) { s.Collate = 0; }),
       "multiple-document-handling=separate-documents-uncollated-copies "},
      {"collated", make(DM_COLLATE, [](TPrinterSettings& s) { s.Collate = 1; }),
       "multiple-document-handling=separate-documents-collated-copies "},
      {"bin 2", make(DM_DEFAULTSOURCE, [](TPrinterSettings& s) { s.DefaultSource = 2; }), "media-source=bottom "},
      {"bin 257", make(DM_DEFAULTSOURCE, [](TPrinterSettings& s) { s.DefaultSource = 257; }), "media-source=photo "},
      {"no such bin", make(DM_DEFAULTSOURCE, [](TPrinterSettings& s) { s.DefaultSource = 4; }), ""},
      {"transparency", make(DM_MEDIATYPE, [](TPrinterSettings& s) { s.MediaType = 2; }), "media-type=transparency "},
      {"printer's type", make(DM_MEDIATYPE, [](TPrinterSettings& s) { s.MediaType = 257; }), "media-type=labels "},
      {"no such type", make(DM_MEDIATYPE, [](TPrinterSettings& s) { s.MediaType = 300; }), ""},
      {"portrait", make(DM_ORIENTATION, [](TPrinterSettings& s) { s.Orientation = 1; }), "orientation-requested=3 "},
      {"landscape", make(DM_ORIENTATION, [](TPrinterSettings& s) { s.Orientation = 2; }), "orientation-requested=4 "},
  };
  for (const auto& c : cases) EXPECT_EQ(OptionsText(PrinterJobOptions(c.Settings, bins, types)), c.Options) << c.What;
}

// ---- Against the private CUPS server -------------------------------------------------------------------

// The page size pdfinfo reads from page 1, in points.
std::pair<double, double> PageSize(const std::string& pdf) {
  std::string out;
  // A size of {0, 0} stands for a failed tool as well as for output without the line. No page has
  // that size, so the caller's EXPECT_NEAR then fails.
  if (!test::RunCapture("pdfinfo " + test::ShellQuote(pdf), out)) return {0, 0};
  const size_t at = out.find("Page size:");
  if (at == std::string::npos) return {0, 0};
  double w = 0, h = 0;
  // A blank in the pattern matches any run of spaces, so the column alignment of pdfinfo does not
  // matter. If the numbers cannot be read, w and h keep their 0.
  std::sscanf(out.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

TEST(PrinterService, ListsThePrintersAndTheDefaultAsLpstatDoes) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TPrinter printer;
  EXPECT_EQ(printer.Printers(), test::LpstatPrinters(cups));
  EXPECT_EQ(printer.DefaultPrinter(), test::LpstatDefault(cups));
  // The comparison with lpstat would also hold if both sides were empty; the fixed name rules that
  // out.
  EXPECT_EQ(printer.DefaultPrinter(), kPrinterA);
  EXPECT_EQ(printer.PrinterName(), kPrinterA) << "a new printer object selects the default";
}

TEST(PrinterService, SelectsKnownPrintersOnly) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrinter printer;
  // The flag serves as a marker: it must survive the refused name and be gone after the accepted
  // one.
  printer.Settings().Fields = DM_COPIES;
  EXPECT_FALSE(printer.SetPrinter("no_such_printer"));
  EXPECT_EQ(printer.PrinterName(), kPrinterA);
  EXPECT_EQ(printer.Settings().Fields, DM_COPIES) << "a refused name leaves the settings";
  ASSERT_TRUE(printer.SetPrinter("KAVREL_B"));
  EXPECT_EQ(printer.PrinterName(), kPrinterB);
  EXPECT_EQ(printer.Settings().Fields, 0u) << "a new printer starts from its defaults";
  EXPECT_FALSE(printer.SetPrinter(""));
}

// The bins are the queue's input slots (lpoptions lists their PPD names; the scheduler maps them to the
// keywords auto, top, bottom, manual and photo).
TEST(PrinterService, BinsAreTheQueuesInputSlots) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  const std::string listed = cups.Client(std::string("lpoptions -p ") + kPrinterA + " -l").Output;
  const size_t slots = listed.find("InputSlot/");
  ASSERT_NE(slots, std::string::npos) << listed;
  // The choices stand between the colon after the option's label and the end of that line. The
  // length is the newline's position minus the colon's minus one, which leaves out both
  // characters. Only the number of words is used, so the asterisk on the current choice does no
  // harm.
  const std::vector<std::string> choices =
      test::Words(listed.substr(listed.find(':', slots) + 1, listed.find('\n', slots) - listed.find(':', slots) - 1));
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterA));
  const std::vector<TPrinterBin> bins = printer.Bins();
  ASSERT_EQ(bins.size(), choices.size());
  const struct {
    int32_t Number;
    const char* Keyword;
  } expected[] = {{7, "auto"}, {1, "top"}, {2, "bottom"}, {4, "manual"}, {260, "photo"}};
  // Both size checks are ASSERTs because the loop indexes bins and expected with the same i and
  // would otherwise read past the shorter one. The photo slot is the fifth, index 4, hence 256 + 4
  // = 260.
  ASSERT_EQ(bins.size(), std::size(expected));
  for (size_t i = 0; i < bins.size(); ++i) {
    EXPECT_EQ(bins[i].Number, expected[i].Number) << i;
    EXPECT_EQ(bins[i].Keyword, expected[i].Keyword) << i;
    EXPECT_FALSE(bins[i].Name.empty());
    EXPECT_LE(bins[i].Name.size(), 24u);
  }
  ASSERT_TRUE(printer.SetPrinter(kPrinterB));
  // A queue without input slots gives an empty list, not a made-up default bin.
  EXPECT_TRUE(printer.Bins().empty());
}

// The page in device pixels: the PPD's 600 dpi, Letter with 18 and 36 point margins, A4 turned.
TEST(PrinterService, GeometryFollowsTheMediaAndOrientation) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterA));
  // With no field flagged the queue's default paper counts. Letter is 612 x 792 points, and 612 *
  // 600 / 72 = 5100 pixels. The margins of 18 and 36 points are 150 and 300 pixels and come off
  // both sides: 5100 - 300 = 4800 and 6600 - 600 = 6000.
  TPrinterGeometry g = printer.Geometry();
  EXPECT_EQ(g.Resolution, 600);
  EXPECT_EQ(g.PhysicalWidth, 5100);
  EXPECT_EQ(g.PhysicalHeight, 6600);
  EXPECT_EQ(g.OffsetX, 150);
  EXPECT_EQ(g.OffsetY, 300);
  EXPECT_EQ(g.PrintableWidth, 4800);
  EXPECT_EQ(g.PrintableHeight, 6000);
  printer.Settings().Fields = DM_PAPERSIZE | DM_ORIENTATION;
  printer.Settings().PaperSize = 9;
  printer.Settings().Orientation = 2;
  g = printer.Geometry();
  EXPECT_NEAR(g.WidthPoints, 842, 0.5);
  EXPECT_NEAR(g.HeightPoints, 595, 0.5);
  EXPECT_GT(g.PhysicalWidth, g.PhysicalHeight);
  // Legal's margins differ on every side (left 18, bottom 36, right 54, top 90 points: 150, 300, 450
  // and 750 pixels). Landscape turns the page a quarter counter-clockwise on the paper, as IPP's
  // landscape does: the paper's left margin is the page's top one, its bottom margin the page's left.
  const struct {
    // Offsets run from the left and top of the page as it is read. Upright, the printable area is
    // 5100 - 150 - 450 = 4500 by 8400 - 750 - 300 = 7350. Turned, the paper's bottom margin of 300
    // becomes OffsetX and its left margin of 150 becomes OffsetY, and the two printable lengths
    // change places.
    int16_t Orientation;
    int32_t Width, Height, OffsetX, OffsetY, PrintableWidth, PrintableHeight;
  } legal[] = {
      {1, 5100, 8400, 150, 750, 4500, 7350},
      {2, 8400, 5100, 300, 150, 7350, 4500},
  };
  for (const auto& c : legal) {
    // Fields still flags paper size and orientation from above, so setting the values is enough.
    printer.Settings().PaperSize = 5;
    printer.Settings().Orientation = c.Orientation;
    g = printer.Geometry();
    EXPECT_EQ(g.PhysicalWidth, c.Width) << c.Orientation;
    EXPECT_EQ(g.PhysicalHeight, c.Height) << c.Orientation;
    EXPECT_EQ(g.OffsetX, c.OffsetX) << c.Orientation;
    EXPECT_EQ(g.OffsetY, c.OffsetY) << c.Orientation;
    EXPECT_EQ(g.PrintableWidth, c.PrintableWidth) << c.Orientation;
    EXPECT_EQ(g.PrintableHeight, c.PrintableHeight) << c.Orientation;
  }
  // A size the printer does not list: the paper itself, without margins.
  printer.Settings().PaperSize = 8;
  printer.Settings().Orientation = 1;
  g = printer.Geometry();
  // Size 8 is A3, whose short side of 297 mm makes 841.89 points.
  EXPECT_NEAR(g.WidthPoints, 297 * 72 / 25.4, 0.01);
  EXPECT_EQ(g.OffsetX, 0);
  EXPECT_EQ(g.PrintableWidth, g.PhysicalWidth);
}

// Fills a black square from 600 to 1800 pixels both ways, so its place on paper depends on the
// resolution: 72 to 216 points at 600 dpi, 144 to 432 at 300 dpi. It needs a running job, since
// Canvas() throws after an abort.
void DrawBox(TCanvas& canvas) {
  canvas.NewPath();
  canvas.Rectangle(600, 600, 1200, 1200);
  canvas.Fill(0x000000, 1.0, TCanvasFillRule::Winding);
}

TEST(PrinterJob, SendsItsPagesTitleAndOptionsAsOnePdf) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterA));
  // The reference leads into the printer's own record, so nothing has to be handed back. The
  // values are filled in after SetPrinter because selecting a new printer resets the flags.
  TPrinterSettings& s = printer.Settings();
  s.Fields = DM_PAPERSIZE | DM_COPIES | DM_DUPLEX | DM_DEFAULTSOURCE | DM_COLOR | DM_ORIENTATION | DM_PRINTQUALITY;
  s.PaperSize = 9;
  s.Copies = 2;
  s.Duplex = 3;
  s.DefaultSource = 2;
  s.Color = 1;
  s.Orientation = 2;
  s.PrintQuality = -4;
  printer.Title = "Quarterly \xE9tat";  // Windows-1252 text
  printer.BeginDoc();
  EXPECT_TRUE(printer.Printing());
  for (int page = 1; page <= 3; ++page) {
    // BeginDoc has already opened page 1, so NewPage is due only from the second page on; calling
    // it every time would give four pages.
    if (page > 1) printer.NewPage();
    EXPECT_EQ(printer.PageNumber(), page);
    DrawBox(printer.Canvas());
  }
  printer.EndDoc();
  EXPECT_FALSE(printer.Printing());
  TStoredJob job;
  ASSERT_TRUE(cups.WaitForJob(printer.JobId(), job));
  EXPECT_EQ(test::ToolPageCount(job.Document), 3);
  // The single Windows-1252 byte E9 arrives as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(job.Title, "Quarterly \xC3\xA9tat");
  EXPECT_EQ(job.Copies, 2);
  // An option missing from the job reads as an empty string here and fails the comparison.
  EXPECT_EQ(job.Options["media"], "iso_a4_210x297mm");
  EXPECT_EQ(job.Options["sides"], "two-sided-short-edge");
  EXPECT_EQ(job.Options["media-source"], "bottom");
  EXPECT_EQ(job.Options["print-color-mode"], "monochrome");
  EXPECT_EQ(job.Options["print-quality"], "5");
  EXPECT_EQ(job.Options["orientation-requested"], "4");
  // The media name still says 210x297, but the PDF page itself is laid out turned, 842 points
  // wide.
  const auto [w, h] = PageSize(job.Document);
  EXPECT_NEAR(w, 842, 1);
  EXPECT_NEAR(h, 595, 1);
  // The box drawn in device pixels at 600 dpi lands at 72 to 216 points.
  EXPECT_GT(test::DarkPixelsOfFirstPage(job.Document), 1500);
}

TEST(PrinterJob, DefaultsGiveTheQueuesOwnMediaAndNoOptions) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterB));
  // Nothing is drawn and NewPage is not called, yet the job must hold one blank page.
  printer.BeginDoc();
  printer.EndDoc();
  TStoredJob job;
  ASSERT_TRUE(cups.WaitForJob(printer.JobId(), job));
  EXPECT_EQ(test::ToolPageCount(job.Document), 1);
  EXPECT_EQ(job.Title, "Untitled") << "a job without a title is named by the scheduler";
  EXPECT_EQ(job.Copies, 1);
  EXPECT_EQ(job.Options.count("sides"), 0u);
  const auto [w, h] = PageSize(job.Document);
  EXPECT_NEAR(w, 595, 1);
  EXPECT_NEAR(h, 842, 1);
}

// A queue whose default paper is A4 although it lists Letter first: a job without a paper size is laid
// out on the queue's own default, margins and all, not on Letter.
TEST(PrinterJob, DefaultsGiveTheQueuesDefaultMediaAmongSeveral) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterC));
  // A4 at 300 dpi with margins of 18 (left), 36 (bottom and right) and 54 (top) points.
  TPrinterGeometry g = printer.Geometry();
  EXPECT_NEAR(g.WidthPoints, 595, 0.5);
  EXPECT_NEAR(g.HeightPoints, 841.9, 0.5);
  EXPECT_EQ(g.Resolution, 300);
  // 595 points at 300 dpi are 2479.2 pixels and 841.9 points are 3507.9, so the sizes are rounded
  // to the nearest pixel. The margins of 18, 54 and 36 points become 75, 225 and 150 pixels.
  EXPECT_EQ(g.PhysicalWidth, 2479);
  EXPECT_EQ(g.PhysicalHeight, 3508);
  EXPECT_EQ(g.OffsetX, 75);
  EXPECT_EQ(g.OffsetY, 225);
  EXPECT_EQ(g.PrintableWidth, 2479 - 75 - 150);
  EXPECT_EQ(g.PrintableHeight, 3508 - 225 - 150);
  // Letter asked for is still Letter there.
  printer.Settings().Fields = DM_PAPERSIZE;
  printer.Settings().PaperSize = 1;
  g = printer.Geometry();
  EXPECT_NEAR(g.WidthPoints, 612, 0.5);
  EXPECT_NEAR(g.HeightPoints, 792, 0.5);
  // Clearing the flag is enough to return to the queue's default, although PaperSize still holds
  // 1.
  printer.Settings().Fields = 0;
  printer.BeginDoc();
  DrawBox(printer.Canvas());
  printer.EndDoc();
  TStoredJob job;
  ASSERT_TRUE(cups.WaitForJob(printer.JobId(), job));
  EXPECT_EQ(job.Options.count("media"), 0u) << "the queue's default is not asked for";
  const auto [w, h] = PageSize(job.Document);
  EXPECT_NEAR(w, 595, 1);
  EXPECT_NEAR(h, 842, 1);
}

// A job that is given up prints nothing: it never reaches the backend, although a later job does.
TEST(PrinterJob, AnAbortedJobIsCancelled) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(kPrinterB));
  printer.BeginDoc();
  DrawBox(printer.Canvas());
  // The number is kept now because the same object starts another job below, and JobId() then
  // answers for that one.
  const int aborted = printer.JobId();
  printer.Abort();
  EXPECT_FALSE(printer.Printing());
  EXPECT_THROW(printer.Canvas(), EPrinterError);
  int discarded = 0;
  {
    TPrinter gone;
    ASSERT_TRUE(gone.SetPrinter(kPrinterB));
    gone.BeginDoc();
    discarded = gone.JobId();
    EXPECT_GT(discarded, 0);
  }  // a job still running when its printer object goes is cancelled as well
  printer.BeginDoc();
  printer.EndDoc();
  TStoredJob job;
  ASSERT_TRUE(cups.WaitForJob(printer.JobId(), job));
  // A later job on the same queue has already been stored, so a missing earlier one is not merely
  // slow. The pending checks rule out that it is still waiting in the queue.
  EXPECT_FALSE(cups.Stored(aborted));
  EXPECT_FALSE(cups.Stored(discarded));
  EXPECT_FALSE(cups.JobPending(aborted));
  EXPECT_FALSE(cups.JobPending(discarded));
}

// Queues that cannot print and printers that are not there: the job is refused before anything is sent.
TEST(PrinterJob, RefusesStoppedRejectingAndUnknownPrinters) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  ASSERT_TRUE(cups.AddQueue("kavrel_stop", "kavrel-plain.ppd"));
  // Stop puts the queue out of order and Start restores it for the next case. Deleting the queue
  // has to come last, since the other cases need it; nothing is restored then, so its Start is the
  // command "true".
  const struct {
    const char* Stop;
    const char* Start;
    const char* Message;
  } cases[] = {
      {"cupsdisable kavrel_stop", "cupsenable kavrel_stop", "is stopped"},
      {"cupsreject kavrel_stop", "cupsaccept kavrel_stop", "does not accept jobs"},
      {"lpadmin -x kavrel_stop", "true", "is not known"},
  };
  for (const auto& c : cases) {
    TPrinter printer;
    // The queue is selected while it still works, so the refusal has to come from BeginDoc.
    ASSERT_TRUE(printer.SetPrinter("kavrel_stop")) << c.Stop;
    ASSERT_EQ(cups.Client(c.Stop).ExitCode, 0) << c.Stop;
    try {
      printer.BeginDoc();
      ADD_FAILURE() << c.Stop << ": the job was started";
    } catch (const EPrinterError& e) {
      EXPECT_NE(e.Message().find(c.Message), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(printer.Printing());
    ASSERT_EQ(cups.Client(c.Start).ExitCode, 0) << c.Start;
  }
  TPrinter none;
  ASSERT_TRUE(none.SetPrinter(kPrinterA));
  none.BeginDoc();
  // The refused second BeginDoc must leave the first job running, as the refused SetPrinter and
  // the Abort after it rely on that.
  EXPECT_THROW(none.BeginDoc(), EPrinterError) << "one job at a time";
  EXPECT_FALSE(none.SetPrinter(kPrinterB)) << "no switching while a job runs";
  none.Abort();
  EXPECT_THROW(none.NewPage(), EPrinterError);
  EXPECT_THROW(none.EndDoc(), EPrinterError);
}

// A queue deleted while its job is being sent: the end of the document reports it.
TEST(PrinterJob, AJobWhoseQueueGoesFails) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  ASSERT_TRUE(cups.AddQueue("kavrel_gone", "kavrel-plain.ppd"));
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter("kavrel_gone"));
  printer.BeginDoc();
  DrawBox(printer.Canvas());
  ASSERT_EQ(cups.Client("lpadmin -x kavrel_gone").ExitCode, 0);
  // The block passes whichever call notices the loss first, one of the NewPage calls or EndDoc.
  EXPECT_THROW(
      {
        for (int i = 0; i < 3; ++i) printer.NewPage();
        printer.EndDoc();
      },
      EPrinterError);
  // The failure must also end the job, or the object would go on reporting that it prints.
  EXPECT_FALSE(printer.Printing());
}

}  // namespace
}  // namespace kavrel
