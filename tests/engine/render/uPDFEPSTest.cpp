// The EPS canvas's text (header, prolog, numbers, colours, custom colour comments, images, saving) and
// the renderer's EPS destination on crafted pages, the PostScript judged by Ghostscript where it draws.
#include "engine/render/uPDFEPS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFFlate.h"
#include "engine/render/uPDFPageRendering.h"
#include "tests/support/GhostscriptEPS.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines written after BeginDocument's 24.
std::vector<std::string> Body(const TPDFEPSExport& eps) {
  std::vector<std::string> lines = Lines(eps.Text());
  return std::vector<std::string>(lines.begin() + 24, lines.end());
}

TBitmap Solid(int32_t w, int32_t h, TColor color) {
  TBitmap b;
  b.SetSize(w, h);
  b.Fill(color);
  return b;
}

// The EPS drawn by gs at 72 dpi; nothing without gs.
std::optional<TBitmap> Drawn(const std::string& eps) {
  TTempDir dir;
  const std::string path = dir.File("page.eps");
  WriteFileBytes(path, eps);
  EXPECT_EQ(GhostscriptEPSErrors(path), "");
  return GhostscriptEPSPage(path, 72);
}

}  // namespace

// ---- The document ------------------------------------------------------------------------------------------

TEST(PDFEPSExport, FreshDocumentHasHeaderPrologAndNothingElse) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 612, 792);
  eps.EndDocument();
  const std::vector<std::string> lines = Lines(eps.Text());
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(lines[1], "%%BoundingBox: 0 0 612 792");
  EXPECT_EQ(lines[2], "%%Creator: (Marsk Kavrel)");
  EXPECT_EQ(lines[3], "%%DocumentProcessColors: (Cyan) (Magenta) (Yellow) (Black)");
  EXPECT_EQ(lines[4], "%%EndComments");
  EXPECT_EQ(lines[5], "%%Kavrel-Start");
  EXPECT_EQ(lines[6], "/c { curveto } def");
  EXPECT_EQ(lines[22], "/W* { eoclip } def");
  EXPECT_EQ(lines[23], "%%Kavrel-End");
  EXPECT_EQ(lines[24], "%%EOF");
  EXPECT_EQ(eps.LineCount(), 25u);
  EXPECT_EQ(Count(eps.Text(), "CustomColor"), 0u);
}

TEST(PDFEPSExport, BoundingBoxIsRoundedHalvesToEven) {
  TPDFEPSExport eps;
  eps.BeginDocument(0.5, 1.5, 611.6, -2.4);
  EXPECT_EQ(Lines(eps.Text())[1], "%%BoundingBox: 0 2 612 -2");
  // A second document starts afresh.
  eps.AddLine("x");
  eps.BeginDocument(0, 0, 10, 10);
  EXPECT_EQ(Lines(eps.Text()).size(), 24u);
}

TEST(PDFEPSExport, NumbersHaveFourDecimalsCutAndNoTrailingZeros) {
  const struct {
    double Value;
    const char* Line;
  } cases[] = {
      {2.5, "2.5 w"},     {3, "3 w"},    {12.345678, "12.3456 w"}, {0.00001, "0 w"},   {-0.00001, "0 w"},
      {-2.75, "-2.75 w"}, {1e20, "0 w"}, {1.0 / 0.0, "0 w"},       {0.0 / 0.0, "0 w"}, {0.99999, "0.9999 w"},
      {100, "100 w"},
  };
  for (const auto& c : cases) {
    TPDFEPSExport eps;
    eps.BeginDocument(0, 0, 1, 1);
    eps.SetLineWidth(c.Value);
    EXPECT_EQ(Body(eps), std::vector<std::string>{c.Line}) << c.Value;
  }
}

TEST(PDFEPSExport, WritersGiveTheirLines) {
  const TFloatMatrix scaled = [] {
    TFloatMatrix m;
    SetMatrix(m, 2, 0, 0, 2.5, 10, -20);
    return m;
  }();
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.ConcatMatrix(scaled);
  eps.SetLineCap(1);
  eps.SetLineJoin(2);
  eps.WriteMoveTo(1, 2);
  eps.WriteLineTo(3, 4);
  eps.WriteCurveTo(1, 2, 3, 4, 5, 6);
  eps.WriteCurveToV(1, 2, 3, 4);
  eps.WriteCurveToY(1, 2, 3, 4);
  eps.WriteNewPath();
  eps.WriteClosePath();
  eps.StrokePath();
  eps.FillPath(false);
  eps.FillPath(true);
  eps.Clip(false);
  eps.Clip(true);
  eps.FillAndStroke();
  eps.AddLine("text ");
  EXPECT_EQ(Body(eps), (std::vector<std::string>{"[ 2 0 0 2.5 10 -20 ] cm",
                                                 "1 J",
                                                 "2 j",
                                                 "1 2 m",
                                                 "3 4 l",
                                                 "1 2 3 4 5 6 c",
                                                 "cp 1 2 3 4 c",
                                                 "1 2 3 4 3 4 c",
                                                 "n",
                                                 "h",
                                                 "s",
                                                 "f",
                                                 "f*",
                                                 "W",
                                                 "W*",
                                                 "q",
                                                 "f",
                                                 "Q",
                                                 "s",
                                                 "text"}));
}

// The canvas operation MoveTo sets the point a quadratic curve starts from; WriteMoveTo does not.
TEST(PDFEPSExport, QuadraticCurvesStartAtTheCanvasPoint) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.MoveTo(0, 0);
  eps.WriteMoveTo(30, 30);
  eps.QuadraticCurveTo(3, 3, 6, 0);
  eps.LineTo(9, 9);
  eps.QuadraticCurveTo(9, 0, 0, 0);
  EXPECT_EQ(Body(eps), (std::vector<std::string>{"0 0 m", "30 30 m", "2 2 4 2 6 0 c", "9 9 l", "9 3 6 0 0 0 c"}));
  EXPECT_EQ(eps.CurrentX, 0);
}

// ---- Colours -----------------------------------------------------------------------------------------------

TEST(PDFEPSExport, ColourLinesAreWrittenOnlyWhenTheColourChanges) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.SetColor("0 setgray");  // the first colour is always written
  eps.SetColor("0 setgray");
  eps.SaveState();
  eps.SetColor("1 0 0 setrgbcolor");
  eps.RestoreState();
  eps.SetColor("0 setgray");  // the colour of before q is back: nothing
  eps.SetColor("0 SETGRAY");  // compared with case
  EXPECT_EQ(Body(eps), (std::vector<std::string>{"0 setgray", "q", "1 0 0 setrgbcolor", "Q", "0 SETGRAY"}));
  // BeginDocument forgets the last colour.
  eps.BeginDocument(0, 0, 100, 100);
  eps.SetColor("0 SETGRAY");
  EXPECT_EQ(Body(eps), std::vector<std::string>{"0 SETGRAY"});
}

// The text closes what it opens and nothing more: a Q without its q writes nothing, EndDocument closes
// the saves left open (also those of a text its budget cut), and BeginDocument forgets them.
TEST(PDFEPSExport, SavesAndRestoresStayPaired) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.RestoreState();
  eps.SaveState();
  eps.SaveState();
  eps.RestoreState();
  eps.EndDocument();
  EXPECT_EQ(Body(eps), (std::vector<std::string>{"q", "q", "Q", "Q", "%%EOF"}));
  EXPECT_EQ(Lines(eps.Text()).size(), eps.LineCount());

  eps.MaxTextBytes = 4096;
  eps.BeginDocument(0, 0, 100, 100);
  eps.SaveState();
  for (int i = 0; i < 1000; ++i) eps.WriteLineTo(i, i);
  eps.SaveState();  // past the budget: neither this q nor the Q after it is written
  eps.RestoreState();
  ASSERT_TRUE(eps.Full());
  eps.EndDocument();
  EXPECT_EQ(Count(eps.Text(), "\r\nq\r\n"), 1u);
  EXPECT_TRUE(eps.Text().ends_with("l\r\nQ\r\n%%EOF\r\n"));
  EXPECT_EQ(Lines(eps.Text()).size(), eps.LineCount());

  eps.MaxTextBytes = TPDFEPSExport::kMaxTextBytes;
  eps.SaveState();
  eps.BeginDocument(0, 0, 100, 100);
  eps.EndDocument();
  EXPECT_EQ(Lines(eps.Text()).size(), 25u);
}

