// Annotations and form fields without appearance streams, drawn from their entries and read for their
// text through the page rendering entries, judged against pdftoppm, mutool and pdftotext.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/content/uPDFAnnotationLook.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PdftotextWords.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A page of 200 x 200 points with the annotations given (objects 10, 11, ...), more objects and more
// catalog entries.
std::string AnnotatedPage(const std::vector<std::string>& annotations, const std::string& catalog = "",
                          std::vector<std::pair<int, std::string>> objects = {}) {
  // The object numbers run on from 10 in the order of the annotations, so the first is object 10,
  // the second 11, and so on. Callers count on this: their catalogs name fields as 10 0 R and the
  // look tests resolve object 10. Extra objects must therefore keep clear of 1 to 3 and of the
  // numbers the annotations take.
  std::string refs;
  for (size_t i = 0; i < annotations.size(); ++i) {
    refs += std::to_string(10 + i) + " 0 R ";
    // The list of extra objects is taken by value, so the annotations can be appended to it and
    // one loop below writes both kinds. With no annotations the refs stay empty and the page gets
    // an empty Annots array, which is the blank page several tests compare with.
    objects.emplace_back(static_cast<int>(10 + i), annotations[i]);
  }
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // At 72 dpi one point of this MediaBox is one pixel, so coordinates in the fixtures can be read
  // as pixels, with y counted from the bottom in the PDF.
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + refs + "] >>");
  for (const auto& [number, body] : objects) b.Add(number, body);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// Draws the file's page through the renderer's own BMP output and loads that back, so the encoding
// is tested along with the drawing. The checks are EXPECT because a function that returns a value
// cannot use ASSERT; after a failure the caller still gets a bitmap and goes on to compare it.
TBitmap Ours(const std::string& file) {
  TPDFDocument document;
  EXPECT_TRUE(document.LoadFromString(file));
  TMemoryStream stream;
  EXPECT_TRUE(TPDFPageRendering(document).RenderPageToStream(72, 1, TPDFPageRendering::okBMP, 0, TGDIPlusSettings(),
                                                             stream, 1, 0));
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.LoadFromBMP(stream.Data()));
  return bitmap;
}

// Reads the text of the file's only page, which this call names as page 0. The password is handed
// over after loading and only when one is given, so plain files take the path without any password
// call.
std::string OurText(const std::string& file, const std::string& password = "") {
  TPDFDocument document;
  EXPECT_TRUE(document.LoadFromString(file));
  if (!password.empty()) document.SetPassword(password);
  std::string text;
  EXPECT_TRUE(TPDFPageRendering(document).GetPageText(0, nullptr, text));
  return text;
}

// mutool's drawing of page 1 at 72 dpi; nothing when mutool is missing or fails.
std::optional<TBitmap> MutoolPage(const std::string& path) {
  if (!ToolAvailable("mutool")) return std::nullopt;
  // The drawing goes through a file in a directory of its own, so it cannot mix with files of the
  // calling test. A non-zero exit or an unreadable image gives nothing, and callers must check for
  // that before they dereference the result.
  TTempDir dir;
  const std::string out = dir.File("page.ppm");
  if (RunCommand("mutool draw -q -r 72 -o " + ShellQuote(out) + " " + ShellQuote(path) + " 1 2>/dev/null").ExitCode !=
      0)
    return std::nullopt;
  TBitmap bitmap;
  if (!bitmap.LoadFromPNM(ReadFileBytes(out))) return std::nullopt;
  // The image is brought to 24 bits per pixel whatever depth the PNM file had, so later
  // comparisons meet one pixel format from this reader.
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  return bitmap;
}

// One fixture page and the readers that judge it. With neither flag set, both readers must agree
// with each other and with our drawing; a flag names the one reader whose drawing counts where the
// two differ. The members are filled by position, so a case that sets a flag must also spell out
// Catalog and Objects, even when they are empty.
struct TCase {
  std::string Name;
  std::vector<std::string> Annotations;
  std::string Catalog = "";
  // Pairs of object number and body, written as they stand next to the annotations; most cases
  // that need any put the Helvetica font here as object 5.
  std::vector<std::pair<int, std::string>> Objects = {};
  // Judged against mutool alone: pdftoppm turns CMYK into other RGB values, and leaves out the MK
  // border of a field without BS, which the form's builder draws as mutool does.
  bool MutoolAlone = false;
  // Judged against pdftoppm alone: mutool draws line endings of other sizes (and a polyline's squares
  // unturned) and leaves out leader lines, captions and the highlight of a list box's selected options.
  bool PopplerAlone = false;
};
// Names for the bare true values in the positional lists below, where two neighbouring booleans
// would be easy to swap. The Poppler flag comes second, so it must be preceded by an explicit
// false.
constexpr bool kMutoolAlone = true;
constexpr bool kPopplerAlone = true;

// The line ending styles.
constexpr const char* kEndingStyles[] = {"Square", "Circle",     "Diamond",      "OpenArrow", "ClosedArrow",
                                         "Butt",   "ROpenArrow", "RClosedArrow", "Slash"};

// Lines of each ending style at both ends (the closed ones filled in blue), one above the other.
std::vector<std::string> LineEndings() {
  std::vector<std::string> lines;
  // The nine styles stand 20 points apart: y runs from 15 to 15 + 8 * 20 = 175, and each Rect
  // reaches 10 points to either side, from 5 up to 185. All lines thus stay on the 200 point page,
  // and a tenth style would not fit.
  int y = 15;
  for (const char* style : kEndingStyles) {
    const std::string at = std::to_string(y), name = std::string("/") + style;
    // The line runs from x = 40 to x = 160 while its Rect spans the whole width, which leaves room
    // for endings that reach out past the end points.
    lines.push_back("<< /Type /Annot /Subtype /Line /Rect [0 " + std::to_string(y - 10) + " 200 " +
                    std::to_string(y + 10) + "] /L [40 " + at + " 160 " + at + "] /LE [" + name + " " + name +
                    "] /C [1 0 0] /IC [0 0 1] /BS << /W 2 >> >>");
    y += 20;
  }
  return lines;
}

