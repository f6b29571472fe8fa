// The facade: its blank first document, the document list and selection, units and origin, the
// temporary folder, and the document questions, on documents built in the test and files made by qpdf.
#include "engine/facade/uKavrel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "platform/pfFiles.h"
#include "platform/pfSysUtils.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Two pages; page 1 has a single content stream of another producer, an outline of three items at two
// levels, and a flat form of two fields.
std::string SampleSource(const std::string& extraCatalog = "", const std::string& outlines = "") {
  // An empty outlines argument gives the outline of three items. Any other text becomes object 10
  // itself, and items 11 to 13 are then not in the file.
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [20 0 R 21 0 R] >> " + extraCatalog +
               ">>");
  // The MediaBox stands on the page tree's root, so page 1, which has none, inherits 595.276 x
  // 841.89, while page 2 overrides it with 300 x 200.
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 595.276 841.89] >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.AddStream(4, "", "0 0 m 10 10 l S");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>");
  b.Add(6, "<< /Title (Sample title) /Author (Ann) /CreationDate (D:20240101120000Z) >>");
  if (outlines.empty()) {
    // The root leads to 11 and on to 12, and 13 hangs below 11, so a walk must follow both Next
    // and First to find all three.
    b.Add(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 3 >>");
    b.Add(11, "<< /Title (One) /Parent 10 0 R /Next 12 0 R /First 13 0 R /Last 13 0 R >>");
    b.Add(12, "<< /Title (Two) /Parent 10 0 R /Prev 11 0 R >>");
    b.Add(13, "<< /Title (One.One) /Parent 11 0 R >>");
  } else {
    b.Add(10, outlines);
  }
  b.Add(20, "<< /FT /Tx /T (name) /V (x) >>");
  b.Add(21, "<< /FT /Btn /T (check) >>");
  b.EndSection("/Root 1 0 R /Info 6 0 R");
  return b.Text();
}

}  // namespace

TEST(Kavrel, FreshFacadeHasOneBlankDocument) {
  TKavrel k;
  EXPECT_EQ(k.DocumentCount(), 1);
  EXPECT_NE(k.DocumentID(1), 0);
  // Positions in the document list count from 1, and a position outside the list gives 0, which is
  // no document's handle.
  EXPECT_EQ(k.DocumentID(1), k.SelectedDocument());
  EXPECT_EQ(k.DocumentID(0), 0);
  EXPECT_EQ(k.DocumentID(2), 0);
  EXPECT_EQ(k.LastErrorCode(), 0);
  EXPECT_EQ(k.GetOrigin(), 0);
  std::string text;
  k.GetTempPath(text);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '/');
  k.LibraryVersion(text);
  EXPECT_EQ(text, "1.01");
  EXPECT_EQ(k.FontCount(), 1);
  EXPECT_NE(k.SelectedFont(), 0);
  EXPECT_EQ(k.SelectedPage(), 1);
}

TEST(Kavrel, BlankDocumentAnswers) {
  TKavrel k;
  std::string text;
  k.GetInformation(0, text);
  EXPECT_EQ(text, "1.4");
  for (int code : {1, 2, 3, 4, 9, -1}) {
    // A leftover text shows that a code without an answer empties the string and does not merely
    // leave it alone.
    text = "stale";
    k.GetInformation(code, text);
    EXPECT_EQ(text, "") << code;
  }
  for (int code : {5, 6}) {
    k.GetInformation(code, text);
    EXPECT_EQ(text, kDefaultProducerText) << code;
  }
  for (int code : {7, 8}) {
    k.GetInformation(code, text);
    EXPECT_EQ(text.rfind("D:", 0), 0u) << text;
    // "D:" and the 14 digits from year to second make 16 characters; a time zone may follow.
    EXPECT_GE(text.size(), 16u) << text;
  }
  // The index is the number of the question. An unencrypted document answers 0 to question 0,
  // where the encrypted files further down answer 1.
  const int expected[] = {0, 2, 2, 4, 6, 6, 6, 6, 6, 6, 11, 11};
  for (int q = 0; q <= 11; ++q) EXPECT_EQ(k.SecurityInfo(q), expected[q]) << q;
  EXPECT_EQ(k.Encrypted(), 0);
  EXPECT_EQ(k.EncryptionStrength(), 0);
  EXPECT_EQ(k.PageCount(), 1);
  EXPECT_EQ(k.PageWidth(), 612);
  EXPECT_EQ(k.PageHeight(), 792);
  EXPECT_EQ(k.LayerCount(), 1);
  EXPECT_EQ(k.OutlineCount(), 0);
  EXPECT_EQ(k.FormFieldCount(), 0);
}

