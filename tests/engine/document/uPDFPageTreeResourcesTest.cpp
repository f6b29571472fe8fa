// Resources and attributes of the selected page: registering fonts and other resources, page boxes with
// inheritance and fallbacks, page size, crop box, thumbnail, transparency group, copying inherited
// attributes onto the page, and the page rotation.
#include <gtest/gtest.h>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "tests/support/PdfBuilder.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Checks how the page tree reads and writes the resources and attributes of the selected page.
// OnePageDocument takes entries for the page, entries for the parent node it inherits from, and
// further objects, so a case decides where a value comes from. The tests select no page
// themselves, since page 1 is already selected once a document is loaded or newly made. Entry
// reads a result back without following references, so "12 0 R" and a direct copy look different,
// and an absent entry reads "(none)".
std::string Entry(TPDFDictionary* d, std::string_view key) {
  TPDFObject* v = d ? d->GetValue(key, false) : nullptr;
  return v ? FlatText(v->WriteToString()) : "(none)";
}

// A font of the document's structure bound to object number, under the name.
std::unique_ptr<TPDFFont> FontAt(TPDFDocument& d, const std::string& name, int32_t number) {
  // The caller owns the font and passes a bare pointer on, so it has to outlive the call. The
  // object number need not exist in the file, as only the reference is written.
  auto f = std::make_unique<TPDFFont>(d.Structure(), name);
  f->FontReference = d.Structure().NewIndRef(number, 0);
  return f;
}

}  // namespace

TEST(PDFPageTreeResources, AddFontResource) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::pair<int, std::string>> objects;
    std::string root;
    std::string font;  // the Font dictionary afterwards
  };
  // A name that refers elsewhere is pointed at the new font, whether the number differs (8 0 R) or
  // only the generation (9 1 R), and its neighbours such as F2 keep their place. A name with a
  // direct value is left alone. A Font entry that is no dictionary, directly or through a
  // reference, is replaced by a new one.
  const Case cases[] = {
      {"no font dictionary yet", "/Resources << /ProcSet [/PDF] >>", {}, "", "<< /F1 9 0 R >>"},
      {"no resources at all", "", {}, "", "<< /F1 9 0 R >>"},
      {"the name is there already", "/Resources << /Font << /F1 9 0 R >> >>", {}, "", "<< /F1 9 0 R >>"},
      {"the name refers to another object",
       "/Resources << /Font << /F1 8 0 R /F2 7 0 R >> >>",
       {},
       "",
       "<< /F1 9 0 R /F2 7 0 R >>"},
      {"another generation", "/Resources << /Font << /F1 9 1 R >> >>", {}, "", "<< /F1 9 0 R >>"},
      {"a direct value stays",
       "/Resources << /Font << /F1 << /Type /Font >> >> >>",
       {},
       "",
       "<< /F1 << /Type /Font >> >>"},
      {"a Font entry that is a name", "/Resources << /Font /F0 >>", {}, "", "<< /F1 9 0 R >>"},
      {"a Font entry through a reference",
       "/Resources << /Font 5 0 R >>",
       {{5, "<< /F0 4 0 R >>"}},
       "",
       "<< /F0 4 0 R /F1 9 0 R >>"},
      {"a reference to something else", "/Resources << /Font 5 0 R >>", {{5, "[1 2]"}}, "", "<< /F1 9 0 R >>"},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(OnePageDocument(c.page, c.root, c.objects))) << c.name;
    auto f = FontAt(d, "F1", 9);
    d.PageTree()->AddFontResource(f.get());
    d.PageTree()->AddFontResource(f.get());  // a second time changes nothing
    auto* resources = PDFCast<TPDFDictionary>(PDFResolved(d.PageTree()->SelectedPage()->GetValue("Resources", false)));
    ASSERT_NE(resources, nullptr) << c.name;
    // Resolving here lets the case with the Font dictionary in object 5 be read like those that
    // hold it directly.
    auto* fonts = PDFCast<TPDFDictionary>(resources->GetValue("Font", true));
    ASSERT_NE(fonts, nullptr) << c.name;
    EXPECT_EQ(FlatText(fonts->WriteToString()), c.font) << c.name;
  }
}

