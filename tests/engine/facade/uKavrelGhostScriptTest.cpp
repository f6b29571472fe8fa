// The facade's Ghostscript methods: the library check, the command lines, previews judged against
// pdftoppm, PDF/A and linearized files judged by qpdf, passwords, and names that stay names (no
// "%pipe%" command, no "%d" format, no "@" response file, no "-" switch), outputs that are replaced only
// on success and never when they are the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFPNG.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "engine/render/uPDFGhostScript.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "tests/support/GhostscriptSupport.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::ReadFileBytes;
using test::TTempDir;
using test::WriteFileBytes;

using test::CapturedStreams;

// A page of 200 x 200 points: a red square on white, a blue bar below it.
std::string SquarePdf() {
  const std::string content = "1 0 0 rg 40 80 120 100 re f 0 0 1 rg 40 30 120 20 re f";
  return test::OnePageDocument(
      "/MediaBox [0 0 200 200] /Contents 4 0 R", "",
      {{4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}});
}

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A run that must fail: over an existing output, it answers 0, says nothing on the process's streams
// (neither Ghostscript nor libqpdf does), leaves the output as it was and the folder holding `names`.
void ExpectFailureLeavesAll(const std::function<int32_t()>& run, const std::string& output, const std::string& folder,
                            const std::vector<std::string>& names) {
  WriteFileBytes(output, "old bytes");
  int32_t answer = -1;
  EXPECT_EQ(CapturedStreams([&] { answer = run(); }), "");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(ReadFileBytes(output), "old bytes");
  EXPECT_EQ(FolderNames(folder), names);
}

// Runs in the folder for the life of the object, as a caller whose relative names mean that folder.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& folder) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FOld); }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  std::filesystem::path FOld;
};

// A PNG file (8-bit RGB, as png16m writes it) as a 24-bit bitmap; empty when it is no such file.
TBitmap ReadPng(const std::string& fileName) {
  TBitmap bitmap;
  TFileStream stream(fileName);
  if (stream.Handle() < 0) return bitmap;
  TPNGReader reader;
  reader.ReadFromStream(stream);
  if (reader.ColorType() != 2 || reader.BitDepth() != 8) return bitmap;
  const std::string samples = FlateDecodeString(reader.Data());
  const std::string header =
      "P6\n" + std::to_string(reader.Width()) + " " + std::to_string(reader.Height()) + "\n255\n";
  bitmap.LoadFromPNM(header + samples);
  return bitmap;
}

// A JPEG file as a 24-bit bitmap; empty when it is no such file.
TBitmap ReadJpeg(const std::string& fileName) {
  TBitmap bitmap;
  DecodeJPEGBytes(ReadFileBytes(fileName), bitmap);
  return bitmap;
}

class GhostScriptMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_GHOSTSCRIPT();
    test::PinGhostscriptLibrary();
    ASSERT_EQ(FKavrel.GhostScriptInit(kDefaultGhostscriptLibrary), 1);
    FInput = FDir.File("square.pdf");
    WriteFileBytes(FInput, SquarePdf());
  }

  TKavrel FKavrel;
  TTempDir FDir;
  std::string FInput;
};

// ---- The library check ---------------------------------------------------------------------------

TEST(GhostScriptInit, KeepsOnlyACompleteLibrary) {
  SKIP_WITHOUT_GHOSTSCRIPT();
  test::PinGhostscriptLibrary();
  TKavrel kavrel;
  EXPECT_EQ(kavrel.GhostScriptPath(), "");
  // The empty path stands for the default library, and that name is what is kept.
  EXPECT_EQ(kavrel.GhostScriptInit(""), 1);
  EXPECT_EQ(kavrel.GhostScriptPath(), kDefaultGhostscriptLibrary);
  const std::string full = "/usr/lib/x86_64-linux-gnu/libgs.so.10";
  if (std::filesystem::exists(full)) {
    EXPECT_EQ(kavrel.GhostScriptInit(full), 1);
    EXPECT_EQ(kavrel.GhostScriptPath(), full);
  }
  const std::string accepted = kavrel.GhostScriptPath();
  for (const char* other : {"libz.so.1", "/nonexistent/libgs.so.10"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(kavrel.GhostScriptInit(other), 0);
    EXPECT_EQ(kavrel.GhostScriptPath(), accepted);
  }
  // The check leaves nothing loaded.
  EXPECT_EQ(GhostscriptState(), kGhostscriptNotLoaded);
}

// Without an accepted library no method runs, none makes a file, and an existing output is not touched
// (it used to be deleted first).
TEST(GhostScriptInit, WithoutItNothingRunsAndNothingIsTouched) {
  TKavrel kavrel;
  ASSERT_EQ(kavrel.GhostScriptInit("libz.so.1"), 0);
  TTempDir dir;
  const std::string input = dir.File("in.pdf");
  WriteFileBytes(input, SquarePdf());
  const std::string existing = dir.File("existing.out");
  WriteFileBytes(existing, "old bytes");
  for (const std::string& output : {dir.File("new.out"), existing}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(kavrel.GhostScriptGetPagePreview(input, output, "", 1, 72, 1), 0);
    EXPECT_EQ(kavrel.GhostScriptGetPagePreview(input, output, "", 1, 72, 0), 0);
    EXPECT_EQ(kavrel.GhostScriptGetPDFA(input, output), 0);
    EXPECT_EQ(kavrel.GhostScriptGetLinearized(input, output), 0);
  }
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"existing.out", "in.pdf"}));
  EXPECT_EQ(ReadFileBytes(existing), "old bytes");
}