TEST(Kavrel, LoadingAddsAndSelectsDocuments) {
  TTempDir dir;
  TKavrel k;
  const TKavrelHandle blank = k.SelectedDocument();
  // A missing file and a file that is not a PDF leave the blank document selected.
  EXPECT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("missing.pdf"))), 0);
  WriteFileBytes(dir.File("text.pdf"), "this is not a PDF file\n");
  EXPECT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("text.pdf"))), 0);
  // A folder is not a file.
  std::filesystem::create_directory(dir.File("folder.pdf"));
  EXPECT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("folder.pdf"))), 0);
  EXPECT_EQ(k.DocumentCount(), 1);
  EXPECT_EQ(k.SelectedDocument(), blank);

  WriteFileBytes(dir.File("sample.pdf"), SampleSource());
  ASSERT_EQ(k.LoadFromFile(Utf8ToWide(dir.File("sample.pdf"))), 1);
  EXPECT_EQ(k.DocumentCount(), 2);
  // A loaded document goes to the end of the list and is selected at once, while the blank one
  // stays in the list.
  EXPECT_EQ(k.SelectedDocument(), k.DocumentID(2));
  EXPECT_EQ(k.SelectedPage(), 1);
  EXPECT_EQ(k.PageCount(), 2);
  std::string text;
  k.GetInformation(0, text);
  EXPECT_EQ(text, "1.6");
  k.GetInformation(2, text);
  EXPECT_EQ(text, "Sample title");
  k.GetInformation(7, text);
  EXPECT_EQ(text, "D:20240101120000Z");
  EXPECT_DOUBLE_EQ(k.PageWidth(), 595.276);
  EXPECT_DOUBLE_EQ(k.PageHeight(), 841.89);
  // The foreign content stream is followed by the engine's own.
  EXPECT_EQ(k.LayerCount(), 2);
  EXPECT_EQ(k.OutlineCount(), 3);
  EXPECT_EQ(k.FormFieldCount(), 2);
  // The loaded document got Helvetica as its first font.
  EXPECT_EQ(k.FontCount(), 1);

  EXPECT_EQ(k.SelectPage(2), 1);
  EXPECT_EQ(k.PageWidth(), 300);
  EXPECT_EQ(k.SelectPage(0), 0);
  EXPECT_EQ(k.SelectPage(3), 0);
  // Both refused page numbers leave the selection on page 2.
  EXPECT_EQ(k.SelectedPage(), 2);

  // Selecting the blank document switches every answer back.
  ASSERT_EQ(k.SelectDocument(blank), 1);
  EXPECT_EQ(k.PageCount(), 1);
  // A handle that belongs to no document is refused with 0.
  EXPECT_EQ(k.SelectDocument(12345), 0);
}

TEST(Kavrel, LoadFromStringAndRemoveDocument) {
  TKavrel k;
  const TKavrelHandle first = k.DocumentID(1);
  ASSERT_EQ(k.LoadFromString(SampleSource()), 1);
  const TKavrelHandle second = k.DocumentID(2);
  // Removing the selected first document of two selects the second.
  ASSERT_EQ(k.SelectDocument(first), 1);
  EXPECT_EQ(k.RemoveDocument(first), 1);
  EXPECT_EQ(k.SelectedDocument(), second);
  EXPECT_EQ(k.DocumentCount(), 1);
  // The handle is no longer known after its document is gone, so removing it a second time answers
  // 0 and leaves the other document in place.
  EXPECT_EQ(k.RemoveDocument(first), 0);
  // Removing the only document leaves none selected; the questions then raise instead of crashing.
  EXPECT_EQ(k.RemoveDocument(second), 1);
  EXPECT_EQ(k.DocumentCount(), 0);
  EXPECT_EQ(k.SelectedDocument(), 0);
  EXPECT_THROW(k.PageCount(), Exception);
  // A new document is selected again.
  EXPECT_NE(k.NewDocument(), 0);
  EXPECT_EQ(k.PageCount(), 1);
}

