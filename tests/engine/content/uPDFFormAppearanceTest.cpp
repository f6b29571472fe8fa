// Field appearance streams: the stream of an auto-sized text field, rotation, borders, bevel and inset
// colours, comb cells, alignment, flags that do not belong to a type, fonts that cannot be found, the
// check-style streams and the references flattening takes; and saved files judged by pdftoppm,
// pdftotext and qpdf with NeedAppearances false.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "tests/support/FormFixtures.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const char* const kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A document with the catalog (1), one page (2, 3) listing the annotations given, the AcroForm (4) with
// NeedAppearances false and the font Helv (20) in DR; further objects by number.
std::string FieldsFile(const std::string& fields, const std::map<int, std::string>& objects,
                       const std::string& annots = "") {
  std::map<int, std::string> all = objects;
  all.emplace(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
  all.emplace(20, kHelvetica);
  return FormFile("<< /Fields [" + fields + "] /NeedAppearances false /DR << /Font << /Helv 20 0 R >> >> >>", all);
}

// One field (10) with the dictionary entries given.
std::string OneField(const std::string& entries, const std::map<int, std::string>& more = {}) {
  std::map<int, std::string> objects = more;
  objects[10] = "<< " + entries + " >>";
  return FieldsFile("10 0 R", objects);
}

TPDFDictionary* SubDictionary(const TPDFDictionary* d, std::string_view key) {
  return d ? PDFCast<TPDFDictionary>(d->GetValue(key, true)) : nullptr;
}

TPDFStream* NormalStream(TPDFDictionary* widget) {
  const TPDFDictionary* ap = SubDictionary(widget, "AP");
  return ap ? PDFCast<TPDFStream>(ap->GetValue("N", true)) : nullptr;
}

// The decoded normal appearance; "-" without one.
std::string Normal(TPDFDictionary* widget) {
  TPDFStream* s = NormalStream(widget);
  return s ? s->GetDecodedData() : "-";
}

// The entry's PDF text with line feeds as blanks and single blanks.
std::string Entry(const TPDFDictionary* d, std::string_view key) {
  if (!d || d->IndexOf(key) < 0) return "-";
  const std::string text = d->GetValue(key, false)->WriteToString();
  std::string out;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The x of every "1 0 0 1 x y Tm" line, in order.
std::vector<double> TextStarts(const std::string& content) {
  std::vector<double> xs;
  for (size_t at = content.find("1 0 0 1 "); at != std::string::npos; at = content.find("1 0 0 1 ", at + 1)) {
    const size_t end = content.find('\n', at);
    if (content.substr(at, end - at).find("Tm") == std::string::npos) continue;
    xs.push_back(std::stod(content.substr(at + 8)));
  }
  return xs;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Text, push-button, choice and signature streams

TEST(PDFFormAppearance, AutoSizedTextFieldStream) {
  TFormDoc t(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g) /V (Hello)"));
  t.Field(0)->UpdateAppearanceStream();
  TPDFStream* n = NormalStream(t.Dict(10));
  ASSERT_NE(n, nullptr);
  // The fitting starts at h - 4 = 16 and shrinks until the font's box height fits the 16 points.
  EXPECT_EQ(n->GetDecodedData(),
            "/Tx BMC q 0 Tr\n/Helv 13.84 Tf\n0 g\n100 Tz\n0 Tw 0 Tc\n0 Ts\nBT\n1 0 0 1 2 21.1135 Tm\n15.999 TL\n"
            "(Hello)'\nET\n Q EMC");
  const TPDFDictionary* d = n->Dictionary();
  EXPECT_EQ(Entry(d, "BBox"), "[ 0 0 100 20 ]");
  EXPECT_EQ(Entry(d, "Subtype"), "/Form");
  EXPECT_EQ(Entry(d, "Filter"), "/FlateDecode");
  // The form's DR itself, not a copy.
  EXPECT_EQ(d->GetValue("Resources", false), t.Form->AcroForm()->GetValue("DR", false));
  // The stream is an indirect object: what flattening places.
  TPDFIndRef* ref = t.Field(0)->GetFlattenAppearance();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Resolve(), n);
  // A bigger box starts at a bigger size: 40 - 4 = 36 fits "Hello" by the width only.
  TFormDoc tall(OneField("/FT /Tx /T (t) /Rect [0 0 100 40] /DA (/Helv 0 Tf 0 g) /V (Hello)"));
  tall.Field(0)->UpdateAppearanceStream();
  EXPECT_TRUE(Contains(Normal(tall.Dict(10)), "/Helv 31.14 Tf")) << Normal(tall.Dict(10));
}

TEST(PDFFormAppearance, RotatedFieldsTurnTheirContent) {
  struct TCase {
    std::string r;      // MK/R
    std::string start;  // what the content starts with after "/Tx BMC q "
    std::string size;   // the fitted font size text
  };
  const TCase cases[] = {
      // Turned a quarter: the text is laid out in a 20 x 100 box, so the width limits the size.
      {"90", "0 1 -1 0  100 0 \ncm\n", "/Helv 7 Tf"},
      {"180", "-1 0 0 -1  100 20 \ncm\n", "/Helv 13.84 Tf"},
      {"270", "0 -1 1 0  0 20 \ncm\n", "/Helv 7 Tf"},
      // Multiples of 90 outside 0..359 are the same turns; others draw unrotated.
      {"-90", "0 -1 1 0  0 20 \ncm\n", "/Helv 7 Tf"},
      {"450", "0 1 -1 0  100 0 \ncm\n", "/Helv 7 Tf"},
      {"45", "0 Tr\n", "/Helv 13.84 Tf"},
      {"0", "0 Tr\n", "/Helv 13.84 Tf"},
      {"(90)", "0 Tr\n", "/Helv 13.84 Tf"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("R " + c.r);
    TFormDoc t(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Helv 0 Tf 0 g) /V (Hello) /MK << /R " + c.r + " >>"));
    t.Field(0)->UpdateAppearanceStream();
    const std::string content = Normal(t.Dict(10));
    EXPECT_EQ(content.rfind("/Tx BMC q " + c.start, 0), 0u) << content;
    EXPECT_TRUE(Contains(content, c.size)) << content;
    // The box stays the unrotated widget.
    EXPECT_EQ(Entry(NormalStream(t.Dict(10))->Dictionary(), "BBox"), "[ 0 0 100 20 ]");
  }
}

TEST(PDFFormAppearance, BordersBackgroundsAndInsets) {
  struct TCase {
    std::string name;
    std::string entries;  // MK, BS and flags of a 60 x 20 push button (or a text field with FT /Tx)
    double inset;
    std::vector<std::string> parts;  // texts the content holds, in this order
  };
  const TCase cases[] = {
      {"nothing", "", 0, {}},
      {"border colour", "/MK << /BC [0 0 1] >>", 1, {"0 0 1 RG", "0.5 0.5 59 19 re\nS"}},
      {"gray border", "/MK << /BC [0.25] >>", 1, {"0.25 0.25 0.25 RG"}},
      {"separation border", "/MK << /BC [0.4] /cKVLBCColorSpace /Spot >>", 1, {"/Spot CS 0.4 SCN"}},
      {"cmyk background", "/MK << /BG [0 1 0 0] >>", 0, {"0 1 0 0 k", "0 0 60 20 re\nf"}},
      {"separation background", "/MK << /BG [0.3] /cKVLBGColorSpace /Spot >>", 0, {"/Spot cs 0.3 scn"}},
      {"width 2", "/BS << /W 2 >>", 2, {"2  w", "1 1 58 18 re\nS"}},
      {"width 0", "/MK << /BC [0 0 1] >> /BS << /W 0 >>", 0, {}},
      {"dashed", "/BS << /W 1 /S /D /D [3 2] >>", 1, {"[ 3 2 ] 0 d", "0.5 0.5 59 19 re\nS"}},
      {"underline", "/BS << /W 2 /S /U >>", 2, {"0 1 m 60 1 l S"}},
      // Beveled: white upper-left band, the lower-right band in the background darkened.
      {"beveled rgb",
       "/MK << /BG [1 0 0] >> /BS << /W 1 /S /B >>",
       3,
       {"1 0 0 rg", "0 0 60 20 re\nf", "0.5 0.5 59 19 re\nS",
        "1 1 1 rg\n1 19 m\n59 19 l\n58 18 l\n2 18 l\n2 2 l\n1 1 l\nh\nf",
        "0.7 0 0 rg\n1 1 m\n2 2 l\n58 2 l\n58 18 l\n59 19 l\n59 1 l\nh\nf"}},
      {"beveled cmyk", "/MK << /BG [0 0.4 1 0] >> /BS << /W 2 /S /B >>", 6, {"0 0.2 0.5 0 k\n2 2 m"}},
      {"beveled gray", "/MK << /BG [0.5] >> /BS << /W 1 /S /B >>", 3, {"1 1 1 rg\n1 19 m", "h\nf\n1 1 m"}},
      // Inset: gray upper-left band, light gray lower-right band.
      {"inset", "/BS << /W 1 /S /I >>", 3, {"0.5 0.5 0.5 rg\n1 19 m", "0.7 0.7 0.7 rg\n1 1 m"}},
      // Text fields draw their border 1 point wide and start their text at x = 2.
      {"text field", "/FT /Tx /MK << /BC [0 0 1] >> /BS << /W 3 >>", 0, {"1  w", "0.5 0.5 59 19 re\nS"}},
      {"beveled text field", "/FT /Tx /BS << /W 3 /S /B >>", 3, {"1 19 m"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool text = c.entries.rfind("/FT /Tx", 0) == 0;
    TFormDoc t(OneField((text ? "" : "/FT /Btn /Ff 65536 ") + c.entries +
                        " /T (b) /Rect [0 0 60 20] /DA (/Helv 10 Tf 0 g) /V (x)"));
    TPDFPainter painter;
    EXPECT_EQ(t.Field(0)->DrawBorderAndBackground(painter, 60, 20), c.inset);
    const std::string content = painter.ContentText();
    size_t from = 0;
    for (const std::string& part : c.parts) {
      const size_t at = content.find(part, from);
      EXPECT_NE(at, std::string::npos) << part << "\n" << content;
      if (at != std::string::npos) from = at + part.size();
    }
    if (c.parts.empty()) {
      EXPECT_EQ(content, "");
    }
  }
  // The text of a text field with a 3-point border starts at x = 2.
  TFormDoc t(
      OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 0 1 rg) /V (Hello) "
               "/MK << /BC [0 0 1] >> /BS << /W 3 >>"));
  t.Field(0)->UpdateAppearanceStream();
  EXPECT_EQ(TextStarts(Normal(t.Dict(10))), std::vector<double>{2});
}

TEST(PDFFormAppearance, TextPlacementByTypeFlagsAndAlignment) {
  struct TCase {
    std::string name;
    std::string entries;  // of a 100 x 20 field
    std::string shown;    // the text operand drawn
    double minX, maxX;    // where the (first) run starts
  };
  const std::string tx = "/FT /Tx /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) ";
  const TCase cases[] = {
      {"left", tx + "/V (abc)", "(abc)Tj", 2, 2},
      {"centre", tx + "/Q 1 /V (abc)", "(abc)Tj", 40, 49},
      {"right", tx + "/Q 2 /V (abc)", "(abc)Tj", 80, 97},
      {"password", tx + "/Ff 8192 /V (abc)", "(***)Tj", 2, 2},
      // A push button centres its caption whatever Q says; choice and signature fields ignore Q.
      {"button", "/FT /Btn /Ff 65536 /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /Q 2 /MK << /CA (Go) >>", "(Go)Tj", 40,
       49},
      {"choice", "/FT /Ch /Ff 131072 /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /Q 2 /Opt [(a)] /V (abc)", "(abc)Tj", 2,
       2},
      // The password bit does not belong to choice fields.
      {"choice password", "/FT /Ch /Ff 8192 /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /V (abc)", "(abc)Tj", 2, 2},
      // Comb: one character centred in each of MaxLen cells of 20 points.
      {"comb", tx + "/Ff 16777216 /MaxLen 5 /V (ab)", "(a)Tj", 6, 8},
      // With the password or file-select bit, or no MaxLen, a comb field draws one run.
      {"comb password", tx + "/Ff 16785408 /MaxLen 5 /V (ab)", "(**)Tj", 2, 2},
      {"comb file", tx + "/Ff 17825792 /MaxLen 5 /V (ab)", "(ab)Tj", 2, 2},
      {"comb without cells", tx + "/Ff 16777216 /V (ab)", "(ab)Tj", 2, 2},
      // Multi-line with an explicit size: wrapped lines from the top, broken at CR, CR LF or LF.
      {"multiline", tx + "/Ff 4096 /V (one\\rtwo)", "(one)", 2, 2},
      {"multiline crlf", tx + "/Ff 4096 /V (one\\r\\ntwo)", "(one)", 2, 2},
      {"multiline lf", tx + "/Ff 4096 /V (one\\ntwo)", "(one)", 2, 2},
      // A single-line field shows the line break as it is.
      {"single line break", tx + "/V (one\\rtwo)", "(one\\rtwo)", 2, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFormDoc t(OneField(c.entries + " /T (f)"));
    t.Field(0)->UpdateAppearanceStream();
    const std::string content = Normal(t.Dict(10));
    EXPECT_TRUE(Contains(content, c.shown)) << content;
    const std::vector<double> xs = TextStarts(content);
    ASSERT_FALSE(xs.empty()) << content;
    EXPECT_GE(xs[0], c.minX) << content;
    EXPECT_LE(xs[0], c.maxX) << content;
  }
  // The comb's second character sits in the second cell, and the other cells stay empty.
  TFormDoc comb(OneField(tx + "/T (c) /Ff 16777216 /MaxLen 5 /V (ab)"));
  comb.Field(0)->UpdateAppearanceStream();
  const std::vector<double> xs = TextStarts(Normal(comb.Dict(10)));
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_GT(xs[1], 20);
  EXPECT_LT(xs[1], 40);
  // Multi-line: the second line lies below the first.
  TFormDoc multi(OneField(tx + "/T (m) /Ff 4096 /V (one\\rtwo)"));
  multi.Field(0)->UpdateAppearanceStream();
  const std::string lines = Normal(multi.Dict(10));
  EXPECT_LT(lines.find("(one)"), lines.find("(two)")) << lines;
}

TEST(PDFFormAppearance, TextColourComesFromTheDefaultAppearance) {
  struct TCase {
    std::string da;
    std::string colour;  // the colour operator written before the text
  };
  const TCase cases[] = {
      {"/Helv 10 Tf 0 0 1 rg", "0 0 1 rg\n"},
      {"/Helv 10 Tf 0.5 g", "0.5 g\n"},
      {"/Helv 10 Tf 0.1 0.2 0.3 0.4 k", "0.1 0.2 0.3 0.4 k\n"},
      {"/Helv 10 Tf /CS1 cs 0.25 scn", "/CS1 cs 0.25 scn\n"},
  };
  for (const TCase& c : cases) {
    TFormDoc t(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /V (x) /DA (" + c.da + ")"));
    t.Field(0)->UpdateAppearanceStream();
    const std::string content = Normal(t.Dict(10));
    const size_t colour = content.find(c.colour);
    EXPECT_NE(colour, std::string::npos) << c.da << "\n" << content;
    EXPECT_LT(colour, content.find("(x)Tj")) << c.da;
  }
}

TEST(PDFFormAppearance, FieldsThatCannotBeDrawn) {
  // A font that is neither in DR nor a standard form font: the old content stays, the entries are set.
  TFormDoc lost(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Nope 10 Tf 0 g) /V (x) /AP << /N 30 0 R >>",
                         {{30, "<< /Length 9 /Matrix [0 1 -1 0 0 0] >> stream\nold stuff\nendstream"}}));
  lost.Field(0)->UpdateAppearanceStream();
  TPDFStream* kept = NormalStream(lost.Dict(10));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetDecodedData(), "old stuff");
  EXPECT_EQ(Entry(kept->Dictionary(), "BBox"), "[ 0 0 100 20 ]");
  EXPECT_EQ(Entry(kept->Dictionary(), "Matrix"), "-");
  EXPECT_EQ(Entry(lost.Dict(10), "AP"), "<< /N 30 0 R >>");
  // A standard form font that DR does not list comes from the document.
  TFormDoc standard(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Cour 10 Tf 0 g) /V (x)"));
  standard.Field(0)->UpdateAppearanceStream();
  EXPECT_TRUE(Contains(Normal(standard.Dict(10)), "(x)Tj"));
  // Zero size, another type: nothing at all.
  const char* untouched[] = {"/FT /Tx /T (t) /Rect [0 0 0 20] /DA (/Helv 10 Tf 0 g)",
                             "/FT /Tx /T (t) /DA (/Helv 10 Tf 0 g)", "/FT /Btn /T (t) /Rect [0 0 10 10]",
                             "/T (t) /Rect [0 0 10 10]"};
  for (const char* entries : untouched) {
    TFormDoc t(OneField(entries));
    t.Field(0)->UpdateAppearanceStream();
    EXPECT_EQ(Entry(t.Dict(10), "AP"), "-") << entries;
  }
  // Without a DR dictionary the AP and its stream are made and stay empty.
  TFormDoc noDr(OneField("/FT /Tx /T (t) /Rect [0 0 100 20] /DA (/Helv 10 Tf 0 g) /V (x) /AP 7"));
  noDr.Form->AcroForm()->SetValue("DR", noDr.Doc.Structure().NewNumeric(5));
  noDr.Field(0)->UpdateAppearanceStream();
  TPDFStream* empty = NormalStream(noDr.Dict(10));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetDecodedData(), "");
  EXPECT_NE(PDFCast<TPDFIndRef>(SubDictionary(noDr.Dict(10), "AP")->GetValue("N", false)), nullptr);
  // The signature widget: border and background, no text; flattening does not take it.
  TFormDoc sig(OneField("/FT /Sig /T (s) /Rect [0 0 100 40] /MK << /BC [0 0 0] /BG [0.5] >>"));
  EXPECT_EQ(sig.Field(0)->GetFlattenAppearance(), nullptr);
  sig.Field(0)->UpdateAppearanceStream();
  const std::string signature = Normal(sig.Dict(10));
  EXPECT_TRUE(Contains(signature, "0.5 0.5 0.5 rg")) << signature;
  EXPECT_TRUE(Contains(signature, "0 0 100 40 re\nf")) << signature;
  EXPECT_TRUE(Contains(signature, "0.5 0.5 99 39 re\nS")) << signature;
  EXPECT_FALSE(Contains(signature, "Tj")) << signature;
}

// ---------------------------------------------------------------------------------------------------
// Check styles

TEST(PDFFormAppearance, CheckStylesDrawTheOffAndOnStreams) {
  struct TCase {
    int style, alignment;
    std::vector<std::string> off;  // parts of the Off stream
    std::vector<std::string> on;   // parts only the on stream has
  };
  // A 20 x 10 box: p = 1, centre y 5; centre x 5, 10 or 15 by the alignment.
  const TCase cases[] = {
      {0, 1, {"1  w", "5.5 0.5 9 9 re\nS"}, {"1.4142  w 2 J", "8 7 m 12 3 l S", "8 3 m 12 7 l S"}},
      {1, 1, {"5.5 0.5 9 9 re\nS"}, {"8 4.5 m\n9 3.5 l\n12 6.5 l\nS"}},
      {2, 1, {"0 0 0 RG", "5.5 5 m", "14.5 5 c", "S"}, {"0 0 0 rg\n8.2 5 m", "11.8 5 c", "f"}},
      {2, 0, {"0.5 5 m", "9.5 5 c"}, {"3.2 5 m"}},
      {2, 2, {"10.5 5 m", "19.5 5 c"}, {"13.2 5 m"}},
      {3,
       1,
       {"0.1098 0.3176 0.5019 RG", "0.9372 0.9372 0.9254 rg", "0.75  w", "5.375 0.375 9.25 9.25 re\nB"},
       {"0.1294 0.6313 0.1294 rg\n9.1 4.57 m\n12.65 7.65 l\n12.65 5.4 l\n9.2 2.35 l\n7.35 3.9 l\n7.35 6.1 l\nh\nf"}},
      {4, 1, {"5.375 5 m", "14.625 5 c", "B"}, {"0.1294 0.6313 0.1294 rg\n8 5 m", "12 5 c", "f"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " alignment " + std::to_string(c.alignment));
    TFormDoc t(OneField("/FT /Btn /T (b) /Rect [0 0 20 10] /V /Yes /AS /Yes /AP << /D << /Yes 30 0 R >> /R 5 >>",
                        {{30, "<< /Length 0 >> stream\n\nendstream"}}));
    TPDFField* box = t.Field(0);
    box->SetCheckStyle(c.style, c.alignment);
    const TPDFDictionary* ap = SubDictionary(t.Dict(10), "AP");
    EXPECT_EQ(Entry(ap, "D"), "-");
    EXPECT_EQ(Entry(ap, "R"), "-");
    const TPDFDictionary* normal = SubDictionary(ap, "N");
    ASSERT_NE(normal, nullptr);
    ASSERT_EQ(normal->Count(), 2);
    auto* on = PDFCast<TPDFStream>(normal->GetValue("Yes", true));
    auto* off = PDFCast<TPDFStream>(normal->GetValue("Off", true));
    ASSERT_TRUE(on && off);
    const std::string offText = off->GetDecodedData(), onText = on->GetDecodedData();
    for (const std::string& part : c.off) EXPECT_TRUE(Contains(offText, part)) << part << "\n" << offText;
    for (const std::string& part : c.on) {
      EXPECT_TRUE(Contains(onText, part)) << part << "\n" << onText;
      EXPECT_FALSE(Contains(offText, part)) << part;
    }
    // "q " + content + " Q"; the on stream repeats the Off stream's drawing first.
    ASSERT_GE(offText.size(), 4u);
    EXPECT_EQ(onText.rfind(offText.substr(0, offText.size() - 2), 0), 0u);
    EXPECT_EQ(offText.rfind("q ", 0), 0u);
    EXPECT_EQ(offText.substr(offText.size() - 2), " Q");
    for (const TPDFStream* s : {on, off}) {
      EXPECT_EQ(Entry(s->Dictionary(), "BBox"), "[ 0 0 20 10 ]");
      EXPECT_EQ(Entry(s->Dictionary(), "Subtype"), "/Form");
      EXPECT_EQ(Entry(s->Dictionary(), "Resources"), "-");
      EXPECT_EQ(Entry(s->Dictionary(), "Filter"), "/FlateDecode");
    }
    // V and AS stay.
    EXPECT_EQ(Entry(t.Dict(10), "V"), "/Yes");
    EXPECT_EQ(Entry(t.Dict(10), "AS"), "/Yes");
  }
}

TEST(PDFFormAppearance, CheckStylesKeepOrReplaceTheStates) {
  const std::map<int, std::string> streams = {{30, "<< /Length 1 /Resources << >> >> stream\nA\nendstream"},
                                              {31, "<< /Length 1 >> stream\nB\nendstream"},
                                              {32, "<< /Length 1 >> stream\nC\nendstream"}};
  // Two streams, one named Off: redrawn in place under their names.
  TFormDoc two(OneField("/FT /Btn /T (b) /Rect [0 0 20.5 9.5] /AP << /N << /Choice 30 0 R /Off 31 0 R >> >>", streams));
  two.Field(0)->SetCheckStyle(0, 1);
  const TPDFDictionary* normal = SubDictionary(SubDictionary(two.Dict(10), "AP"), "N");
  EXPECT_EQ(Entry(normal, "Choice"), "30 0 R");
  EXPECT_EQ(Entry(normal, "Off"), "31 0 R");
  auto* choice = PDFCast<TPDFStream>(two.Doc.ResolveObject(30, 0));
  EXPECT_TRUE(Contains(choice->GetDecodedData(), " l S")) << choice->GetDecodedData();
  // The box is rounded to whole points, halves to even; the old Resources go.
  EXPECT_EQ(Entry(choice->Dictionary(), "BBox"), "[ 0 0 20 10 ]");
  EXPECT_EQ(Entry(choice->Dictionary(), "Resources"), "-");
  // Three states, two without Off, or entries that are no streams: all replaced by new Yes and Off.
  const char* replaced[] = {"<< /N << /Yes 30 0 R /Off 31 0 R /Other 32 0 R >> >>",
                            "<< /N << /Yes 30 0 R /No 31 0 R >> >>",
                            "<< /N << /Yes 30 0 R /Off 5 >> >>",
                            "<< /N << /Yes 30 0 R /Off 30 0 R >> >>",
                            "<< /N 7 >>",
                            "7"};
  for (const char* ap : replaced) {
    SCOPED_TRACE(ap);
    TFormDoc t(OneField(std::string("/FT /Btn /T (b) /Rect [0 0 20 10] /AP ") + ap, streams));
    t.Field(0)->SetCheckStyle(2, 1);
    const TPDFDictionary* n = SubDictionary(SubDictionary(t.Dict(10), "AP"), "N");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Count(), 2);
    auto* yes = PDFCast<TPDFIndRef>(n->GetValue("Yes", false));
    auto* off = PDFCast<TPDFIndRef>(n->GetValue("Off", false));
    ASSERT_TRUE(yes && off);
    EXPECT_GT(yes->RefObjectNumber, 32);
    EXPECT_TRUE(Contains(PDFCast<TPDFStream>(yes->Resolve())->GetDecodedData(), "8.2 5 m"));
    EXPECT_EQ(PDFCast<TPDFStream>(t.Doc.ResolveObject(30, 0))->GetDecodedData(), "A");
  }
  // A style outside 0..4 changes nothing.
  TFormDoc odd(OneField("/FT /Btn /T (b) /Rect [0 0 20 10] /AP << /N << /Yes 30 0 R /Off 31 0 R >> /D 5 >>", streams));
  odd.Field(0)->SetCheckStyle(5, 1);
  odd.Field(0)->SetCheckStyle(-1, 1);
  EXPECT_EQ(Entry(odd.Dict(10), "AP"), "<< /N << /Yes 30 0 R /Off 31 0 R >> /D 5 >>");
}

TEST(PDFFormAppearance, StateFlatteningTakesTheStreamOfTheState) {
  const std::map<int, std::string> streams = {{30, "<< /Length 0 >> stream\n\nendstream"},
                                              {31, "<< /Length 0 >> stream\n\nendstream"}};
  struct TCase {
    std::string entries;
    int expected;  // object number of the answer, 0 for none
  };
  const TCase cases[] = {
      {"/FT /Btn /AS /Yes /AP << /N << /Yes 30 0 R /Off 31 0 R >> >>", 30},
      {"/FT /Btn /AS /Off /AP << /N << /Yes 30 0 R /Off 31 0 R >> >>", 31},
      {"/FT /Btn /Ff 32768 /AS /Yes /AP << /N << /Yes 30 0 R /Off 31 0 R >> >>", 30},
      {"/FT /Btn /AS /Maybe /AP << /N << /Yes 30 0 R /Off 31 0 R >> >>", 0},
      {"/FT /Btn /AP << /N << /Yes 30 0 R /Off 31 0 R >> >>", 0},
      {"/FT /Btn /AS (Yes) /AP << /N << /Yes 30 0 R >> >>", 0},
      {"/FT /Btn /AS /Yes /AP << /N 30 0 R >>", 0},
      {"/FT /Btn /AS /Yes", 0},
      // Not a check box or radio group.
      {"/FT /Tx /AS /Yes /AP << /N << /Yes 30 0 R >> >>", 0},
      {"/FT /Btn /Ff 65536 /AS /Yes /AP << /N << /Yes 30 0 R >> >>", 0},
  };
  for (const TCase& c : cases) {
    TFormDoc t(OneField(c.entries + " /T (b) /Rect [0 0 10 10]", streams));
    TPDFIndRef* ref = t.Field(0)->GetStateFlattenAppearance();
    EXPECT_EQ(ref ? ref->RefObjectNumber : 0, c.expected) << c.entries;
  }
  // The normal flattening answers nothing for check boxes.
  TFormDoc box(OneField("/FT /Btn /AS /Yes /AP << /N << /Yes 30 0 R >> >> /T (b) /Rect [0 0 10 10]", streams));
  EXPECT_EQ(box.Field(0)->GetFlattenAppearance(), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Saved files judged by outside tools

namespace {

struct TBox {
  double left, bottom, width, height;
};

TBox RectOf(const TPDFField& f) {
  return {f.Left(), f.Top() - f.Height(), f.Width(), f.Height()};
}

}  // namespace

TEST(PDFFormAppearanceTools, RenderedWidgetsShowTheirDesign) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf") || !ToolAvailable("pdftotext"))
    GTEST_SKIP() << "pdftoppm, pdftotext or qpdf missing";
  const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /P 3 0 R ";
  std::map<int, std::string> objects = {
      {10, "<< " + widget + "/FT /Tx /T (single) /Rect [50 700 250 730] /DA (/Helv 14 Tf 0 g) /MK << /BC [0 0 0] >>"},
      {11, "<< " + widget + "/FT /Tx /T (multi) /Ff 4096 /Rect [300 680 500 740] /DA (/Helv 12 Tf 0 g)"},
      {12, "<< " + widget +
               "/FT /Tx /T (comb) /Ff 16777216 /MaxLen 5 /Rect [50 620 250 650] /DA (/Helv 16 Tf 0 g) "
               "/MK << /BC [0 0 0] >>"},
      {13, "<< " + widget +
               "/FT /Ch /T (choice) /Ff 131072 /Opt [(Apple) (Pear)] /Rect [300 620 500 650] /DA (/Helv 0 Tf 0 g)"},
      {14, "<< " + widget +
               "/FT /Btn /Ff 65536 /T (bevel) /Rect [50 540 170 590] /DA (/Helv 12 Tf 0 g) "
               "/MK << /CA (Push) /BG [0.5 0.5 0.5] >> /BS << /W 3 /S /B >>"},
      {15, "<< " + widget +
               "/FT /Btn /Ff 65536 /T (inset) /Rect [200 540 320 590] /DA (/Helv 12 Tf 0 g) "
               "/MK << /CA (Press) /BG [0.9 0.9 0.9] >> /BS << /W 3 /S /I >>"},
      {16, "<< " + widget + "/FT /Sig /T (sig) /Rect [350 540 500 590] /MK << /BC [0 0 0] /BG [0.6 0.6 0.6] >>"},
      {17, "<< " + widget + "/FT /Tx /T (r90) /Rect [50 200 80 350] /DA (/Helv 12 Tf 0 g) /MK << /R 90 >>"},
      {18, "<< " + widget + "/FT /Tx /T (r270) /Rect [100 200 130 350] /DA (/Helv 12 Tf 0 g) /MK << /R 270 >>"},
      {19, "<< " + widget + "/FT /Tx /T (r180) /Rect [200 300 350 330] /DA (/Helv 12 Tf 0 g) /MK << /R 180 >>"},
      // A radio group with two widgets drawn as dots; the first is chosen.
      {40, "<< /FT /Btn /Ff 32768 /T (radio) /Kids [41 0 R 42 0 R] >>"},
      {41, "<< " + widget + "/Parent 40 0 R /Rect [50 400 90 440] /AS /Off /AP << /N << /a 60 0 R /Off 61 0 R >> >>"},
      {42, "<< " + widget + "/Parent 40 0 R /Rect [100 400 140 440] /AS /Off /AP << /N << /b 62 0 R /Off 63 0 R >> >>"},
  };
  for (int n = 60; n <= 63; ++n) objects[n] = "<< /Length 0 >> stream\n\nendstream";
  // Check boxes 30..39: styles 0..4, each once on and once off, 40 x 40.
  std::string fields = "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 40 0 R";
  std::string annots = "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 41 0 R 42 0 R";
  for (int i = 0; i < 10; ++i) {
    const int x = 50 + 50 * i;
    objects[30 + i] = "<< " + widget + "/FT /Btn /T (box" + std::to_string(i) + ") /Rect [" + std::to_string(x) +
                      " 470 " + std::to_string(x + 40) + " 510] /V /Off /AS /Off >>";
    fields += " " + std::to_string(30 + i) + " 0 R";
    annots += " " + std::to_string(30 + i) + " 0 R";
  }
  TFormDoc t(FieldsFile(fields, objects, annots));
  ASSERT_NE(t.Form, nullptr);
  auto field = [&t](const std::string& title) {
    for (int i = 0; i < t.Form->GetFieldCount(); ++i)
      if (t.Field(i)->GetFullTitle() == title) return t.Field(i);
    ADD_FAILURE() << title;
    return t.Field(0);
  };
  // NeedAppearances is false: the setters rebuild the streams of text fields and buttons at once.
  field("single")->SetValue("Hello");
  field("multi")->SetValue("First line\rSecond line");
  field("comb")->SetValue("ab");
  field("choice")->SetValue("Pear");
  field("choice")->UpdateAppearanceStream();
  field("bevel")->SetCaption("Push");
  field("inset")->SetCaption("Press");
  field("sig")->UpdateAppearanceStream();
  for (const char* r : {"r90", "r270", "r180"}) field(r)->SetValue("Turn");
  for (int i = 0; i < 10; ++i) {
    TPDFField* box = field("box" + std::to_string(i));
    box->SetCheckStyle(i / 2, 1);
    if (i % 2 == 0) box->SetValue("Yes");
  }
  TPDFField* radio = field("radio");
  for (int n = 1; n <= 2; ++n) radio->GetKid(n)->SetCheckStyle(2, 1);
  radio->SetValue("a");
  EXPECT_EQ(t.Form->GetNeedAppearances(), "false");

  TTempDir dir;
  const std::string pdf = dir.File("widgets.pdf");
  ASSERT_TRUE(t.Doc.SaveToFile(pdf));
  EXPECT_EQ(ToolCheckProblems(pdf), "");
  const auto raster = RenderGray(pdf, 72);
  ASSERT_TRUE(raster.has_value());
  auto gray = [&raster](double l, double b, double w, double h) { return raster->MeanGray(l, b, w, h); };
  auto inkIn = [&](const TBox& box) { return gray(box.left + 3, box.bottom + 3, box.width - 6, box.height - 6); };

  // Text: ink in the box, around the left start; the border is dark; outside stays white.
  const TBox single = RectOf(*field("single"));
  EXPECT_LT(gray(single.left + 2, single.bottom + 5, 40, 20), 235);
  EXPECT_GT(gray(single.left + 100, single.bottom + 3, 95, 24), 250);
  EXPECT_LT(gray(single.left + 5, single.bottom, single.width - 10, 1), 100);
  EXPECT_GT(gray(single.left, single.bottom + single.height + 2, single.width, 10), 250);
  // Multi-line: two lines, one in the upper half and one below it.
  const TBox multi = RectOf(*field("multi"));
  EXPECT_LT(gray(multi.left + 2, multi.bottom + 44, 60, 14), 225);
  EXPECT_LT(gray(multi.left + 2, multi.bottom + 30, 60, 14), 225);
  EXPECT_GT(gray(multi.left + 2, multi.bottom + 2, 190, 20), 250);
  // Comb: the first two of five 40-point cells hold ink, the other three none.
  const TBox comb = RectOf(*field("comb"));
  for (int cell = 0; cell < 5; ++cell) {
    const double g = gray(comb.left + 40 * cell + 5, comb.bottom + 4, 30, 22);
    if (cell < 2)
      EXPECT_LT(g, 246) << cell;
    else
      EXPECT_GT(g, 250) << cell;
  }
  // Choice: its value on the left.
  const TBox choice = RectOf(*field("choice"));
  EXPECT_LT(gray(choice.left + 2, choice.bottom + 3, 60, 24), 225);
  EXPECT_GT(gray(choice.left + 120, choice.bottom + 3, 75, 24), 250);
  // Beveled push button: a gray middle, a white upper-left band, a darker lower-right band, the caption
  // centred.
  const TBox bevel = RectOf(*field("bevel"));
  const double bevelMiddle = gray(bevel.left + 12, bevel.bottom + 12, 20, 26);
  EXPECT_NEAR(bevelMiddle, 127, 20);
  EXPECT_GT(gray(bevel.left + 20, bevel.bottom + bevel.height - 5, 80, 1), 240);
  EXPECT_LT(gray(bevel.left + 20, bevel.bottom + 4, 80, 1), bevelMiddle - 20);
  EXPECT_LT(gray(bevel.left + 40, bevel.bottom + 15, 40, 20), bevelMiddle - 10);
  // Inset push button: gray upper-left band, lighter lower-right band, light middle.
  const TBox inset = RectOf(*field("inset"));
  const double insetTop = gray(inset.left + 20, inset.bottom + inset.height - 5, 80, 1);
  const double insetBottom = gray(inset.left + 20, inset.bottom + 4, 80, 1);
  EXPECT_NEAR(insetTop, 127, 20);
  EXPECT_NEAR(insetBottom, 178, 20);
  EXPECT_GT(gray(inset.left + 10, inset.bottom + 12, 15, 26), 215);
  // Signature: filled background, dark border.
  const TBox sig = RectOf(*field("sig"));
  EXPECT_NEAR(inkIn(sig), 153, 15);
  EXPECT_LT(gray(sig.left + 5, sig.bottom, sig.width - 10, 1), 100);
  // Rotated text: 90 starts at the bottom, 270 at the top, 180 on the right.
  const TBox r90 = RectOf(*field("r90")), r270 = RectOf(*field("r270")), r180 = RectOf(*field("r180"));
  EXPECT_LT(gray(r90.left + 3, r90.bottom + 2, 24, 40), 246);
  EXPECT_GT(gray(r90.left + 1, r90.bottom + 80, 28, 68), 250);
  EXPECT_LT(gray(r270.left + 3, r270.bottom + r270.height - 42, 24, 40), 246);
  EXPECT_GT(gray(r270.left + 1, r270.bottom + 2, 28, 68), 250);
  EXPECT_LT(gray(r180.left + r180.width - 42, r180.bottom + 3, 40, 24), 246);
  EXPECT_GT(gray(r180.left + 2, r180.bottom + 1, 68, 28), 250);
  // Check boxes: the centre of an on box is darker than the same place of its off twin; off boxes show
  // only their frame.
  for (int style = 0; style < 5; ++style) {
    const TBox on = RectOf(*field("box" + std::to_string(2 * style)));
    const TBox off = RectOf(*field("box" + std::to_string(2 * style + 1)));
    const double onCentre = gray(on.left + 13, on.bottom + 13, 14, 14);
    const double offCentre = gray(off.left + 13, off.bottom + 13, 14, 14);
    EXPECT_LT(onCentre, offCentre - 40) << "style " << style;
    EXPECT_GT(offCentre, 220) << "style " << style;
    EXPECT_LT(gray(off.left + 1, off.bottom + 1, 38, 38), 250) << "style " << style;
  }
  // Radio: the chosen widget shows its dot, the other not.
  const double radioOn = gray(62, 412, 16, 16), radioOff = gray(112, 412, 16, 16);
  EXPECT_LT(radioOn, radioOff - 40);
  EXPECT_GT(radioOff, 220);
  // The values are found in the page's text.
  const std::vector<std::string> texts = ToolPageTexts(pdf);
  ASSERT_EQ(texts.size(), 1u);
  for (const char* value : {"Hello", "First line", "Second line", "Pear", "Push", "Press"})
    EXPECT_NE(texts[0].find(value), std::string::npos) << value << "\n" << texts[0];
}

// In an encrypted document the rebuilt streams are enciphered like every other stream: a reader with the
// password inflates each of them, and the page renders as the same form does unencrypted.
TEST(PDFFormAppearanceTools, EncryptedDocumentsGetReadableStreams) {
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf missing";
  const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /P 3 0 R ";
  std::map<int, std::string> objects = {
      {10,
       "<< " + widget + "/FT /Tx /T (single) /Rect [50 700 250 730] /DA (/Helv 14 Tf 0 g) /MK << /BC [0 0 0] >> >>"},
      {11, "<< " + widget + "/FT /Tx /T (multi) /Ff 4096 /Rect [300 680 500 740] /DA (/Helv 12 Tf 0 g) >>"},
      {12, "<< " + widget +
               "/FT /Ch /T (choice) /Ff 131072 /Opt [(Apple) (Pear)] /Rect [300 620 500 650] /DA (/Helv 0 Tf 0 g) >>"},
      {13, "<< " + widget +
               "/FT /Btn /Ff 65536 /T (push) /Rect [50 540 170 590] /DA (/Helv 12 Tf 0 g) "
               "/MK << /CA (Push) /BG [0.5 0.5 0.5] >> /BS << /W 3 /S /B >> >>"},
      {14, "<< " + widget + "/FT /Btn /T (box) /Rect [50 470 90 510] /V /Off /AS /Off >>"},
      // An existing appearance stream that the new value replaces.
      {15, "<< " + widget + "/FT /Tx /T (old) /Rect [50 400 250 430] /DA (/Helv 12 Tf 0 g) /AP << /N 16 0 R >> >>"},
      {16, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Length 0 >> stream\n\nendstream"},
  };
  const std::string fields = "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), FieldsFile(fields, objects, fields));
  const auto fill = [](TFormDoc& t) {
    for (int i = 0; i < t.Form->GetFieldCount(); ++i) {
      TPDFField* f = t.Field(i);
      const std::string title = f->GetFullTitle();
      if (title == "single") f->SetValue("Hello");
      if (title == "multi") f->SetValue("First line\rSecond line");
      if (title == "choice") {
        f->SetValue("Pear");
        f->UpdateAppearanceStream();
      }
      if (title == "push") f->SetCaption("Push");
      if (title == "box") {
        f->SetCheckStyle(1, 1);
        f->SetValue("Yes");
      }
      if (title == "old") f->SetValue("Replaced");
    }
  };
  TFormDoc plain(FieldsFile(fields, objects, fields));
  ASSERT_NE(plain.Form, nullptr);
  fill(plain);
  ASSERT_TRUE(plain.Doc.SaveToFile(dir.File("plain-filled.pdf")));
  const auto expected = RenderGray(dir.File("plain-filled.pdf"), 72);
  ASSERT_TRUE(expected.has_value());
  for (const TQpdfEncryption& c : kQpdfEncryptions) {
    SCOPED_TRACE(c.Name);
    const std::string encrypted = dir.File(std::string(c.Name) + ".pdf");
    ASSERT_TRUE(QpdfRewrite(dir.File("plain.pdf"), c.Arguments, encrypted));
    TFormDoc t(ReadFileBytes(encrypted));
    ASSERT_NE(t.Form, nullptr);
    fill(t);
    const std::string saved = dir.File(std::string(c.Name) + "-filled.pdf");
    ASSERT_TRUE(t.Doc.SaveToFile(saved));
    EXPECT_EQ(ToolCheckProblems(saved), "");
    // Every stream inflates: qpdf decodes all of them with the password, without a warning.
    const std::string decoded = dir.File(std::string(c.Name) + "-qdf.pdf");
    const TCommandResult qdf = RunCommand("(qpdf --password=owner --decrypt --qdf --decode-level=all " +
                                          ShellQuote(saved) + " " + ShellQuote(decoded) + " 2>&1)");
    EXPECT_EQ(qdf.ExitCode, 0);
    EXPECT_EQ(qdf.Output, "");
    const auto raster = RenderGray(saved, 72);
    ASSERT_TRUE(raster.has_value());
    for (const TBox& box : {TBox{50, 700, 200, 30}, TBox{300, 680, 200, 60}, TBox{300, 620, 200, 30},
                            TBox{50, 540, 120, 50}, TBox{50, 470, 40, 40}, TBox{50, 400, 200, 30}}) {
      SCOPED_TRACE(box.bottom);
      EXPECT_LT(raster->MeanGray(box.left, box.bottom, box.width, box.height), 254.5);
      EXPECT_NEAR(raster->MeanGray(box.left, box.bottom, box.width, box.height),
                  expected->MeanGray(box.left, box.bottom, box.width, box.height), 1);
    }
  }
}
