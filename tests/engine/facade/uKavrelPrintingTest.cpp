// The facade's printing methods against the private CUPS server: jobs with their page range, title,
// custom printers' options and bins as the backend receives them, the printer and bin lists as lpstat
// and lpoptions see them, the print titles and their bounds, and the jobs that must not print.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "engine/render/uPDFPrinting.h"
#include "platform/pfFiles.h"
#include "platform/pfPrinter.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PrivateCups.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Prints with the facade and answers the stored job; false when nothing arrives.
bool PrintedJob(TKavrel& k, const std::string& printer, int32_t first, int32_t last, int32_t options, TStoredJob& job) {
  const int before = k.Printer().JobId();
  if (k.PrintDocument(printer, first, last, options) != 1) return false;
  return k.Printer().JobId() != before && TPrivateCups::Instance()->WaitForJob(k.Printer().JobId(), job);
}

TEST(KavrelPrinting, PrintOptionsPackScalingTurnAndTitle) {
  TKavrel k;
  EXPECT_EQ(k.PrintOptions(1, 1, "Report"), 1 + 16 + 450 * 256);
  EXPECT_EQ(k.PrintOptions(2, 0, "Other"), 2 + 451 * 256);
  EXPECT_EQ(k.PrintOptions(0x35, 2, "Report"), 5 + 450 * 256) << "the same title keeps its index";
  EXPECT_EQ(k.PrintTitleCount(), 2);
}

// The titles stop at what 16 bits of 450 + index hold; a title beyond gets the default title's 0.
TEST(KavrelPrinting, PrintTitlesAreBounded) {
  TKavrel k;
  for (size_t i = 0; i < TKavrel::kMaxPrintTitles; ++i) {
    const int32_t options = k.PrintOptions(0, 0, std::to_string(i));
    ASSERT_EQ(options, static_cast<int32_t>(450 + i) << 8) << i;
  }
  EXPECT_EQ(k.PrintOptions(1, 0, "one too many"), 1);
  EXPECT_EQ(k.PrintOptions(0, 0, "7"), 457 << 8) << "known titles still answer";
  EXPECT_EQ(static_cast<size_t>(k.PrintTitleCount()), TKavrel::kMaxPrintTitles);
  TKavrel bytes;
  const std::string big(TKavrel::kMaxPrintTitleBytes / 2, 'x');
  EXPECT_EQ(bytes.PrintOptions(0, 0, big), 450 << 8);
  EXPECT_EQ(bytes.PrintOptions(0, 0, big + "y"), 0) << "the bytes are bounded too";
}

TEST(KavrelPrinting, CustomPrintersGetDistinctNamesAndTakeOptions) {
  TKavrel k;
  std::string a, b;
  k.NewCustomPrinter("somewhere", a);
  k.NewCustomPrinter("somewhere", b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
  EXPECT_NE(a, b) << "two in one second differ by their count";
  EXPECT_EQ(k.SetupCustomPrinter(Lower(a), 4, 2), 1);
  EXPECT_EQ(k.SetupCustomPrinter(a, 8, 2), 0);
  EXPECT_EQ(k.SetupCustomPrinter("NO SUCH PRINTER", 4, 2), 0);
  ASSERT_NE(k.FindCustomPrinter(a), nullptr);
  EXPECT_EQ(k.FindCustomPrinter(a)->PrinterName(), "somewhere");
}

TEST(KavrelPrinting, PrintsTheRangeWithItsTitle) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(5, "facade")), 1);
  ASSERT_EQ(k.SelectPage(4), 1);
  const int32_t options = k.PrintOptions(1, 1, "Monthly report");
  TStoredJob job;
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 2, 3, options, job));
  EXPECT_EQ(ToolPageCount(job.Document), 2);
  EXPECT_EQ(job.Title, "Monthly report");
  EXPECT_EQ(k.SelectedPage(), 4) << "the selected page is selected again";
  // Options 0: the default title; the range clamped to the pages there are.
  ASSERT_TRUE(PrintedJob(k, kPrinterB, -3, 99, 0, job));
  EXPECT_EQ(job.Title, "Kavrel Document");
  EXPECT_EQ(ToolPageCount(job.Document), 5);
  ASSERT_TRUE(PrintedJob(k, kPrinterB, 4, 1, 0, job));
  EXPECT_EQ(ToolPageCount(job.Document), 1) << "a last page below the first prints the first";
}