// Polylines of each ending style at both ends, their last segment slanted, one above the other.
std::vector<std::string> PolyLineEndings() {
  std::vector<std::string> lines;
  // The spacing is that of the plain lines, but the last vertex lies 12 points higher, so the
  // topmost polyline reaches 175 + 12 = 187, just inside the Rect's upper edge at 190.
  int y = 15;
  for (const char* style : kEndingStyles) {
    const std::string at = std::to_string(y), name = std::string("/") + style;
    // The path goes right along y and then back to the left, 70 points across and 12 up. Its first
    // ending therefore lies on a level segment and its last on a slanted one, so an ending that is
    // not turned along its own segment shows up in the comparison.
    lines.push_back("<< /Type /Annot /Subtype /PolyLine /Rect [10 10 190 190] /Vertices [30 " + at + " 170 " + at +
                    " 100 " + std::to_string(y + 12) + "] /LE [" + name + " " + name +
                    "] /C [1 0 0] /IC [0 0 1] /BS << /W 2 >> >>");
    y += 20;
  }
  return lines;
}

// The font object that the forms' resources list as Helv. It is one of the standard fonts, so the
// fixture needs no embedded font file.
const std::string kHelv = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page per kind of annotation without an appearance, and form fields without appearances.
std::vector<TCase> Cases() {
  // The corners are given as upper left, upper right, lower left, lower right, not going round the
  // outline. Taken as a polygon in this order they would cross over, so the order matters to the
  // text markup cases that share this string.
  const std::string quad = "/Rect [20 80 180 110] /QuadPoints [20 110 180 110 20 80 180 80]";
  // The form lists object 10, the first annotation, as its field and finds Helv in object 5, so a
  // case that uses it must add that object. The size 0 in its DA means a size fitted to the field,
  // and it applies only to fields without a DA of their own.
  const std::string form = "/AcroForm << /Fields [10 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
  return {
      {"square, stroked and filled",
       {"<< /Type /Annot /Subtype /Square /Rect [20 20 120 90] /C [1 0 0] /IC [0 0 1] /BS << /W 4 >> >>"}},
      {"square, Border array width",
       {"<< /Type /Annot /Subtype /Square /Rect [30 30 170 170] /C [0.2 0.2 0.8] /Border [0 0 8] >>"}},
      {"circle at half opacity",
       {"<< /Type /Annot /Subtype /Circle /Rect [20 20 180 120] /C [0 0 1] /IC [1 1 0] /BS << /W 3 >> /CA 0.5 >>"}},
      {"circle, CMYK interior only",
       {"<< /Type /Annot /Subtype /Circle /Rect [40 40 160 160] /IC [0 1 1 0] /BS << /W 0 >> >>"},
       "",
       {},
       kMutoolAlone},
      {"line",
       {"<< /Type /Annot /Subtype /Line /Rect [10 10 190 190] /L [20 30 180 170] /C [1 0 0] /BS << /W 8 >> >>"}},
      {"line endings", LineEndings(), "", {}, false, kPopplerAlone},
      {"line with leader lines, their extension and a caption in a gap",
       {"<< /Type /Annot /Subtype /Line /Rect [0 0 200 200] /L [30 40 170 120] /LE [/ClosedArrow /OpenArrow] "
        "/C [0 0 1] /IC [1 0 0] /BS << /W 3 >> /LL 20 /LLE 10 /Cap true /Contents (Caption) >>"},
       "",
       {},
       false,
       kPopplerAlone},
      {"line with its caption on top, moved by CO",
       {"<< /Type /Annot /Subtype /Line /Rect [0 0 200 200] /L [30 100 170 100] /C [0 0 1] /BS << /W 2 >> "
        "/Cap true /CP /Top /CO [10 5] /Contents (Top caption) >>"},
       "",
       {},
       false,
       kPopplerAlone},
      {"line with a caption wider than the line, drawn on top",
       {"<< /Type /Annot /Subtype /Line /Rect [0 0 200 200] /L [70 100 130 100] /LE [/Square /Square] /C [0 0 1] "
        "/IC [1 0 0] /BS << /W 3 >> /Cap true /Contents (A caption wider than its line) >>"},
       "",
       {},
       false,
       kPopplerAlone},
      {"polygon",
       {"<< /Type /Annot /Subtype /Polygon /Rect [10 10 190 190] /Vertices [20 20 180 40 100 180] /C [0 0 1] "
        "/IC [0.5 1 0.5] /BS << /W 2 >> >>"}},
      {"polyline",
       {"<< /Type /Annot /Subtype /PolyLine /Rect [10 10 190 190] /Vertices [20 20 180 40 100 180] /C [0 0 1] "
        "/BS << /W 6 >> >>"}},
      {"polyline endings along their segments", PolyLineEndings(), "", {}, false, kPopplerAlone},
      {"ink of two paths",
       {"<< /Type /Annot /Subtype /Ink /Rect [10 10 190 190] /InkList [[20 20 60 150 100 40 180 170] [30 100 170 100]] "
        "/C [1 0 1] /BS << /W 6 >> >>"}},
      {"ink whose Rect misses its points, drawn where they lie",
       {"<< /Type /Annot /Subtype /Ink /Rect [120 150 190 190] /InkList [[20 20 60 110 100 40]] /C [0 0 1] "
        "/BS << /W 4 >> >>"}},
      {"highlight", {"<< /Type /Annot /Subtype /Highlight " + quad + " /C [1 1 0] >>"}},
      {"highlights whose Rect is out of the page, drawn on their quadrilaterals",
       {"<< /Type /Annot /Subtype /Highlight /Rect [300 120 420 60] /QuadPoints [20 110 180 110 20 80 180 80 40 60 "
        "120 60 40 30 120 30] /C [1 0.5 0] >>"}},
      {"strikeout", {"<< /Type /Annot /Subtype /StrikeOut " + quad + " /C [1 0 0] >>"}},
      {"squiggly", {"<< /Type /Annot /Subtype /Squiggly " + quad + " /C [1 0 0] >>"}},
      {"free text with DA",
       {"<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 160] /Contents (Hello annotation world, this wraps) "
        "/DA (/Helv 14 Tf 0 0 1 rg) /C [1 1 0.8] >>"}},
      {"free text without DA", {"<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 160] /Contents (Hello there) >>"}},
      {"free text with rich text and a default style, drawn from Contents and DA",
       {"<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 160] /Contents (Rich and plain) /RC (<?xml "
        "version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>Rich &amp; other</p></body>) "
        "/DS (font-size: 24pt; color:#FF0000) /DA (/Helv 14 Tf) >>"}},
      {"list box with its value selected",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [(Apple) (Banana) (Cherry) (Date)] /V (Banana) "
        "/Rect [20 60 180 160] /DA (/Helv 14 Tf 0 0 0 rg) >>"},
       form,
       {{5, kHelv}},
       false,
       kPopplerAlone},
      {"multiple-selection list box, options I selects",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (list) /Opt [(Apple) (Banana) (Cherry) (Date)] "
        "/V [(Apple) (Cherry)] /I [0 2] /Rect [20 60 180 160] /DA (/Helv 14 Tf 0 0 0 rg) >>"},
       form,
       {{5, kHelv}},
       false,
       kPopplerAlone},
      // The size fits the widest option into the width; the box holds the options from TI at that size.
      {"list box from its top index, an export value selected, the size fitted",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [[(a) (Apple pie)] [(b) (Banana split with "
        "cream)] (Cherry)] /V (b) /TI 1 /Rect [20 80 180 160] /DA (/Helv 0 Tf 0 0 1 rg) >>"},
       form,
       {{5, kHelv}},
       false,
       kPopplerAlone},
      {"list box whose options run past its box, the selected one below its edge",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /Opt [(Alpha) (Beta) (Gamma) (Delta) (Epsilon)] "
        "/Ff 2097152 /V [(Epsilon) (Gamma)] /Rect [20 120 120 150] /DA (0 0 0 rg /Helv 12 Tf) >>"},
       form,
       {{5, kHelv}},
       false,
       kPopplerAlone},
      {"check box of a form that needs appearances, its state without a stream",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /T (check) /F 4 /Rect [60 60 140 140] /BS << /W 3 /S /S >> "
        "/MK << /BC [1 0 0] /BG [1 1 1] /CA (4) >> /DA (/ZaDb 10 Tf 0 0 0 rg) /V /Off /AS /Off "
        "/AP << /N << /Yes << >> >> >> >>"},
       "/AcroForm << /Fields [10 0 R] /NeedAppearances true /DR << /Font << /ZaDb 6 0 R /Helv 5 0 R >> >> /DA "
       "(/Helv 10 Tf 0 g) >>",
       {{5, kHelv}, {6, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"}}},
      // mutool draws no link border.
      {"link with a coloured border",
       {"<< /Type /Annot /Subtype /Link /Rect [20 60 180 120] /Border [0 0 3] /C [1 0 0] >>"},
       "",
       {},
       false,
       kPopplerAlone},
      {"text field without appearance",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Field value) /Rect [20 80 180 110] /DA (/Helv 14 Tf 0 "
        "0 "
        "0.6 rg) /MK << /BG [0.9 0.9 1] /BC [0 0 1] >> >>"},
       form,
       {{5, kHelv}},
       kMutoolAlone},
  };
}