TEST(PDFPageTreeResources, ResourcesInheritedAndMissing) {
  // A page without resources of its own registers in the resources it inherits.
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(OnePageDocument("", "/Resources 4 0 R", {{4, "<< /ProcSet [/PDF] >>"}})));
  auto f = FontAt(d, "F1", 9);
  d.PageTree()->AddFontResource(f.get());
  // The font lands in object 4 itself, and the page gets no Resources of its own. A new dictionary
  // on the page would hide everything it inherits.
  EXPECT_EQ(Entry(PDFCast<TPDFDictionary>(d.ResolveObject(4, 0)), "Font"), "<< /F1 9 0 R >>");
  EXPECT_EQ(Entry(d.PageTree()->SelectedPage(), "Resources"), "(none)");

  // Without pages, without a reference or without a name nothing happens.
  TPDFDocument empty;
  auto g = FontAt(empty, "F1", 9);
  // This call and the next have no expectation of their own: a document without pages and a null
  // font only have to return.
  empty.PageTree()->AddFontResource(g.get());
  empty.PageTree()->AddFontResource(nullptr);
  TPDFDocument n;
  n.NewDocument();
  TPDFFont unbound(n.Structure(), "F1");
  n.PageTree()->AddFontResource(&unbound);
  auto unnamed = FontAt(n, "", 9);
  n.PageTree()->AddFontResource(unnamed.get());
  // One check covers both calls on this document, the font without a reference and the font
  // without a name.
  EXPECT_EQ(Entry(n.PageTree()->GetPageResources(), "Font"), "(none)");
}

TEST(PDFPageTreeResources, OtherCategories) {
  TPDFDocument d;
  d.NewDocument();
  TPDFPageTree* t = d.PageTree();
  TPDFStructure& s = d.Structure();
  t->AddXObjectResource("cKVLXO1", s.NewIndRef(20, 0));
  t->AddColorSpaceResource("cKVLCS1", s.NewIndRef(21, 0));
  t->AddExtGStateResource("cKVLGS1", s.NewIndRef(22, 0));
  // The same name with another object replaces the first entry, so 23 is expected and 22 is gone.
  t->AddExtGStateResource("cKVLGS1", s.NewIndRef(23, 0));
  // A null reference must leave no entry, so the XObject dictionary below holds the first name
  // alone.
  t->AddXObjectResource("cKVLXO2", nullptr);
  TPDFDictionary* r = t->GetPageResources();
  EXPECT_EQ(Entry(r, "XObject"), "<< /cKVLXO1 20 0 R >>");
  EXPECT_EQ(Entry(r, "ColorSpace"), "<< /cKVLCS1 21 0 R >>");
  EXPECT_EQ(Entry(r, "ExtGState"), "<< /cKVLGS1 23 0 R >>");
}

