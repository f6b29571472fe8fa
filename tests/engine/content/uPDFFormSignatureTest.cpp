// The signature value dictionary of a signature field and its signed appearance.
#include <gtest/gtest.h>

#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "tests/support/PdfBuilder.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A form whose field 10 is a signature field with the extra entries given; object 20 is a Form XObject.
struct TSignatureDoc {
  // Field points into the form that Doc holds, so a test has to keep the whole struct alive while
  // it uses Field.
  TPDFDocument Doc;
  TPDFField* Field = nullptr;
  explicit TSignatureDoc(const std::string& fieldEntries) {
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>");
    b.Add(10, "<< /FT /Sig /Type /Annot /Subtype /Widget /T (Signature1) /Rect [0 0 0 0] " + fieldEntries + " >>");
    b.AddStream(20, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    b.EndSection("/Root 1 0 R");
    EXPECT_TRUE(Doc.LoadFromString(b.Text()));
    // Field stays null unless the form loads with exactly one field; the tests assert on that
    // before they go on.
    if (Doc.LoadForm() && Doc.Form() && Doc.Form()->GetFieldCount() == 1) Field = Doc.Form()->GetField(0);
  }
  std::string Written(const char* key) {
    // The false leaves references unresolved, so a value stored as a reference is written as one,
    // not as its target.
    TPDFObject* v = Field->GetSignatureDictionary()->GetValue(key, false);
    return v ? v->WriteToString() : "-";
  }
};

}  // namespace

TEST(FormSignatureValues, ANewDictionaryIsMadeIndirectOnFirstUse) {
  TSignatureDoc t("");
  ASSERT_NE(t.Field, nullptr);
  // Setting any value first makes the whole dictionary.
  t.Field->SetSignatureValue("Reason", "Approval (final)");
  auto* reference = PDFCast<TPDFIndRef>(t.Field->Dictionary()->GetValue("V", false));
  ASSERT_NE(reference, nullptr);
  TPDFDictionary* sig = t.Field->GetSignatureDictionary();
  EXPECT_EQ(PDFCast<TPDFDictionary>(reference->Resolve()), sig);
  EXPECT_EQ(t.Written("Contents"), "<00>");
  // The nine characters of [0 0 0 0] and 71 blanks make 80, the width that SetSignatureByteRange
  // keeps when the real offsets come in.
  EXPECT_EQ(t.Written("ByteRange"), "[0 0 0 0]" + std::string(71, ' '));
  EXPECT_EQ(t.Written("Type"), "/Sig");
  EXPECT_EQ(t.Written("Filter"), "/Adobe.PPKMS");
  EXPECT_EQ(t.Written("SubFilter"), "/adbe.pkcs7.sha1");
  EXPECT_EQ(t.Written("Reason"), "(Approval \\(final\\))");
  // The same dictionary on later calls.
  EXPECT_EQ(t.Field->GetSignatureDictionary(), sig);
}

TEST(FormSignatureValues, ValuesByKey) {
  struct Case {
    const char* key;
    std::string value;
    std::string written;
  };
  // Contents is given as hexadecimal digits and written as a hex string in upper case, the filters
  // become names, and M and Name become literal strings.
  const Case cases[] = {
      {"Contents", "3082ABcd", "<3082ABCD>"},
      {"Contents", std::string(8000, '0'), "<" + std::string(8000, '0') + ">"},
      {"Contents", "123", "<1230>"},  // an odd last digit is followed by 0
      {"Filter", "Adobe.PPKLite", "/Adobe.PPKLite"},
      {"SubFilter", "adbe.pkcs7.detached", "/adbe.pkcs7.detached"},
      {"M", "D:20260101120000Z", "(D:20260101120000Z)"},
      {"Name", "", "()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh document for each case keeps a value set by an earlier case from answering here.
    TSignatureDoc t("");
    ASSERT_NE(t.Field, nullptr);
    t.Field->SetSignatureValue(c.key, c.value);
    EXPECT_EQ(t.Written(c.key), c.written);
  }
}

TEST(FormSignatureValues, TheByteRangeKeepsItsWidth) {
  TSignatureDoc t("");
  ASSERT_NE(t.Field, nullptr);
  t.Field->SetSignatureByteRange(0, 100, 200, 300);
  const std::string range = t.Written("ByteRange");
  EXPECT_EQ(range.size(), 80u);
  // [0 100 200 300] takes 15 characters, so three blanks fill the first 18 and blanks run from
  // index 15 to the end.
  EXPECT_EQ(range.substr(0, 18), "[0 100 200 300]   ");
  EXPECT_EQ(range.find_first_not_of(' ', 15), std::string::npos);
  // Large offsets still fit the same width.
  t.Field->SetSignatureByteRange(0, 4000000000LL, 4000008002LL, 123456789012LL);
  // These offsets need more than 32 bits. The array text takes 38 characters, which leaves 42
  // blanks.
  EXPECT_EQ(t.Written("ByteRange").size(), 80u);
}

TEST(FormSignatureValues, AnExistingValueDictionaryIsKept) {
  TSignatureDoc t("/V << /Type /Sig /Name (Old) >>");
  ASSERT_NE(t.Field, nullptr);
  EXPECT_EQ(t.Written("Name"), "(Old)");
  // A dictionary that is already there does not gain the default entries of a new one.
  EXPECT_EQ(t.Written("Contents"), "-");
}

TEST(FormSignatureValues, TheAppearanceNeedsAnAppearanceDictionary) {
  struct Case {
    const char* entries;
    bool set;
  };
  // Only a dictionary under AP takes the new N entry. With no AP, or with a number there, the call
  // leaves the field without an appearance. Object 30 does not exist, which does not matter
  // because N is replaced without being followed.
  const Case cases[] = {{"/AP << /N 30 0 R >>", true}, {"", false}, {"/AP 5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    TSignatureDoc t(c.entries);
    ASSERT_NE(t.Field, nullptr);
    t.Field->SetSignatureAppearance(t.Doc.Structure().NewIndRef(20, 0));
    auto* ap = PDFCast<TPDFDictionary>(t.Field->Dictionary()->GetValue("AP", true));
    // N is read unresolved, because the test compares the reference itself and not the stream it
    // leads to.
    TPDFObject* normal = ap ? ap->GetValue("N", false) : nullptr;
    EXPECT_EQ(normal && normal->WriteToString() == "20 0 R", c.set);
  }
}
