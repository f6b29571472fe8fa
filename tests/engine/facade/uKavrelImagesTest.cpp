// The facade's image methods: adding, selecting, values of the selected image, placing and fitting,
// masks, inversion, replacing, saving; and image files of every kind placed into new documents, checked
// by qpdf and read back with pdfimages against the source as ImageMagick reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFImage.h"
#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A minimal JPEG header: SOI, optionally JFIF densities, and a frame header of the size.
std::string JpegHeader(int width, int height, int unit = -1, int dx = 0, int dy = 0) {
  // The result ends after the frame header: there is no scan data and no end marker. It is enough
  // to read size and resolution and to place the image, but there are no pixels to decode.
  std::string data = Bytes({0xFF, 0xD8});
  // A negative unit leaves the JFIF segment out, so the file states no resolution at all. The
  // segment length 16 counts itself: 2 length + 5 identifier + 2 version + 1 unit + 4 densities +
  // 2 thumbnail size. The explicit 5 keeps the zero that ends the identifier, which a plain C
  // string would lose.
  if (unit >= 0)
    data +=
        Bytes({0xFF, 0xE0, 0, 16}) + std::string("JFIF\0", 5) + Bytes({1, 2, unit}) + U16(dx) + U16(dy) + Bytes({0, 0});
  // The length 11 is 2 length + 1 precision + 2 height + 2 width + 1 component count + 3 for the
  // single component. JPEG stores the height before the width, the reverse of this function's
  // parameters.
  return data + Bytes({0xFF, 0xC0, 0, 11, 8}) + U16(height) + U16(width) + Bytes({1, 1, 0x11, 0});
}

// Reads the selected page's content afresh on each call, so a test has to call it again after
// drawing to see the new operators.
std::string Content(TKavrel& k) {
  std::string text;
  k.GetPageContent(text);
  return text;
}

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* t : tools)
    if (!ToolAvailable(t)) return false;
  return true;
}

}  // namespace

// With nothing selected, the getters and the drawing calls answer 0. From there the test follows
// one selection through successful adds, failed adds, bad handles and a change of document.
TEST(KavrelImages, AddingSelectsAndFailuresKeepTheSelection) {
  TKavrel k;
  k.NewDocument();
  EXPECT_EQ(k.ImageCount(), 0);
  EXPECT_EQ(k.SelectedImage(), 0);
  EXPECT_EQ(k.ImageWidth(), 0);
  EXPECT_EQ(k.DrawImage(0, 0, 10, 10), 0);
  EXPECT_EQ(k.FitImage(0, 0, 0, 0, 10, 10, 0), 0);
  // Unit 1 in a JFIF header means dots per inch. The facade reports that as resolution unit 2,
  // which is what the check of ImageResolutionUnits below expects.
  const TKavrelHandle first = k.AddImageFromString(JpegHeader(40, 30, 1, 300, 150), 0);
  ASSERT_NE(first, 0);
  EXPECT_EQ(k.SelectedImage(), first);
  EXPECT_EQ(k.ImageCount(), 1);
  // ImageID counts from 1. Index 0 and an index past the count both give 0, which is no image's
  // handle.
  EXPECT_EQ(k.ImageID(1), first);
  EXPECT_EQ(k.ImageID(2), 0);
  EXPECT_EQ(k.ImageID(0), 0);
  EXPECT_EQ(k.ImageWidth(), 40);
  EXPECT_EQ(k.ImageHeight(), 30);
  EXPECT_EQ(k.ImageType(), 1);
  EXPECT_EQ(k.ImageHorizontalResolution(), 300);
  EXPECT_EQ(k.ImageVerticalResolution(), 150);
  EXPECT_EQ(k.ImageResolutionUnits(), 2);
  EXPECT_EQ(k.ImageFillColor(), 0xFFFFFF);

  // Data that is no image, empty data and missing files are refused with 0. After these calls the
  // earlier image must still be selected and the count still 1, so a caller can go on drawing
  // after a failed add.
  EXPECT_EQ(k.AddImageFromString("no image", 1), 0);
  EXPECT_EQ(k.AddJPEGImageFromString(""), 0);
  EXPECT_EQ(k.AddImageFromFile(u"/nonexistent/x.jpg", 1), 0);
  EXPECT_EQ(k.AddBMPImageFromFile(u"/nonexistent/x.bmp"), 0);
  EXPECT_EQ(k.GetImagePageCount(u"/nonexistent/x.tif"), 0);
  EXPECT_EQ(k.SelectedImage(), first);
  EXPECT_EQ(k.ImageCount(), 1);

  const TKavrelHandle second = k.AddJPEGImageFromString(JpegHeader(5, 5));
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(k.SelectImage(first), 1);
  EXPECT_EQ(k.SelectedImage(), first);
  EXPECT_EQ(k.SelectImage(0), 0);
  // A handle that was not given out is refused, and the selection stays on the first image instead
  // of being cleared.
  EXPECT_EQ(k.SelectImage(second + 1000), 0);
  EXPECT_EQ(k.SelectedImage(), first);

  // An image of another document is not this document's.
  const TKavrelHandle firstDocument = k.SelectedDocument();
  // The new document becomes the selected one and starts with no image selected. The handle fails
  // here although its image still exists; going back to the first document below makes that
  // document's handles work again.
  k.NewDocument();
  EXPECT_EQ(k.SelectImage(first), 0);
  EXPECT_EQ(k.SelectedImage(), 0);
  k.SelectDocument(firstDocument);
  EXPECT_EQ(k.SelectImage(second), 1);
}