TEST(KavrelPrinting, CustomPrinterOptionsReachTheJob) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(1, "custom")), 1);
  std::string name;
  k.NewCustomPrinter(kPrinterA, name);
  const struct { int32_t Option, Value; } options[] = {{1, 9}, {4, 3}, {7, 2}, {9, 2}, {6, 1}, {8, 1}, {5, 4}};
  for (const auto& o : options) ASSERT_EQ(k.SetupCustomPrinter(name, o.Option, o.Value), 1) << o.Option;
  TStoredJob job;
  ASSERT_TRUE(PrintedJob(k, Lower(name), 1, 1, 0, job)) << "the name is found in lower case";
  EXPECT_EQ(job.Copies, 3);
  EXPECT_EQ(job.Options["media"], "iso_a4_210x297mm");
  EXPECT_EQ(job.Options["sides"], "two-sided-long-edge");
  EXPECT_EQ(job.Options["media-source"], "bottom");
  EXPECT_EQ(job.Options["print-color-mode"], "monochrome");
  EXPECT_EQ(job.Options["multiple-document-handling"], "separate-documents-collated-copies");
  EXPECT_EQ(job.Options["print-quality"], "3");
  // The printer by its own name prints with its defaults again.
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 1, 1, 0, job));
  EXPECT_EQ(job.Copies, 1);
  EXPECT_EQ(job.Options.count("media-source"), 0u);
}

// A range that starts beyond the last page prints no page and answers success; no job reaches the
// queue (a job there would print at least a blank sheet).
TEST(KavrelPrinting, ARangeBeyondTheLastPagePrintsNothingAndSucceeds) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(3, "beyond")), 1);
  ASSERT_EQ(k.SelectPage(2), 1);
  const auto queued = [&] { return cups.Client("lpstat -W all -o " + std::string(kPrinterA)).Output; };
  const std::string jobsBefore = queued();
  const int before = k.Printer().JobId();
  const struct { int32_t First, Last; } ranges[] = {{5, 9}, {4, 1}, {4, 4}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.First) + " to " + std::to_string(r.Last));
    EXPECT_EQ(k.PrintDocument(kPrinterA, r.First, r.Last, 0), 1);
    EXPECT_EQ(k.Printer().JobId(), before) << "no job is made";
    EXPECT_FALSE(k.Printer().Printing());
    EXPECT_EQ(k.SelectedPage(), 2);
  }
  EXPECT_EQ(queued(), jobsBefore) << "the queue holds no new job";
  TStoredJob job;
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 3, 9, 0, job)) << "the last page still prints";
  EXPECT_EQ(ToolPageCount(job.Document), 1);
}

// A job whose settings name no paper or sides takes the user's defaults for the printer (lpoptions), as
// CUPS's lp does: the same options as lp sends reach the stored job, and the pages are made on that
// paper. What the settings name wins.
TEST(KavrelPrinting, TheUsersDefaultOptionsFillWhatTheJobLeavesOpen) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  // The private server's configuration folder holds the lpoptions file CUPS's clients read first (the
  // one lpoptions writes for the administrator); a user's own file adds to it.
  const char* root = std::getenv("CUPS_SERVERROOT");
  ASSERT_NE(root, nullptr);
  struct TOptionsFile {
    std::string Path;
    ~TOptionsFile() { std::remove(Path.c_str()); }
  } file{std::string(root) + "/lpoptions"};
  WriteFileBytes(file.Path, "Dest kavrel_a media=iso_a4_210x297mm sides=two-sided-long-edge\n");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(1, "defaults")), 1);
  TStoredJob job;
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 1, 1, 0, job));
  EXPECT_EQ(job.Options["media"], "iso_a4_210x297mm");
  EXPECT_EQ(job.Options["sides"], "two-sided-long-edge");
  const std::vector<std::string> boxes = ToolPageBoxes(job.Document);
  const bool a4 = !boxes.empty() && boxes.front().find("(A4)") != std::string::npos;
  EXPECT_TRUE(a4) << "the page is made on A4: " << (boxes.empty() ? std::string("no boxes") : boxes.front());
  // lp, with the same file, sends the same.
  TTempDir dir;
  WriteFileBytes(dir.File("page.pdf"), TextPagesDocument(1, "lp"));
  const TCommandResult lp = cups.Client("lp -d " + std::string(kPrinterA) + " " + ShellQuote(dir.File("page.pdf")));
  ASSERT_EQ(lp.ExitCode, 0) << lp.Output;
  const size_t dash = lp.Output.find(std::string(kPrinterA) + "-");
  ASSERT_NE(dash, std::string::npos) << lp.Output;
  TStoredJob lpJob;
  ASSERT_TRUE(cups.WaitForJob(std::atoi(lp.Output.c_str() + dash + std::strlen(kPrinterA) + 1), lpJob));
  EXPECT_EQ(job.Options["media"], lpJob.Options["media"]);
  EXPECT_EQ(job.Options["sides"], lpJob.Options["sides"]);
  // A paper the settings name (a custom printer's Letter) wins; the sides they leave open stay the user's.
  std::string custom;
  k.NewCustomPrinter(kPrinterA, custom);
  ASSERT_EQ(k.SetupCustomPrinter(custom, 1, 1), 1);
  ASSERT_TRUE(PrintedJob(k, custom, 1, 1, 0, job));
  EXPECT_EQ(job.Options["media"], "na_letter_8.5x11in");
  EXPECT_EQ(job.Options["sides"], "two-sided-long-edge");
  // Without the file the queue's own defaults are back.
  std::remove(file.Path.c_str());
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 1, 1, 0, job));
  EXPECT_NE(job.Options["media"], "iso_a4_210x297mm");
  EXPECT_NE(job.Options["sides"], "two-sided-long-edge");
}

