/*
 * Writes a minimal form document from object bodies and loads such text for a test.
 */
#include "tests/support/FormFixtures.h"

#include <gtest/gtest.h>

#include "tests/support/PdfBuilder.h"

namespace kavrel::test {

std::string FormFile(const std::string& acroForm, const std::map<int, std::string>& objects) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  if (!objects.count(2)) b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  if (!objects.count(3)) b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.Add(4, acroForm);
  // Objects 1 and 4 are already written, so the map should not hold them; 2 and 3 were left out
  // above if it does.
  for (const auto& [number, body] : objects) b.Add(number, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

TFormDoc::TFormDoc(const std::string& text) {
  EXPECT_TRUE(Doc.LoadFromString(text));
  if (Doc.LoadForm()) Form = Doc.Form();
}

TPDFDictionary* TFormDoc::Dict(int number) {
  return PDFCast<TPDFDictionary>(Doc.ResolveObject(number, 0));
}

}  // namespace kavrel::test