// ---- Command lines --------------------------------------------------------------------------------

TEST(GhostScriptArguments, PreviewResolutionDeviceAndPassword) {
  struct TCase {
    int32_t Resolution;
    int32_t Device;
    const char* Password;
    const char* ResolutionArgument;
    const char* DeviceArgument;
  };
  const TCase cases[] = {
      {10, 1, "", "-r36", "-sDEVICE=png16m"},        {36, 0, "", "-r36", "-sDEVICE=jpeg"},
      {150, 2, "", "-r150", "-sDEVICE=jpeg"},        {2400, -1, "", "-r2400", "-sDEVICE=jpeg"},
      {5000, 1, "123", "-r2400", "-sDEVICE=png16m"}, {-7, 0, "a b(c", "-r36", "-sDEVICE=jpeg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Resolution) + " " + std::to_string(c.Device));
    const auto arguments = TKavrel::GhostScriptPreviewArguments("/proc/self/fd/5", "/tmp/.out.png.AbC123", c.Password,
                                                                3, c.Resolution, c.Device);
    std::vector<std::string> expected = {"kavrel",         "-dNOPAUSE",          "-dBATCH",
                                         "-dSAFER",        "-dTextAlphaBits=4",  "-dGraphicsAlphaBits=4",
                                         c.DeviceArgument, c.ResolutionArgument, "-sOutputFile=/tmp/.out.png.AbC123",
                                         "-dFirstPage=3",  "-dLastPage=3"};
    // A password is one string argument, blanks and parentheses included.
    if (c.Password[0]) expected.push_back(std::string("-sPDFPassword=") + c.Password);
    // The input is opened by Ghostscript's PDF interpreter alone, its name a hexadecimal string.
    expected.push_back("--permit-file-read=/proc/self/fd/5");
    expected.push_back("-c");
    expected.push_back("<" + test::ToHex("/proc/self/fd/5") + "> (r) file runpdf");
    EXPECT_EQ(arguments, expected);
  }
}

TEST(GhostScriptArguments, NamesCannotBecomeFormatsDevicesOrSwitches) {
  // Every "%" of the output is doubled: Ghostscript reads "%%" as one "%", never "%d" or "%pipe%".
  const auto preview = TKavrel::GhostScriptPreviewArguments("@in.pdf", "./%pipe%touch marker%d", "", 1, 72, 1);
  EXPECT_NE(std::find(preview.begin(), preview.end(), "-sOutputFile=./%%pipe%%touch marker%%d"), preview.end());
  // The input is no argument of its own: a separate "@name" would be read as a response file, "-name" as
  // a switch. It is a string of the program that runs it as PDF, hexadecimal so that "(", ")" and "\\"
  // mean nothing.
  const auto hostile = TKavrel::GhostScriptPreviewArguments("@in) (x", "out.png", "", 1, 72, 1);
  EXPECT_EQ(hostile.back(), "<" + test::ToHex("@in) (x") + "> (r) file runpdf");
  EXPECT_EQ(hostile[hostile.size() - 2], "-c");
  EXPECT_EQ(hostile[hostile.size() - 3], "--permit-file-read=@in) (x");
  EXPECT_EQ(std::count_if(preview.begin(), preview.end(), [](const std::string& a) { return a == "-dSAFER"; }), 1);

  const auto pdfa = TKavrel::GhostScriptPDFAArguments("/proc/self/fd/6", "/o/.a%b.pdf.X", "/lib/PDFA_def.ps",
                                                      "/usr/share/color/icc/ghostscript/srgb.icc");
  const std::vector<std::string> expected = {"kavrel",
                                             "-dPDFA=2",
                                             "-dNOPAUSE",
                                             "-dBATCH",
                                             "-dSAFER",
                                             "-dPDFACompatibilityPolicy=1",
                                             "-sColorConversionStrategy=RGB",
                                             "-sDEVICE=pdfwrite",
                                             "--permit-file-read=/usr/share/color/icc/ghostscript/srgb.icc",
                                             "-sKavrelICCProfile=/usr/share/color/icc/ghostscript/srgb.icc",
                                             "--permit-file-read=/proc/self/fd/6",
                                             "-sOutputFile=/o/.a%%b.pdf.X",
                                             "-f/lib/PDFA_def.ps",
                                             "-c",
                                             "<" + test::ToHex("/proc/self/fd/6") + "> (r) file runpdf"};
  EXPECT_EQ(pdfa, expected);
}

TEST(GhostScriptArguments, DefinitionsLieBesideTheEngineModule) {
  const std::string folder = TKavrel::EngineModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "PDFA_def.ps")) << folder;
}

