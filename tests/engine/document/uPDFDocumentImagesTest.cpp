// The document's image registry (adding files, collecting the image XObjects of loaded pages), image
// resources of the page and replacing them, and placing images through the content writer.
#include <gtest/gtest.h>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/images/uPDFImage.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The value is read without following references, so an indirect entry comes back as the text of
// the reference itself, which ReplaceImage's result can be compared with.
std::string Entry(TPDFDictionary* d, std::string_view key) {
  TPDFObject* v = d ? d->GetValue(key, false) : nullptr;
  return v ? FlatText(v->WriteToString()) : "(none)";
}

// The data length has to fit the header: 2 x 1 pixels of 8-bit gray take 2 bytes, "AB". The cases
// below store it as object 4.
const std::string kImage =
    "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8 /Length 2 >>\nstream\nAB\nendstream";

// The resources text is pasted in as it stands, so a caller can pass an inline dictionary or a
// reference such as "6 0 R".
std::string Form(const std::string& resources) {
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources +
         " /Length 0 >>\nstream\n\nendstream";
}

// A minimal JPEG header: SOI and a frame header of the size.
std::string JpegHeader(int width, int height) {
  // The segment length 11 counts its own 2 bytes, 1 for the precision, 2 for the height, 2 for the
  // width, 1 for the component count and 3 for the single component. Height is written before
  // width, the reverse of the parameters. No scan data follows.
  return Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8}) + U16(height) + U16(width) + Bytes({1, 1, 0x11, 0});
}

}  // namespace

TEST(PDFDocumentImages, AddImageRegistersOnlyWhatLoads) {
  TPDFDocument d;
  d.NewDocument();
  d.SetNeedImagePreview(true);
  TMemoryStream jpeg(JpegHeader(30, 20));
  TPDFImage* image = d.AddImage(jpeg, 0, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(d.ImageCount(), 1);
  EXPECT_EQ(d.GetImage(0), image);
  // One past the end and -1 both answer null rather than failing.
  EXPECT_EQ(d.GetImage(1), nullptr);
  EXPECT_EQ(d.GetImage(-1), nullptr);
  EXPECT_TRUE(d.IsImage(image));
  EXPECT_EQ(d.FindImageById(image->ImageId()), image);
  EXPECT_EQ(d.FindImageById(0), nullptr);
  EXPECT_EQ(image->ResourceName.substr(0, 6), "cKVLIm");
  // Six characters of prefix and eight generated ones.
  EXPECT_EQ(image->ResourceName.size(), 14u);
  EXPECT_EQ(image->Compression, 1);
  // The JPEG's own bytes are stored, not a re-encoded copy.
  EXPECT_EQ(image->StoredData, JpegHeader(30, 20));
  ASSERT_TRUE(image->ImageReference);
  EXPECT_GT(image->ImageReference->RefObjectNumber, 0);
  EXPECT_TRUE(PDFCast<TPDFStream>(image->ImageReference->Resolve()));

  TMemoryStream text(std::string("not an image"));
  EXPECT_EQ(d.AddImage(text, 1, 0), nullptr);
  // The failed load left no half-made entry in the registry.
  EXPECT_EQ(d.ImageCount(), 1);
  // Every image gets its own name.
  TMemoryStream again(JpegHeader(1, 1));
  TPDFImage* second = d.AddImage(again, 1, 0);
  ASSERT_TRUE(second);
  EXPECT_NE(second->ResourceName, image->ResourceName);
  EXPECT_NE(second->ImageId(), image->ImageId());
  EXPECT_TRUE(second->StoredData.size() > 0);
}

TEST(PDFDocumentImages, FindImagesCollectsThroughPagesAndForms) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::pair<int, std::string>> objects;
    int32_t found;
  };
  // What counts is a reference to a stream whose Subtype is Image; a direct dictionary or a
  // reference to a bare dictionary gives 0. An image reached under two names counts once.
  // References are followed for the page's XObject entry but not for a form's Resources, hence 1
  // and 0 for those two cases.
  const Case cases[] = {
      {"one image", "/Resources << /XObject << /Im1 4 0 R >> >>", {{4, kImage}}, 1},
      {"the same image twice", "/Resources << /XObject << /Im1 4 0 R /Im2 4 0 R >> >>", {{4, kImage}}, 1},
      {"through a form",
       "/Resources << /XObject << /Fm1 5 0 R >> >>",
       {{4, kImage}, {5, Form("<< /XObject << /Im1 4 0 R >> >>")}},
       1},
      {"a form that holds itself",
       "/Resources << /XObject << /Fm1 5 0 R >> >>",
       {{4, kImage}, {5, Form("<< /XObject << /Me 5 0 R /Im1 4 0 R >> >>")}},
       1},
      {"a form whose resources are a reference",
       "/Resources << /XObject << /Fm1 5 0 R >> >>",
       {{4, kImage}, {5, Form("6 0 R")}, {6, "<< /XObject << /Im1 4 0 R >> >>"}},
       0},
      {"a direct image is not found", "/Resources << /XObject << /Im1 << /Subtype /Image >> >> >>", {}, 0},
      {"a reference to a dictionary", "/Resources << /XObject << /Im1 4 0 R >> >>", {{4, "<< /Subtype /Image >>"}}, 0},
      {"a PostScript XObject",
       "/Resources << /XObject << /P 4 0 R >> >>",
       {{4, "<< /Subtype /PS /Length 0 >>\nstream\n\nendstream"}},
       0},
      {"XObject through a reference", "/Resources << /XObject 6 0 R >>", {{4, kImage}, {6, "<< /Im1 4 0 R >>"}}, 1},
      {"no resources", "", {}, 0},
  };
  for (const Case& c : cases) {
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(OnePageDocument(c.page, "", c.objects))) << c.name;
    EXPECT_EQ(d.FindImages(), c.found) << c.name;
    EXPECT_EQ(d.ImageCount(), c.found) << c.name;
    // A second call registers everything again.
    EXPECT_EQ(d.FindImages(), c.found) << c.name;
    // Duplicates are dropped within one call, not across calls, so the count doubles.
    EXPECT_EQ(d.ImageCount(), 2 * c.found) << c.name;
    if (c.found > 0) {
      TPDFImage* image = d.GetImage(0);
      EXPECT_EQ(image->ImageReference->RefObjectNumber, 4) << c.name;
      // Pointer equality: the registered image shares the dictionary of the document's own stream,
      // so edits through it reach the document.
      EXPECT_EQ(image->ImageDict, PDFCast<TPDFStream>(d.ResolveObject(4, 0))->Dictionary()) << c.name;
      // Both entries stand for object 4, as the cases that find anything find one image, yet they
      // get different names.
      EXPECT_NE(d.GetImage(0)->ResourceName, d.GetImage(1)->ResourceName);
    }
  }
}