// Every test measures with the same settings, so thresholds such as 0.04 mean the same throughout.
// A result of 0 is taken as two equal drawings, and larger values as drawings further apart.
double Distance(const TBitmap& a, const TBitmap& b) {
  return NormalisedRMSE(a, b, 4);
}

}  // namespace

// Each case is written to disk for the two readers and handed to our renderer from memory as the
// same bytes. The distances are then held against a fixed limit and against the distance of a
// blank page, so a case passes only if the annotation is drawn and drawn closely.
TEST(PDFRendererAnnotations, DrawnWithoutAppearanceAsTheReadersDraw) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  TTempDir dir;
  // The page without annotations is drawn once, as the measure of what leaving a mark out would
  // cost.
  const TBitmap blank = Ours(AnnotatedPage({}));
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const std::string file = AnnotatedPage(c.Annotations, c.Catalog, c.Objects);
    // Every case overwrites the same file, so the readers must be run after the write and before
    // the next case begins.
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72);
    const std::optional<TBitmap> mupdf = MutoolPage(path);
    // A reader that fails to draw ends the whole test, since the distances below dereference both
    // results.
    ASSERT_TRUE(poppler && mupdf);
    const TBitmap ours = Ours(file);
    const double readers = Distance(*poppler, *mupdf);
    const double toPoppler = Distance(ours, *poppler), toMupdf = Distance(ours, *mupdf);
    // The distances are printed for every case, passing or not, so that a drawing drifting towards
    // the limit can be seen before it crosses it.
    std::printf("%-40s readers %.4f, ours to pdftoppm %.4f, to mutool %.4f\n", c.Name.c_str(), readers, toPoppler,
                toMupdf);
    // The fixtures are made so that the readers agree (but where one is named alone); ours stands with
    // them, and nearer to them than a page without the annotation by far (a mark left out cannot hide
    // below the threshold).
    if (c.PopplerAlone) {
      // The fixed limit is joined by a relative one. With a distance of 0.02 to the reader, the
      // blank page must be more than 0.06 away from it. The comparison is strict, so a case whose
      // reader draws nothing fails even when we draw nothing either, as 0 is not less than 0.
      EXPECT_LE(toPoppler, 0.04);
      EXPECT_LT(toPoppler * 3, Distance(blank, *poppler));
      continue;
    }
    // The cases that reach this point are judged against mutool, whether alone or together with
    // pdftoppm.
    EXPECT_LE(toMupdf, 0.04);
    if (c.MutoolAlone) {
      // For these cases the distance to pdftoppm is printed but not judged; the blank page check
      // is made against mutool instead.
      EXPECT_LT(toMupdf * 3, Distance(blank, *mupdf));
    } else {
      // If the readers disagree the fixture cannot serve as a judge, so the test stops here and
      // does not blame our drawing. Such a case needs another fixture or one of the two flags.
      ASSERT_LE(readers, 0.04);
      EXPECT_LE(toPoppler, 0.04);
      EXPECT_LT(toPoppler * 3, Distance(blank, *poppler));
    }
  }
}