TEST(PDFEPSExport, CustomColoursGiveCommentsAboveEndComments) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.SetColor("0 0.2 1 0 (A) findcmykcustomcolor 0.5 setcustomcolor");
  eps.SetColor("1 0 0 0 (B) findcmykcustomcolor 1 setcustomcolor");
  eps.SetColor("0 0.2 1 0 (a) FINDCMYKCUSTOMCOLOR 1 setcustomcolor");    // no custom colour: not the text
  eps.SetColor("0 0.2 1 0 (A) findcmykcustomcolor 0.5 SETCUSTOMCOLOR");  // A again, without regard to case
  eps.SetColor("0 0.2 1 0 (A) findcmykcustomcolor 1 setcustomcolor");    // A at another tint
  eps.EndDocument();
  const std::vector<std::string> lines = Lines(eps.Text());
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[4], "%%DocumentCustomColors: (A)");
  EXPECT_EQ(lines[5], "%%+ (B)");
  EXPECT_EQ(lines[6], "%%CMYKCustomColor: 0 0.2 1 0 (A)");
  EXPECT_EQ(lines[7], "%%+ 1 0 0 0 (B)");
  EXPECT_EQ(lines[8], "%%EndComments");
  EXPECT_EQ(eps.CustomColors().size(), 2u);
  EXPECT_EQ(lines.size(), eps.LineCount());
  EXPECT_EQ(lines.back(), "%%EOF");
}

TEST(PDFEPSExport, EscapedStringsCannotLeaveTheirParentheses) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"Gold", "Gold"},
      {"a) pop (b", "a\\) pop \\(b"},
      {"back\\slash", "back\\\\slash"},
      {"line\r\nbreak", "line\\015\\012break"},
      {"\xff", "\\377"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePSString(c.In), c.Out) << c.In;
}

// ---- Images ------------------------------------------------------------------------------------------------

TEST(PDFEPSExport, AnImageKeyWritesItsDataOnceAndPaintsEachTime) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 50);
  const TBitmap image = Solid(100, 50, 0x0000FF);  // red
  eps.DrawImageData(image, nullptr, "Im1");
  eps.DrawImageData(image, nullptr, "IM1");  // the same key, without regard to case
  eps.DrawImageData(image, nullptr, "Im2");
  const std::string& text = eps.Text();
  EXPECT_EQ(Count(text, "currentfile /ASCII85Decode filter /FlateDecode filter"), 2u);
  EXPECT_EQ(Count(text, "\r\ndatastreamforIm1 resetfile\r\nImageDataDictionaryforIm1 image\r\n"), 1u);
  EXPECT_EQ(Count(text, "\r\ndatastreamforIM1 resetfile\r\nImageDataDictionaryforIM1 image\r\n"), 1u);
  EXPECT_EQ(Count(text, "/Width 100 def\r\n/Height 50 def"), 2u);
  EXPECT_EQ(Count(text, "/ImageMatrix [ 100 0 0 -50 0 50 ] def"), 2u);
  EXPECT_TRUE(eps.HasImage("im1"));
  EXPECT_FALSE(eps.HasImage("Im3"));
  // The data is the rows in red, green, blue order.
  const size_t start = text.find("/ReusableStreamDecode filter\r\n") + 30;
  const size_t end = text.find("~>", start) + 2;
  const std::string data = DecodeAscii85(text.substr(start, end - start));
  const std::string rows = FlateDecodeString(data);
  ASSERT_EQ(rows.size(), 100u * 50 * 3);
  EXPECT_EQ(rows.substr(0, 6), std::string("\xff\x00\x00\xff\x00\x00", 6));
}

TEST(PDFEPSExport, AnImageWithoutPixelsWritesNothing) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  const size_t before = eps.Text().size();
  eps.DrawImageData(TBitmap(), nullptr, "Empty");
  TBitmap mask;
  eps.DrawImageData(TBitmap(), &mask, "Empty2");
  EXPECT_EQ(eps.Text().size(), before);
  // An empty mask counts as none.
  eps.DrawImageData(Solid(2, 2, 0), &mask, "NoMask");
  EXPECT_EQ(Count(eps.Text(), "maskstreamfor"), 0u);
  EXPECT_EQ(Count(eps.Text(), "ImageDataDictionaryforNoMask image"), 1u);
}

// The mask's rows as written: the first data line of the text, decoded.
std::string MaskRows(const std::string& text) {
  const size_t start = text.find("/ReusableStreamDecode filter\r\n") + 30;
  const size_t end = text.find("~>", start) + 2;
  return FlateDecodeString(DecodeAscii85(text.substr(start, end - start)));
}

// The mask is stretched to twice its width and height, dithered there, and shows the image where it is
// white; gs paints it so. A mask that would pass the image bound doubled keeps its own size.
TEST(PDFEPSExport, MasksAreDitheredAtTwiceTheirSizeAndShowWhereWhite) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 40, 20);
  TBitmap mask = Solid(8, 4, 0);  // left half dropped, right half shown
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 4; x < 8; ++x) mask.SetPixelColor(x, y, 0xFFFFFF);
  eps.SaveState();
  TFloatMatrix m;
  SetMatrix(m, 40, 0, 0, 20, 0, 0);
  eps.ConcatMatrix(m);
  eps.DrawImageData(Solid(2, 2, 0x000000), &mask, "M");
  eps.RestoreState();
  eps.EndDocument();
  const std::string& text = eps.Text();
  EXPECT_EQ(Count(text, "/Width 16 def\r\n/Height 8 def\r\n/BitsPerComponent 1 def"), 1u);
  EXPECT_EQ(Count(text, "/ImageMatrix [ 16 0 0 -8 0 8 ] def"), 1u);
  // Sixteen columns a row: the left eight dropped, the right eight shown.
  std::string rows;
  for (int32_t y = 0; y < 8; ++y) rows += std::string("\x00\xFF", 2);
  EXPECT_EQ(MaskRows(text), rows);
  if (GhostscriptAvailable()) {
    const std::optional<TBitmap> drawn = Drawn(text);
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->Width(), 40);
    EXPECT_EQ(drawn->GetPixelColor(5, 10), 0xFFFFFFu);   // dropped: the white page
    EXPECT_EQ(drawn->GetPixelColor(35, 10), 0x000000u);  // shown: the black image
  }

  // At the bound: a mask of a quarter of the image bound is doubled, one pixel more is not.
  const int32_t side = 2048;
  static_assert(int64_t{4} * side * side == TPDFEPSExport::kMaxImagePixels);
  const struct {
    int32_t Width;
    const char* Dimensions;
  } cases[] = {{side, "/Width 4096 def\r\n/Height 4096 def\r\n/BitsPerComponent 1 def"},
               {side + 1, "/Width 2049 def\r\n/Height 2048 def\r\n/BitsPerComponent 1 def"}};
  for (const auto& c : cases) {
    TPDFEPSExport large;
    large.BeginDocument(0, 0, 10, 10);
    const TBitmap shown = Solid(c.Width, side, 0xFFFFFF);
    large.DrawImageData(Solid(1, 1, 0), &shown, "L");
    EXPECT_EQ(Count(large.Text(), c.Dimensions), 1u) << c.Width;
  }
  // A coverage drawn at the output's resolution is dithered as it is.
  TPDFEPSExport coverage;
  coverage.BeginDocument(0, 0, 10, 10);
  coverage.DrawImageData(Solid(2, 2, 0), &mask, "C", false);
  EXPECT_EQ(Count(coverage.Text(), "/Width 8 def\r\n/Height 4 def\r\n/BitsPerComponent 1 def"), 1u);
}

TEST(PDFEPSExport, SavesThroughAFileAndAStream) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 10, 10);
  eps.EndDocument();
  TTempDir dir;
  const std::string file = dir.File("page.eps");
  WriteFileBytes(file, "old");
  eps.SaveToFile(file);
  EXPECT_EQ(ReadFileBytes(file), eps.Text());
  TMemoryStream stream;
  eps.SaveToStream(stream);
  EXPECT_EQ(stream.Data(), eps.Text());
  // A target that cannot be written raises and leaves nothing behind.
  EXPECT_THROW(eps.SaveToFile(dir.File("missing/page.eps")), EEPSError);
  EXPECT_THROW(eps.SaveToFile(dir.File("")), EEPSError);
}

// ---- The renderer's EPS destination ---------------------------------------------------------------------------

namespace {

// A page of 100 x 100 points (unless the entries give a MediaBox) drawing the content (object 4) with the
// resources; more objects from number 5.
std::string EPSPage(const std::string& content, const std::string& resources = "",
                    const std::vector<std::pair<int, std::string>>& objects = {}, const std::string& entries = "") {
  std::vector<std::pair<int, std::string>> all = {{4, StreamObject("", content)}};
  all.insert(all.end(), objects.begin(), objects.end());
  const std::string box = entries.find("/MediaBox") == std::string::npos ? "/MediaBox [0 0 100 100] " : "";
  return OnePageDocument(box + entries + " /Contents 4 0 R /Resources << " + resources + " >>", "", all);
}

std::string RenderEPS(const std::string& file) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  r.Renderer.Destination = TPDFRenderer::rdEPS;
  r.Renderer.RenderPage();
  return r.Renderer.EPSCanvas.Text();
}

