// The facade's link, note and SVG methods: units and origin turned into points, the answers of the
// methods, and the Annots clean-up.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/uPDFAnnots.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Follows the selected page's Annots array and the entry at the index through their references. A
// missing array, or an entry that is no dictionary, gives "nil", so a failed lookup shows up as a
// failed comparison.
std::string Rect(TKavrel& k, int32_t index) {
  auto* annots = PDFCast<TPDFArray>(k.Document().PageTree()->SelectedPage()->GetValue("Annots", true));
  auto* a = annots ? PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(index))) : nullptr;
  return a ? FlatText(a->GetValue("Rect", true)->WriteToString()) : "nil";
}

}  // namespace

TEST(FacadeLinks, UnitsAndOriginBecomePoints) {
  struct Case {
    int32_t units;
    int32_t origin;
    double left, top, width, height;
    const char* rect;
  };
  // Inches: left 1 becomes 72, top 10 becomes 720, width 0.5 adds 36 to reach 108, and height 0.25
  // takes 18 off to reach 702. From the top-right corner x is 612 - 512 = 100, yet the width still
  // runs to the right, to 150.
  const Case cases[] = {
      {0, 0, 100, 700, 50, 20, "[ 100 700 150 680 ]"},
      {0, 1, 100, 92, 50, 20, "[ 100 700 150 680 ]"},  // top-left origin on a 792-point page
      {2, 0, 1, 10, 0.5, 0.25, "[ 72 720 108 702 ]"},  // inches
      {0, 2, 512, 92, 50, 20, "[ 100 700 150 680 ]"},  // top-right origin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + "/" + std::to_string(c.origin));
    // A fresh facade for each row keeps units and origin from carrying over and puts the link at
    // index 0.
    TKavrel k;
    k.SetMeasurementUnits(c.units);
    k.SetOrigin(c.origin);
    EXPECT_EQ(k.AddLinkToWeb("https://example.com/", 1, c.left, c.top, c.width, c.height), 1);
    EXPECT_EQ(Rect(k, 0), c.rect);
  }
}

TEST(FacadeLinks, AnswersOfTheMethods) {
  TKavrel k;
  // This call and the next differ only in the second argument: 0 is refused, 3 is accepted.
  EXPECT_EQ(k.AddLinkToFile("other.pdf", 0, 10, 10, 10, 10, 0, 1, 0), 0);
  EXPECT_EQ(k.AddLinkToFile("other.pdf", 3, 10, 10, 10, 10, 0, 1, 0), 1);
  EXPECT_EQ(k.AddLinkToPage(5, 0, 10, 10, 10, 10, 0), 1);  // no page 5: answered 1, nothing added
  EXPECT_EQ(k.AddNoteAnnotation(103, "T", 100, 700, 0, 0, 10, 10, "C", 0, 0, 0, 1), 1);
  // One entry comes from the file link and two from the note.
  EXPECT_EQ(k.Document().PageTree()->Annots().AnnotationCount(), 3);
  // The note's rectangle is a 14-point square hung from its top-left point: 100 + 14 = 114 and 700
  // - 14 = 686.
  EXPECT_EQ(Rect(k, 1), "[ 100 686 114 700 ]");
  k.SetJavaScriptMode(2);
  EXPECT_EQ(k.AddLinkToJavaScript("run();", 0, 1, 1, 1, 1), 1);
  auto* annots = PDFCast<TPDFArray>(k.Document().PageTree()->SelectedPage()->GetValue("Annots", true));
  // Index 3 is the script link, added behind the three entries counted above.
  auto* link = PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(3)));
  auto* js = PDFCast<TPDFStream>(PDFCast<TPDFDictionary>(link->GetValue("A", true))->GetValue("JS", true));
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->Dictionary()->GetName("Filter", true, ""), "FlateDecode");
  EXPECT_EQ(js->GetDecodedData(), "run();");
  // The clean-up answers 0 whether or not it removed entries; every entry here is an annotation.
  EXPECT_EQ(k.CheckPageAnnots(), 0);
  EXPECT_EQ(annots->Count(), 4);

  TTempDir dir;
  EXPECT_EQ(k.AddSVGAnnotationFromFile(Utf8ToWide(dir.File("missing.svg")), 0, 1, 1, 1, 1), 0);
  WriteFileBytes(dir.File("pic.svg"), "<svg/>");
  EXPECT_EQ(k.AddSVGAnnotationFromFile(Utf8ToWide(dir.File("pic.svg")), 0, 1, 1, 1, 1), 1);
  // The new annotation is looked up from the end of the array, through the pointer taken before
  // the clean-up.
  auto* svg = PDFCast<TPDFDictionary>(PDFResolved(annots->GetItem(annots->Count() - 1)));
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(FlatText(svg->GetValue("T", true)->WriteToString()), "(pic.svg)");
}