TEST(PDFDocumentImages, FormsNestedDeeplyDoNotDeepenTheStack) {
  // 5000 forms, each holding the next: the walk stays iterative.
  std::vector<std::pair<int, std::string>> objects;
  const int kForms = 5000;
  // Form 5 + i names object 6 + i as /N; the last form, 5004, therefore names 5005, the image
  // added after the loop.
  for (int i = 0; i < kForms; ++i)
    objects.emplace_back(5 + i, Form("<< /XObject << /F 1 0 R /N " + std::to_string(6 + i) + " 0 R >> >>"));
  objects.emplace_back(5 + kForms, kImage);
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(OnePageDocument("/Resources << /XObject << /Fm 5 0 R >> >>", "", objects)));
  EXPECT_EQ(d.FindImages(), 1);
}

TEST(PDFDocumentImages, ImageResourcesAndReplacing) {
  TPDFDocument d;
  d.NewDocument();
  TMemoryStream a(JpegHeader(2, 2)), b(JpegHeader(3, 3)), c(JpegHeader(4, 4));
  TPDFImage* first = d.AddImage(a, 1, 0);
  TPDFImage* second = d.AddImage(b, 1, 0);
  TPDFImage* third = d.AddImage(c, 1, 0);
  ASSERT_TRUE(first && second && third);
  TPDFPageTree& tree = *d.PageTree();
  // Nothing to replace yet.
  EXPECT_FALSE(tree.ReplaceImage(first, second));
  tree.AddImageResource(first);
  // Entering the same image again reuses its entry, so the count stays at 1.
  tree.AddImageResource(first);
  TPDFDictionary* xobjects = PDFCast<TPDFDictionary>(tree.GetPageResources()->GetValue("XObject", true));
  ASSERT_TRUE(xobjects);
  EXPECT_EQ(xobjects->Count(), 1);
  const std::string firstName = first->ResourceName;
  EXPECT_TRUE(tree.ReplaceImage(first, second));
  // The replacement takes over the old resource name, so page content that already draws that name
  // shows the new image without being rewritten.
  EXPECT_EQ(second->ResourceName, firstName);
  EXPECT_EQ(xobjects->Count(), 1);
  EXPECT_EQ(Entry(xobjects, firstName), second->ImageReference->WriteToString());
  // The first image is no longer on the page.
  EXPECT_FALSE(tree.ReplaceImage(first, third));
  EXPECT_FALSE(tree.ReplaceImage(nullptr, third));
  // An XObject entry that is a name becomes a dictionary when an image is entered.
  tree.GetPageResources()->SetValue("XObject", d.Structure().NewName("Junk"));
  // Replacing does not repair a malformed XObject entry; AddImageResource does.
  EXPECT_FALSE(tree.ReplaceImage(second, third));
  tree.AddImageResource(third);
  // Read from the page resources anew, because xobjects points to the dictionary that was
  // displaced above.
  EXPECT_EQ(Entry(tree.GetPageResources(), "XObject"),
            "<< /" + third->ResourceName + " " + third->ImageReference->WriteToString() + " >>");
}