// A FreeText annotation whose Contents holds characters Windows-1252 lacks ("Привет мир, Ελλάδα" twice, in
// UTF-16) shows them in the installed face that stands for the DA's font, as mutool shows them (pdftoppm
// draws the frame alone): within 0.04 of mutool and less than half as far from it as the frame alone.
TEST(PDFRendererAnnotations, FreeTextCharactersItsFontCannotEncodeShownByAnInstalledFace) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  const std::string text = "041F044004380432043504420020043C04380440002C0020039503BB03BB03AC03B403B1";
  // The leading FEFF is the byte order mark that makes the hex string UTF-16 with the high byte
  // first. The 0020 between the two copies is a space, a place where the line can break so that
  // the text wraps within the 160 point wide Rect.
  const std::string file = AnnotatedPage({"<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 160] /Contents <FEFF" +
                                          text + "0020" + text + "> /DA (/Helv 12 Tf 0 0 1 rg) >>"});
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72);
  const std::optional<TBitmap> mupdf = MutoolPage(path);
  ASSERT_TRUE(poppler && mupdf);
  // The text must be close to mutool in itself and also closer than the frame alone. At a distance
  // of 0.03 from mutool, for instance, pdftoppm's drawing has to lie more than 0.06 from it, so a
  // result that shows only the frame fails the second check.
  const double toMupdf = Distance(Ours(file), *mupdf);
  EXPECT_LE(toMupdf, 0.04);
  EXPECT_LT(toMupdf * 2, Distance(*poppler, *mupdf));
}

TEST(PDFRendererAnnotations, NoRotateAnnotationsStayUprightOnTurnedPages) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("mutool")) GTEST_SKIP() << "pdftoppm or mutool is not installed";
  // The same appearance twice, one annotation flagged NoRotate (F 20): on a turned page that one keeps
  // its Rect's upper-left corner where it is and is turned back about it, as both readers draw it.
  const std::string appearance = "0 0 1 RG 4 w 2 2 56 36 re S 1 0 0 rg 4 4 14 14 re f";
  TTempDir dir;
  // The unturned page is the control: there the flag changes nothing and both annotations are
  // drawn alike. The other three turns each move the kept corner to another place.
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The page is wider than it is high, so a quarter turn swaps the sides of the image to 150 x
    // 200, and a mix-up of width and height in the turn cannot cancel out as it would on a square
    // page.
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Rotate " + std::to_string(rotation) +
                 " /Annots [10 0 R 11 0 R] >>");
    b.Add(10, "<< /Type /Annot /Subtype /Square /F 4 /Rect [20 90 80 130] /AP << /N 12 0 R >> >>");
    // The flags 20 are 16 for NoRotate plus 4 for Print, while the other annotation has Print
    // alone. NoRotate is thus the only flag in which the two differ.
    b.Add(11, "<< /Type /Annot /Subtype /Square /F 20 /Rect [110 70 170 110] /AP << /N 12 0 R >> >>");
    // The form's box of 60 x 40 has the size of both Rects, so the appearance is placed without
    // scaling. The small red square sits in the lower left corner of the blue frame, which makes a
    // wrong turn visible even where the frame would look the same.
    b.Add(12, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 60 40]", appearance));
    b.EndSection("/Root 1 0 R");
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, b.Text());
    const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72);
    const std::optional<TBitmap> mupdf = MutoolPage(path);
    ASSERT_TRUE(poppler && mupdf);
    // As with the built appearances, the readers must agree with each other first; only then does
    // a distance from them say something about our drawing.
    ASSERT_LE(Distance(*poppler, *mupdf), 0.04);
    const TBitmap ours = Ours(b.Text());
    EXPECT_LE(Distance(ours, *poppler), 0.04);
    EXPECT_LE(Distance(ours, *mupdf), 0.04);
  }
}