// ---- Previews -----------------------------------------------------------------------------------

TEST_F(GhostScriptMethods, PreviewsMatchPdftoppm) {
  struct TCase {
    const char* Name;
    std::string File;
    int32_t Page;
    int32_t Resolution;
    int32_t Device;
    double Tolerance;
  };
  std::vector<TCase> cases = {
      {"square png", FInput, 1, 72, 1, 0.03},
      {"square jpeg", FInput, 1, 100, 0, 0.06},
  };
  if (test::CorpusAvailable()) {
    cases.push_back({"pdflatex page 2 png", test::CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"),
                     2, 60, 1, 0.05});
    cases.push_back(
        {"image jpeg", test::CorpusPath("sample-files/003-pdflatex-image/pdflatex-image.pdf"), 1, 50, 2, 0.08});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto expected = test::PdftoppmPage(c.File, c.Page, c.Resolution);
    if (!expected) GTEST_SKIP() << "pdftoppm is missing";
    const std::string output = FDir.File(c.Device == 1 ? "preview.png" : "preview.jpg");
    ASSERT_EQ(FKavrel.GhostScriptGetPagePreview(c.File, output, "", c.Page, c.Resolution, c.Device), 1);
    const TBitmap actual = c.Device == 1 ? ReadPng(output) : ReadJpeg(output);
    ASSERT_FALSE(actual.Empty());
    EXPECT_NEAR(actual.Width(), expected->Width(), 1);
    EXPECT_NEAR(actual.Height(), expected->Height(), 1);
    EXPECT_LT(test::NormalisedRMSE(actual, *expected, 4), c.Tolerance);
  }
}

// Passwords are one argument whatever they hold; a password that opens an encrypted file in no way is
// never handed to Ghostscript (with AES-256 files Ghostscript 10.0 crashes the process on one).
TEST_F(GhostScriptMethods, PasswordsOpenEncryptedFiles) {
  if (!test::ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is missing";
  struct TCase {
    const char* UserPassword;
    const char* Cipher;
    const char* Password;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"123", "256", "123", 1},
      {"123", "256", "owner", 1},
      {"123", "256", "", 0},
      {"123", "256", "wrong", 0},
      {"a b(c", "256", "a b(c", 1},
      {"a b(c", "256", "a b", 0},
      {"", "256", "wrong", 1},
      {"", "256", "", 1},
      {"123", "128 --use-aes=n", "123", 1},
      {"123", "128 --use-aes=n", "wrong", 0},
  };
  const std::string encrypted = FDir.File("encrypted.pdf"), output = FDir.File("encrypted.png");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.UserPassword) + " / " + c.Cipher + " given " + c.Password);
    ASSERT_TRUE(test::QpdfEncrypt(FInput, test::ShellQuote(c.UserPassword) + " owner " + c.Cipher, encrypted));
    std::filesystem::remove(output);
    EXPECT_EQ(FKavrel.GhostScriptGetPagePreview(encrypted, output, c.Password, 1, 40, 1), c.Expected);
    if (c.Expected)
      EXPECT_NEAR(ReadPng(output).Width(), 111, 1);  // 200 points at 40 dpi
    else
      EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// ---- PDF/A and linearized copies --------------------------------------------------------------------

// The pdfaid part of the XMP metadata and the first OutputIntent's subtype, as our loader reads them.
struct TPDFAMarks {
  std::string Metadata;
  std::string IntentSubtype;
};
TPDFAMarks ReadPDFAMarks(const std::string& fileName) {
  TPDFAMarks marks;
  TFileStream stream(fileName);
  TPDFDocument document;
  if (stream.Handle() < 0 || !document.LoadFromStream(stream)) return marks;
  marks.Metadata = document.GetDocumentMetadata();
  if (auto* intents = PDFCast<TPDFArray>(document.GetCatalog()->GetValue("OutputIntents", true)))
    if (intents->Count() > 0) {
      TPDFObject* item = intents->GetItem(0);
      if (auto* reference = PDFCast<TPDFIndRef>(item)) item = reference->Resolve();
      if (auto* intent = PDFCast<TPDFDictionary>(item)) marks.IntentSubtype = intent->GetName("S", true, "");
    }
  return marks;
}