// The EPS of the file's copy that qpdf encrypts with AES-256 (user password "u"), read deciphered; empty,
// with a failure, when the copy cannot be made or opened.
std::string EncryptedEPS(const std::string& file) {
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, file);
  if (!QpdfEncrypt(plain, "u o 256", encrypted)) {
    ADD_FAILURE() << "qpdf could not encrypt the page";
    return {};
  }
  TPageRender e(ReadFileBytes(encrypted), "u");
  if (!e.Loaded || !e.Document.PasswordAccepted()) {
    ADD_FAILURE() << "the encrypted copy does not open";
    return {};
  }
  e.Renderer.OnResolve = DecryptingResolver(e.Document);
  e.Renderer.Destination = TPDFRenderer::rdEPS;
  e.Renderer.RenderPage();
  return e.Renderer.EPSCanvas.Text();
}

// The content's lines after the prolog, up to "%%EOF", without the q and Q that wrap a page's contents.
std::vector<std::string> EPSBody(const std::string& eps) {
  std::vector<std::string> lines = Lines(eps);
  if (lines.size() < 27 || lines[24] != "q" || lines[lines.size() - 2] != "Q") return {};
  return std::vector<std::string>(lines.begin() + 25, lines.end() - 2);
}

constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;

// The colour gs draws at (x, y) of the page (points from the top left at 72 dpi), and that gs ran the
// EPS without error.
struct TDrawn {
  std::optional<TBitmap> Bitmap;
  TColor At(int32_t x, int32_t y) const { return Bitmap ? Bitmap->GetPixelColor(x, y) : 0x123456; }
};
TDrawn DrawEPS(const std::string& eps) {
  return {Drawn(eps)};
}

bool Near(TColor a, TColor b, int tolerance = 40) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

}  // namespace

// The content's operators as the EPS column writes them: coordinates as written, cm as an operator,
// rectangles from their corner, the fill between q and Q for B, colours before their painting.
TEST(PDFRendererEPS, ContentIsWrittenAsPostScript) {
  const std::string eps =
      RenderEPS(EPSPage("q 2 0 0 2 10 20 cm 1 0 0 rg 0 0 5 5 re f Q 0 0 1 RG 3 w 1 2 m 3 4 l 5 6 7 8 v h B* W n"));
  EXPECT_EQ(Lines(eps)[1], "%%BoundingBox: 0 0 100 100");
  EXPECT_EQ(EPSBody(eps), (std::vector<std::string>{"q",
                                                    "[ 2 0 0 2 10 20 ] cm",
                                                    "n",
                                                    "0 0 m",
                                                    "5 0 l",
                                                    "5 5 l",
                                                    "0 5 l",
                                                    "h",
                                                    "1 0 0 setrgbcolor",
                                                    "f",
                                                    "Q",
                                                    "3 w",
                                                    "n",
                                                    "1 2 m",
                                                    "3 4 l",
                                                    "cp 5 6 7 8 c",
                                                    "h",
                                                    "0 setgray",
                                                    "q",
                                                    "f*",
                                                    "Q",
                                                    "0 0 1 setrgbcolor",
                                                    "s",
                                                    "W"}));
}