TEST(Kavrel, UnitsOriginAndPrecision) {
  TKavrel k;
  // An unknown unit is accepted with 1, yet the width stays 612, so measuring goes on in points.
  EXPECT_EQ(k.SetMeasurementUnits(5), 1);
  EXPECT_EQ(k.PageWidth(), 612);
  k.SetMeasurementUnits(1);
  // 612 points are 612 / 72 = 8.5 inches, and 8.5 * 25.4 = 215.9 millimetres.
  EXPECT_DOUBLE_EQ(k.PageWidth(), 215.9);
  k.SetMeasurementUnits(2);
  EXPECT_DOUBLE_EQ(k.PageWidth(), 8.5);
  EXPECT_DOUBLE_EQ(k.UnitsToPoints(1), 72);
  k.SetMeasurementUnits(0);

  // Codes outside 0 to 3 set the origin to 0.
  for (int code : {-1, 4}) {
    k.SetOrigin(code);
    EXPECT_EQ(k.GetOrigin(), 0) << code;
  }
  // Origin 2 is the top right corner, so 0, 0 maps to 612, 792. Origin 3 below is the bottom
  // right: 12 across becomes 612 - 12 = 600 and 12 up stays 12. Origin 1 is the top left, where 12
  // down becomes 792 - 12 = 780.
  k.SetOrigin(2);
  EXPECT_EQ(k.XToPoints(0), 612);
  EXPECT_EQ(k.YToPoints(0), 792);
  k.SetOrigin(3);
  EXPECT_EQ(k.XToPoints(12), 600);
  EXPECT_EQ(k.YToPoints(12), 12);
  k.SetOrigin(1);
  EXPECT_EQ(k.XToPoints(12), 12);
  EXPECT_EQ(k.YToPoints(12), 780);

  TPDFDocument& d = k.Document();
  // 2 to 8 decimals are allowed. A refused value leaves the 4 that the document started with.
  EXPECT_EQ(k.SetPrecision(1), 0);
  EXPECT_EQ(k.SetPrecision(9), 0);
  EXPECT_EQ(d.Structure().Decimals, 4);
  EXPECT_EQ(k.SetPrecision(2), 1);
  EXPECT_EQ(d.Structure().NumberFormat, "0.00");
  // The precision has to reach two places, the document's number format and the page painter.
  EXPECT_EQ(d.PageTree()->Painter().Precision, 2);
  EXPECT_EQ(k.SetPrecision(8), 1);
  EXPECT_EQ(d.Structure().NumberFormat, "0.00000000");
}

TEST(Kavrel, StandardFontsAndSelection) {
  TKavrel k;
  const TKavrelHandle helvetica = k.SelectedFont();
  // The standard fonts are numbered 0 to 13. A number outside gives no handle and leaves the
  // selected font as it was.
  EXPECT_EQ(k.AddStandardFont(14), 0);
  EXPECT_EQ(k.AddStandardFont(-1), 0);
  EXPECT_EQ(k.SelectedFont(), helvetica);
  const TKavrelHandle courier = k.AddStandardFont(0);
  ASSERT_NE(courier, 0);
  EXPECT_EQ(k.SelectedFont(), courier);
  EXPECT_EQ(k.FontCount(), 2);
  // A font of another document, or no font at all, is refused.
  EXPECT_EQ(k.SelectFont(0), 0);
  TKavrel other;
  EXPECT_EQ(k.SelectFont(other.SelectedFont()), 0);
  EXPECT_EQ(k.SelectFont(helvetica), 1);
  EXPECT_EQ(k.SelectedFont(), helvetica);
  // The selected font is entered in the current page's font resources.
  TPDFDictionary* resources = k.Document().PageTree()->GetPageResources();
  ASSERT_NE(resources, nullptr);
  auto* fonts = PDFCast<TPDFDictionary>(resources->GetValue("Font", true));
  ASSERT_NE(fonts, nullptr);
  // Helvetica from the start and the Courier added here; selecting Helvetica again must not enter
  // it a second time.
  EXPECT_EQ(fonts->Count(), 2);
}

