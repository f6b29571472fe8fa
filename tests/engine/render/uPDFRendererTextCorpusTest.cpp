// The page text of the pages of every corpus file the engine loads (the first four, every 25th and the
// last of each), judged against pdftotext: the words pdftotext finds in content order (-raw) appear in our
// plain text in that order, and our word-mode blocks start where its words do (-bbox).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFTextFunnel.h"
#include "tests/support/CorpusPages.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

constexpr double kWordShare = 0.95;
constexpr double kPositionShare = 0.95;
constexpr double kTolerance = 2;  // points

// Pages that cannot reach the bounds, by file (below the corpus folder) and page (0: every page), with
// the reason.
const std::map<std::pair<std::string, int>, const char*> kKnown = {
    // Form fields without appearance streams of their values (the file asks readers to build them):
    // poppler builds them from the field values, the renderer draws the appearance streams a file holds.
    {{"qpdf/qpdf/qtest/qpdf/button-set.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/button-set-out.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/button-set-broken.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/button-set-broken-out.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/field-types.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/storage/field-types.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/form-no-need-appearances-filled.pdf", 1}, "field appearances built by poppler"},
    {{"qpdf/qpdf/qtest/qpdf/json-changed-need-appearances.pdf", 1}, "field appearances built by poppler"},
    {{"sample-files/012-libreoffice-form/libreoffice-form.pdf", 1}, "field appearances built by poppler"},
    // The update frees the page's content stream: qpdf reads the page as empty, as the engine does;
    // pdftotext rebuilds the table and finds the freed object.
    {{"qpdf/qpdf/qtest/qpdf/incremental-3.pdf", 1}, "content stream freed by the update"},
    // A content stream whose endstream keyword is damaged: the object reader gives the page no content
    // (nothing is drawn either); poppler reads the stream by its Length.
    {{"qpdf/qpdf/qtest/qpdf/bad24.pdf", 1}, "content stream without endstream"},
    {{"qpdf/qpdf/qtest/qpdf/bad39.pdf", 1}, "content stream without endstream"},
    // A form XObject whose own resources lack a name its content uses: the renderer looks in the form's
    // resources only, poppler falls back to the resources of the content that drew the form.
    {{"qpdf/qpdf/qtest/qpdf/form-xobjects-some-resources2.pdf", 1}, "names missing from a form's resources"},
    {{"qpdf/qpdf/qtest/qpdf/form-xobjects-some-resources2-out.pdf", 1}, "names missing from a form's resources"},
    // Mathematics set in many fonts and sizes: a piece joins the first block of its font, colour and size
    // that it continues, across the pieces of other fonts between them (subscripts, operators), so the
    // pieces of a formula come out in another order than pdftotext's; the prose is complete.
    {{"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 0}, "formulas joined by font"},
    // A TrueType font without descriptor named Courier: the font collection gives it no descent, poppler
    // takes Courier's, so the lower edges lie 0.157 em apart.
    {{"qpdf/qpdf/qtest/qpdf/link-annots.pdf", 0}, "no descent for a TrueType Courier"},
    // The same for a misspelt standard name (Times-Italics), which poppler reads as Times-Italic.
    {{"qpdf/qpdf/qtest/qpdf/reuse-xref-stream.pdf", 1}, "no descent for Times-Italics"},
    // A page tree that names one page twice, and one whose nodes have no Type: the page tree numbers
    // (or finds) the pages otherwise than poppler.
    {{"qpdf/qpdf/qtest/qpdf/page_api_2.pdf", 2}, "a page named twice in the page tree"},
    {{"qpdf/qpdf/qtest/qpdf/no-pages-types.pdf", 1}, "page tree nodes without Type"},
    // A string split between two content streams of the page: the streams are joined with a blank
    // between them, so (Pot and ato) give "Pot ato"; poppler joins them without one.
    {{"qpdf/qpdf/qtest/qpdf/split-content-stream.pdf", 1}, "a token split between content streams"},
    {{"qpdf/qpdf/qtest/qpdf/split-tokens.pdf", 1}, "a token split between content streams"},
    {{"qpdf/qpdf/qtest/qpdf/split-tokens-split-1-2.pdf", 1}, "a token split between content streams"},
    // A damaged file (an object stream that is no stream, a page named twice, a damaged endstream): qpdf,
    // poppler and the engine each read its pages otherwise.
    {{"qpdf/qpdf/qtest/qpdf/xref-compressed-in-compressed.pdf", 0}, "pages of a damaged file read otherwise"},
    // pdftotext -raw gives the turned field texts of these pages one character a line.
    {{"qpdf/qpdf/qtest/qpdf/test80b1.pdf", 1}, "pdftotext splits turned texts into characters"},
    {{"qpdf/qpdf/qtest/qpdf/test80b2.pdf", 1}, "pdftotext splits turned texts into characters"},
    // pdftotext cuts the turned word "habibi" into "h", "a", "bibi"; ours is "habibi".
    {{"sample-files/015-arabic/habibi-rotated.pdf", 0}, "pdftotext cuts a turned word"},
};

struct TPageResult {
  size_t Words = 0, Found = 0, Placed = 0, Matched = 0, Within = 0;
  std::string Worst;
};

// Our text of the page beside pdftotext's: the words of its content-order text (-raw) in order in our
// plain text, and its words' boxes against our word-mode blocks.
TPageResult JudgePage(TPDFDocument& document, int page, const std::string& raw, const TPdftotextPage& theirs) {
  TPageResult result;
  document.PageTree()->SelectPage(page);
  TPDFPageRendering rendering(document);
  std::string plain;
  rendering.GetPageText(0, nullptr, plain);
  // The plain text escapes double quotes.
  std::string unescaped;
  for (size_t i = 0; i < plain.size(); ++i)
    if (!(plain[i] == '\\' && i + 1 < plain.size() && plain[i + 1] == '"')) unescaped += plain[i];
  const std::vector<std::string> words = ComparableWords(raw);
  result.Words = words.size();
  result.Found = WordsInOrder(words, unescaped);
  // The words where they stand, on the page as it is shown.
  TPDFFontCollection fonts;
  fonts.BuildRasterizers = true;
  TPDFRenderer renderer(&fonts);
  if (document.EncryptionState() == 1) renderer.OnResolve = DecryptingResolver(document);
  renderer.Destination = TPDFRenderer::rdText;
  renderer.Page = document.PageTree()->SelectedPage();
  renderer.TextFunnel().WordMode = true;
  renderer.RenderPage();
  const TPositionAgreement agreement =
      CompareWordPositions(theirs, renderer.TextFunnel().Blocks(), kTolerance, renderer.Rotation);
  result.Placed = agreement.Words;
  result.Matched = agreement.Matched;
  result.Within = agreement.Within;
  result.Worst = agreement.Worst;
  return result;
}

bool Reaches(const TPageResult& r) {
  if (r.Words > 0 && r.Found < kWordShare * r.Words) return false;
  if (r.Matched > 0 && r.Within < kPositionShare * r.Matched) return false;
  // Most words have a block of their own near them (not: all off by far, or cut otherwise).
  if (r.Placed >= 10 && r.Matched < r.Placed / 2) return false;
  return true;
}

// The pages judged of a file: the first four, every 25th after them and the last, so that a file of
// hundreds of pages costs a few of them.
bool Judged(int page, int count) {
  return page <= 4 || page % 25 == 0 || page == count;
}

// One corpus file a test, so that the shards of the test run share the corpus.
class PDFRendererTextCorpusFile : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(PDFRendererTextCorpusFile, PagesAgreeWithPdftotext) {
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const std::string& relative = GetParam();
  const std::string path = CorpusPath("") + relative;
  const std::string file = ReadFileBytes(path);
  TPDFDocument document;
  if (!document.LoadFromString(file) || !document.PageTree()) GTEST_SKIP() << "the engine does not load the file";
  if (document.EncryptionState() == 1 && !document.PasswordAccepted()) GTEST_SKIP() << "no password for the file";
  const int count = document.PageTree()->PageCount();
  for (int page = 1; page <= count; ++page) {
    if (!Judged(page, count)) continue;
    // pdftotext refuses the file or the page, or runs into its time limit (one corpus file sends it
    // into an endless loop): its raw text is not asked for then.
    const auto theirs = PdftotextWords(path, page);
    if (!theirs) continue;
    const auto raw = PdftotextRawText(path, page);
    if (!raw) continue;
    SCOPED_TRACE(relative + " page " + std::to_string(page));
    TPageResult r;
    try {
      r = JudgePage(document, page, *raw, *theirs);
    } catch (const Exception& e) {
      // A page the renderer refuses gives no text; pdftotext's words are then all missing.
      r.Words = ComparableWords(*raw).size();
      r.Worst = std::string("refused: ") + e.what();
    }
    if (Reaches(r)) continue;
    // A form that asks readers to build its fields' appearances: poppler builds them from the values
    // (their words are missing from ours), the renderer draws the appearance streams the file holds.
    const bool needsAppearances = file.find("/NeedAppearances") != std::string::npos;
    const bool known = kKnown.count({relative, page}) || kKnown.count({relative, 0}) ||
                       (needsAppearances && r.Words > r.Found && r.Within >= kPositionShare * r.Matched);
    std::printf("%s %s page %d: words %zu/%zu, positions %zu/%zu of %zu; worst %s\n", known ? "known" : "BELOW",
                relative.c_str(), page, r.Found, r.Words, r.Within, r.Matched, r.Placed, r.Worst.c_str());
    if (!known) ADD_FAILURE() << "below the bounds";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PDFRendererTextCorpusFile, ::testing::ValuesIn(CorpusPdfFiles()), CorpusFileTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PDFRendererTextCorpusFile);

// An AES-256 encrypted copy (qpdf) gives the text of the plain file, and agrees with pdftotext given the
// password.
TEST(PDFRendererTextCorpus, EncryptedCopyAgreesWithPdftotext) {
  if (!ToolAvailable("pdftotext") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftotext or qpdf is not installed";
  KAVREL_SKIP_WITHOUT_CORPUS();
  const std::string path = CorpusPath("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf");
  TTempDir dir;
  const std::string encrypted = dir.File("encrypted.pdf");
  ASSERT_TRUE(QpdfEncrypt(path, "u o 256", encrypted));
  TPDFDocument plain, document;
  ASSERT_TRUE(plain.LoadFromString(ReadFileBytes(path)));
  ASSERT_TRUE(document.LoadFromString(ReadFileBytes(encrypted)));
  document.SetPassword("u");
  ASSERT_TRUE(document.PasswordAccepted());
  for (int page = 1; page <= document.PageTree()->PageCount(); ++page) {
    SCOPED_TRACE(page);
    const auto theirs = PdftotextWords(encrypted, page, "u");
    const auto raw = PdftotextRawText(encrypted, page, "u");
    ASSERT_TRUE(theirs.has_value() && raw.has_value());
    const TPageResult r = JudgePage(document, page, *raw, *theirs);
    EXPECT_GT(r.Words, 0u);
    EXPECT_TRUE(Reaches(r)) << r.Found << "/" << r.Words << " " << r.Within << "/" << r.Matched << " " << r.Worst;
    std::string ours, theirsPlain;
    TPDFPageRendering(document).GetPageText(0, nullptr, ours);
    plain.PageTree()->SelectPage(page);
    TPDFPageRendering(plain).GetPageText(0, nullptr, theirsPlain);
    EXPECT_EQ(ours, theirsPlain);
  }
}