TEST(PDFDocumentImages, PainterPlacesImages) {
  TPDFDocument d;
  d.NewDocument();
  TMemoryStream a(JpegHeader(2, 2));
  TPDFImage* image = d.AddImage(a, 1, 0);
  ASSERT_TRUE(image);
  const std::string name = image->ResourceName;
  // The plain call takes y as the top edge: 800 - 50 gives 750 in the matrix. The rotated calls
  // put the image's lower left corner at (10, 800) and turn about it, with rotation and
  // translation in the first cm and the size in the second. At 90 degrees, cosine 0 and sine 1
  // give "0 1 -1 0". The double space is part of the expected text.
  const struct {
    const char* what;
    bool rotated;
    double angle;
    std::string expected;
  } cases[] = {
      {"plain", false, 0, "q\n100 0 0 50 10 750 cm\n/" + name + " Do\nQ\n"},
      {"rotated 90", true, 90, "q\n0 1 -1 0  10 800 cm\n100 0 0 50 0 0 cm\n/" + name + " Do\nQ\n"},
      {"rotated 180", true, 180, "q\n-1 0 0 -1  10 800 cm\n100 0 0 50 0 0 cm\n/" + name + " Do\nQ\n"},
  };
  for (const auto& c : cases) {
    TPDFPainter p;
    int notified = 0;
    p.OnChange = [&](TPDFPainter*) { ++notified; };
    if (c.rotated)
      p.DrawRotatedImage(image, 10, 800, 100, 50, c.angle);
    else
      p.DrawImage(image, 10, 800, 100, 50);
    EXPECT_EQ(p.ContentText(), c.expected) << c.what;
    // One drawing call notifies once, although it writes several operators.
    EXPECT_EQ(notified, 1) << c.what;
  }
  // A stencil mask takes the pending fill colour, whose flag stays up; other images do not.
  TPDFPainter p;
  p.SetFillColor(1, 0, 0);
  p.DrawImage(image, 0, 10, 1, 1);
  EXPECT_EQ(p.ContentText().find("rg"), std::string::npos);
  image->ImageDict->SetValue("ImageMask", d.Structure().NewBoolean(true));
  // An image mask may not have a colour space, and its depth is 1 bit, so the gray image's entries
  // have to go.
  image->ImageDict->DeleteKey("ColorSpace");
  image->ImageDict->DeleteKey("BitsPerComponent");
  ASSERT_EQ(image->GetMaskKind(), 1);
  // Empties the content, so that the exact comparison below sees the mask's operators alone.
  p.SetContent("");
  p.DrawImage(image, 0, 10, 1, 1);
  EXPECT_EQ(p.ContentText(), "q\n1 0 0 rg\n1 0 0 1 0 9 cm\n/" + name + " Do\nQ\n");
  // The colour was written between q and Q, and Q undoes it; the flag must stay up for the next
  // fill outside to write it again.
  EXPECT_TRUE(p.IsStatePending(TPDFPainterState::FillColor));
  // A null image must be tolerated; the test asks no more than that the call returns.
  p.DrawImage(nullptr, 0, 0, 1, 1);
}
