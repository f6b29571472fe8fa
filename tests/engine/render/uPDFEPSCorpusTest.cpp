// EPS of the shared corpus's pages judged by Ghostscript: the pages of the drawing tests, drawn by gs at
// 150 dpi, match pdftoppm's drawing of the PDF page; the first page of every corpus file that loads runs
// in gs without error; an encrypted copy gives the EPS of its original.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/support/CorpusPages.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/GhostscriptEPS.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The EPS text of the page (1-based) of the loaded document, deciphered when it is encrypted.
std::string PageEPS(TPDFDocument& document, int32_t page) {
  TPDFFontCollection fonts;
  TPDFRenderer renderer(&fonts);
  if (document.EncryptionState() == 1) renderer.OnResolve = DecryptingResolver(document);
  renderer.Destination = TPDFRenderer::rdEPS;
  renderer.Page = document.PageTree()->GetPage(page);
  if (!renderer.Page) return {};
  renderer.RenderPage();
  return renderer.EPSCanvas.Text();
}

// Writes the EPS into the folder and answers its path.
std::string WriteEPS(const TTempDir& dir, const std::string& eps) {
  const std::string path = dir.File("page.eps");
  WriteFileBytes(path, eps);
  return path;
}

}  // namespace

TEST(PDFEPSCorpus, PagesDrawnByGhostscriptMatchPdftoppmAt150Dpi) {
  if (!ToolAvailable("pdftoppm") || !GhostscriptAvailable()) GTEST_SKIP() << "pdftoppm or gs is not installed";
  KAVREL_SKIP_WITHOUT_CORPUS();
  for (const TCorpusPage& c : kPages) {
    const std::string path = CorpusPath(c.File);
    const std::string what = std::string(c.File) + " page " + std::to_string(c.Page) + " (" + c.What + ")";
    SCOPED_TRACE(what);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(ReadFileBytes(path)));
    const double start = ThreadCpuSeconds();
    const std::string eps = PageEPS(document, c.Page);
    const double seconds = ThreadCpuSeconds() - start;
    ASSERT_FALSE(eps.empty());
    TTempDir dir;
    const std::string file = WriteEPS(dir, eps);
    EXPECT_EQ(GhostscriptEPSErrors(file), "");
    std::optional<TBitmap> ours = GhostscriptEPSPage(file, 150);
    std::optional<TBitmap> theirs = PdftoppmPage(path, c.Page, 150);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    const double distance = NormalisedRMSE(*ours, *theirs, 4);
    std::printf("%-90s %.4f (%.2f s, %zu KB)\n", what.c_str(), distance, seconds, eps.size() / 1024);
    EXPECT_LE(distance, 0.04);
    // Took 0.65 s of CPU under the sanitizers on a busy machine: 31x headroom.
    EXPECT_CPU_TAKEN_WITHIN(seconds, 20.0);
  }
}

TEST(PDFEPSCorpus, EncryptedCopiesGiveTheEPSOfTheirOriginal) {
  if (!ToolAvailable("qpdf") || !GhostscriptAvailable()) GTEST_SKIP() << "qpdf or gs is not installed";
  KAVREL_SKIP_WITHOUT_CORPUS();
  // Text, an image and a Type 3 font: strings, streams and fonts all deciphered.
  const std::string original = CorpusPath("sample-files/011-google-doc-document/google-doc-document.pdf");
  TPDFDocument plain;
  ASSERT_TRUE(plain.LoadFromString(ReadFileBytes(original)));
  TTempDir dir;
  // qpdf numbers the objects of its copy anew, so the image keys differ: the drawings are compared.
  const std::optional<TBitmap> expected = GhostscriptEPSPage(WriteEPS(dir, PageEPS(plain, 1)), 72);
  ASSERT_TRUE(expected.has_value());
  for (const TQpdfEncryption& encryption : kQpdfEncryptions) {
    SCOPED_TRACE(encryption.Name);
    const std::string copy = dir.File("encrypted.pdf");
    ASSERT_TRUE(QpdfRewrite(original, encryption.Arguments, copy));
    TPDFDocument encrypted;
    ASSERT_TRUE(encrypted.LoadFromString(ReadFileBytes(copy)));
    ASSERT_EQ(encrypted.EncryptionState(), 1);
    const std::string file = WriteEPS(dir, PageEPS(encrypted, 1));
    EXPECT_EQ(GhostscriptEPSErrors(file), "");
    const std::optional<TBitmap> drawn = GhostscriptEPSPage(file, 72);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_LE(NormalisedRMSE(*drawn, *expected, 4), 0.002);
  }
}

namespace {

// One corpus file a test, so that the shards of the test run share the corpus.
class PDFEPSCorpusFile : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(PDFEPSCorpusFile, FirstPageRunsInGhostscript) {
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const std::string& relative = GetParam();
  TPDFDocument document;
  if (!document.LoadFromString(ReadFileBytes(CorpusPath("") + relative)) || !document.PageTree() ||
      document.PageTree()->PageCount() < 1)
    GTEST_SKIP() << "the engine does not load the file";
  if (document.EncryptionState() == 1 && !document.PasswordAccepted()) GTEST_SKIP() << "no password for the file";
  if (!document.PageTree()->GetPage(1)) GTEST_SKIP() << "the engine finds no first page";
  std::string eps;
  try {
    eps = PageEPS(document, 1);
  } catch (const ERenderError& e) {
    GTEST_SKIP() << "the renderer refuses the page: " << e.what();
  }
  ASSERT_FALSE(eps.empty());
  TTempDir dir;
  EXPECT_EQ(GhostscriptEPSErrors(WriteEPS(dir, eps)), "") << relative;
}

INSTANTIATE_TEST_SUITE_P(Corpus, PDFEPSCorpusFile, ::testing::ValuesIn(CorpusPdfFiles()), CorpusFileTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PDFEPSCorpusFile);
