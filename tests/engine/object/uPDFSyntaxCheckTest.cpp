// The syntax check of an object's text: what Ghostscript writes of numbers that are not finite and of
// names with a "/" inside, against the forms every writer gives.
#include "engine/object/uPDFSyntaxCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavrel;

TEST(PDFSyntaxCheck, TokensStringsContainersAndPairs) {
  const struct {
    const char* Text;
    bool Sound;
  } cases[] = {
      {"1 0 obj\n<< /Type /Page /Kids [3 0 R 4 0 R] /Count 2 /Rect [0 0 -1.5 .5] >>\nendobj\n", true},
      {"2 0 obj\n<< /A (a (nested) \\) string) /B <0aF 1> /C true /D null /E << /F 1 0 R >> >>\nendobj", true},
      {"3 0 obj\n<< /Length 5 >>\nstream\n} ) >> #NAN\nendstream\nendobj", true},
      {"4 0 obj\n[1 2 R 3] % a comment\nendobj", true},
      {"5 0 obj\n<< /BBox[#NAN #NAN #NAN #NAN] >>\nendobj", false},
      {"6 0 obj\n<< /Params << /Size 22 /Subtype /text/plain >> >>\nendobj", false},
      {"7 0 obj\n<< /A 1 2 /B 3 >>\nendobj", false},
      {"8 0 obj\n<< /A [1 2 >>\nendobj", false},
      {"9 0 obj\n<< (key) 1 >>\nendobj", false},
      {"10 0 obj\n(unclosed\nendobj", false},
      {"11 0 obj\n<< /A 1e5 >>\nendobj", false},
      {"12 0 obj\n<< /A <zz> >>\nendobj", false},
      {"13 0 obj\n<< /A 1 0 R /B >>\nendobj", false},
      {"14 0 obj\n{ 1 } endobj", false},
  };
  std::vector<TSyntaxFrame> frames;
  for (const auto& c : cases) EXPECT_EQ(IsPDFSyntax(c.Text, frames), c.Sound) << c.Text;
}