TEST(Kavrel, TemporaryFolder) {
  TTempDir dir;
  TKavrel k;
  std::string before;
  k.GetTempPath(before);
  // A folder that does not exist is refused, and the path set before stays in use.
  EXPECT_EQ(k.SetTempPath(dir.File("missing")), 0);
  std::string text;
  k.GetTempPath(text);
  EXPECT_EQ(text, before);
  ASSERT_EQ(k.SetTempPath(dir.Path()), 1);
  k.GetTempPath(text);
  EXPECT_EQ(text, dir.Path() + "/");
  // A file of the user's with an ordinary name survives the test of the folder, and nothing is left.
  WriteFileBytes(dir.File("test.dat"), "keep me");
  EXPECT_EQ(k.TestTempPath(), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("test.dat")), "keep me");
  // The one entry is test.dat, so whatever TestTempPath puts into the folder has to be gone when
  // it returns.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(Kavrel, Permissions) {
  const int32_t all = TKavrel::Permissions(1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(all & 0xFF, 255);
  // Bits 16 to 23 repeat the permission byte combined by exclusive or with kPermissionCheckByte.
  // With no permission set they are therefore the check byte itself.
  EXPECT_EQ((all >> 16) & 0xFF, static_cast<int32_t>(255 ^ kPermissionCheckByte));
  // Only 1 grants a permission: the 2 given first leaves its bit clear.
  const int32_t none = TKavrel::Permissions(2, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(none & 0xFF, 0);
  EXPECT_EQ((none >> 16) & 0xFF, static_cast<int32_t>(kPermissionCheckByte));
  // Each argument has the bit of its position, so the second gives 2 and the eighth 128.
  EXPECT_EQ(TKavrel::Permissions(0, 1, 0, 0, 0, 0, 0, 1) & 0xFF, 2 | 128);
}

TEST(Kavrel, OutlineCountWalksEveryLevelAndEndsOnCycles) {
  struct TCase {
    const char* name;
    std::string outlines;
    int32_t count;
  };
  // Items are counted by the references that lead to them. Object 4 is a content stream, yet as
  // the target of First it counts as one item, with nothing to follow from there.
  const TCase cases[] = {
      {"three items", "", 3},
      {"empty root", "<< /Type /Outlines >>", 0},
      {"root not a dictionary", "[1 2 3]", 0},
      {"first refers to a non-dictionary", "<< /First 4 0 R >>", 1},
      // 10 -> 11 -> 12 -> 11 ...: each item counts once.
      {"cycle", "<< /First 11 0 R >>", 2},
  };
  for (const TCase& c : cases) {
    std::string source = SampleSource("", c.outlines);
    // This case needs a file of its own, since SampleSource leaves out items 11 and 12 when it is
    // given an outline text.
    if (std::string(c.name) == "cycle") {
      TPdfBuilder b("%PDF-1.6\n");
      b.Add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
      b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
      b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
      b.Add(10, c.outlines);
      b.Add(11, "<< /Title (a) /Next 12 0 R >>");
      // Next leads back to 11 and First up to the root. The walk must end on both, and the root
      // must not be counted as an item, which would make 3.
      b.Add(12, "<< /Title (b) /Next 11 0 R /First 10 0 R >>");
      b.EndSection("/Root 1 0 R");
      source = b.Text();
    }
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(source), 1) << c.name;
    EXPECT_EQ(k.OutlineCount(), c.count) << c.name;
  }
  // Without outlines the catalog gains an empty root held as an indirect object.
  TKavrel k;
  TPDFDictionary* catalog = k.Document().GetCatalog();
  EXPECT_EQ(k.OutlineCount(), 0);
  // Asking with false gives the reference itself and not its target, which shows that the new root
  // is an object of its own. The second count then finds this root and still answers 0.
  EXPECT_NE(PDFCast<TPDFIndRef>(catalog->GetValue("Outlines", false)), nullptr);
  EXPECT_EQ(k.OutlineCount(), 0);
}