// What the content gives that PostScript would refuse is left out or limited: a segment without a
// current point, line caps and joins outside 0..2, a dash of zeros; an image without pixels writes
// nothing. gs runs all of it.
TEST(PDFRendererEPS, ContentPostScriptWouldRefuseIsMended) {
  const struct {
    const char* Content;
    std::vector<std::string> Body;
  } cases[] = {
      {"10 10 l 1 2 3 4 5 6 c 7 8 9 10 v 1 1 2 2 y S", {"0 setgray", "s"}},
      {"7 J -3 j", {"2 J", "0 j"}},
      {"[3 2] 1 d [0 0] 5 d [] 0 d", {"[ 3 2 ] 1 setdash", "[ ] 0 setdash", "[ ] 0 setdash"}},
      {"q 10 0 0 10 0 0 cm /Im0 Do Q", {"q", "[ 10 0 0 10 0 0 ] cm", "q", "Q", "Q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content);
    const std::string eps =
        RenderEPS(EPSPage(c.Content, "/XObject << /Im0 5 0 R >>",
                          {{5, StreamObject("/Type /XObject /Subtype /Image /Width 0 /Height 4 /ColorSpace "
                                            "/DeviceGray /BitsPerComponent 8",
                                            "")}}));
    EXPECT_EQ(EPSBody(eps), c.Body);
    if (GhostscriptAvailable()) EXPECT_TRUE(DrawEPS(eps).Bitmap.has_value());
  }
}

// A show begins a new path for its glyphs, so the path before it has no current point any more: a segment
// after an invisible show (render mode 3) is left out as one without a current point, while a text object
// that shows nothing leaves the path as it was.
TEST(PDFRendererEPS, ShownTextEndsTheCurrentPoint) {
  const std::vector<std::pair<int, std::string>> font = {
      {5,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << "
       "/sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 /Widths "
       "[1000] /Resources << >> >>"},
      {6, StreamObject("", "1000 0 0 0 500 1000 d1 0 0 m 500 0 l 500 1000 l 0 1000 l h f")},
  };
  const struct {
    const char* Content;
    std::vector<std::string> Body;
  } cases[] = {
      {"10 10 m BT /F3 20 Tf 3 Tr 10 10 Td (A) Tj ET 50 50 l S", {"n", "10 10 m", "n", "0 setgray", "s"}},
      {"10 10 m 20 20 l BT /F3 20 Tf 0 Tr ET 50 50 l S", {"n", "10 10 m", "20 20 l", "50 50 l", "0 setgray", "s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content);
    EXPECT_EQ(EPSBody(RenderEPS(EPSPage(c.Content, "/Font << /F3 5 0 R >>", font))), c.Body);
  }
}

// A form's Matrix is written as a cm and its BBox clips what it draws.
TEST(PDFRendererEPS, FormsKeepTheirMatrixAndBox) {
  const std::string eps =
      RenderEPS(EPSPage("/Fm0 Do", "/XObject << /Fm0 5 0 R >>",
                        {{5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 10 10]",
                                          "0 0 100 100 re f")}}));
  EXPECT_NE(eps.find("\r\n[ 2 0 0 2 10 10 ] cm\r\n"), std::string::npos);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_EQ(d.At(20, 80), kBlack);  // inside the box: (10, 10) to (30, 30) on the page
  EXPECT_EQ(d.At(50, 50), kWhite);  // the form's square beyond its box
  EXPECT_EQ(d.At(5, 95), kWhite);
}

// Every image its own data: two image XObjects, and inline images at the same place of two contents (two
// forms), each paint their own picture.
TEST(PDFRendererEPS, ImagesAreKeptApart) {
  const std::string red("\xFF\x00\x00", 3), blue("\x00\x00\xFF", 3);
  auto image = [](const std::string& rgb) {
    return StreamObject("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                        rgb);
  };
  auto form = [](const std::string& x, const std::string& rgb) {
    return StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                        "q 20 0 0 20 " + x + " 70 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID " + rgb + " EI Q");
  };
  const std::string eps =
      RenderEPS(EPSPage("q 20 0 0 20 10 10 cm /A Do Q q 20 0 0 20 60 10 cm /B Do Q /F1 Do /F2 Do",
                        "/XObject << /A 6 0 R /B 7 0 R /F1 5 0 R /F2 8 0 R >>",
                        {{5, form("10", red)}, {6, image(red)}, {7, image(blue)}, {8, form("60", blue)}}));
  EXPECT_EQ(Count(eps, "/ReusableStreamDecode filter"), 4u);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_EQ(d.At(20, 80), kRed);
  EXPECT_EQ(d.At(70, 80), kBlue);
  EXPECT_EQ(d.At(20, 20), kRed);
  EXPECT_EQ(d.At(70, 20), kBlue);
}

// An image XObject's soft mask reaches the EPS at twice its size.
TEST(PDFRendererEPS, ImageMasksAreWrittenAtTwiceTheirSize) {
  const std::string mask =
      StreamObject("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                   std::string("\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 8));
  const std::string image = StreamObject(
      "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R",
      std::string(8, '\0'));
  const std::string eps =
      RenderEPS(EPSPage("q 80 0 0 40 10 10 cm /Im Do Q", "/XObject << /Im 5 0 R >>", {{5, image}, {6, mask}}));
  EXPECT_EQ(Count(eps, "/Width 8 def\r\n/Height 4 def\r\n/BitsPerComponent 1 def"), 1u);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_EQ(d.At(20, 70), kBlack);  // shown
  EXPECT_EQ(d.At(80, 70), kWhite);  // dropped
}

// A colorant name cannot end its string: its delimiters and line breaks are escaped in the colour line
// and the comments, and gs runs the text.
TEST(PDFRendererEPS, ColorantNamesAreEscaped) {
  const std::string eps = RenderEPS(
      EPSPage("/CS0 cs 1 scn 0 0 50 50 re f",
              "/ColorSpace << /CS0 [/Separation /A#29#20pop#20#28B#0A /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
              "/C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] >>"));
  EXPECT_NE(eps.find("\r\n0 0 0 1 (A\\) pop \\(B\\012) findcmykcustomcolor 1 setcustomcolor\r\n"), std::string::npos);
  EXPECT_NE(eps.find("\r\n%%DocumentCustomColors: (A\\) pop \\(B\\012)\r\n"), std::string::npos);
  EXPECT_NE(eps.find("\r\n%%CMYKCustomColor: 0 0 0 1 (A\\) pop \\(B\\012)\r\n"), std::string::npos);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_TRUE(Near(d.At(20, 80), kBlack));
}

// The colorant None marks nothing, as on the bitmap: fills, strokes, a fill-and-stroke and text in a
// Separation of None or a DeviceN of Nones leave the blue below, and the path ends with them (the red
// fill after the last paints only its own square).
TEST(PDFRendererEPS, TheColorantNoneMarksNothing) {
  const std::string darkening = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
  for (const char* space : {"[/Separation /None /DeviceGray 5 0 R]", "[/DeviceN [/None /None] /DeviceGray 6 0 R]"}) {
    SCOPED_TRACE(space);
    const bool deviceN = std::string(space).find("DeviceN") != std::string::npos;
    const std::string tint = deviceN ? "1 1" : "1";
    const std::string eps = RenderEPS(EPSPage(
        "0 0 1 rg 0 0 100 100 re f /CS0 cs /CS0 CS " + tint + " scn " + tint +
            " SCN 10 60 30 30 re f 8 w 60 60 30 30 "
            "re S 10 10 30 30 re B BT /F1 30 Tf 45 45 Td (HH) Tj ET 1 0 0 rg 70 20 10 10 re f",
        "/ColorSpace << /CS0 " + std::string(space) +
            " >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>",
        {{5, darkening}, {6, StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{mul 1 exch sub}")}}));
    if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
    const TDrawn d = DrawEPS(eps);
    ASSERT_TRUE(d.Bitmap.has_value());
    // (x, y) from the top left.
    for (const auto& [x, y] : {std::pair{25, 25}, {60, 25}, {75, 40}, {25, 75}, {10, 75}, {65, 65}, {48, 46}})
      EXPECT_TRUE(Near(d.At(x, y), kBlue)) << x << ", " << y;
    EXPECT_TRUE(Near(d.At(75, 75), kRed));
  }
}

// Shadings PostScript has no shading dictionary for (here a function-based one), by "sh" and as a
// pattern, are painted by the bitmap code as images inside their area.
TEST(PDFRendererEPS, OtherShadingsArePaintedAsImages) {
  const std::string shading =
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 0 0] /Function << /FunctionType 2 /Domain [0 1] "
      "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
  const std::string eps = RenderEPS(EPSPage("q 0 50 100 50 re W n /Sh0 sh Q /Pattern cs /P0 scn 10 10 30 30 re f",
                                            "/Shading << /Sh0 " + shading +
                                                " >> /Pattern << /P0 << /PatternType 2 "
                                                "/Shading " +
                                                shading + " >> >>"));
  EXPECT_EQ(Count(eps, "/datastreamforPaint"), 2u);  // two images
  EXPECT_EQ(Count(eps, "shfill"), 0u);
  EXPECT_EQ(Count(eps, "makepattern"), 0u);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_TRUE(Near(d.At(3, 25), kRed, 60));    // the shading's left end, inside the clip
  EXPECT_TRUE(Near(d.At(97, 25), kBlue, 60));  // its right end
  EXPECT_EQ(d.At(50, 55), kWhite);             // below the clip: no shading
  EXPECT_TRUE(Near(d.At(12, 75), kRed, 60));   // the pattern inside its square
  EXPECT_EQ(d.At(60, 75), kWhite);             // and nothing beyond it
}

namespace {

// Pages of axial and radial shadings and of tiling patterns, each with the PostScript it is written as.
// The farthest gs may draw a page from pdftoppm's drawing: tiling patterns get more room, as gs lays
// their tiles on its own pixel grid (a pixel off at some tiles), without anti-aliasing inside the cell;
// pdftops's EPS of those pages is 0.085 to 0.095 away.
constexpr double kShadingDistance = 0.03, kTilingDistance = 0.11;

struct TNativeCase {
  const char* What;
  std::string File;
  const char* Operator;  // what the EPS must hold
  double Distance = kShadingDistance;
};

std::vector<TNativeCase> NativeCases() {
  const std::string ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  const std::string stitched =
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] "
      "/C0 [1 1 0] /C1 [0 0.6 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [0 0.6 0] /C1 [0.1 0 0.5] /N 2 >>] >>";
  const std::string calculator = StreamObject("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ dup mul 1 exch sub }");
  const std::string tint =
      StreamObject("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 0.5 mul exch 1 exch sub 0.3 }");
  const std::string cell = StreamObject(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 14 /YStep 12 "
      "/Matrix [0.866 0.5 -0.5 0.866 3 5] /Resources << >>",
      "0 0 1 rg 0 0 10 5 re f 1 0 0 RG 2 w 0 0 m 10 10 l S");
  const std::string uncoloured =
      // A period of whole pixels at 150 dpi (15), which pdftoppm would round to them.
      StreamObject(
          "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 7.2 7.2] /XStep 7.2 /YStep 7.2 "
          "/Resources << >>",
          "0 1 0 rg 1 1 3 3 re f 4 4 m 7.2 7.2 l 7.2 4 l f");
  const std::string imageCell = StreamObject(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
      "/Resources << /XObject << /Im0 7 0 R >> >>",
      "q 16 0 0 16 2 2 cm /Im0 Do Q");
  const std::string image = StreamObject(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8",
      std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12));
  const std::string shadedCell = StreamObject(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 25 25] /XStep 25 /YStep 25 /Resources << "
      "/Shading << /Sh0 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [12 12 0 12 12 12] /Function " +
          ramp + " >> >> >>",
      "q 0 0 25 25 re W n /Sh0 sh Q");
  return {
      {"an axial shading in RGB, extended",
       EPSPage("q 10 10 80 80 re W n /Sh0 sh Q",
               "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 80 30] /Function " + ramp +
                   " /Extend [true true] >> >>"),
       "shfill"},
      {"a radial shading of stitched functions, extended at its end",
       EPSPage("/Sh0 sh",
               "/Shading << /Sh0 << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [40 40 5 55 50 40] "
               "/Function " +
                   stitched + " /Extend [false true] >> >>"),
       "/FunctionType 3"},
      {"a calculator function in DeviceGray, sampled",
       EPSPage("q 0 20 100 60 re W n /Sh0 sh Q",
               "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function 5 0 R >> >>",
               {{5, calculator}}),
       "/FunctionType 0"},
      {"a Separation space, sampled as RGB",
       EPSPage(
           "q 0 0 100 100 re W n /Sh0 sh Q",
           "/Shading << /Sh0 << /ShadingType 2 /ColorSpace [/Separation /Spot /DeviceRGB 5 0 R] /Coords [0 0 0 100] "
           "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> /Extend [true true] >> >>",
           {{5, tint}}),
       "/FunctionType 0"},
      {"a shading pattern filling a path, its Matrix under the CTM",
       EPSPage("q 1 0 0 1 10 0 cm /Pattern cs /P0 scn 10 10 m 80 20 l 50 90 l h f Q",
               "/Pattern << /P0 << /PatternType 2 /Matrix [0.5 0 0 0.5 10 10] /Shading << /ShadingType 3 /ColorSpace "
               "/DeviceRGB /Coords [80 80 0 80 80 120] /Function " +
                   ramp + " /Extend [true true] >> >> >>"),
       "/PatternType 2"},
      {"a turned coloured tiling pattern with gaps",
       EPSPage("/Pattern cs /P0 scn 5 5 90 90 re f", "/Pattern << /P0 5 0 R >>", {{5, cell}}), "makepattern",
       kTilingDistance},
      {"an uncoloured tiling pattern in the colour given, filled and stroked",
       EPSPage("/CS0 cs 1 0 0 /P0 scn /CS0 CS 0 0 1 /P0 SCN 6 w 10 10 40 80 re f 70 10 m 70 90 l S",
               "/ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << /P0 5 0 R >>", {{5, uncoloured}}),
       "/PaintType 2", kTilingDistance},
      {"a tiling pattern whose cell draws an image",
       EPSPage("/Pattern cs /P0 scn 0 0 100 100 re f", "/Pattern << /P0 5 0 R >>", {{5, imageCell}, {7, image}}),
       "makepattern", kTilingDistance},
      {"a tiling pattern whose cell paints a shading",
       EPSPage("/Pattern cs /P0 scn 0 0 100 50 re f", "/Pattern << /P0 5 0 R >>", {{5, shadedCell}}), "shfill",
       kTilingDistance},
  };
}

}  // namespace

// Axial and radial shadings are written as PostScript shadings and tiling patterns with makepattern, no
// image painted for them; gs draws each page as pdftoppm draws the PDF.
TEST(PDFRendererEPS, ShadingsAndTilingPatternsAreWrittenAsPostScript) {
  const bool judged = GhostscriptAvailable() && ToolAvailable("pdftoppm");
  for (const TNativeCase& c : NativeCases()) {
    SCOPED_TRACE(c.What);
    const std::string eps = RenderEPS(c.File);
    EXPECT_GT(Count(eps, c.Operator), 0u);
    EXPECT_EQ(Count(eps, "datastreamforPaint"), 0u);
    if (!judged) continue;
    TTempDir dir;
    const std::string pdf = dir.File("page.pdf"), file = dir.File("page.eps");
    WriteFileBytes(pdf, c.File);
    WriteFileBytes(file, eps);
    EXPECT_EQ(GhostscriptEPSErrors(file), "");
    const std::optional<TBitmap> ours = GhostscriptEPSPage(file, 150), theirs = PdftoppmPage(pdf, 1, 150);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    const double distance = NormalisedRMSE(*ours, *theirs, 4);
    std::printf("%-70s %.4f\n", c.What, distance);
    EXPECT_LE(distance, c.Distance);
  }
  if (!judged) GTEST_SKIP() << "gs or pdftoppm is not installed";
}

// An instance of a pattern is made once for each place of its space on the page: fills of the page
// share it whatever their CTM (the pattern space hangs on the page's own space), a fill in a form placed
// elsewhere makes its own.
TEST(PDFRendererEPS, PatternInstancesAreMadeOncePerPlace) {
  const std::string cell =
      StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                   "0 0 1 rg 0 0 5 5 re f");
  const std::string form = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [2 0 0 2 0 50] /Resources << /Pattern << /P0 5 0 R >> "
      ">>",
      "/Pattern cs /P0 scn 0 0 20 20 re f");
  const std::string eps =
      RenderEPS(EPSPage("/Pattern cs /P0 scn 0 0 40 40 re f q 1 0 0 1 50 0 cm 0 0 40 40 re f Q /Fm0 Do",
                        "/Pattern << /P0 5 0 R >> /XObject << /Fm0 6 0 R >>", {{5, cell}, {6, form}}));
  EXPECT_EQ(Count(eps, "makepattern"), 2u);
  EXPECT_EQ(Count(eps, "/PaintProc"), 2u);
  EXPECT_EQ(Count(eps, "/Pattern setcolorspace KP1 setcolor"), 1u);  // set once for both fills of the page
  EXPECT_EQ(Count(eps, "/Pattern setcolorspace KP2 setcolor"), 1u);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_TRUE(Near(d.At(2, 97), kBlue));   // the page's first fill: a cell's square at its corner
  EXPECT_EQ(d.At(7, 97), kWhite);          // and the gap beside it
  EXPECT_TRUE(Near(d.At(52, 97), kBlue));  // the second: the same lattice
  EXPECT_TRUE(Near(d.At(8, 47), kBlue));   // the form's: cells twice as large
  EXPECT_EQ(d.At(12, 47), kWhite);
}

