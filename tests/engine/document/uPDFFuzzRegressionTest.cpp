// Inputs found by the fuzz targets of tests/fuzz, replayed through the same entry points: each must end
// cleanly and in reasonable time.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/images/uPDFPNG.h"
#include "platform/pfClasses.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// What the document target does with its input.
void ReplayDocument(const std::string& text) {
  TPDFDocument d;
  if (!d.LoadFromString(text)) return;
  d.PageCount();
  d.GetInformation("Title");
  if (TPDFPageTree* tree = d.PageTree()) tree->SelectPage(1);
  d.LoadForm();
  d.OutlineCount();
}

// What the information libraries do: each question loads the file again.
void ReplayDocumentPerQuestion(const std::string& text) {
  for (int question = 0; question < 9; ++question) ReplayDocument(text);
}

// What the PNG target does with its input.
void ReplayPNG(const std::string& data) {
  TMemoryStream stream(data);
  TPNGReader r;
  r.ReadFromStream(stream);
}

}  // namespace

TEST(PDFFuzzRegression, ReplaysEndCleanly) {
  struct TCase {
    const char* file;
    void (*replay)(const std::string&);
    // Seconds the replay may take at most (sanitizer build included); the fault took far longer.
    double seconds;
  };
  const TCase cases[] = {
      // 200 object streams behind a revision 6 handler whose passwords all fail: every stream read tried
      // the empty password again, two costly key derivations each.
      {"document-objstm-empty-password-retry", ReplayDocument, 5.0},
      // The only object that could give a trailer is numbered 2^31 - 1: the next number overflowed, new
      // objects (the page's engine layer, a font) wrapped round onto one number, and the second was
      // freed as soon as it was made, then used.
      {"document-object-number-int-max", ReplayDocument, 5.0},
      // A linearized revision 6 file whose Encrypt dictionary lies in an object stream: every read of it
      // before a password is accepted checked the empty password again, each check two costly hashes.
      {"document-aes256-linearized-objstm", ReplayDocumentPerQuestion, 5.0},
      // An interlaced 16-bit RGBA header 2^24 rows tall over 1 KB of data: every row of every pass was
      // unfiltered (zeros) though only the rows the data can give are kept; that took twice the ceiling.
      {"png-interlaced-tall-header", ReplayPNG, 6.0},
  };
  for (const TCase& c : cases) {
    const std::string text = ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/fuzz/" + c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    const double start = kavrel::test::ThreadCpuSeconds();
    EXPECT_NO_THROW(c.replay(text)) << c.file;
    const double taken = kavrel::test::ThreadCpuSeconds() - start;
    EXPECT_CPU_TAKEN_WITHIN(taken, c.seconds) << c.file;
  }
}

TEST(PDFFuzzRegression, ObjectStreamsBehindRejectedPasswordStayReadable) {
  // The pages sit in object streams of an encrypted file that no password opens: they are still found
  // (the stream text is not encrypted here), and the empty password stays rejected after them.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(
      ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/fuzz/document-objstm-empty-password-retry")));
  EXPECT_EQ(d.EncryptionState(), 1);
  EXPECT_EQ(d.PageCount(), 200);
  EXPECT_FALSE(d.PasswordAccepted());
  EXPECT_FALSE(d.CheckUserPassword(""));
}