TEST(KavrelImages, FilesByNameAndOffset) {
  TTempDir dir;
  const std::string jpeg = JpegHeader(7, 9);
  WriteFileBytes(dir.File("a.jpg"), jpeg);
  // The prefix is 6 bytes long, so the JPEG starts at offset 6. The header is 15 bytes, which
  // makes the file 27 bytes in all.
  WriteFileBytes(dir.File("b.bin"), "prefix" + jpeg + "suffix");
  TKavrel k;
  k.NewDocument();
  EXPECT_NE(k.AddImageFromFile(Utf8ToWide(dir.File("a.jpg")), 1), 0);
  EXPECT_NE(k.AddJPEGImageFromFile(Utf8ToWide(dir.File("a.jpg"))), 0);
  EXPECT_EQ(k.GetImagePageCount(Utf8ToWide(dir.File("a.jpg"))), 1);
  // The length stops before the suffix, so the range is exactly the JPEG. The width of 7 below
  // shows that the image read from inside the file became the selected one.
  EXPECT_NE(k.AddImageFromFileOffset(Utf8ToWide(dir.File("b.bin")), 6, static_cast<int64_t>(jpeg.size()), 1), 0);
  EXPECT_EQ(k.ImageWidth(), 7);
  // These ten bytes are the prefix and the first four bytes of the JPEG, so the range does not
  // begin with an image. The next call starts at 1000, far past the end of the 27 bytes.
  EXPECT_EQ(k.AddImageFromFileOffset(Utf8ToWide(dir.File("b.bin")), 0, 10, 1), 0);
  EXPECT_EQ(k.AddImageFromFileOffset(Utf8ToWide(dir.File("b.bin")), 1000, 10, 1), 0);
  // Three adds succeeded and two failed. The same JPEG was added each time and still counts as
  // three images.
  EXPECT_EQ(k.ImageCount(), 3);
  TMemoryStream stream(jpeg);
  EXPECT_NE(k.AddImageFromStream(stream, 1), 0);
}