// A page and its copy that qpdf encrypts give the same drawing of their shadings and patterns: the
// function and pattern streams are read deciphered.
TEST(PDFRendererEPS, EncryptedShadingsAndPatternsDrawAsThePlainPage) {
  if (!ToolAvailable("qpdf") || !GhostscriptAvailable()) GTEST_SKIP() << "qpdf or gs is not installed";
  for (const TNativeCase& c : NativeCases()) {
    SCOPED_TRACE(c.What);
    const std::string eps = EncryptedEPS(c.File);
    EXPECT_GT(Count(eps, c.Operator), 0u);
    const TDrawn expected = DrawEPS(RenderEPS(c.File)), drawn = DrawEPS(eps);
    ASSERT_TRUE(expected.Bitmap.has_value());
    ASSERT_TRUE(drawn.Bitmap.has_value());
    EXPECT_LE(NormalisedRMSE(*drawn.Bitmap, *expected.Bitmap, 4), 0.002);
  }
}

// A turned page is written as shown: the box of its shown size and a first cm that turns it.
TEST(PDFRendererEPS, TurnedPagesAreWrittenAsShown) {
  const std::string eps = RenderEPS(EPSPage("0 0 10 10 re f", "", {}, "/MediaBox [0 0 200 100] /Rotate 90"));
  EXPECT_EQ(Lines(eps)[1], "%%BoundingBox: 0 0 100 200");
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  ASSERT_EQ(d.Bitmap->Width(), 100);
  // The page's lower-left corner is the shown page's upper-left one.
  EXPECT_EQ(d.At(5, 5), kBlack);
  EXPECT_EQ(d.At(5, 195), kWhite);
}

// One renderer over two pages: the second starts from PostScript's own colours, whatever the first left.
TEST(PDFRendererEPS, EachPageStartsFromBlack) {
  TPageRender r(EPSPage("1 0 0 rg 0 0 10 10 re f"));
  r.Renderer.Destination = TPDFRenderer::rdEPS;
  r.Renderer.RenderPage();
  TPDFDocument second;
  ASSERT_TRUE(second.LoadFromString(EPSPage("0 0 10 10 re f")));
  r.Renderer.Page = second.PageTree()->GetPage(1);
  r.Renderer.RenderPage();
  EXPECT_EQ(EPSBody(r.Renderer.EPSCanvas.Text()),
            (std::vector<std::string>{"n", "0 0 m", "10 0 l", "10 10 l", "0 10 l", "h", "0 setgray", "f"}));
}

// A soft mask over a form is composited by the bitmap code: the page is painted as one image, over white.
TEST(PDFRendererEPS, SoftMaskedFormsArePaintedAsImages) {
  const std::string eps = RenderEPS(
      EPSPage("/G0 gs /Fm0 Do", "/ExtGState << /G0 << /SMask << /S /Alpha /G 6 0 R >> >> >> /XObject << /Fm0 5 0 R >>",
              {{5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f")},
               {6, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                "0 0 50 100 re f")}}));
  EXPECT_EQ(Count(eps, "ImageDataDictionaryforPaint1 image"), 1u);
  EXPECT_EQ(Count(eps, "maskstreamfor"), 0u);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_TRUE(Near(d.At(25, 50), kBlue));  // under the mask's group
  EXPECT_EQ(d.At(75, 50), kWhite);         // outside it
}

// The text a document may take is bounded: lines beyond it and images whose data could pass it are left
// out whole, and the text still ends with "%%EOF".
TEST(PDFEPSExport, TextStaysWithinItsBudget) {
  TPDFEPSExport eps;
  eps.MaxTextBytes = 4096;
  eps.BeginDocument(0, 0, 100, 100);
  for (int i = 0; i < 1000; ++i) eps.WriteLineTo(i, i);
  EXPECT_TRUE(eps.Full());
  eps.DrawImageData(Solid(64, 64, 0x0000FF), nullptr, "Late");
  eps.EndDocument();
  const std::string& text = eps.Text();
  EXPECT_LE(text.size(), 4096u + 64);
  EXPECT_TRUE(text.ends_with("l\r\n%%EOF\r\n"));
  EXPECT_EQ(Count(text, "Late"), 0u);
  EXPECT_EQ(Lines(text).size(), eps.LineCount());
  // An image that would pass it is not begun.
  eps.BeginDocument(0, 0, 100, 100);
  eps.DrawImageData(Solid(64, 64, 0x0000FF), nullptr, "Big");
  EXPECT_FALSE(eps.HasImage("Big"));
  eps.EndDocument();
  EXPECT_EQ(Count(eps.Text(), "Big"), 0u);
  EXPECT_EQ(Lines(eps.Text()).size(), 25u);
}

