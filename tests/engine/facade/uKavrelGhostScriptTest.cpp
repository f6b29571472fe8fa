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
    expected.push_back("-f/proc/self/fd/5");
    EXPECT_EQ(arguments, expected);
  }
}

TEST(GhostScriptArguments, NamesCannotBecomeFormatsDevicesOrSwitches) {
  // Every "%" of the output is doubled: Ghostscript reads "%%" as one "%", never "%d" or "%pipe%".
  const auto preview = TKavrel::GhostScriptPreviewArguments("@in.pdf", "./%pipe%touch marker%d", "", 1, 72, 1);
  EXPECT_NE(std::find(preview.begin(), preview.end(), "-sOutputFile=./%%pipe%%touch marker%%d"), preview.end());
  // The input is joined to "-f": a separate "@name" would be read as a response file, "-name" as a switch.
  EXPECT_EQ(preview.back(), "-f@in.pdf");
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
                                             "-sOutputFile=/o/.a%%b.pdf.X",
                                             "-f/lib/PDFA_def.ps",
                                             "-f/proc/self/fd/6"};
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
    WriteFileBytes(output, "old bytes");
    int32_t answer = -1;
    // Neither Ghostscript nor libqpdf says anything on the process's streams.
    EXPECT_EQ(CapturedStreams([&] { answer = c.Run(); }), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(ReadFileBytes(output), "old bytes");
    EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"damaged.pdf", "existing.out", "square.pdf"}));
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