TEST(KavrelImages, SwitchesAndQuality) {
  TKavrel k;
  k.NewDocument();
  // The two switches treat unknown values differently: CompressImages refuses 2, while
  // NeedImagePreview answers 1 to 7 and yet leaves the preview off, as the failing save below
  // shows.
  EXPECT_EQ(k.CompressImages(2), 0);
  EXPECT_EQ(k.CompressImages(1), 1);
  EXPECT_EQ(k.NeedImagePreview(7), 1);
  EXPECT_EQ(k.JPEGQuality(), 100);
  // The quality is clamped to 1 to 100 and the setter still answers 1. So 0 and -3 are stored as
  // 1, 150 as 100, and 55 stays as it is.
  const struct { int32_t given, stored; } qualities[] = {{0, 1}, {150, 100}, {55, 55}, {-3, 1}};
  for (const auto& q : qualities) {
    EXPECT_EQ(k.SetJPEGQuality(q.given), 1);
    EXPECT_EQ(k.JPEGQuality(), q.stored);
  }
  // Without the preview switch nothing is kept to save.
  TTempDir dir;
  ASSERT_NE(k.AddImageFromString(JpegHeader(2, 2), 1), 0);
  EXPECT_EQ(k.SaveImageToFile(Utf8ToWide(dir.File("x.jpg"))), 0);
  EXPECT_FALSE(FileExistsUtf8(dir.File("x.jpg")));
  EXPECT_EQ(k.NeedImagePreview(1), 1);
  // The image is added again after the switch is set, and this one can be saved. The file and the
  // stream must both hold the bytes that were given, with no new encoding.
  ASSERT_NE(k.AddImageFromString(JpegHeader(2, 2), 1), 0);
  EXPECT_EQ(k.SaveImageToFile(Utf8ToWide(dir.File("x.jpg"))), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("x.jpg")), JpegHeader(2, 2));
  TMemoryStream out;
  EXPECT_EQ(k.SaveImageToStream(out), 1);
  EXPECT_EQ(out.Data(), JpegHeader(2, 2));
}

TEST(KavrelImages, PlacingWritesTheContentAndTheResource) {
  TKavrel k;
  k.NewDocument();
  const TKavrelHandle image = k.AddImageFromString(JpegHeader(400, 300), 1);
  ASSERT_NE(image, 0);
  TPDFImage* selected = k.FindImage(image);
  ASSERT_TRUE(selected);
  const std::string name = selected->ResourceName;
  const std::string before = Content(k);
  // Scaled placing ignores the measurement units.
  k.SetMeasurementUnits(1);
  EXPECT_EQ(k.DrawScaledImage(0, 0, 0.5), 1);
  const std::string content = Content(k);
  // The matrix starts with the placed width and height in points: 400 * 0.5 = 200 and 300 * 0.5 =
  // 150. If the measurement units set above were applied, these numbers would differ.
  EXPECT_NE(content.find("200 0 0 150 "), std::string::npos) << content;
  EXPECT_NE(content.find("/" + name + " Do"), std::string::npos);
  TPDFDictionary* resources = k.Document().PageTree()->GetPageResources();
  auto* xobjects = PDFCast<TPDFDictionary>(resources->GetValue("XObject", true));
  ASSERT_TRUE(xobjects);
  // The name that the content invokes with Do has to be a key of the page's XObject resources, or
  // a viewer would find nothing to draw.
  EXPECT_TRUE(xobjects->GetValue(name, false));
  EXPECT_EQ(k.DrawRotatedImage(0, 0, 10, 10, 90), 1);
  // At 90 degrees the cosine is 0 and the sine 1, which gives 0 1 -1 0. The text searched for
  // stops before the offsets, so the position is not checked here.
  EXPECT_NE(Content(k).find("0 1 -1 0 "), std::string::npos);
}