// A procedure's body cannot read data from the file when it runs: image data met inside it is written
// above its first line, and painted inside. A Q in it finds only its own q, its open q are closed at its
// end, and the colour before it counts again after it. Cut off by the budget, it is taken back whole.
TEST(PDFEPSExport, ProceduresWriteImageDataAboveThemAndKeepTheirStatesApart) {
  TPDFEPSExport eps;
  eps.BeginDocument(0, 0, 100, 100);
  eps.SetColor("1 0 0 setrgbcolor");
  eps.SaveState();
  eps.BeginProcedure();
  eps.AddLine("/Cell {");
  EXPECT_TRUE(eps.InProcedure());
  eps.SetColor("1 0 0 setrgbcolor");  // written again: the procedure runs with the caller's colour
  eps.DrawImageData(Solid(4, 4, 0x0000FF), nullptr, "Im1");
  eps.RestoreState();  // not the procedure's: nothing
  eps.SaveState();     // left open: closed at the end, before the tail
  eps.EndProcedure("} def");
  EXPECT_FALSE(eps.InProcedure());
  EXPECT_EQ(eps.LastColor(), "1 0 0 setrgbcolor");
  eps.RestoreState();
  eps.EndDocument();
  const std::vector<std::string> body = Body(eps);
  const auto at = [&](const std::string& line) { return std::find(body.begin(), body.end(), line) - body.begin(); };
  const auto cell = at("/Cell {"), end = at("} def");
  ASSERT_LT(end, static_cast<ptrdiff_t>(body.size()));
  EXPECT_LT(at("currentfile /ASCII85Decode filter /FlateDecode filter"), cell);
  EXPECT_LT(at("/ImageDataDictionaryforIm1 8 dict def"), cell);
  const std::vector<std::string> inside(body.begin() + cell + 1, body.begin() + end);
  EXPECT_EQ(inside,
            (std::vector<std::string>{"1 0 0 setrgbcolor", "/DeviceRGB setcolorspace", "datastreamforIm1 resetfile",
                                      "ImageDataDictionaryforIm1 image", "q", "Q"}));
  EXPECT_EQ(std::vector<std::string>(body.begin() + end + 1, body.end()), (std::vector<std::string>{"Q", "%%EOF"}));
  EXPECT_EQ(Lines(eps.Text()).size(), eps.LineCount());
  if (GhostscriptAvailable()) {
    EXPECT_TRUE(Drawn(eps.Text()).has_value());
  }

  // The budget runs out inside: the procedure goes, and so does its data; the text stays whole.
  eps.MaxTextBytes = 8192;
  eps.BeginDocument(0, 0, 100, 100);
  eps.BeginProcedure();
  eps.AddLine("/Cell {");
  eps.DrawImageData(Solid(8, 8, 0x0000FF), nullptr, "Im1");
  for (int i = 0; i < 1000 && !eps.Full(); ++i) eps.WriteLineTo(i, i);
  EXPECT_TRUE(eps.Full());
  eps.EndProcedure("} def");
  eps.EndDocument();
  EXPECT_EQ(Count(eps.Text(), "Im1"), 0u);
  EXPECT_EQ(Count(eps.Text(), "/Cell"), 0u);
  EXPECT_EQ(Count(eps.Text(), " l\r\n"), 0u);
  EXPECT_TRUE(eps.Text().ends_with("%%Kavrel-End\r\n%%EOF\r\n"));
  EXPECT_EQ(Lines(eps.Text()).size(), eps.LineCount());

  // A block of lines goes in whole or not at all: a hex string cut off would swallow what follows.
  eps.BeginDocument(0, 0, 100, 100);
  eps.AddLines("/Data <00FF\n00FF> def");
  EXPECT_EQ(Count(eps.Text(), "/Data <00FF\r\n00FF> def\r\n"), 1u);
  eps.AddLines("/More <" + std::string(8192, 'A') + "\n> def");
  EXPECT_TRUE(eps.Full());
  eps.EndDocument();
  EXPECT_EQ(Count(eps.Text(), "/More"), 0u);
  EXPECT_EQ(Lines(eps.Text()).size(), eps.LineCount());
}

// The text keeps its q and Q paired: saves the state stack cannot take write no q and their Q no Q, a Q
// past the stack's bottom writes none (it would restore the including document's state), and saves the
// content leaves open are closed before the end.
TEST(PDFRendererEPS, SavesBeyondTheStackAreNotWritten) {
  std::string deep;
  for (size_t i = 0; i < TPDFRenderer::kMaxStateDepth + 10; ++i) deep += "q ";
  for (size_t i = 0; i < TPDFRenderer::kMaxStateDepth + 10; ++i) deep += "Q ";
  const struct {
    std::string Content;
    size_t Saves;  // the q written, the one wrapping the page's contents included
  } cases[] = {
      {deep, TPDFRenderer::kMaxStateDepth},
      {"Q Q 0 0 1 1 re f", 1},
      {"q q 0 0 1 1 re f", 3},
      {"q Q Q Q q 0 0 1 1 re f", 3},
  };
  const bool gs = GhostscriptAvailable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content.substr(0, 40));
    const std::string eps = RenderEPS(EPSPage(c.Content));
    EXPECT_EQ(Count(eps, "\r\nq\r\n"), c.Saves);
    EXPECT_EQ(Count(eps, "\r\nQ\r\n"), c.Saves);
    if (gs) Drawn(eps);  // runs without error
  }
}

// A page and its copy that qpdf encrypts (AES-256, user password "u") give the same drawing: every stream
// the EPS takes (contents, a Type 3 glyph, a pattern cell, a function, a form and its mask, inline image
// data) is read deciphered. qpdf numbers the objects anew, so the image keys differ: the drawings are
// compared, not the texts.
TEST(PDFRendererEPS, EncryptedCopiesDrawAsThePlainPage) {
  if (!ToolAvailable("qpdf") || !GhostscriptAvailable()) GTEST_SKIP() << "qpdf or gs is not installed";
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << "
      "/sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 /Widths "
      "[1000] /Resources << >> >>";
  const std::string glyph = StreamObject("", "1000 0 0 0 500 1000 d1 0 0 m 500 0 l 500 1000 l 0 1000 l h f");
  const std::string cell =
      StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                   "0 0 1 rg 0 0 5 5 re f");
  const std::string ramp =
      StreamObject("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 1 exch sub 0 exch }");
  const struct {
    const char* What;
    std::string File;
  } cases[] = {
      {"text clipping what follows ET",
       EPSPage("q BT /F3 20 Tf 7 Tr 10 10 Td (A) Tj 40 0 Td (A) Tj ET 0 0 1 rg 0 0 100 100 re f Q",
               "/Font << /F3 5 0 R >>", {{5, type3}, {6, glyph}})},
      {"a tiling pattern", EPSPage("/Pattern cs /P0 scn 10 10 60 60 re f", "/Pattern << /P0 5 0 R >>", {{5, cell}})},
      {"a shading", EPSPage("q 0 20 100 60 re W n /Sh0 sh Q",
                            "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] "
                            "/Function 5 0 R /Extend [true true] >> >>",
                            {{5, ramp}})},
      {"a soft-masked form",
       EPSPage("/G0 gs /Fm0 Do", "/ExtGState << /G0 << /SMask << /S /Alpha /G 6 0 R >> >> >> /XObject << /Fm0 5 0 R >>",
               {{5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f")},
                {6, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                 "0 0 50 100 re f")}})},
      {"an inline image", EPSPage("q 60 0 0 40 20 30 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " +
                                  std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12) + " EI Q")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TDrawn expected = DrawEPS(RenderEPS(c.File)), drawn = DrawEPS(EncryptedEPS(c.File));
    ASSERT_TRUE(expected.Bitmap.has_value());
    ASSERT_TRUE(drawn.Bitmap.has_value());
    int64_t painted = 0;
    for (int32_t y = 0; y < expected.Bitmap->Height(); ++y)
      for (int32_t x = 0; x < expected.Bitmap->Width(); ++x) painted += expected.At(x, y) != kWhite;
    EXPECT_GT(painted, 300);  // the page draws something to compare
    EXPECT_EQ(drawn.Bitmap->Pixels(), expected.Bitmap->Pixels());
  }
}

// A run of pages into numbered EPS files, one renderer for all: each file a whole EPS document of its page.
TEST(PDFRendererEPS, DocumentToNumberedEPSFiles) {
  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(TextPagesDocument(3, "eps")));
  TTempDir dir;
  TPDFPageRendering rendering(document);
  ASSERT_TRUE(rendering.RenderDocumentToFile(72, 2, 3, TPDFPageRendering::okEPS, 0, dir.File("page.eps"),
                                             TGDIPlusSettings(), 1, 0));
  for (int page : {2, 3}) {
    SCOPED_TRACE(page);
    const std::string file = dir.File("page" + std::to_string(page) + ".eps");
    const std::string eps = ReadFileBytes(file);
    EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n", 0), 0u);
    EXPECT_TRUE(eps.ends_with("\r\n%%EOF\r\n"));
    EXPECT_EQ(Count(eps, "%%EOF"), 1u);
    if (GhostscriptAvailable()) EXPECT_EQ(GhostscriptEPSErrors(file), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("page1.eps")));
}

// Every number is written as FormatPDFNumber gives it at four decimals, trailing zeros and "." dropped.
TEST(PDFEPSExport, NumbersAgreeWithTheEngineNumberFormat) {
  auto expected = [](double v) {
    std::string text = FormatPDFNumber(0, 4, std::isfinite(v) ? v : 0.0);
    if (text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text.empty() || text == "-0") text = "0";
    return text + " ";
  };
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
  };
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<double>(next() % 24) - 8);
    const double v = (static_cast<double>(next()) / 9007199254740992.0 - 0.5) * scale;
    // Also values that sit on a decimal of their own (2.675, 0.1 + 0.2, ...).
    const double decimal = std::round(v * 1000) / 1000;
    for (const double x : {v, decimal}) {
      std::string ours;
      TPDFEPSExport::AppendNumber(ours, x);
      ASSERT_EQ(ours, expected(x)) << x;
    }
  }
}