TEST(PDFRendererAnnotations, HiddenNoViewAndPopupAnnotationsStayUndrawn) {
  const TBitmap blank = Ours(AnnotatedPage({}));
  // The square's entries are shared by the flagged cases and by the last check, so the flag is the
  // only thing that differs between a page that must stay blank and one that must not.
  const std::string square = "/Subtype /Square /Rect [20 20 180 180] /C [1 0 0] /IC [0 0 1]";
  const struct {
    const char* Name;
    std::string Annotation;
  } cases[] = {
      {"hidden", "<< /Type /Annot " + square + " /F 2 >>"},
      {"no view", "<< /Type /Annot " + square + " /F 32 >>"},
      {"popup", "<< /Type /Annot /Subtype /Popup /Rect [20 20 180 180] /C [1 0 0] /Open true >>"},
      {"a kind not built", "<< /Type /Annot /Subtype /Sound /Rect [20 20 180 180] /C [1 0 0] >>"},
      {"square without colours", "<< /Type /Annot /Subtype /Square /Rect [20 20 180 180] >>"},
      {"line without L", "<< /Type /Annot /Subtype /Line /Rect [20 20 180 180] /C [1 0 0] >>"},
      {"highlight of too few quad points",
       "<< /Type /Annot /Subtype /Highlight /Rect [20 20 180 180] /QuadPoints [1 2 3] /C [1 0 0] >>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both pictures come from our own renderer, so the distance has to be exactly 0: even one
    // stray mark fails the case. No outside reader is needed, and the test runs wherever it is
    // built.
    EXPECT_EQ(Distance(Ours(AnnotatedPage({c.Annotation})), blank), 0);
  }
  // The same square drawn shows the page is not blank for want of drawing.
  EXPECT_GT(Distance(Ours(AnnotatedPage({"<< /Type /Annot " + square + " >>"})), blank), 0.1);
}

TEST(PDFRendererAnnotations, StatesWithoutASDrawTheirOneState) {
  const std::string red = StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "1 0 0 rg 0 0 10 10 re f");
  const std::string blue = StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
  // The dictionary is left open here, and each use below appends its AP entry, with or without AS,
  // and closes it.
  const std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [20 20 180 180] ";
  const TBitmap blank = Ours(AnnotatedPage({}));
  // N is a dictionary of states here, not a stream. It holds only On and no AS picks it, and the
  // one state is drawn all the same.
  const TBitmap one = Ours(AnnotatedPage({widget + "/AP << /N << /On 5 0 R >> >> >>"}, "", {{5, red}}));
  EXPECT_GT(Distance(one, blank), 0.1);
  // The point lies in the middle of the Rect, which the 10 x 10 form is scaled up to fill. TColor
  // keeps red in its lowest byte, so the red form reads as 0x0000FF and the blue one below as
  // 0xFF0000.
  EXPECT_EQ(one.GetPixelColor(100, 100), TColor{0x0000FF});
  // Of two states without AS none is chosen; AS names the one to draw.
  EXPECT_EQ(
      Distance(Ours(AnnotatedPage({widget + "/AP << /N << /On 5 0 R /Off 6 0 R >> >> >>"}, "", {{5, red}, {6, blue}})),
               blank),
      0);
  const TBitmap chosen =
      Ours(AnnotatedPage({widget + "/AS /Off /AP << /N << /On 5 0 R /Off 6 0 R >> >> >>"}, "", {{5, red}, {6, blue}}));
  // Blue can only come from the Off stream, so this shows that AS is followed by name, even to a
  // state called Off and past the first entry.
  EXPECT_EQ(chosen.GetPixelColor(100, 100), TColor{0xFF0000});
}

TEST(PDFRendererAnnotations, TextOfFieldsAndFreeTextAsPdftotextGivesIt) {
  if (!ToolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  // The form names three fields for all cases. Where a case has fewer annotations the remaining
  // references lead to no object, and reading the text has to cope with that.
  const std::string form =
      "/AcroForm << /Fields [10 0 R 11 0 R 12 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >>";
  const struct {
    const char* Name;
    std::vector<std::string> Annotations;
    std::string Catalog;
  } cases[] = {
      {"free text",
       {"<< /Type /Annot /Subtype /FreeText /Rect [20 40 180 160] /Contents (Meeting notes for Tuesday) "
        "/DA (/Helv 12 Tf 0 g) >>"},
       ""},
      {"fields: text, combo box, text inherited from its parent",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (Alpha value) /Rect [20 150 180 170] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (b) /V (Bravo) /Opt [(Bravo) (Charlie)] "
        "/Rect [20 110 180 130] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [20 70 180 90] >>"},
       form},
      {"list box of display texts from its top index",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /T (l) /V (b) /TI 1 /Opt [[(a) (Skipped)] [(b) (Bravo)] [(c) "
        "(Charlie)]] /DA (/Helv 10 Tf 0 g) /Rect [20 100 180 170] >>"},
       form},
      {"fields whose Rect names its corners the other way round",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (Upside value) /DA (0 g /Helv 12 Tf) "
        "/Rect [20 170 180 150] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /T (b) /Opt [(Reversed) (Options)] /DA (0 g /Helv 12 Tf) "
        "/Rect [180 60 20 100] >>"},
       form},
      // The readers give every option from the top index, those below the box's edge too.
      {"list box whose options run past its box",
       {"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (l) /V [(Epsilon) (Gamma)] /Opt [(Alpha) (Beta) "
        "(Gamma) (Delta) (Epsilon)] /DA (0 0 0 rg /Helv 12 Tf) /Rect [20 120 120 150] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /T (m) /TI 2 /I [3] /Opt [(Skipped) (Passed) (Charlie) (Delta) "
        "(Echo) (Foxtrot)] /DA (0 0 0 rg /Helv 12 Tf) /Rect [20 60 120 80] >>"},
       form},
      {"fields with NeedAppearances over an appearance that says otherwise",
       {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (Fresh value) /Rect [20 150 180 170] /AP << /N 14 0 R >> "
        ">>"},
       "/AcroForm << /Fields [10 0 R] /NeedAppearances true /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 12 Tf 0 g) "
       ">>"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Objects 13 and 14 go into every file, but only some cases refer to them: 13 is the parent
    // from which the third field inherits its type and value, and 14 is the appearance that
    // NeedAppearances overrides.
    const std::string file = AnnotatedPage(
        c.Annotations, c.Catalog,
        {{5, kHelv},
         {13, "<< /FT /Tx /T (c) /V (Charlie inherited) /Kids [12 0 R] >>"},
         {14, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 160 20] /Resources << /Font << /Helv 5 0 R >> >>",
                           "BT /Helv 12 Tf 2 5 Td (Stale value) Tj ET")}});
    const std::string path = dir.File("page.pdf");
    WriteFileBytes(path, file);
    const std::optional<std::string> theirs = PdftotextRawText(path, 1);
    ASSERT_TRUE(theirs.has_value());
    const std::vector<std::string> words = ComparableWords(*theirs);
    // Without any words from pdftotext the count below would be 0 on both sides and the case would
    // pass without testing anything.
    ASSERT_FALSE(words.empty()) << "pdftotext gives no text";
    const std::string ours = OurText(file);
    // Every word pdftotext gives must be found in our text, in the same order. Further words in
    // ours do not fail this check, which is why the words that must not appear are looked for one
    // by one below.
    EXPECT_EQ(WordsInOrder(words, ours), words.size()) << "ours: " << ours << "\npdftotext: " << *theirs;
    // Stale stands only in the old appearance. Skipped and Passed are options before the top
    // index: TI counts from 0, so a TI of 2 leaves out the options 0 and 1 and the list starts at
    // Charlie. The search runs for every case, including those that hold none of these words.
    EXPECT_EQ(ours.find("Stale"), std::string::npos);
    EXPECT_EQ(ours.find("Skipped"), std::string::npos);
    EXPECT_EQ(ours.find("Passed"), std::string::npos);
  }
}