TEST(PDFPageTreeResources, PageBoxes) {
  // In "has", 1 means the page's own box, 2 an inherited one and 0 none. The coordinates stand in
  // the order of the index given to GetPageBox: [10 20 30 40] reads as left 10, top 40, width 20,
  // height 20, right 30, bottom 20.
  struct Case {
    const char* name;
    std::string page, root;
    std::vector<std::pair<int, std::string>> objects;
    const char* box;
    int32_t has;
    std::array<double, 6> coordinates;  // left, top, width, height, right, bottom
  };
  // A box that is not there still has coordinates: those of the crop box, or of the media box
  // without one, although HasPageBox answers 0. A missing MediaBox does not borrow from the crop
  // box and reads as zeros. Corners in reverse order are sorted first, and an array of three
  // numbers counts as present but gives zeros.
  const Case cases[] = {
      {"trim box falls back to the media box",
       "/MediaBox [0 0 612 792]",
       "",
       {},
       "TrimBox",
       0,
       {0, 792, 612, 792, 612, 0}},
      {"own media box", "/MediaBox [0 0 612 792]", "", {}, "MediaBox", 1, {0, 792, 612, 792, 612, 0}},
      {"inherited direct media box", "", "/MediaBox [0 0 100 200]", {}, "MediaBox", 2, {0, 200, 100, 200, 100, 0}},
      {"inherited through a reference",
       "",
       "/CropBox 4 0 R",
       {{4, "[10 20 30 40]"}},
       "CropBox",
       2,
       {10, 40, 20, 20, 30, 20}},
      {"crop box before media box",
       "/MediaBox [0 0 612 792] /CropBox [10 10 110 60]",
       "",
       {},
       "ArtBox",
       0,
       {10, 60, 100, 50, 110, 10}},
      {"own box that is not an array hides the parent's",
       "/BleedBox 5",
       "/BleedBox [0 0 1 1]",
       {},
       "BleedBox",
       0,
       {0, 0, 0, 0, 0, 0}},
      {"normalised", "/MediaBox [612 792 0 0]", "", {}, "MediaBox", 1, {0, 792, 612, 792, 612, 0}},
      {"three numbers", "/MediaBox [0 0 612]", "", {}, "MediaBox", 1, {0, 0, 0, 0, 0, 0}},
      {"media box missing", "/CropBox [0 0 5 5]", "", {}, "MediaBox", 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(OnePageDocument(c.page, c.root, c.objects))) << c.name;
    TPDFPageTree* t = d.PageTree();
    // The case without a media box expects 0, so neither loading nor selecting the page may have
    // written a default box onto it.
    EXPECT_EQ(t->HasPageBox(c.box), c.has) << c.name;
    for (int32_t k = 0; k < 6; ++k)
      EXPECT_EQ(t->GetPageBox(c.box, k), c.coordinates[static_cast<size_t>(k)]) << c.name << " " << k;
    // The valid indexes are 0 to 5; one step outside on either side gives 0.
    EXPECT_EQ(t->GetPageBox(c.box, 6), 0);
    EXPECT_EQ(t->GetPageBox(c.box, -1), 0);
  }
  TPDFDocument empty;
  EXPECT_EQ(empty.PageTree()->HasPageBox("MediaBox"), 0);
  EXPECT_EQ(empty.PageTree()->GetPageBox("MediaBox", 2), 0);
}

TEST(PDFPageTreeResources, PageSizeAndAttributes) {
  TPDFDocument d;
  // The media box does not start at the origin, so a size taken from its upper corner alone would
  // be wrong: the height is 812 - 20 = 792.
  ASSERT_TRUE(d.LoadFromString(OnePageDocument("/MediaBox [10 20 622 812] /CropBox [20 30 40 50] /Thumb 9 0 R")));
  TPDFPageTree* t = d.PageTree();
  TPDFDictionary* page = t->SelectedPage();
  // Setting one dimension keeps the other and moves the origin to 0 0. The crop box is overwritten
  // with the same rectangle, so its old [20 30 40 50] is lost; a caller who wants a crop box sets
  // it after the size.
  t->SetPageWidth(300);
  EXPECT_EQ(Entry(page, "MediaBox"), "[ 0 0 300 792 ]");
  EXPECT_EQ(Entry(page, "CropBox"), "[ 0 0 300 792 ]");
  EXPECT_EQ(t->PageWidth(), 300);
  t->SetPageHeight(400.5);
  EXPECT_EQ(Entry(page, "MediaBox"), "[ 0 0 300 400.5 ]");
  EXPECT_EQ(Entry(page, "CropBox"), "[ 0 0 300 400.5 ]");
  EXPECT_EQ(t->PageHeight(), 400.5);
  // Left, top, width and height: the bottom is 800 - 50 = 750 and the right edge 10 + 100 = 110.
  // The box is not clamped to the page, which is only 400.5 high here.
  t->SetCropBox(10, 800, 100, 50);
  EXPECT_EQ(Entry(page, "CropBox"), "[ 10 750 110 800 ]");
  t->SetPageThumbnail(d.Structure().NewIndRef(12, 0));
  EXPECT_EQ(Entry(page, "Thumb"), "12 0 R");
  // Null removes the entry instead of writing a null value.
  t->SetPageThumbnail(nullptr);
  EXPECT_EQ(Entry(page, "Thumb"), "(none)");
  t->SetPageTransparencyGroup("DeviceCMYK", true, false);
  EXPECT_EQ(Entry(page, "Group"), "<< /Type /Group /S /Transparency /CS /DeviceCMYK /I true /K false >>");
  t->SetPageTransparencyGroup("DeviceRGB", false, true);
  EXPECT_EQ(Entry(page, "Group"), "<< /Type /Group /S /Transparency /CS /DeviceRGB /I false /K true >>");
}