// Jobs that must not print answer 0 and leave no job behind.
TEST(KavrelPrinting, AnswersFailureForJobsThatCannotPrint) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(TextPagesDocument(2, "fail")), 1);
  const int before = k.Printer().JobId();
  EXPECT_EQ(k.PrintDocument("no_such_printer", 1, 1, 0), 0);
  std::string custom;
  k.NewCustomPrinter("no_such_printer", custom);
  EXPECT_EQ(k.PrintDocument(custom, 1, 1, 0), 0) << "a custom printer of an unknown printer";
  ASSERT_TRUE(cups.AddQueue("kavrel_off", "kavrel-plain.ppd"));
  ASSERT_EQ(cups.Client("cupsdisable kavrel_off").ExitCode, 0);
  EXPECT_EQ(k.PrintDocument("kavrel_off", 1, 2, 0), 0) << "a stopped queue";
  EXPECT_EQ(k.Printer().JobId(), before);
  EXPECT_EQ(cups.Client("lpadmin -x kavrel_off").ExitCode, 0);
  EXPECT_FALSE(k.Printer().Printing());
}

TEST(KavrelPrinting, PrinterAndBinListsMatchTheQueues) {
  KAVREL_SKIP_WITHOUT_CUPS();
  TPrivateCups& cups = *TPrivateCups::Instance();
  TKavrel k;
  std::string text;
  k.GetDefaultPrinterName(text);
  EXPECT_EQ(text, LpstatDefault(cups));
  EXPECT_EQ(text, kPrinterA);
  k.GetPrinterNames(text);
  std::string expected;
  for (const std::string& name : LpstatPrinters(cups)) expected += (expected.empty() ? "\"" : ",\"") + name + "\"";
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find("\"kavrel_a\",\"kavrel_b\""), std::string::npos) << text;
  k.GetPrinterBins(kPrinterA, text);
  EXPECT_EQ(text, "7,\"auto\"\r\n1,\"top\"\r\n2,\"bottom\"\r\n4,\"manual\"\r\n260,\"photo\"\r\n");
  std::string custom;
  k.NewCustomPrinter(kPrinterA, custom);
  text = "stale";
  k.GetPrinterBins(custom, text);
  EXPECT_EQ(text.substr(0, 9), "7,\"auto\"\r") << "a custom printer's printer";
  k.GetPrinterBins(kPrinterB, text);
  EXPECT_EQ(text, "");
  k.GetDefaultPrinterName(text);
  EXPECT_EQ(text, kPrinterB) << "the printer object's current printer";
  k.GetPrinterBins("no_such_printer", text);
  EXPECT_EQ(text, "");
}

TEST(KavrelPrinting, PrintsAnEncryptedDocumentAsThePlainOne) {
  KAVREL_SKIP_WITHOUT_CUPS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, TextPagesDocument(3, "secret"));
  TKavrel k;
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(plain)), 1);
  TStoredJob plainJob;
  ASSERT_TRUE(PrintedJob(k, kPrinterA, 1, 3, 0, plainJob));
  const int64_t plainDark = DarkPixelsOfFirstPage(plainJob.Document);
  EXPECT_GT(plainDark, 0);
  for (const TQpdfEncryption& cipher : kQpdfEncryptions) {
    const std::string encrypted = dir.File(std::string(cipher.Name) + ".pdf");
    ASSERT_TRUE(QpdfRewrite(plain, cipher.Arguments, encrypted)) << cipher.Name;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(encrypted)), 1) << cipher.Name;
    TStoredJob job;
    ASSERT_TRUE(PrintedJob(k, kPrinterA, 1, 3, 0, job)) << cipher.Name;
    EXPECT_EQ(ToolPageCount(job.Document), 3) << cipher.Name;
    EXPECT_EQ(DarkPixelsOfFirstPage(job.Document), plainDark) << cipher.Name;
  }
}

}  // namespace