TEST(PDFRendererAnnotations, AnnotationsWrittenInsideTheArrayAreDrawnAndRead) {
  // The file is put together by hand because AnnotatedPage writes each annotation as an object of
  // its own and refers to it. Here the dictionary stands in the Annots array itself and has no
  // object number.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [<< /Type /Annot /Subtype /FreeText /Rect [20 40 "
        "180 160] /Contents (Written inline) /C [1 0 0] >>] >>");
  b.EndSection("/Root 1 0 R");
  // C fills the free text's box with red, so a drawn annotation moves the picture far more than
  // its few letters would.
  EXPECT_GT(Distance(Ours(b.Text()), Ours(AnnotatedPage({}))), 0.1);
  EXPECT_NE(OurText(b.Text()).find("Written inline"), std::string::npos);
}

TEST(PDFRendererAnnotations, EncryptedCopyDrawsAndReadsAsItsOriginal) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  // The annotations keep their strings in different places: their own Contents, the V of a parent
  // field, the options of a list and the default appearances. Each of these is encrypted in the
  // copy, so a path that forgets to decrypt one of them changes the drawing or the text. The ink
  // annotation has no text and checks that plain numbers come through as well.
  const std::string file = AnnotatedPage(
      {"<< /Type /Annot /Subtype /FreeText /Rect [20 120 180 180] /Contents (Secret memo) /DA (/Helv 12 Tf 1 0 0 rg) "
       "/C [1 1 0.8] >>",
       "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [20 20 180 40] /MK << /BG [0.8 0.8 1] >> >>",
       "<< /Type /Annot /Subtype /Widget /FT /Ch /T (l) /Opt [(First choice) (Second choice) (Third choice)] "
       "/V (Second choice) /DA (0 0 0 rg /Helv 12 Tf) /Rect [20 60 180 75] >>",
       "<< /Type /Annot /Subtype /Line /Rect [0 80 200 110] /L [20 90 180 90] /LE [/ClosedArrow /Square] "
       "/C [0 0 1] /IC [1 0 0] /Cap true /Contents (Line caption) >>",
       "<< /Type /Annot /Subtype /Ink /Rect [150 150 190 190] /InkList [[20 20 60 110 100 40]] /C [0 0 1] >>"},
      "/AcroForm << /Fields [20 0 R 12 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 12 Tf 0 g) >>",
      {{5, kHelv}, {20, "<< /FT /Tx /T (name) /V (Hidden name) /Kids [11 0 R] >>"}});
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, file);
  // The arguments are the user password u, the owner password o and a key length of 256 bits. The
  // test opens the copy with the user password.
  ASSERT_TRUE(QpdfEncrypt(plain, "u o 256", encrypted));
  const std::string cipher = ReadFileBytes(encrypted);
  // The words stand in the clear in the plain file, so their absence shows that the copy is really
  // encrypted and the rest of the test is not run on readable strings.
  EXPECT_EQ(cipher.find("Secret memo"), std::string::npos);

  TPDFDocument document;
  ASSERT_TRUE(document.LoadFromString(cipher));
  document.SetPassword("u");
  ASSERT_TRUE(document.PasswordAccepted());
  TMemoryStream stream;
  // The drawing steps are repeated here because Ours takes no password, and because ASSERT can end
  // the test at the first step that fails.
  ASSERT_TRUE(TPDFPageRendering(document).RenderPageToStream(72, 1, TPDFPageRendering::okBMP, 0, TGDIPlusSettings(),
                                                             stream, 1, 0));
  TBitmap drawn;
  ASSERT_TRUE(drawn.LoadFromBMP(stream.Data()));
  const TBitmap original = Ours(file);
  // This guards the equality below, which two empty pages would meet just as well.
  EXPECT_GT(Distance(original, Ours(AnnotatedPage({}))), 0.05);
  // The same renderer draws both files, so decryption alone can make a difference and none is
  // allowed.
  EXPECT_EQ(Distance(drawn, original), 0);

  // A second document is loaded from the encrypted bytes, so the text is read without anything the
  // drawing may have left behind. The words looked for come from a free text, a parent field's
  // value, a list option and a line's caption.
  const std::string text = OurText(cipher, "u");
  EXPECT_NE(text.find("Secret memo"), std::string::npos) << text;
  EXPECT_NE(text.find("Hidden name"), std::string::npos) << text;
  EXPECT_NE(text.find("Third choice"), std::string::npos) << text;
  EXPECT_NE(text.find("Line caption"), std::string::npos) << text;
}