TEST(PDFPageTreeResources, MaterializeInheritedAttributesAndRotation) {
  TPDFDocument d;
  // The parent gives Resources and Rotate through references and MediaBox directly, while CropBox
  // is the page's own, so one call meets each of these kinds.
  ASSERT_TRUE(
      d.LoadFromString(OnePageDocument("/CropBox [0 0 5 5]", "/Resources 4 0 R /MediaBox [0 0 612 792] /Rotate 5 0 R",
                                       {{4, "<< /Font << /F1 6 0 R >> >>"}, {5, "90"}, {6, "<< /Type /Font >>"}})));
  TPDFPageTree* t = d.PageTree();
  // Read before anything is copied, so the rotation has to be found on the parent and through the
  // reference to object 5.
  EXPECT_EQ(d.PageRotation(), 90);
  t->MaterializeInheritedAttributes();
  TPDFDictionary* page = t->SelectedPage();
  // Direct copies on the page; references inside them stay references.
  EXPECT_EQ(Entry(page, "Resources"), "<< /Font << /F1 6 0 R >> >>");
  // Equal text would not show whether the page merely shares the dictionary. It has to be a
  // separate object, or a later change to the page's resources would also change object 4.
  EXPECT_NE(page->GetValue("Resources", false), d.ResolveObject(4, 0));
  EXPECT_EQ(Entry(page, "MediaBox"), "[ 0 0 612 792 ]");
  EXPECT_EQ(Entry(page, "CropBox"), "[ 0 0 5 5 ]");  // its own stays
  EXPECT_EQ(Entry(page, "Rotate"), "90");
  EXPECT_EQ(d.PageRotation(), 90);

  // Only multiples of 90 are accepted, and a refused angle leaves the old entry as it was.
  EXPECT_FALSE(d.RotatePage(45));
  EXPECT_EQ(Entry(page, "Rotate"), "90");
  // 450 is 5 * 90, so it is accepted, and it is stored as given rather than reduced to 90. Code
  // that reads the rotation must expect values above 360 and below 0.
  EXPECT_TRUE(d.RotatePage(450));
  EXPECT_EQ(Entry(page, "Rotate"), "450");
  EXPECT_EQ(d.PageRotation(), 450);
  EXPECT_TRUE(d.RotatePage(-90));
  EXPECT_EQ(d.PageRotation(), -90);

  TPDFDocument fresh;
  fresh.NewDocument();
  EXPECT_EQ(fresh.PageRotation(), 0);
  TPDFDocument empty;
  // Without a page there is nothing to turn, so even a valid angle is answered with false.
  EXPECT_FALSE(empty.RotatePage(90));
  EXPECT_EQ(empty.PageRotation(), 0);
  // Nothing is checked afterwards; without a page the call just has to return.
  empty.PageTree()->MaterializeInheritedAttributes();
}