// An annotation's appearance is placed on its Rect by a cm of its own between q and Q.
TEST(PDFRendererEPS, AnnotationAppearancesArePlacedOnTheirRect) {
  const std::string eps =
      RenderEPS(EPSPage("", "",
                        {{5, "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << /N 6 0 R >> >>"},
                         {6, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f")}},
                        "/Annots [5 0 R]"));
  EXPECT_NE(eps.find("\r\nq\r\n[ 2 0 0 2 10 10 ] cm\r\nn\r\n0 0 m\r\n"), std::string::npos);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_EQ(d.At(20, 80), kBlack);
  EXPECT_EQ(d.At(40, 80), kWhite);
}

// Text in the clip modes clips what follows ET to the union of its glyphs, as on a bitmap: a Type 3 font
// whose A is a box 10 wide and 20 high at size 20, and DejaVu Sans Mono embedded. The clip is kept in page
// space, so a cm before ET moves neither it nor the glyphs.
TEST(PDFRendererEPS, ClippingTextClipsWhatFollowsET) {
  const std::string box = StreamObject("", "1000 0 0 0 500 1000 d1 0 0 m 500 0 l 500 1000 l 0 1000 l h f");
  const std::string mono = ReadFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  std::string widths;
  for (int i = 32; i <= 126; ++i) widths += "602 ";
  const std::vector<std::pair<int, std::string>> fonts = {
      {5,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << "
       "/sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 /Widths "
       "[1000] /Resources << >> >>"},
      {6, box},
      {7, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [" + widths +
              "] /FontDescriptor 8 0 R /Encoding /WinAnsiEncoding >>"},
      {8,
       "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
       "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 9 0 R >>"},
      {9, StreamObject("/Length1 " + std::to_string(mono.size()), mono)},
  };
  const std::string resources = "/Font << /F3 5 0 R /F2 7 0 R >>";
  const std::string after = " 0 0 1 rg 0 0 100 100 re f Q 0 1 0 rg 80 80 10 10 re f";
  const struct {
    const char* Text;
    std::vector<std::pair<int, int>> Blue, White;  // points from the top left
  } cases[] = {
      // Two shows in one text object: the union of both glyphs.
      {"1 0 0 rg BT /F3 20 Tf 7 Tr 10 10 Td (A) Tj 40 0 Td (A) Tj ET", {{15, 80}, {55, 80}}, {{35, 80}, {15, 50}}},
      // Modes 4 to 6 paint the glyph and clip likewise.
      {"1 0 0 rg BT /F3 20 Tf 4 Tr 10 10 Td (A) Tj ET", {{15, 80}}, {{35, 80}}},
      {"1 0 0 RG BT /F3 20 Tf 5 Tr 10 10 Td (A) Tj ET", {{15, 80}}, {{35, 80}}},
      {"1 0 0 rg BT /F3 20 Tf 6 Tr 10 10 Td (A) Tj ET", {{15, 80}}, {{35, 80}}},
      // The user space changes between the show and ET.
      {"BT /F3 20 Tf 7 Tr 10 10 Td (A) Tj 2 0 0 2 0 0 cm ET", {{15, 80}}, {{35, 80}, {25, 60}}},
      // Modes 0 and 3 do not clip.
      {"1 0 0 rg BT /F3 20 Tf 3 Tr 10 10 Td (A) Tj ET", {{15, 80}, {35, 80}, {15, 50}}, {}},
  };
  const bool gs = GhostscriptAvailable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string file = EPSPage(std::string("q ") + c.Text + after, resources, fonts);
    const std::string eps = RenderEPS(file);
    if (!gs) continue;
    const TDrawn d = DrawEPS(eps);
    ASSERT_TRUE(d.Bitmap.has_value());
    for (const auto& [x, y] : c.Blue) EXPECT_TRUE(Near(d.At(x, y), kBlue)) << x << "," << y;
    for (const auto& [x, y] : c.White) EXPECT_EQ(d.At(x, y), kWhite) << x << "," << y;
    EXPECT_TRUE(Near(d.At(85, 15), 0x00FF00));  // Q ended the clip
  }
  if (!gs) GTEST_SKIP() << "gs is not installed";
  // Glyph outlines of a TrueType font: gs draws the clipped fill where our bitmap draws it.
  if (mono.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  const std::string file = EPSPage("q BT /F2 60 Tf 7 Tr 5 30 Td (Ag) Tj ET" + after, resources, fonts);
  const TDrawn d = DrawEPS(RenderEPS(file));
  ASSERT_TRUE(d.Bitmap.has_value());
  TPageRender r(file);
  const TBitmap& ours = r.Render();
  ASSERT_EQ(ours.Width(), d.Bitmap->Width());
  int blueOurs = 0, blueEPS = 0, apart = 0;
  for (int32_t y = 0; y < ours.Height(); ++y)
    for (int32_t x = 0; x < ours.Width(); ++x) {
      const bool a = Near(ours.GetPixelColor(x, y), kBlue, 100), b = Near(d.At(x, y), kBlue, 100);
      blueOurs += a;
      blueEPS += b;
      apart += a != b;
    }
  EXPECT_GT(blueOurs, 300);
  EXPECT_NEAR(blueEPS, blueOurs, blueOurs / 10);
  EXPECT_LT(apart, blueOurs / 5);
}

// A glyph's outline is written once, as a procedure, and each glyph of it as a matrix and a call: the
// same glyph at another place, size or angle calls the same procedure. Glyphs filled by a pattern stay
// outlines. gs draws each page as pdftoppm draws the PDF, the plain file and its encrypted copy alike.
TEST(PDFRendererEPS, GlyphOutlinesAreWrittenOnceAndPlaced) {
  const std::string mono = ReadFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (mono.empty()) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  std::string widths;
  for (int i = 32; i <= 126; ++i) widths += "602 ";
  const std::vector<std::pair<int, std::string>> objects = {
      {5, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [" + widths +
              "] /FontDescriptor 6 0 R /Encoding /WinAnsiEncoding >>"},
      {6,
       "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 1028] /ItalicAngle 0 "
       "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>"},
      {7, StreamObject("/Length1 " + std::to_string(mono.size()), mono)},
      {8, StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
                       "0 0 1 rg 0 0 2 4 re f")},
  };
  const std::string resources = "/Font << /F2 5 0 R >> /Pattern << /P0 8 0 R >>";
  const struct {
    const char* What;
    const char* Content;
    size_t Procedures, Calls;  // "/G" procedures written, calls of the first
  } cases[] = {
      {"one glyph at three places, sizes and angles",
       "0 0 1 rg BT /F2 30 Tf 5 60 Td (AAg) Tj /F2 15 Tf 0 -30 Td (A) Tj 0.8 0.6 -0.6 0.8 60 5 Tm (A) Tj ET", 2, 4},
      {"stroked glyphs", "1 0 0 RG 1.5 w BT 1 Tr /F2 40 Tf 5 40 Td (Ag) Tj ET", 2, 1},
      {"glyphs filled by a pattern", "/Pattern cs /P0 scn BT /F2 50 Tf 5 30 Td (Ag) Tj ET", 0, 0},
  };
  const bool judged = GhostscriptAvailable() && ToolAvailable("pdftoppm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = EPSPage(c.Content, resources, objects);
    const std::string eps = RenderEPS(file);
    EXPECT_EQ(Count(eps, " { matrix currentmatrix exch concat"), c.Procedures);
    EXPECT_EQ(Count(eps, "] G1\r\n"), c.Calls);
    if (!judged) continue;
    TTempDir dir;
    const std::string pdf = dir.File("page.pdf"), path = dir.File("page.eps");
    WriteFileBytes(pdf, file);
    WriteFileBytes(path, eps);
    EXPECT_EQ(GhostscriptEPSErrors(path), "");
    const std::optional<TBitmap> ours = GhostscriptEPSPage(path, 150), theirs = PdftoppmPage(pdf, 1, 150);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    EXPECT_LE(NormalisedRMSE(*ours, *theirs, 4), c.Procedures ? 0.03 : kTilingDistance);
    if (!ToolAvailable("qpdf")) continue;
    WriteFileBytes(path, EncryptedEPS(file));
    const std::optional<TBitmap> deciphered = GhostscriptEPSPage(path, 150);
    ASSERT_TRUE(deciphered.has_value());
    EXPECT_LE(NormalisedRMSE(*deciphered, *ours, 4), 0.002);
  }
  if (!judged) GTEST_SKIP() << "gs or pdftoppm is not installed";
}

// A v after h starts at the closed subpath's start, its first control point there too: a pattern stroke,
// painted from the recorded path, follows the curve PostScript draws, under a cm, as our bitmap does.
TEST(PDFRendererEPS, CurvesAfterAClosedSubpathStartAtItsStart) {
  const std::string cell =
      StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>",
                   "0 0 1 rg 0 0 10 10 re f");
  // On the page: from (10, 10) by the control point (10, 90) to (90, 10); its middle is (20, 40), where a
  // first control point at (10, 90) would put it at (20, 70).
  const std::string file = EPSPage("2 0 0 2 0 0 cm /Pattern CS /P0 SCN 3 w 5 5 m 15 5 l h 5 45 45 5 v S",
                                   "/Pattern << /P0 5 0 R >>", {{5, cell}});
  TPageRender r(file);
  const TBitmap& ours = r.Render();
  const std::pair<int, int> on{20, 60}, off{20, 30};  // points from the top left
  EXPECT_TRUE(Near(ours.GetPixelColor(on.first, on.second), kBlue));
  EXPECT_EQ(ours.GetPixelColor(off.first, off.second), kWhite);
  const std::string eps = RenderEPS(file);
  EXPECT_NE(eps.find("\r\nh\r\ncp 5 45 45 5 c\r\n"), std::string::npos);
  if (!GhostscriptAvailable()) GTEST_SKIP() << "gs is not installed";
  const TDrawn d = DrawEPS(eps);
  ASSERT_TRUE(d.Bitmap.has_value());
  EXPECT_TRUE(Near(d.At(on.first, on.second), kBlue));
  EXPECT_EQ(d.At(off.first, off.second), kWhite);
}

// A page that composites (an alpha below 1, a soft mask, a blend mode, an image's own soft mask of
// partial opacities, a stencil filled with a pattern) is written as one image of the whole page over
// white, drawn as the page bitmap is: no mask and so no dithered dots, what lies below showing through.
// gs draws each page as pdftoppm draws the PDF (also pixel by pixel, where dots would stand out), the
// plain file and its encrypted copy alike.
TEST(PDFRendererEPS, CompositingPagesAreWrittenAsOneImage) {
  const std::string ramp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  const std::string gradientGroup = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >> /Resources << "
      "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function " +
          ramp + " >> >> >>",
      "/Sh0 sh");
  const std::string cell = StreamObject(
      // Whole pixels at 150 dpi (a period of 30), which pdftoppm would round the tiles to.
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 14.4 14.4] /XStep 14.4 /YStep 14.4 /Resources << >>",
      "1 0.5 0.5 rg 0 0 7.2 14.4 re f 0.5 0.5 1 rg 7.2 0 7.2 14.4 re f");
  std::string alpha;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) alpha += static_cast<char>(x * 17);
  // The farthest gs may draw the page from a reader pixel by pixel (no shrinking): the stencil's edges
  // get more room, as gs draws the page's image at its own pixels.
  const struct {
    const char* What;
    std::string File;
    double Pixels = 0.06;
  } cases[] = {
      // Lines of text as bars below the watermark.
      {"a watermark of fill and stroke alphas over text",
       EPSPage("5 70 90 6 re 5 55 70 6 re 5 40 85 6 re 5 25 60 6 re f 1 0 0 rg /G0 gs 10 10 80 80 re f 0 0 1 RG 8 w "
               "0 50 m 100 50 l S",
               "/ExtGState << /G0 << /ca 0.4 /CA 0.5 >> >>")},
      {"a form under a gradient soft mask",
       EPSPage("0 1 0 rg 0 0 100 30 re f /G0 gs /Fm0 Do",
               "/ExtGState << /G0 << /SMask << /S /Luminosity /G 6 0 R >> >> >> /XObject << /Fm0 5 0 R >>",
               {{5, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f")},
                {6, gradientGroup}})},
      {"a stencil mask filled with a tiling pattern",
       EPSPage("/Pattern cs /P0 scn q 72 0 0 72 14.4 14.4 cm BI /IM true /W 2 /H 2 /BPC 1 ID " +
                   std::string("\x40\x80", 2) + " EI Q",
               "/Pattern << /P0 5 0 R >>", {{5, cell}}),
       0.08},
      {"an image with a gradient soft mask of its own",
       EPSPage("0 0 1 rg 0 0 50 100 re f q 80 0 0 80 10 10 cm /Im Do Q", "/XObject << /Im 5 0 R >>",
               {{5, StreamObject("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /SMask 6 0 R",
                                 std::string(16 * 16 * 3, '\xC0'))},
                {6, StreamObject("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8",
                                 alpha)}})},
      {"a blend mode", EPSPage("1 1 0 rg 0 0 60 100 re f /G0 gs 0 1 1 rg 30 20 70 60 re f",
                               "/ExtGState << /G0 << /BM /Multiply >> >>")},
  };
  const bool judged = GhostscriptAvailable() && ToolAvailable("pdftoppm") && ToolAvailable("mutool");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string eps = RenderEPS(c.File);
    EXPECT_EQ(Count(eps, "ImageDataDictionaryforPaint1 image"), 1u);
    EXPECT_EQ(Count(eps, "datastreamfor"), 3u);  // one image, written once and painted once
    EXPECT_EQ(Count(eps, "maskstreamfor"), 0u);
    if (!judged) continue;
    TTempDir dir;
    const std::string pdf = dir.File("page.pdf"), path = dir.File("page.eps");
    WriteFileBytes(pdf, c.File);
    WriteFileBytes(path, eps);
    // (A PostScript error would leave the page unlike the readers' drawing.)
    const std::optional<TBitmap> ours = GhostscriptEPSPage(path, 150);
    ASSERT_TRUE(ours.has_value());
    // The nearer of the two readers, as agree.py takes them (pdftoppm lays pattern tiles on whole pixels).
    double distance = 1, pixels = 1;
    for (const bool poppler : {true, false}) {
      if (distance <= 0.04 && pixels <= c.Pixels) break;  // mutool is asked only when pdftoppm is off
      const std::optional<TBitmap> theirs = poppler ? PdftoppmPage(pdf, 1, 150) : MutoolPage(pdf, 1, 150);
      if (!theirs) continue;
      distance = std::min(distance, NormalisedRMSE(*ours, *theirs, 4));
      pixels = std::min(pixels, NormalisedRMSE(*ours, *theirs, 1));
    }
    std::printf("%-60s %.4f %.4f\n", c.What, distance, pixels);
    EXPECT_LE(distance, 0.04);
    EXPECT_LE(pixels, c.Pixels);
    // The encrypted copy of one page: the second writing reads the page deciphered as the first does.
    if (&c != &cases[1] || !ToolAvailable("qpdf")) continue;
    WriteFileBytes(path, EncryptedEPS(c.File));
    const std::optional<TBitmap> deciphered = GhostscriptEPSPage(path, 150);
    ASSERT_TRUE(deciphered.has_value());
    EXPECT_LE(NormalisedRMSE(*deciphered, *ours, 4), 0.002);
  }
  if (!judged) GTEST_SKIP() << "gs, pdftoppm or mutool is not installed";
}