TEST(PDFAnnotationLook, BordersTakeTheirWidthAndDashes) {
  // Dashes are judged by the content: the readers' dashes start at different corners, which the
  // drawn comparison cannot tell from a fault.
  const struct {
    // Entries are added to a square with a stroke colour, so that a border is drawn at all.
    // Expected is a piece of the content written exactly as the builder spaces it, including the
    // two blanks before w; a change in how numbers are written would fail these cases without any
    // change in the drawing.
    const char* Name;
    std::string Entries;
    std::string Expected;
  } cases[] = {
      {"BS dashed", "/BS << /W 3 /S /D /D [6 3] >>", "3  w 0 J 0 j\n[6 3] 0 d"},
      {"BS dashed without D", "/BS << /W 2 /S /D >>", "2  w 0 J 0 j\n[3] 0 d"},
      {"BS solid", "/BS << /W 2 /S /S /D [6 3] >>", "2  w 0 J 0 j\n[] 0 d"},
      {"Border array with dash", "/Border [0 0 4 [5 1]]", "4  w 0 J 0 j\n[5 1] 0 d"},
      {"Border array, BS ahead of it", "/Border [0 0 4] /BS << /W 7 >>", "7  w"},
      {"no border entries", "", "1  w"},
  };
  // The cases fix an order of precedence. BS wins over Border, so width 7 is used and not 4; a
  // solid style drops the dashes of D; a dashed style without D falls back to 3 on and 3 off; and
  // a width given nowhere is 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(
        AnnotatedPage({"<< /Subtype /Square /Rect [0 0 50 50] /C [0 0 1] " + c.Entries + " >>"})));
    // The look is built without a form, as a square takes nothing from one.
    TPDFAnnotationLook look(nullptr, nullptr);
    const std::string content = look.BuiltContent(PDFCast<TPDFDictionary>(document.ResolveObject(10, 0)));
    EXPECT_NE(content.find(c.Expected), std::string::npos) << content;
  }
}

TEST(PDFAnnotationLook, ListBoxesTakeTheDefaultAppearanceAsTheirField) {
  // A list box draws its options in the font, size and colour of the DA that applies to it (its own, a
  // parent field's or the form's), read as a text field reads it: the font its resources hold, any of
  // the colours a field's text takes.
  const std::string listBox = "/Subtype /Widget /T (l) /Opt [(One) (Two)] /V (Two) /Rect [0 0 100 60]";
  // Red is the appearance that must apply, and blue with its size of 30 is the decoy at the form's
  // level. A search that goes straight to the form and passes over the nearer entries shows itself
  // by the wrong colour and size at once.
  const std::string red = "/DA (/Helv 9 Tf 1 0 0 rg)", blue = "/DA (/Helv 30 Tf 0 0 1 rg)";
  const struct {
    const char* Name;
    std::string Widget, Parent, AcroForm;
    const char* Font;
    const char* Color;
  } cases[] = {
      {"its own", "/FT /Ch " + red, "", blue, "/Helv 9 Tf", "1 0 0 rg"},
      {"its parent's", "/Parent 11 0 R", "<< /FT /Ch /T (p) /Kids [10 0 R] " + red + " >>", blue, "/Helv 9 Tf",
       "1 0 0 rg"},
      {"its grandparent's", "/Parent 11 0 R", "<< /Parent 12 0 R /T (p) /Kids [10 0 R] >>", blue, "/Helv 9 Tf",
       "1 0 0 rg"},
      {"the form's", "/FT /Ch", "", red, "/Helv 9 Tf", "1 0 0 rg"},
      {"a separation colour", "/FT /Ch /DA (/Helv 9 Tf /CS1 cs 0.5 scn)", "", blue, "/Helv 9 Tf", "/CS1 cs 0.5 scn"},
      {"a CMYK colour", "/FT /Ch /DA (/Helv 9 Tf 0 1 1 0 k)", "", blue, "/Helv 9 Tf", "0 1 1 0 k"},
      {"a second font after the first", "/FT /Ch /DA (/Helv 9 Tf 0.5 g /Cour 12 Tf)", "", blue, "/Helv 9 Tf", "0.5 g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Object 12 carries the red DA in every file, but it is reached only when object 11 names it
    // as its parent. Object 11 is added only for the cases that give it a body.
    std::vector<std::pair<int, std::string>> objects = {{5, kHelv},
                                                        {12, "<< /FT /Ch /T (g) /Kids [11 0 R] " + red + " >>"}};
    if (!c.Parent.empty()) objects.emplace_back(11, c.Parent);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(AnnotatedPage(
        {"<< " + listBox + " " + c.Widget + " >>"},
        "/AcroForm << /Fields [10 0 R] /DR << /Font << /Helv 5 0 R >> >> " + c.AcroForm + " >>", objects)));
    auto* catalog = PDFCast<TPDFDictionary>(document.ResolveObject(1, 0));
    ASSERT_NE(catalog, nullptr);
    // The look gets the form's dictionary, which supplies the font resources and the last DA to
    // fall back on when neither the field nor its parents have one.
    TPDFAnnotationLook look(PDFCast<TPDFDictionary>(catalog->GetValue("AcroForm", true)), nullptr);
    const std::string content = look.BuiltContent(PDFCast<TPDFDictionary>(document.ResolveObject(10, 0)));
    EXPECT_NE(content.find(c.Font), std::string::npos) << content;
    // A DA may set a font twice. The case with Cour expects the first setting to stand, and no
    // case may let the second name into the content.
    EXPECT_EQ(content.find("/Cour"), std::string::npos) << content;
    // The unselected option in the colour; the selected one in white on the bar.
    const size_t one = content.find("(One)Tj"), two = content.find("(Two)Tj");
    // The positions must be valid before the backward searches below start from them.
    ASSERT_TRUE(one != std::string::npos && two != std::string::npos) << content;
    // The search runs backwards from the first option, so the colour has to be set before that
    // option is shown; the same operators further on would not count.
    const size_t color = content.rfind(c.Color, one);
    EXPECT_NE(color, std::string::npos) << content;
    // The decoy's colour may appear nowhere, neither for the text nor for the bar behind the
    // selected option.
    EXPECT_EQ(content.find("0 0 1 rg"), std::string::npos) << content;
    EXPECT_NE(content.rfind("1 g", two), std::string::npos) << content;
  }
}