TEST(KavrelImages, FitImageTable) {
  // The box covers x 10 to 110 and y 700 to 800. An image of 200 by 100 is scaled by 0.5 to 100 by
  // 50. At the top its lower edge is 800 - 50 = 750; centred, half of the spare 50 goes above it,
  // giving 725. The tall image becomes 50 by 100, and at the right it starts at 10 + 50 = 60.
  const struct {
    const char* what;
    int w, h;
    // Zero means no resolution in the file, and pixels then count as square. With 100 and 200, an
    // image of 100 by 100 pixels measures 1 by 0.5 inch, so it is fitted as if it were twice as
    // wide as high.
    int resX, resY;
    // Alignment 0 is left or top, 1 centred, 2 right or bottom. Rotation 0 is upright, 1 and 2 are
    // the quarter turns and 3 the half turn. A turned image is aligned by the space it covers
    // after turning: for rotation 1 the matrix maps (x, y) to (60 - y, 700 + x), which fills x 10
    // to 60 and y 700 to 800.
    int hAlign, vAlign, rotation;
    int32_t result;
    std::string line;  // the expected placing lines
  } cases[] = {
      {"centred", 200, 100, 0, 0, 1, 1, 0, 1, "100 0 0 50 10 725 cm"},
      {"left top", 200, 100, 0, 0, 0, 0, 0, 1, "100 0 0 50 10 750 cm"},
      {"right bottom, tall", 100, 200, 0, 0, 2, 2, 0, 1, "50 0 0 100 60 700 cm"},
      {"quarter turn", 200, 100, 0, 0, 0, 0, 1, 1, "0 1 -1 0  60 700 cm\n100 0 0 50 0 0 cm"},
      {"other quarter turn", 200, 100, 0, 0, 0, 0, 2, 1, "0 -1 1 0  10 800 cm\n100 0 0 50 0 0 cm"},
      {"half turn", 200, 100, 0, 0, 0, 0, 3, 1, "-1 0 0 -1  110 800 cm\n100 0 0 50 0 0 cm"},
      {"resolution doubles the width", 100, 100, 100, 200, 0, 0, 0, 1, "100 0 0 50 10 750 cm"},
      {"alignment out of range", 200, 100, 0, 0, 3, 0, 0, 0, ""},
      {"rotation out of range", 200, 100, 0, 0, 0, 0, 4, 0, ""},
      {"vertical alignment out of range", 200, 100, 0, 0, 0, -1, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // A new facade for each row keeps the page empty, so a Do operator or a matrix found in the
    // content can come only from this row's call.
    TKavrel k;
    k.NewDocument();
    const TKavrelHandle image = k.AddImageFromString(JpegHeader(c.w, c.h, c.resX ? 1 : -1, c.resX, c.resY), 1);
    ASSERT_NE(image, 0) << c.what;
    // The box's top left at (10, 800) points from the bottom left of the page.
    EXPECT_EQ(k.FitImage(c.hAlign, c.vAlign, 10, 800, 100, 100, c.rotation), c.result) << c.what;
    const std::string content = Content(k);
    if (c.result)
      EXPECT_NE(content.find(c.line), std::string::npos) << c.what << "\n" << content;
    else
      EXPECT_EQ(content.find(" Do"), std::string::npos) << c.what;
  }
  // An image of no pixels cannot be fitted (a found image may have no size).
  TKavrel k;
  k.NewDocument();
  ASSERT_NE(k.AddImageFromString(JpegHeader(4, 4), 1), 0);
  // The width is changed on the object itself, so a zero size reaches FitImage without a file that
  // declares one.
  k.FindImage(k.SelectedImage())->Width = 0;
  EXPECT_EQ(k.FitImage(1, 1, 0, 0, 100, 100, 0), 0);
}

TEST(KavrelImages, MasksInversionAndReplacing) {
  TKavrel k;
  k.NewDocument();
  const TKavrelHandle rgb = k.AddImageFromString(JpegHeader(4, 4), 1);
  ASSERT_NE(rgb, 0);
  // This pointer is used again after another image is added and selected, so the test relies on
  // image objects keeping their address as the list grows.
  TPDFImage* image = k.FindImage(rgb);
  EXPECT_EQ(k.SetImageMask(1, 1, 1, 1, 1, 1), 1);
  // Colour parts are given from 0 to 1 and written in the 0 to 255 range of 8-bit samples, so 1
  // becomes 255.
  EXPECT_EQ(image->ImageDict->GetValue("Mask", false)->WriteToString(), "[ 255 255 255 255 255 255 ]");
  EXPECT_EQ(k.SetImageMaskCMYK(0, 0, 0, 0, 1, 1, 1, 1), 1);
  EXPECT_EQ(k.SetImageAsMask(1), 0);  // an RGB image is no stencil
  EXPECT_EQ(k.SetImageAsMask(3), 0);
  // The three ReverseImage calls build on each other's result, so their order matters. After the
  // last one the dictionary must have no Decode entry left.
  EXPECT_EQ(k.ReverseImage(0), 0);  // writes [1 0 1 0 1 0]
  EXPECT_EQ(k.ReverseImage(0), 1);  // flips it
  EXPECT_EQ(k.ReverseImage(1), 1);
  EXPECT_FALSE(image->ImageDict->GetValue("Decode", false));

  // A gray image can serve as a soft mask; an RGB one as nothing.
  const std::string grayJpeg = Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8}) + U16(4) + U16(4) + Bytes({1, 1, 0x11, 0});
  const TKavrelHandle gray = k.AddImageFromString(grayJpeg, 1);
  ASSERT_NE(gray, 0);
  // Adding the gray image selected it. The mask call changes the selected image and takes the
  // mask's handle as its argument, so the first image has to be selected again.
  k.SelectImage(rgb);
  EXPECT_EQ(k.SetImageMaskFromImage(gray), 1);
  // The soft mask is a reference to the other image's own object, not a copy of its data.
  EXPECT_EQ(image->ImageDict->GetValue("SMask", false)->WriteToString(),
            k.FindImage(gray)->ImageReference->WriteToString());
  // The handle passed here is that of the selected image itself.
  EXPECT_EQ(k.SetImageMaskFromImage(rgb), 0);
  EXPECT_EQ(k.SetImageMaskFromImage(999999), 0);

  EXPECT_EQ(k.SetImageOptional(0), 0);
  EXPECT_EQ(k.SetImageOptional(123456), 0);

  // Replacing needs both images registered and the old one on the page.
  EXPECT_EQ(k.ReplaceImage(rgb, gray), 0);
  // The first image is still selected, so this puts it on the page. The same replacement that was
  // refused a moment ago can then succeed.
  EXPECT_EQ(k.DrawImage(0, 0, 10, 10), 1);
  EXPECT_EQ(k.ReplaceImage(rgb, 999999), 0);
  EXPECT_EQ(k.ReplaceImage(rgb, gray), 1);
  // The new image takes over the old one's resource name, so the operators already in the page
  // content draw it without being rewritten.
  EXPECT_EQ(k.FindImage(gray)->ResourceName, image->ResourceName);
}