// A link annotation without an appearance shows its border in its colour C, as pdftoppm draws it (solid,
// dashed, underlined); without C it shows none. gs draws the EPS as pdftoppm draws the PDF.
TEST(PDFRendererEPS, LinkBordersAreDrawn) {
  const struct {
    const char* What;
    const char* Annotation;
    bool Drawn;
  } cases[] = {
      {"a solid border", "/Border [0 0 3] /C [1 0 0]", true},
      {"a dashed border", "/Border [0 0 2 [3 2]] /C [0 0.6 0]", true},
      {"an underline", "/BS << /W 4 /S /U >> /C [0 0 1]", true},
      {"no colour", "/Border [0 0 3]", false},
      {"no width", "/Border [0 0 0] /C [1 0 0]", false},
  };
  const bool judged = GhostscriptAvailable() && ToolAvailable("pdftoppm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = EPSPage(
        "", "", {{5, std::string("<< /Type /Annot /Subtype /Link /Rect [10 10 90 50] ") + c.Annotation + " >>"}},
        "/Annots [5 0 R]");
    const std::string eps = RenderEPS(file);
    EXPECT_EQ(Count(eps, "\r\ns\r\n"), c.Drawn ? 1u : 0u);
    if (!judged || !c.Drawn) continue;
    TTempDir dir;
    const std::string pdf = dir.File("page.pdf"), path = dir.File("page.eps");
    WriteFileBytes(pdf, file);
    WriteFileBytes(path, eps);
    const std::optional<TBitmap> ours = GhostscriptEPSPage(path, 150), theirs = PdftoppmPage(pdf, 1, 150);
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    std::printf("%-20s %.4f\n", c.What, NormalisedRMSE(*ours, *theirs, 4));
    EXPECT_LE(NormalisedRMSE(*ours, *theirs, 4), 0.04);
  }
  if (!judged) GTEST_SKIP() << "gs or pdftoppm is not installed";
}