TEST(PDFAnnotationLook, CheckBoxesWithoutAppearanceShowTheirState) {
  // The readers draw the mark of an on state each at a size of its own; the content tells the state.
  const struct {
    const char* Name;
    std::string Entries;
    bool Marked;
  } cases[] = {
      {"on by AS", "/FT /Btn /AS /Yes /V /Off", true},
      {"on by V", "/FT /Btn /V /Yes", true},
      {"off by AS", "/FT /Btn /AS /Off /V /Yes", false},
      {"radio button on by V alone", "/FT /Btn /Ff 32768 /V /Yes", false},
      {"radio button on by AS", "/FT /Btn /Ff 32768 /AS /Yes", true},
  };
  // AS decides when it is there, whatever V says, which gives the first and third case. Without it
  // a check box goes by V, but a radio button, marked by the flag 32768, stays unmarked: its V
  // belongs to the whole group and does not tell which button is on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(
        AnnotatedPage({"<< /Subtype /Widget /Rect [0 0 20 20] /MK << /BC [0 0 1] >> " + c.Entries + " >>"})));
    TPDFAnnotationLook look(nullptr, nullptr);
    const std::string content = look.BuiltContent(PDFCast<TPDFDictionary>(document.ResolveObject(10, 0)));
    // The border colour gives every box something to draw, so an unmarked box is told apart from
    // one for which nothing was built.
    EXPECT_NE(content.find(" re"), std::string::npos) << content;  // the border
    // The mark is set in the ZaDb font, so the name of the font in the content stands for the
    // mark. Both directions are checked: it must be there when on and missing when off.
    EXPECT_EQ(content.find("/ZaDb") != std::string::npos, c.Marked) << content;
  }
}

TEST(PDFAnnotationLook, BuildsNothingOutOfBoundsOrBroken) {
  // Entries of the wrong kinds, references to nothing, huge and non-finite numbers: nothing is built or
  // what is built stays within what the annotation holds.
  const struct {
    const char* Name;
    std::string Annotation;
    bool Built;
  } cases[] = {
      {"rect of names", "<< /Subtype /Square /Rect [/a /b /c /d] /C [1 0 0] >>", false},
      {"colour of two components", "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0] >>", false},
      {"width beyond the numbers, no border", "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0] /BS << /W 1e400 >> >>",
       false},
      {"width beyond the numbers, filled", "<< /Subtype /Square /Rect [0 0 10 10] /IC [1 0 0] /BS << /W 1e400 >> >>",
       true},
      {"ink list of non-arrays", "<< /Subtype /Ink /Rect [0 0 10 10] /C [1 0 0] /InkList [1 2 (x)] >>", false},
      {"dangling references", "<< /Subtype /Polygon /Rect 99 0 R /Vertices 98 0 R /C [1 0 0] >>", false},
      {"free text of a font nowhere", "<< /Subtype /FreeText /Rect [0 0 50 50] /Contents (x) /DA (/Nope 9 Tf) >>",
       true},
      {"free text of one long line",
       [] {
         // The text has 40000 words of three characters each, 120000 in all, and the Rect is a
         // million points wide, so wrapping gets a very long line to measure. Building it in a
         // lambda keeps the case inside the table.
         std::string words;
         for (int i = 0; i < 40000; ++i) words += "ab ";
         return "<< /Subtype /FreeText /Rect [0 0 1000000 50] /Contents (" + words + ") >>";
       }(),
       true},
      {"squiggly of a huge width",
       "<< /Subtype /Squiggly /Rect [0 0 10 10] /QuadPoints [0 10 1e30 10 0 0 1e30 0] /C [1 0 0] >>", true},
  };
  // An infinite or unusable width only takes away the border: the square without an interior then
  // builds nothing, while the filled one still builds its fill. Broken geometry or a broken colour
  // leaves nothing to draw, whereas a font that cannot be found does not stop the free text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPDFDocument document;
    ASSERT_TRUE(document.LoadFromString(AnnotatedPage({c.Annotation})));
    auto* annotation = PDFCast<TPDFDictionary>(document.ResolveObject(10, 0));
    // Some annotations hold broken entries, but the dictionary itself must still load; otherwise
    // an empty result would say nothing about the builder.
    ASSERT_NE(annotation, nullptr);
    TPDFAnnotationLook look(nullptr, nullptr);
    const std::string content = look.BuiltContent(annotation);
    EXPECT_EQ(!content.empty(), c.Built) << content;
    // The limit of 1 MiB holds for all cases, but it is aimed at the squiggly line: over a width
    // of 1e30 points, a wave drawn tooth by tooth without a bound would never come to an end or
    // would fill the memory.
    EXPECT_LT(content.size(), size_t{1} << 20);
  }
}