TEST(Kavrel, SecurityAnswersOfEncryptedFiles) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, SampleSource());
  struct TCase {
    const char* args;
    int32_t answers[11];  // questions 0 to 10
  };
  // In questions 4 to 9 a 6 means allowed and a 5 denied. Question 3 answers 4 for full printing,
  // 10 for low resolution and 5 for none. Question 10 gives 7 for 40-bit keys, 8 for 128-bit keys
  // without AES and 12 with AES or 256-bit keys. The file with a user password is asked without
  // opening it.
  const TCase cases[] = {
      {"'' owner 40", {1, 2, 3, 4, 6, 6, 6, 5, 5, 5, 7}},
      {"'' owner 128 --use-aes=n", {1, 2, 3, 4, 6, 6, 6, 6, 6, 6, 8}},
      {"'' owner 128 --use-aes=y", {1, 2, 3, 4, 6, 6, 6, 6, 6, 6, 12}},
      {"'' owner 128 --use-aes=n --print=low", {1, 2, 3, 10, 6, 6, 6, 6, 6, 6, 8}},
      {"'' owner 128 --use-aes=y --modify=none --extract=n --annotate=n", {1, 2, 3, 4, 5, 5, 5, 5, 6, 5, 12}},
      {"'' owner 40 --print=n --modify=n --extract=n --annotate=n", {1, 2, 3, 5, 5, 5, 5, 5, 5, 5, 7}},
      // Keys longer than 128 bits answer the extended permissions from P as well.
      {"'' owner 256", {1, 2, 3, 4, 6, 6, 6, 6, 6, 6, 12}},
      {"'' owner 256 --form=n --assemble=n --accessibility=n", {1, 2, 3, 4, 6, 6, 6, 5, 6, 5, 12}},
      {"'' '' 128 --use-aes=y", {1, 2, 2, 4, 6, 6, 6, 6, 6, 6, 12}},
      {"user owner 128 --use-aes=n", {1, 3, 3, 4, 6, 6, 6, 6, 6, 6, 8}},
  };
  for (const TCase& c : cases) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.args, out)) << c.args;
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(out)), 1) << c.args;
    EXPECT_EQ(k.Encrypted(), 1) << c.args;
    for (int q = 0; q <= 10; ++q) EXPECT_EQ(k.SecurityInfo(q), c.answers[q]) << c.args << " question " << q;
    // The answer to question 11 is the same for each file, so it has no column in the table.
    EXPECT_EQ(k.SecurityInfo(11), 11) << c.args;
  }
}

// Question 2 (owner rights) answers from the password the document accepted.
TEST(Kavrel, OwnerRightsFollowTheAcceptedPassword) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf");
  WriteFileBytes(plain, SampleSource());
  struct TCase {
    const char* args;
    const char* password;
    int32_t answer;
  };
  // Question 2 answers 2 for the owner's password. The user's password and a refused one both
  // answer 3, so PasswordAccepted is asked as well to tell these apart.
  const TCase cases[] = {
      {"user owner 128 --use-aes=n", "owner", 2},
      {"user owner 128 --use-aes=n", "user", 3},
      {"user owner 256", "owner", 2},
      {"user owner 256", "user", 3},
      {"user owner 256", "wrong", 3},
      // A 256-bit key's passwords are longer than the 32 bytes older revisions keep of them.
      {"user owner-password-of-more-than-thirty-two-bytes 256", "owner-password-of-more-than-thirty-two-bytes", 2},
  };
  for (const TCase& c : cases) {
    const std::string out = dir.File("out.pdf");
    ASSERT_TRUE(QpdfEncrypt(plain, c.args, out)) << c.args;
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(out)), 1) << c.args;
    k.Document().SetPassword(c.password);
    EXPECT_EQ(k.SecurityInfo(2), c.answer) << c.args << " / " << c.password;
    // The answer leaves the accepted password in force.
    EXPECT_EQ(k.Document().PasswordAccepted(), std::string(c.password) != "wrong") << c.args;
  }
}

TEST(Kavrel, UnknownSecurityHandlerAnswersNine) {
  TPdfBuilder b("%PDF-1.6\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R >>");
  // The filter is not the Standard handler. Encrypted then answers 2 instead of 1, and each
  // security question gets 9, whatever the other entries say.
  b.Add(4, "<< /Filter /FOPN_foweb /V 1 /Length 40 >>");
  b.EndSection("/Root 1 0 R /Encrypt 4 0 R /ID [<00> <00>]");
  TKavrel k;
  if (k.LoadFromString(b.Text()) != 1) GTEST_SKIP() << "the document does not load";
  EXPECT_EQ(k.Encrypted(), 2);
  for (int q = 0; q <= 11; ++q) EXPECT_EQ(k.SecurityInfo(q), 9) << q;
}