TEST_F(GhostScriptMethods, PdfaAndLinearizedCopiesPassQpdf) {
  if (!test::ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is missing";
  std::vector<std::pair<std::string, std::string>> inputs = {{"square", FInput}};
  // Encrypted inputs (empty user password) are read deciphered.
  const std::string encrypted = FDir.File("aes.pdf");
  ASSERT_TRUE(test::QpdfEncrypt(FInput, "'' owner 256", encrypted));
  inputs.push_back({"square, AES-256", encrypted});
  if (test::CorpusAvailable()) {
    inputs.push_back({"pdflatex", test::CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf")});
    inputs.push_back({"google doc", test::CorpusPath("sample-files/011-google-doc-document/google-doc-document.pdf")});
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    TFileStream inputStream(input);
    TPDFDocument inputDocument;
    ASSERT_TRUE(inputDocument.LoadFromStream(inputStream));
    const std::string pdfa = FDir.File("pdfa.pdf");
    ASSERT_EQ(FKavrel.GhostScriptGetPDFA(input, pdfa), 1);
    EXPECT_TRUE(test::QpdfOutput("--check " + test::ShellQuote(pdfa)).has_value());
    const TPDFAMarks marks = ReadPDFAMarks(pdfa);
    EXPECT_TRUE(marks.Metadata.find("pdfaid:part='2'") != std::string::npos ||
                marks.Metadata.find("pdfaid:part=\"2\"") != std::string::npos ||
                marks.Metadata.find("<pdfaid:part>2</pdfaid:part>") != std::string::npos)
        << marks.Metadata.substr(0, 2000);
    EXPECT_EQ(marks.IntentSubtype, "GTS_PDFA1");

    const std::string linearized = FDir.File("linearized.pdf");
    ASSERT_EQ(FKavrel.GhostScriptGetLinearized(input, linearized), 1);
    const auto check = test::RunCommand("qpdf --check-linearization " + test::ShellQuote(linearized));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    TFileStream stream(linearized);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromStream(stream));
    EXPECT_TRUE(document.Linearized());
    // The copy keeps the input's encryption (the AES-256 input stays encrypted).
    EXPECT_EQ(document.EncryptionState(), inputDocument.EncryptionState());
    if (input == encrypted) EXPECT_NE(document.EncryptionState(), 0);
  }
}

// Inputs of which Ghostscript would write damage into its PDF/A copy (an appearance whose BBox has no
// area, written as NaNs; DCT data that is no JPEG; a MIME type in an embedded file's Params, written
// unescaped as two names) are mended before it reads them: the copy passes qpdf --check without a warning and still
// draws the rest of the page, plain and encrypted alike.
TEST_F(GhostScriptMethods, PdfaCopiesOfDamagedFormsAndImagesPassQpdf) {
  if (!test::ToolAvailable("qpdf") || !test::ToolAvailable("pdftoppm")) GTEST_SKIP() << "qpdf or pdftoppm missing";
  const std::string square = "1 0 0 rg 20 20 60 60 re f";
  const std::string formDrawing = "0 0 1 rg 0 0 50 50 re f";
  struct TCase {
    const char* Name;
    std::string Resources, Content, Annots;
    std::string Object5;         // a dictionary, or nothing
    std::string Stream6, Data6;  // the entries and data of stream 6
    std::string Catalog = "";    // more entries of the catalog
  };
  const TCase cases[] = {
      {"appearance without area", "", square, " /Annots [5 0 R]",
       "<< /Type /Annot /Subtype /Square /F 4 /Rect [100 100 150 150] /AP << /N 6 0 R >> >>",
       "/Type /XObject /Subtype /Form /BBox [0 0 0 0]", formDrawing},
      {"form with a singular matrix", "/XObject << /Fm1 6 0 R >>", square + " /Fm1 Do", "", "",
       "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0 0 0 0 0 0]", formDrawing},
      {"DCT data that is no JPEG", "/XObject << /Im1 6 0 R >>", square + " q 50 0 0 50 100 100 cm /Im1 Do Q", "", "",
       "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
       "/Filter /DCTDecode",
       "this is not JPEG data"},
      {"embedded file with a MIME type in its Params", "", square,
       " /Annots [<< /Type /Annot /Subtype /FileAttachment /F 4 /Rect [150 150 170 170] /FS 5 0 R >>]",
       "<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>",
       "/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 5 /Subtype /text#2Fplain >>", "hello"},
  };
  for (const TCase& c : cases) {
    test::TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R" + c.Catalog + " >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " + c.Resources +
                 " >>" + c.Annots + " >>");
    b.AddStream(4, "", c.Content);
    if (!c.Object5.empty()) b.Add(5, c.Object5);
    b.AddStream(6, c.Stream6, c.Data6);
    b.EndSection("/Root 1 0 R /ID [<0123456789abcdef0123456789abcdef><0123456789abcdef0123456789abcdef>]");
    const std::string plain = FDir.File("damaged.pdf"), encrypted = FDir.File("damaged-aes.pdf");
    WriteFileBytes(plain, b.Text());
    ASSERT_TRUE(test::QpdfEncrypt(plain, "'' owner 128 --use-aes=y", encrypted)) << c.Name;
    const int64_t drawn = test::DarkPixelsOfFirstPage(plain);
    EXPECT_GT(drawn, 0) << c.Name;
    for (const std::string& input : {plain, encrypted}) {
      SCOPED_TRACE(std::string(c.Name) + (input == encrypted ? ", AES-128" : ""));
      const std::string pdfa = FDir.File("pdfa.pdf");
      ASSERT_EQ(FKavrel.GhostScriptGetPDFA(input, pdfa), 1);
      const auto check = test::RunCommand("qpdf --check " + test::ShellQuote(pdfa) + " 2>&1");
      EXPECT_EQ(check.ExitCode, 0) << check.Output;
      EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << check.Output;
      EXPECT_EQ(check.Output.find("NAN"), std::string::npos) << check.Output;
      // The rest of the page is drawn as it was.
      EXPECT_NEAR(static_cast<double>(test::DarkPixelsOfFirstPage(pdfa)), static_cast<double>(drawn),
                  0.1 * static_cast<double>(drawn));
    }
  }
}

// ---- Hostile inputs -------------------------------------------------------------------------------

// A PostScript program that, run as PostScript under -dSAFER with the folder as Ghostscript's temporary
// folder (which -dSAFER lets it write), creates a file there, empties another and draws a page.
std::string HostilePostScript(const std::string& folder) {
  return "%!PS\n(" + folder + "/created.txt) (w) file dup (made by the input) writestring closefile\n(" + folder +
         "/victim.txt) (w) file closefile\n1 0 0 setrgbcolor 0 0 100 100 rectfill showpage\n";
}

// The square page after text that is no PDF (the table's offsets count it): a file our loader and
// Ghostscript's PDF interpreter both read.
std::string SquarePdfAfter(const std::string& prefix) {
  const std::string content = "1 0 0 rg 40 80 120 100 re f 0 0 1 rg 40 30 120 20 re f";
  test::TPdfBuilder b(prefix + "%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  b.AddStream(4, "", content);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// The input is read as PDF alone: PostScript in a file named .pdf, or before a PDF header (which the
// loader's header search passes), never runs, so nothing it would do to Ghostscript's temporary folder
// (here the test's folder) happens; the PDF after the PostScript is what is drawn and converted.
TEST_F(GhostScriptMethods, PostScriptInputsNeverRun) {
  const std::string folder = FDir.Path();
  const test::TTemporaryPathIn temporaryPath(folder);
  const std::string victim = FDir.File("victim.txt");
  struct TCase {
    const char* Name;
    std::string Bytes;
    int32_t Expected;  // the preview's and the PDF/A copy's answer
  };
  const TCase cases[] = {
      {"PostScript named .pdf", HostilePostScript(folder), 0},
      {"PostScript before the PDF header", SquarePdfAfter(HostilePostScript(folder)), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string input = FDir.File("hostile.pdf");
    WriteFileBytes(input, c.Bytes);
    WriteFileBytes(victim, "the user's bytes");
    const std::string preview = FDir.File("preview.png"), pdfa = FDir.File("pdfa.pdf");
    EXPECT_EQ(FKavrel.GhostScriptGetPagePreview(input, preview, "", 1, 36, 1), c.Expected);
    EXPECT_EQ(FKavrel.GhostScriptGetPDFA(input, pdfa), c.Expected);
    if (c.Expected) {
      // The square's page (200 points at 36 dpi), not the PostScript's.
      EXPECT_EQ(ReadPng(preview).Width(), 100);
      EXPECT_EQ(ReadPDFAMarks(pdfa).IntentSubtype, "GTS_PDFA1");
    }
    EXPECT_EQ(ReadFileBytes(victim), "the user's bytes");
    std::vector<std::string> expected = {"hostile.pdf", "square.pdf", "victim.txt"};
    if (c.Expected) expected = {"hostile.pdf", "pdfa.pdf", "preview.png", "square.pdf", "victim.txt"};
    EXPECT_EQ(FolderNames(folder), expected);
    std::filesystem::remove(preview);
    std::filesystem::remove(pdfa);
  }
}

// AES-256 files of revision 5 (which crash Ghostscript 10.0 with their right password) are drawn and
// converted from a copy our own handler deciphers; the copy lives in a folder of the call's own under the
// temporary path and is gone afterwards, on success and on failure.
TEST_F(GhostScriptMethods, RevisionFiveFilesAreReadDeciphered) {
  if (!test::ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is missing";
  const std::string temporary = FDir.File("tmp");
  std::filesystem::create_directory(temporary);
  const test::TTemporaryPathIn temporaryPath(temporary);
  const std::string locked = FDir.File("r5.pdf"), open = FDir.File("r5-open.pdf");
  ASSERT_TRUE(test::QpdfEncrypt(FInput, "u o 256 --force-R5", locked));
  ASSERT_TRUE(test::QpdfEncrypt(FInput, "'' o 256 --force-R5", open));
  ASSERT_EQ(FKavrel.GhostScriptGetPagePreview(locked, FDir.File("probe.png"), "x", 1, 36, 1), 0);
  struct TCase {
    const char* Name;
    std::function<int32_t(const std::string& output)> Run;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"user password", [&](auto& o) { return FKavrel.GhostScriptGetPagePreview(locked, o, "u", 1, 40, 1); }, 1},
      {"owner password", [&](auto& o) { return FKavrel.GhostScriptGetPagePreview(locked, o, "o", 1, 40, 0); }, 1},
      {"wrong password", [&](auto& o) { return FKavrel.GhostScriptGetPagePreview(locked, o, "w", 1, 40, 1); }, 0},
      {"empty user password", [&](auto& o) { return FKavrel.GhostScriptGetPagePreview(open, o, "", 1, 40, 1); }, 1},
      {"owner password, empty user", [&](auto& o) { return FKavrel.GhostScriptGetPagePreview(open, o, "o", 1, 40, 1); },
       1},
      {"PDF/A, empty user password", [&](auto& o) { return FKavrel.GhostScriptGetPDFA(open, o); }, 1},
      {"PDF/A, user password set", [&](auto& o) { return FKavrel.GhostScriptGetPDFA(locked, o); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string output = FDir.File("out");
    std::filesystem::remove(output);
    EXPECT_EQ(c.Run(output), c.Expected);
    if (c.Expected) {
      const std::string bytes = ReadFileBytes(output);
      if (bytes.starts_with("%PDF-")) {
        EXPECT_EQ(ReadPDFAMarks(output).IntentSubtype, "GTS_PDFA1");
      } else {
        const TBitmap image = bytes.starts_with("\x89PNG") ? ReadPng(output) : ReadJpeg(output);
        EXPECT_NEAR(image.Width(), 111, 1);  // 200 points at 40 dpi
      }
    }
    EXPECT_EQ(FolderNames(temporary), std::vector<std::string>{});
    std::vector<std::string> expected = {"r5-open.pdf", "r5.pdf", "square.pdf", "tmp"};
    if (c.Expected) expected.insert(expected.begin(), "out");
    EXPECT_EQ(FolderNames(FDir.Path()), expected);
  }
}

// Ghostscript runs in a child process under limits: a crash inside it and a run past its time end the
// call with 0, the caller goes on, the output stays as it was and no temporary file is left (here or
// in the temporary path); the same limits still leave a plain page time enough.
TEST_F(GhostScriptMethods, CrashesAndRunawayRunsEndInAFailure) {
  const std::string temporary = FDir.File("tmp");
  std::filesystem::create_directory(temporary);
  const test::TTemporaryPathIn temporaryPath(temporary);
  // The plain page takes Ghostscript a fraction of a second of CPU time (under the sanitizers too: the
  // library is not instrumented); 5 s is more than ten times that.
  ASSERT_EQ(FKavrel.SetGhostScriptLimits(5, 30, 1024), 1);
  const std::string deep = FDir.File("deep.pdf"), saves = FDir.File("saves.pdf");
  WriteFileBytes(deep, test::DeepPageTreePdf());
  WriteFileBytes(saves, test::MillionSavesPdf());
  const std::string output = FDir.File("existing.out");
  struct TCase {
    const char* Name;
    std::function<int32_t()> Run;
  };
  const TCase cases[] = {
      {"preview of a deep page tree", [&] { return FKavrel.GhostScriptGetPagePreview(deep, output, "", 1, 36, 1); }},
      {"PDF/A of a deep page tree", [&] { return FKavrel.GhostScriptGetPDFA(deep, output); }},
      {"preview of a million q", [&] { return FKavrel.GhostScriptGetPagePreview(saves, output, "", 1, 36, 0); }},
      {"PDF/A of a million q", [&] { return FKavrel.GhostScriptGetPDFA(saves, output); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectFailureLeavesAll(c.Run, output, FDir.Path(), {"deep.pdf", "existing.out", "saves.pdf", "square.pdf", "tmp"});
    EXPECT_EQ(FolderNames(temporary), std::vector<std::string>{});
  }
  const std::string preview = FDir.File("preview.png");
  ASSERT_EQ(FKavrel.GhostScriptGetPagePreview(FInput, preview, "", 1, 36, 1), 1);
  EXPECT_EQ(ReadPng(preview).Width(), 100);
}

TEST(GhostScriptLimits, DefaultsAndSettings) {
  TKavrel kavrel;
  const TGhostscriptLimits defaults;
  EXPECT_EQ(defaults.CpuSeconds, 120u);
  EXPECT_EQ(defaults.MemoryBytes, uint64_t{2} << 30);
  EXPECT_EQ(kavrel.GhostScriptLimits().CpuSeconds, defaults.CpuSeconds);
  EXPECT_EQ(kavrel.GhostScriptLimits().WallSeconds, defaults.WallSeconds);
  EXPECT_EQ(kavrel.GhostScriptLimits().MemoryBytes, defaults.MemoryBytes);
  kavrel.SetGhostScriptLimits(3, 7, 256);
  EXPECT_EQ(kavrel.GhostScriptLimits().CpuSeconds, 3u);
  EXPECT_EQ(kavrel.GhostScriptLimits().WallSeconds, 7u);
  EXPECT_EQ(kavrel.GhostScriptLimits().MemoryBytes, uint64_t{256} << 20);
  // A value below 1 stands for its default.
  kavrel.SetGhostScriptLimits(0, -1, 0);
  EXPECT_EQ(kavrel.GhostScriptLimits().CpuSeconds, defaults.CpuSeconds);
  EXPECT_EQ(kavrel.GhostScriptLimits().WallSeconds, defaults.WallSeconds);
  EXPECT_EQ(kavrel.GhostScriptLimits().MemoryBytes, defaults.MemoryBytes);
}

// A one-page PDF/A-marked file (XMP metadata with the pdfaid part, an OutputIntent) with the page's
// content stream given (dictionary entries and data, or a reference of the page's), and objects its
// table names but that were never filled ("N 0 obj endobj", which qpdf warns of).
std::string MarkedCopy(const std::string& contentsEntry, const std::string& entries, const std::string& data,
                       int emptyObjects, const std::string& extraObject = "") {
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
      "pdfaid:conformance='B'/></rdf:RDF></x:xmpmeta>";
  test::TPdfBuilder b("%PDF-1.7\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /OutputIntents [6 0 R] >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + contentsEntry + " >>");
  b.AddStream(4, entries, data);
  b.AddStream(5, "/Type /Metadata /Subtype /XML", xmp);
  b.Add(6, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>");
  if (!extraObject.empty()) b.Add(7, extraObject);
  for (int i = 0; i < emptyObjects; ++i) b.Add(8 + i, "");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// The PDF/A copy is handed out only when our own loader reads it whole: every object of its table and
// every page. A stand-in for Ghostscript's library writes each copy and answers success.
TEST(GhostScriptPDFACopies, AreJudgedByOurLoader) {
  if (!std::filesystem::exists(KAVREL_PDFA_PROFILE_FOR_TESTS)) GTEST_SKIP() << "no sRGB profile";
  TKavrel kavrel;
  ASSERT_EQ(kavrel.GhostScriptInit(KAVREL_FAKE_GHOSTSCRIPT), 1);
  TTempDir dir;
  const std::string input = dir.File("in.pdf"), copy = dir.File("copy.pdf"), output = dir.File("out.pdf");
  WriteFileBytes(input, SquarePdf());
  const std::string drawing = "0 0 1 rg 0 0 10 10 re f";
  // The table is not where startxref says.
  std::string lostTable = MarkedCopy("4 0 R", "", drawing, 0);
  const size_t number = lostTable.rfind("startxref\n") + 10;
  lostTable.replace(number, lostTable.rfind("\n%%EOF") - number, "99999");
  struct TCase {
    const char* Name;
    std::string Copy;
    int32_t Expected;
    bool QpdfWarns;
  };
  const TCase cases[] = {
      {"sound", MarkedCopy("4 0 R", "", drawing, 0), 1, false},
      {"18 empty objects", MarkedCopy("4 0 R", "", drawing, 18), 0, true},
      {"a table that must be rebuilt", lostTable, 0, true},
      // What Ghostscript writes of a form that draws nothing, and DCT data that is no JPEG copied through.
      {"a BBox of NaNs",
       MarkedCopy("4 0 R", "", drawing, 0, "<< /Type /XObject /Subtype /Form /BBox[#NAN #NAN #NAN #NAN] >>"), 0, true},
      // An embedded file's MIME type written unescaped: two names, a key left without its value.
      {"a key without its value",
       MarkedCopy(
           "4 0 R", "", drawing, 0,
           "<< /Type /EmbeddedFile /Params << /Size 1 /Subtype /text/plain >> /Length 1 >>\nstream\nx\nendstream"),
       0, true},
      {"DCT data that is no JPEG",
       MarkedCopy("4 0 R /Resources << /XObject << /Im1 7 0 R >> >>", "", drawing, 0,
                  "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /DCTDecode /Length 24 >>\nstream\nthis is not a JPEG data\nendstream"),
       0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(copy, c.Copy);
    if (test::ToolAvailable("qpdf")) {
      const auto check = test::RunCommand("qpdf --check " + test::ShellQuote(copy));
      EXPECT_EQ(check.ExitCode != 0, c.QpdfWarns) << check.Output;
    }
    ::setenv("KAVREL_FAKE_GS_OUTPUT", copy.c_str(), 1);
    WriteFileBytes(output, "old bytes");
    EXPECT_EQ(kavrel.GhostScriptGetPDFA(input, output), c.Expected);
    EXPECT_EQ(ReadFileBytes(output), c.Expected ? c.Copy : "old bytes");
  }
  ::unsetenv("KAVREL_FAKE_GS_OUTPUT");
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"copy.pdf", "in.pdf", "out.pdf"}));
}

// ---- Names stay names, outputs are replaced only on success --------------------------------------------

TEST_F(GhostScriptMethods, HostileNamesOnlyNameFiles) {
  TWorkingFolder here(FDir.Path());
  const std::string pdf = SquarePdf();
  // Inputs whose names Ghostscript's command line would read as a response file, a switch or a device.
  WriteFileBytes("@square.pdf", pdf);
  WriteFileBytes("square.pdf", "-dNOSAFER\n");  // what "@square.pdf" would read as its arguments
  WriteFileBytes("-dNOSAFER.pdf", pdf);
  WriteFileBytes("%pipe%touch marker", pdf);
  // A folder whose name holds a page-number format: only doubled does it stay a name.
  std::filesystem::create_directory("50%d");
  struct TCase {
    const char* Input;
    const char* Output;
    int32_t Device;
  };
  const TCase cases[] = {
      {"@square.pdf", "at.png", 1},
      {"-dNOSAFER.pdf", "dash.jpg", 0},
      {"%pipe%touch marker", "pipe-in.png", 1},
      {"@square.pdf", "%pipe%touch marker.png", 1},
      {"@square.pdf", "page%d.png", 1},
      {"@square.pdf", "%%x%s%08d.jpg", 0},
      {"@square.pdf", "50%d/page.png", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Input) + " -> " + c.Output);
    ASSERT_EQ(FKavrel.GhostScriptGetPagePreview(c.Input, c.Output, "", 1, 36, c.Device), 1);
    EXPECT_EQ(c.Device == 1 ? ReadPng(c.Output).Width() : ReadJpeg(c.Output).Width(), 100);
  }
  EXPECT_EQ(FKavrel.GhostScriptGetPDFA("%pipe%touch marker", "%pipe%touch marker.pdf"), 1);
  EXPECT_EQ(FKavrel.GhostScriptGetLinearized("-dNOSAFER.pdf", "%d-lin.pdf"), 1);
  // No command ran, no page number was filled in, and no temporary file is left.
  EXPECT_EQ(FolderNames("."),
            (std::vector<std::string>{"%%x%s%08d.jpg", "%d-lin.pdf", "%pipe%touch marker", "%pipe%touch marker.pdf",
                                      "%pipe%touch marker.png", "-dNOSAFER.pdf", "50%d", "@square.pdf", "at.png",
                                      "dash.jpg", "page%d.png", "pipe-in.png", "square.pdf"}));
  EXPECT_EQ(FolderNames("50%d"), (std::vector<std::string>{"page.png"}));
}

TEST_F(GhostScriptMethods, OutputThatIsTheInputIsRefused) {
  const std::string original = ReadFileBytes(FInput);
  const std::string link = FDir.File("link.pdf");
  std::filesystem::create_hard_link(FInput, link);
  const std::string symlink = FDir.File("symlink.pdf");
  std::filesystem::create_symlink(FInput, symlink);
  for (const std::string& output : {FInput, FDir.Path() + "/./square.pdf", link, symlink}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(FKavrel.GhostScriptGetPagePreview(FInput, output, "", 1, 36, 1), 0);
    EXPECT_EQ(FKavrel.GhostScriptGetPDFA(FInput, output), 0);
    EXPECT_EQ(FKavrel.GhostScriptGetLinearized(FInput, output), 0);
    EXPECT_EQ(ReadFileBytes(FInput), original);
  }
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"link.pdf", "square.pdf", "symlink.pdf"}));
}

TEST_F(GhostScriptMethods, FailedRunsLeaveTheOutputAsItWas) {
  const std::string damaged = FDir.File("damaged.pdf");
  WriteFileBytes(damaged, "%PDF-1.4\nthis is no PDF file at all\n");
  const std::string output = FDir.File("existing.out");
  struct TCase {
    const char* Name;
    std::function<int32_t()> Run;
  };
  const std::string missing = FDir.File("missing.pdf");
  std::vector<TCase> cases = {
      {"preview of a damaged file", [&] { return FKavrel.GhostScriptGetPagePreview(damaged, output, "", 1, 36, 1); }},
      {"preview of a missing file", [&] { return FKavrel.GhostScriptGetPagePreview(missing, output, "", 1, 36, 0); }},
      {"preview of a page past the end",
       [&] { return FKavrel.GhostScriptGetPagePreview(FInput, output, "", 9, 36, 1); }},
      {"preview of page 0", [&] { return FKavrel.GhostScriptGetPagePreview(FInput, output, "", 0, 36, 1); }},
      {"PDF/A of a damaged file", [&] { return FKavrel.GhostScriptGetPDFA(damaged, output); }},
      {"linearized damaged file", [&] { return FKavrel.GhostScriptGetLinearized(damaged, output); }},
      {"output in a missing folder",
       [&] { return FKavrel.GhostScriptGetPagePreview(FInput, FDir.File("no/such/folder.png"), "", 1, 36, 1); }},
  };
  // Ghostscript 10.0 cannot open this file (our loader can): its run succeeds with one blank page.
  if (test::CorpusAvailable())
    cases.push_back({"PDF/A of a file Ghostscript cannot open", [&] {
                       return FKavrel.GhostScriptGetPDFA(test::CorpusPath("sample-files/023-cmyk-image/cmyk-image.pdf"),
                                                         output);
                     }});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectFailureLeavesAll(c.Run, output, FDir.Path(), {"damaged.pdf", "existing.out", "square.pdf"});
  }
}

// A successful run replaces an existing output and keeps its permission bits.
TEST_F(GhostScriptMethods, SuccessReplacesTheOutputInPlace) {
  const std::string output = FDir.File("preview.png");
  WriteFileBytes(output, "old bytes");
  std::filesystem::permissions(output, std::filesystem::perms(0640));
  ASSERT_EQ(FKavrel.GhostScriptGetPagePreview(FInput, output, "", 1, 36, 1), 1);
  EXPECT_EQ(ReadPng(output).Width(), 100);
  EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"preview.png", "square.pdf"}));
}

}  // namespace
}  // namespace kavrel