// ---- Image files placed into documents, judged by other tools ----------------------------------------------

namespace {

struct TSource {
  const char* name;        // file name (its extension tells ImageMagick the format)
  std::string make;        // shell commands that make it in the folder (%s: the path)
  // Pages count from 1 here, while ImageMagick counts frames from 0. Page 2 of multi.tif is
  // therefore compared with frame [1].
  int32_t page = 1;        // the page or frame placed
  bool alpha = false;      // the placed image carries the source's alpha as a soft mask
  const char* frame = "";  // the ImageMagick frame of the source to compare ("[1]")
};

// Puts the quoted path in place of every %s, as often as it occurs. In a pattern such as
// %s.src.tif the suffix follows the closing quote, and the shell joins both into one word.
std::string Make(const std::string& pattern, const std::string& path) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // At the last character compare sees just one character, so a lone percent sign at the end is
    // copied like any other and nothing is read past the end.
    if (pattern.compare(i, 2, "%s") == 0) {
      out += ShellQuote(path);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The pixels of an image file as 8-bit RGB, alpha dropped (or only the alpha as gray).
std::optional<std::string> Pixels(const std::string& file, bool alphaOnly) {
  std::string out;
  const std::string command =
      "convert " + ShellQuote(file) + (alphaOnly ? " -alpha extract -depth 8 gray:-" : " -alpha off -depth 8 rgb:-");
  // Messages are dropped so that they cannot mix with the pixel bytes. The output is raw, without
  // a header: an image of 23 by 17 gives 391 pixels, so 1173 bytes as RGB or 391 as alpha.
  if (!RunCapture(command + " 2>/dev/null", out)) return std::nullopt;
  return out;
}

}  // namespace

// Each source takes the same path: made by a shell command, added and drawn in a new document,
// saved, checked by qpdf, taken out again by pdfimages, and compared pixel by pixel with the
// source.
TEST(KavrelImages, PlacedImagesComeBackEqual) {
  if (!HaveTools({"convert", "qpdf", "pdfimages", "tiffcp"}))
    GTEST_SKIP() << "convert, qpdf, pdfimages or tiffcp missing";
  // With 23 pixels a row of 4-bit samples takes 11.5 bytes and one of 2-bit samples 5.75, so rows
  // end inside a byte. A reader that ignored the padding would shift the rows that follow.
  const std::string g = "-size 23x17 gradient:red-blue -depth 8";
  // A row of 37 one-bit pixels fills four bytes and five bits of a fifth, so these sources have
  // padded rows too.
  const std::string bw = "-size 37x21 pattern:checkerboard -monochrome -depth 1";
  // The alpha flag has to be set for a source's transparency to be compared. Without it, as for
  // rgba.bmp, the colours alone are judged.
  const TSource sources[] = {
      {"rgb.png", "convert " + g + " -define png:color-type=2 %s"},
      {"rgb16.png", "convert " + g + " -depth 16 -define png:color-type=2 %s"},
      {"gray.png", "convert " + g + " -colorspace Gray -define png:color-type=0 %s"},
      {"gray16.png", "convert " + g + " -colorspace Gray -depth 8 -depth 16 -define png:color-type=0 %s"},
      {"gray1.png", "convert " + bw + " -define png:color-type=0 -define png:bit-depth=1 %s"},
      {"gray4.png", "convert " + g + " -colorspace Gray -depth 4 -define png:color-type=0 -define png:bit-depth=4 %s"},
      {"pal.png", "convert " + g + " -colors 9 -define png:color-type=3 %s"},
      {"pal2.png", "convert " + g + " -colors 4 -define png:color-type=3 -define png:bit-depth=2 %s"},
      {"graya.png",
       "convert " + g +
           " -colorspace Gray -alpha set -channel A -fx 'i/w' +channel "
           "-define png:color-type=4 %s",
       1, true},
      {"rgba.png", "convert " + g + " -alpha set -channel A -fx 'j/h' +channel -define png:color-type=6 %s", 1, true},
      {"rgba16.png",
       "convert " + g +
           " -alpha set -channel A -fx 'j/h' +channel -depth 16 "
           "-define png:color-type=6 %s",
       1, true},
      {"none.tif", "convert " + g + " -compress none %s"},
      {"lzw.tif", "convert " + g + " %s.src.tif && tiffcp -c lzw %s.src.tif %s"},
      {"packbits.tif", "convert " + g + " %s.src.tif && tiffcp -c packbits %s.src.tif %s"},
      {"graypack.tif", "convert " + g + " -colorspace Gray %s.src.tif && tiffcp -c packbits %s.src.tif %s"},
      {"g3.tif", "convert " + bw + " %s.src.tif && tiffcp -c g3 %s.src.tif %s"},
      {"g4.tif", "convert " + bw + " %s.src.tif && tiffcp -c g4 %s.src.tif %s"},
      {"multi.tif", "convert " + g + " -size 11x13 gradient:green-yellow -depth 8 -compress none %s", 2, false, "[1]"},
      {"a.gif", "convert " + g + " -colors 16 %s"},
      {"interlaced.gif", "convert " + g + " -colors 16 -interlace GIF %s"},
      {"transparent.gif",
       "convert " + g + " -colors 16 -fill '#00FF00' -draw 'rectangle 2,2 8,6' -transparent '#00FF00' %s", 1, true},
      {"bw.bmp", "convert " + bw + " -type bilevel BMP3:%s"},
      {"pal.bmp", "convert " + g + " -colors 20 -type palette BMP3:%s"},
      {"rgb.bmp", "convert " + g + " -type truecolor BMP3:%s"},
      {"rgba.bmp", "convert " + g + " -alpha set -type truecolormatte -define bmp:format=bmp4 %s"},
  };
  TTempDir dir;
  for (const TSource& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.File(s.name);
    if (RunCommand(Make(s.make, path) + " 2>/dev/null").ExitCode != 0 || !FileExistsUtf8(path)) {
      // A source that cannot be made counts as a failure, but the loop goes on with the next one.
      // The ASSERT checks further down end the whole test instead.
      ADD_FAILURE() << "could not make " << s.name;
      continue;
    }
    TKavrel k;
    k.NewDocument();
    k.CompressImages(1);
    const TKavrelHandle image = k.AddImageFromFile(Utf8ToWide(path), s.page);
    ASSERT_NE(image, 0);
    ASSERT_EQ(k.DrawImage(10, 10, 100, 100), 1);
    const std::string pdf = dir.File(std::string(s.name) + ".pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
    // This judges the structure of the file. It is an EXPECT, so the pixels are still compared
    // when qpdf complains.
    const TCommandResult check = RunCommand("qpdf --check " + ShellQuote(pdf));
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    const std::string prefix = dir.File(std::string(s.name) + "-out");
    ASSERT_EQ(RunCommand("pdfimages -png " + ShellQuote(pdf) + " " + ShellQuote(prefix)).ExitCode, 0);
    const auto expected = Pixels(path + s.frame, false);
    // pdfimages numbers its output from 000. The document holds one placed image, so that is 000,
    // and its soft mask, if there is one, follows as 001.
    const auto got = Pixels(prefix + "-000.png", false);
    ASSERT_TRUE(expected && got);
    const bool gif = std::string(s.name).find(".gif") != std::string::npos;
    // Under a transparent GIF pixel no colour is defined: those are judged by the mask alone.
    if (!(gif && s.alpha)) {
      // Comparing to a bool keeps the raw pixel bytes out of the failure message.
      EXPECT_EQ(*got == *expected, true) << "pixels differ";
    }
    if (s.alpha) {
      const auto expectedAlpha = Pixels(path + s.frame, true);
      const auto gotAlpha = Pixels(prefix + "-001.png", false);
      ASSERT_TRUE(expectedAlpha && gotAlpha) << "no soft mask came back";
      // The mask comes back as gray; ImageMagick gives it as RGB here, one channel is enough.
      std::string firstChannel;
      for (size_t i = 0; i < gotAlpha->size(); i += 3) firstChannel.push_back((*gotAlpha)[i]);
      if (gif) {
        // GIF transparency is on or off: compare it as such, and the colours where it is on.
        ASSERT_EQ(firstChannel.size(), expectedAlpha->size());
        ASSERT_EQ(got->size(), 3 * firstChannel.size());
        for (size_t i = 0; i < firstChannel.size(); ++i) {
          ASSERT_EQ(firstChannel[i] != 0, (*expectedAlpha)[i] != 0) << "pixel " << i;
          if ((*expectedAlpha)[i] != 0) {
            ASSERT_EQ(got->substr(3 * i, 3), expected->substr(3 * i, 3)) << "pixel " << i;
          }
        }
      } else {
        EXPECT_EQ(firstChannel == *expectedAlpha, true) << "alpha differs";
      }
    }
  }
}

TEST(KavrelImages, JPEGFilesAreStoredAsTheyAre) {
  if (!HaveTools({"convert", "qpdf", "pdfimages"})) GTEST_SKIP() << "convert, qpdf or pdfimages missing";
  const struct {
    const char* name;
    const char* options;
    // The type is 1 for gray, RGB and CMYK alike: it tells the kind of image file, not its colour
    // space.
    int32_t type;
  } cases[] = {
      {"gray.jpg", "-colorspace Gray", 1},
      {"rgb.jpg", "", 1},
      {"cmyk.jpg", "-colorspace CMYK", 1},
      {"dense.jpg", "-density 300 -units PixelsPerInch", 1},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    ASSERT_EQ(
        RunCommand("convert -size 23x17 gradient:red-blue " + std::string(c.options) + " " + ShellQuote(path)).ExitCode,
        0);
    TKavrel k;
    k.NewDocument();
    ASSERT_NE(k.AddImageFromFile(Utf8ToWide(path), 1), 0);
    EXPECT_EQ(k.ImageType(), c.type);
    EXPECT_EQ(k.ImageWidth(), 23);
    if (std::string(c.name) == "dense.jpg") {
      // As with the header made by hand above, 300 pixels per inch comes back as resolution 300
      // with unit 2.
      EXPECT_EQ(k.ImageResolutionUnits(), 2);
      EXPECT_EQ(k.ImageHorizontalResolution(), 300);
    }
    ASSERT_EQ(k.DrawImage(0, 0, 50, 50), 1);
    const std::string pdf = dir.File(std::string(c.name) + ".pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(pdf)), 1);
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf)).ExitCode, 0);
    const std::string prefix = dir.File(std::string(c.name) + "-out");
    // With -j, pdfimages writes a JPEG stream out as it is stored, without decoding it. Equal
    // bytes below therefore show that the file went into the document unchanged.
    ASSERT_EQ(RunCommand("pdfimages -j " + ShellQuote(pdf) + " " + ShellQuote(prefix)).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(prefix + "-000.jpg") == ReadFileBytes(path), true);
  }
}
