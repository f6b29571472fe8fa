// Field look settings: the default appearance string read and edited (font, size, colour), damaged and
// unusual DA texts, the appearance characteristics and border style entries, and the refresh rule that
// follows a change (appearances dropped or rebuilt by NeedAppearances), with Kids loops.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "tests/support/FormFixtures.h"
#include "tests/support/PdfBuilder.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The entry's PDF text (unresolved) with line feeds as blanks and no blanks inside the brackets of
// arrays; "-" when absent.
std::string Entry(const TPDFDictionary* d, std::string_view key) {
  if (!d || d->IndexOf(key) < 0) return "-";
  TPDFObject* v = d->GetValue(key, false);
  const std::string text = v ? v->WriteToString() : "null";
  std::string out;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c == ' ' && !out.empty() && (out.back() == '[' || out.back() == ' ')) continue;
    if (c == ']' && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The value of a string entry, "-" when the entry is no string.
std::string StringEntry(const TPDFDictionary* d, std::string_view key) {
  const auto* s = d ? PDFCast<TPDFString>(d->GetValue(key, true)) : nullptr;
  return s ? s->Value : "-";
}

TPDFDictionary* SubDictionary(const TPDFDictionary* d, std::string_view key) {
  return d ? PDFCast<TPDFDictionary>(d->GetValue(key, true)) : nullptr;
}

// Two fonts in DR: F1 (Helvetica) and F2 (Courier).
const std::map<int, std::string> kFonts = {
    {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
    {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
const char* const kFormWithFonts = "<< /Fields [10 0 R] /DR << /Font << /F1 20 0 R /F2 21 0 R >> >> >>";

std::map<int, std::string> WithFonts(std::map<int, std::string> objects) {
  objects.insert(kFonts.begin(), kFonts.end());
  return objects;
}

// A text field (10) whose DA entry is the text given (none for "-").
std::string TextFieldFile(const std::string& da) {
  const std::string entry = da == "-" ? "" : " /DA (" + da + ")";
  return FormFile(kFormWithFonts, WithFonts({{10, "<< /FT /Tx /T (t) /Rect [0 0 100 20]" + entry + " >>"}}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Reading the default appearance

TEST(PDFFormLook, ReadsFontSizeAndColourOfTheDefaultAppearance) {
  struct TCase {
    std::string da;
    std::string fontResource, baseFont;
    double size;
    std::string space;
    double colors[4];  // GetColor(1..4)
  };
  const TCase cases[] = {
      {"/F1 12 Tf 0 g", "F1", "Helvetica", 12, "DeviceGray", {0, 0, 0, 0}},
      {"/F2 0 Tf 0.2 0.4 0.6 rg", "F2", "Courier", 0, "DeviceRGB", {0.2, 0.4, 0.6, 0}},
      {"/Helv 9.5 Tf 0.1 0.2 0.3 0.4 k", "Helv", "", 9.5, "DeviceCMYK", {0.1, 0.2, 0.3, 0.4}},
      {"/Helv 0 Tf /CS1 cs 0.5 scn", "Helv", "", 0, "Separation: /CS1", {0.5, 0.5, 0.5, 0.5}},
      // Gray: one component whatever is asked.
      {"/F1 7 Tf 0.25 g", "F1", "Helvetica", 7, "DeviceGray", {0.25, 0.25, 0.25, 0.25}},
      // Operators are whole tokens: the "g" and "rg" inside a font name are no colour operators.
      {"/Georgia 8 Tf 0 0 1 rg", "Georgia", "", 8, "DeviceRGB", {0, 0, 1, 0}},
      {"/Orgk 8 Tf", "Orgk", "", 8, "", {0, 0, 0, 0}},
      // "Tf" inside a font name is not the operator.
      {"/MyTf 12 Tf 0 g", "MyTf", "", 12, "DeviceGray", {0, 0, 0, 0}},
      // Several blanks, a tab and a line feed separate tokens as well as one blank.
      {"/F1   10\tTf\n1 0 0 rg", "F1", "Helvetica", 10, "DeviceRGB", {1, 0, 0, 0}},
      // Damaged texts: no Tf, Tf at the very start, a size at the very start, no blank before Tf, no slash.
      {"0 0 1 rg", "", "", 0, "DeviceRGB", {0, 0, 1, 0}},
      {"Tf 0 g", "", "", 0, "DeviceGray", {0, 0, 0, 0}},
      {"Tf", "", "", 0, "", {0, 0, 0, 0}},
      {"12 Tf", "", "", 0, "", {0, 0, 0, 0}},
      {"/F1 Tf", "", "", 0, "", {0, 0, 0, 0}},
      {"/F112Tf", "", "", 0, "", {0, 0, 0, 0}},
      {"F1 12 Tf", "", "", 12, "", {0, 0, 0, 0}},
      {"rg", "", "", 0, "DeviceRGB", {0, 0, 0, 0}},
      // Too few numbers: only the components that have a token count.
      {"0.5 k", "", "", 0, "DeviceCMYK", {0, 0, 0, 0.5}},
      {"", "", "", 0, "", {0, 0, 0, 0}},
      {"-", "", "", 0, "", {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("DA " + c.da);
    TFormDoc t(TextFieldFile(c.da));
    TPDFField* f = t.Field(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetDAFontName(), c.fontResource);
    EXPECT_EQ(f->GetFontName(), c.baseFont);
    EXPECT_DOUBLE_EQ(f->GetTextSize(), c.size);
    EXPECT_EQ(f->GetDAColorSpace(), c.space);
    for (int n = 1; n <= 4; ++n) EXPECT_NEAR(f->GetColor(n), c.colors[n - 1], 1e-9) << n;
    // One-component colours ignore n; the others answer 0 outside their components.
    const bool single = c.space == "DeviceGray" || c.space.rfind("Separation", 0) == 0;
    EXPECT_EQ(f->GetColor(0), single ? c.colors[0] : 0);
    EXPECT_EQ(f->GetColor(5), single ? c.colors[0] : 0);
    // The font reference: DR/Font entries, the standard form fonts through the document, nothing else.
    TPDFIndRef* font = f->FindFieldFont();
    if (c.fontResource == "F1" || c.fontResource == "F2" || c.fontResource == "Helv")
      EXPECT_NE(font, nullptr);
    else
      EXPECT_EQ(font, nullptr);
  }
}

TEST(PDFFormLook, DefaultAppearanceComesFromTheParentOrTheForm) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 12 0 R 13 0 R] /DA (/Helv 11 Tf 0 g) /DR << /Font << /F1 20 0 R >> >> >>",
                      WithFonts({
                          {10, "<< /FT /Tx /T (p) /DA (/F1 7 Tf 1 0 0 rg) /Kids [11 0 R] >>"},
                          {11, "<< /Parent 10 0 R /T (kid) /Rect [0 0 10 10] >>"},
                          {12, "<< /FT /Tx /T (plain) >>"},
                          // A DA of another kind counts as none; a DA given through a reference is read.
                          {13, "<< /FT /Tx /T (odd) /DA 5 /Kids [14 0 R] >>"},
                          {14, "<< /Parent 13 0 R /T (ref) /DA 30 0 R >>"},
                          {30, "(/F1 5 Tf 0.5 g)"},
                      })));
  ASSERT_EQ(t.Form->GetFieldCount(), 5);
  struct TCase {
    int index;
    std::string font;
    double size;
  };
  const TCase cases[] = {{0, "F1", 7}, {1, "F1", 7}, {2, "Helv", 11}, {3, "", 0}, {4, "F1", 5}};
  for (const TCase& c : cases) {
    EXPECT_EQ(t.Field(c.index)->GetDAFontName(), c.font) << c.index;
    EXPECT_EQ(t.Field(c.index)->GetTextSize(), c.size) << c.index;
  }
  // A change is written into the field's own DA; the parent's and the form's stay.
  t.Field(1)->SetTextSize(9);
  EXPECT_EQ(StringEntry(t.Dict(11), "DA"), "/F1 9 Tf 1 0 0 rg");
  EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/F1 7 Tf 1 0 0 rg");
  t.Field(2)->SetColor(0, 0, 1);
  EXPECT_EQ(StringEntry(t.Dict(12), "DA"), "/Helv 11 Tf  0 0 1 rg");
  EXPECT_EQ(StringEntry(t.Dict(4), "DA"), "/Helv 11 Tf 0 g");
  t.Field(4)->SetFont(1);
  EXPECT_EQ(StringEntry(t.Dict(14), "DA"), "/F1 5 Tf 0.5 g");
  EXPECT_EQ(StringEntry(PDFCast<TPDFDictionary>(t.Doc.ResolveObject(30, 0)), "DA"), "-");
}

// ---------------------------------------------------------------------------------------------------
// Editing the default appearance

TEST(PDFFormLook, EditsTheDefaultAppearance) {
  using TEdit = std::function<void(TPDFField&)>;
  const TEdit font1 = [](TPDFField& f) { f.SetFont(1); };
  const TEdit font2 = [](TPDFField& f) { f.SetFont(2); };
  const TEdit size = [](TPDFField& f) { f.SetTextSize(9.5); };
  const TEdit size10 = [](TPDFField& f) { f.SetTextSize(10); };
  const TEdit red = [](TPDFField& f) { f.SetColor(1, 0, 0.5); };
  const TEdit cmyk = [](TPDFField& f) { f.SetColorCMYK(0.1, 0.2, 0.3, 0.4); };
  const TEdit sep = [](TPDFField& f) { f.SetColorSep("CS1", 0.5); };
  struct TCase {
    std::string da;
    const TEdit* edit;
    std::string expected;
  };
  const TCase cases[] = {
      {"/Helv 12 Tf 0 g", &font1, "/F1 12 Tf 0 g"},
      {"/Helv 12 Tf 0 g", &font2, "/F2 12 Tf 0 g"},
      {"/Helv 12 Tf 0 g", &size, "/Helv 9.5 Tf 0 g"},
      {"/Helv 0 Tf 0 0 0 rg", &red, "/Helv 0 Tf  1 0 0.5 rg"},
      {"/Helv 10 Tf 0 g", &cmyk, "/Helv 10 Tf  0.1 0.2 0.3 0.4 k"},
      {"/Helv 10 Tf 1 0 0 rg", &cmyk, "/Helv 10 Tf  0.1 0.2 0.3 0.4 k"},
      {"/Helv 0 Tf 0 g", &sep, "/Helv 0 Tf  /CS1 cs 0.5 scn"},
      // A separation colour stays; the new colour follows it.
      {"/Helv 0 Tf /CS1 cs 0.5 scn", &red, "/Helv 0 Tf /CS1 cs 0.5 scn 1 0 0.5 rg"},
      // Text before and after the font: only the font token changes, at the start too.
      {"q /Helv 3 Tf 0 g", &font1, "q /F1 3 Tf 0 g"},
      {"/MyTf 3 Tf 0 g", &size10, "/MyTf 10 Tf 0 g"},
      {"/Helv    3 Tf", &size10, "/Helv    10 Tf"},
      // The colour before the font: the text after the operator is kept.
      {"0 0 1 rg /Helv 9 Tf", &red, " /Helv 9 Tf 1 0 0.5 rg"},
      // A font name with "g" and "rg" inside it is not taken for a colour operator.
      {"/Georgia 9 Tf 0 0 1 rg", &red, "/Georgia 9 Tf  1 0 0.5 rg"},
      // No DA at all: a whole one is written, with the first DR font for the size and colour.
      {"-", &size10, "/F1 10 Tf 0 0 0 rg"},
      {"-", &font1, "/F1 0 Tf 0 0 0 rg"},
      {"-", &red, "/F1 0 Tf 1 0 0.5 rg"},
      // Damaged DA texts stay inside the text and get the missing part appended.
      {"Tf 0 g", &size10, "Tf 0 g /F1 10 Tf"},
      {"Tf 0 g", &font1, "Tf 0 g /F1 0 Tf"},
      {"Tf", &size10, "Tf /F1 10 Tf"},
      {"12 Tf", &size10, "12 Tf /F1 10 Tf"},
      {"12 Tf", &font1, "12 Tf /F1 0 Tf"},
      {"/F112Tf", &size10, "/F112Tf /F1 10 Tf"},
      {"0 g", &font1, "0 g /F1 0 Tf"},
      {"0 g", &red, "  1 0 0.5 rg"},
      {"g", &red, "g 1 0 0.5 rg"},
      {"rg", &red, "rg 1 0 0.5 rg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("DA " + c.da + " -> " + c.expected);
    TFormDoc t(TextFieldFile(c.da));
    TPDFField* f = t.Field(0);
    ASSERT_NE(f, nullptr);
    (*c.edit)(*f);
    EXPECT_EQ(StringEntry(t.Dict(10), "DA"), c.expected);
  }
}

TEST(PDFFormLook, StandardFontsAndFontsThatAreNotThere) {
  TFormDoc t(TextFieldFile("/F1 12 Tf 0 g"));
  TPDFField* f = t.Field(0);
  struct TCase {
    int index;
    std::string font;
  };
  for (const TCase& c : {TCase{0, "Cour"}, TCase{1, "CoBo"}, TCase{4, "Helv"}, TCase{10, "TiIt"}, TCase{13, "ZaDb"},
                         TCase{14, "Helv"}, TCase{-1, "Helv"}}) {
    f->SetStandardFont(c.index);
    EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/" + c.font + " 12 Tf 0 g") << c.index;
  }
  // The standard font name is not added to DR.
  EXPECT_EQ(t.Form->GetFontCount(), 2);
  // SetFont with an index DR/Font does not have changes nothing.
  for (int n : {0, 3, -2}) {
    f->SetFont(n);
    EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/Helv 12 Tf 0 g") << n;
  }
  // Without DR fonts the size and colour of a field without DA name an empty font resource.
  TFormDoc bare(FormFile("<< /Fields [10 0 R] >>", {{10, "<< /FT /Tx /T (t) >>"}}));
  bare.Field(0)->SetTextSize(8);
  EXPECT_EQ(StringEntry(bare.Dict(10), "DA"), "/ 8 Tf 0 0 0 rg");
}

TEST(PDFFormLook, SizesFollowTheDocumentPrecision) {
  TFormDoc t(TextFieldFile("/F1 12 Tf 0 g"));
  const struct {
    double size;
    std::string text;
  } cases[] = {{9.5, "9.5"}, {10, "10"}, {0.123456, "0.1234"}, {0, "0"}, {-3, "-3"}};
  for (const auto& c : cases) {
    t.Field(0)->SetTextSize(c.size);
    EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/F1 " + c.text + " Tf 0 g") << c.size;
  }
  t.Field(0)->SetColor(0.12345, 1, 0);
  EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/F1 -3 Tf  0.123 1 0 rg");
}

// ---------------------------------------------------------------------------------------------------
// Appearance characteristics and border style

TEST(PDFFormLook, AppearanceCharacteristicsAreWrittenAndRead) {
  TFormDoc t(FormFile(kFormWithFonts, WithFonts({{10, "<< /FT /Btn /Ff 65536 /T (b) /Rect [0 0 50 20] >>"},
                                                 {40, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"}})));
  TPDFField* f = t.Field(0);
  // MK is made an indirect dictionary on first use.
  f->SetBorderColor(0, 0.5, 1);
  auto* mkRef = PDFCast<TPDFIndRef>(t.Dict(10)->GetValue("MK", false));
  ASSERT_NE(mkRef, nullptr);
  auto* mk = PDFCast<TPDFDictionary>(mkRef->Resolve());
  ASSERT_NE(mk, nullptr);
  EXPECT_EQ(Entry(mk, "BC"), "[0 0.5 1]");
  f->SetBackgroundColor(1, 0, 0);
  f->SetBackgroundColorCMYK(0, 1, 0, 0.25);
  EXPECT_EQ(Entry(mk, "BG"), "[0 1 0 0.25]");
  EXPECT_EQ(f->GetBackgroundColor(4), 0.25);
  f->SetBorderColorCMYK(1, 0, 0, 0);
  EXPECT_EQ(Entry(mk, "BC"), "[1 0 0 0]");
  // Items outside the array, an n of 0 or below and non-number items answer 0.
  const struct {
    int n;
    double bc;
  } reads[] = {{1, 1}, {2, 0}, {4, 0}, {5, 0}, {0, 0}, {-1, 0}};
  for (const auto& r : reads) EXPECT_EQ(f->GetBorderColor(r.n), r.bc) << r.n;
  f->SetBorderColorSep("Spot", 0.3);
  f->SetBackgroundColorSep("Other", 0.6);
  EXPECT_EQ(Entry(mk, "BC"), "[0.3]");
  EXPECT_EQ(Entry(mk, "cKVLBCColorSpace"), "/Spot");
  EXPECT_EQ(Entry(mk, "BG"), "[0.6]");
  EXPECT_EQ(Entry(mk, "cKVLBGColorSpace"), "/Other");
  // The caption is a PDF text string.
  f->SetCaption("caf\xE9 \x80");
  EXPECT_EQ(StringEntry(mk, "CA"), "caf\xE9 \xA0");
  EXPECT_EQ(f->GetCaption(), "caf\xE9 \x80");
  f->SetRotation(270);
  EXPECT_EQ(f->GetRotation(), 270);
  EXPECT_EQ(Entry(mk, "R"), "270");
  TPDFIndRef* icon = t.Doc.Structure().NewIndRef(40, 0);
  for (const char* key : {"I", "RI", "IX"}) f->SetIcon(key, icon);
  EXPECT_EQ(Entry(mk, "I"), "40 0 R");
  EXPECT_EQ(Entry(mk, "RI"), "40 0 R");
  EXPECT_EQ(Entry(mk, "IX"), "40 0 R");
  // Keys other than the three icon keys are left alone.
  f->SetIcon("BC", icon);
  f->SetIcon("I", nullptr);
  EXPECT_EQ(Entry(mk, "BC"), "[0.3]");
  EXPECT_EQ(Entry(mk, "I"), "40 0 R");
  f->SetIconStyle(1, "A", "P", 0.5, 0.25);
  EXPECT_EQ(Entry(mk, "TP"), "1");
  const TPDFDictionary* fit = SubDictionary(mk, "IF");
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(Entry(fit, "SW"), "/A");
  EXPECT_EQ(Entry(fit, "S"), "/P");
  EXPECT_EQ(Entry(fit, "A"), "[0.5 0.25]");
  f->SetHighlightMode("P");
  EXPECT_EQ(Entry(t.Dict(10), "H"), "/P");
  // Still the one MK dictionary.
  EXPECT_EQ(PDFCast<TPDFIndRef>(t.Dict(10)->GetValue("MK", false))->RefObjectNumber, mkRef->RefObjectNumber);
}

TEST(PDFFormLook, MissingOrOddCharacteristicsReadAsNothing) {
  TFormDoc t(
      FormFile("<< /Fields [10 0 R 11 0 R 12 0 R] >>", WithFonts({
                                                           {10, "<< /FT /Tx /T (a) /MK 5 >>"},
                                                           {11, "<< /FT /Tx /T (b) >>"},
                                                           {12, "<< /FT /Tx /T (c) /MK 30 0 R >>"},
                                                           {30, "<< /BC 31 0 R /BG [(x) 0.5] /R 32 0 R /CA 7 >>"},
                                                           {31, "[0.1 0.2 0.3]"},
                                                           {32, "90"},
                                                       })));
  // An MK of another kind is left alone and nothing is set.
  TPDFField* a = t.Field(0);
  a->SetBorderColor(1, 1, 1);
  a->SetCaption("x");
  EXPECT_EQ(Entry(t.Dict(10), "MK"), "5");
  EXPECT_EQ(a->GetBorderColor(1), 0);
  EXPECT_EQ(a->GetCaption(), "");
  EXPECT_EQ(a->GetRotation(), 0);
  // No MK at all.
  TPDFField* b = t.Field(1);
  EXPECT_EQ(b->GetBackgroundColor(1), 0);
  EXPECT_EQ(b->GetRotation(), 0);
  EXPECT_EQ(b->GetCaption(), "");
  // MK, its arrays and R through references are read.
  TPDFField* c = t.Field(2);
  EXPECT_EQ(c->GetBorderColor(3), 0.3);
  EXPECT_EQ(c->GetBackgroundColor(1), 0);
  EXPECT_EQ(c->GetBackgroundColor(2), 0.5);
  EXPECT_EQ(c->GetRotation(), 90);
  EXPECT_EQ(c->GetCaption(), "");
}

TEST(PDFFormLook, BorderStyle) {
  struct TCase {
    std::string bs;  // the BS entry, "" for none
    std::string style;
    double width, dash, gap;
  };
  const TCase cases[] = {
      {"", "S", 0, 0, 0},
      {"<< /W 2 /S /D /D [3 1] >>", "D", 2, 3, 1},
      {"<< /Type /Border /W 1.5 /S /B >>", "B", 1.5, 0, 0},
      // A Type other than Border: the style reads solid and the properties 0.
      {"<< /Type /Foo /W 2 /S /D /D [3 1] >>", "S", 0, 0, 0},
      // A dash array only counts with style D and exactly two number items.
      {"<< /W 2 /S /S /D [3 1] >>", "S", 2, 0, 0},
      {"<< /W 2 /S /D /D [3 1 2] >>", "D", 2, 0, 0},
      {"<< /W 2 /S /D /D [(x) 1] >>", "D", 2, 0, 1},
      {"<< /W (2) /S (D) >>", "S", 0, 0, 0},
      {"5", "S", 0, 0, 0},
      {"30 0 R", "I", 4, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("BS " + c.bs);
    const std::string entry = c.bs.empty() ? "" : " /BS " + c.bs;
    TFormDoc t(FormFile(kFormWithFonts, WithFonts({{10, "<< /FT /Tx /T (t)" + entry + " >>"},
                                                   {30, "<< /Type /Border /W 4 /S /I >>"}})));
    TPDFField* f = t.Field(0);
    EXPECT_EQ(f->GetBorderStyle(), c.style);
    EXPECT_EQ(f->GetBorderProperty(0), c.width);
    EXPECT_EQ(f->GetBorderProperty(1), c.dash);
    EXPECT_EQ(f->GetBorderProperty(2), c.gap);
    EXPECT_EQ(f->GetBorderProperty(3), 0);
  }
  // Writing: a new indirect BS; the old Type, W, S and D go; D only for style D.
  TFormDoc t(FormFile(kFormWithFonts, WithFonts({{10, "<< /FT /Tx /T (t) >>"}})));
  TPDFField* f = t.Field(0);
  f->SetBorderStyle("D", 2, 4, 1);
  auto* ref = PDFCast<TPDFIndRef>(t.Dict(10)->GetValue("BS", false));
  ASSERT_NE(ref, nullptr);
  auto* bs = PDFCast<TPDFDictionary>(ref->Resolve());
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(Entry(bs, "Type"), "/Border");
  EXPECT_EQ(Entry(bs, "D"), "[4 1]");
  EXPECT_EQ(f->GetBorderStyle(), "D");
  EXPECT_EQ(f->GetBorderProperty(1), 4);
  f->SetBorderStyle("U", 3, 4, 1);
  EXPECT_EQ(Entry(bs, "S"), "/U");
  EXPECT_EQ(Entry(bs, "W"), "3");
  EXPECT_EQ(Entry(bs, "D"), "-");
  EXPECT_EQ(bs->Count(), 3);
  // A BS of another kind is left alone.
  TFormDoc odd(FormFile(kFormWithFonts, WithFonts({{10, "<< /FT /Tx /T (t) /BS [1] >>"}})));
  odd.Field(0)->SetBorderStyle("S", 1, 0, 0);
  EXPECT_EQ(Entry(odd.Dict(10), "BS"), "[1]");
}

// ---------------------------------------------------------------------------------------------------
// The refresh rule

namespace {

// Fields: text (10), push button (11), signature (12), check box (13), choice (14); each with an
// appearance stream of its own under AP/N (the choice field's is 50), the check box's states are 51 and 52.
std::string RefreshFile(const std::string& needAppearances) {
  const std::string na = needAppearances.empty() ? "" : " /NeedAppearances " + needAppearances;
  auto ap = [](int n) { return " /AP << /N " + std::to_string(n) + " 0 R >>"; };
  return FormFile("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /DA (/F1 0 Tf 0 g)" + na +
                      " /DR << /Font << /F1 20 0 R >> >> >>",
                  WithFonts({
                      {10, "<< /FT /Tx /T (text) /Rect [0 0 100 20]" + ap(53) + " >>"},
                      {11, "<< /FT /Btn /Ff 65536 /T (push) /Rect [0 0 60 20] /MK << /CA (Go) >>" + ap(54) + " >>"},
                      {12, "<< /FT /Sig /T (sig) /Rect [0 0 100 40]" + ap(55) + " >>"},
                      {13,
                       "<< /FT /Btn /T (box) /Rect [0 0 10 10] /V /Off /AS /Off "
                       "/AP << /N << /Yes 51 0 R /Off 52 0 R >> >> >>"},
                      {14, "<< /FT /Ch /Ff 131072 /T (choice) /Opt [(a) (b)] /Rect [0 0 80 20]" + ap(50) + " >>"},
                      {50, "<< /Length 5 >> stream\nold 1\nendstream"},
                      {51, "<< /Length 5 >> stream\nold 2\nendstream"},
                      {52, "<< /Length 5 >> stream\nold 3\nendstream"},
                      {53, "<< /Length 5 >> stream\nold 1\nendstream"},
                      {54, "<< /Length 5 >> stream\nold 1\nendstream"},
                      {55, "<< /Length 5 >> stream\nold 1\nendstream"},
                      {30, "false"},
                  }));
}

// The decoded normal appearance of a widget: "-" without AP/N, the stream's data otherwise.
std::string NormalAppearance(TPDFDictionary* widget) {
  const TPDFDictionary* ap = SubDictionary(widget, "AP");
  if (!ap) return "-";
  if (auto* stream = PDFCast<TPDFStream>(ap->GetValue("N", true))) return stream->GetDecodedData();
  return Entry(ap, "N");
}

}  // namespace

TEST(PDFFormLook, RefreshDropsOrRebuildsAppearancesByNeedAppearances) {
  struct TCase {
    std::string needAppearances;  // the AcroForm entry, "" for none
    std::string after;            // GetNeedAppearances after the first change
    bool rebuilt;                 // false: text, push button and signature lose AP
  };
  const TCase cases[] = {
      {"", "true", false}, {"true", "true", false}, {"false", "false", true}, {"30 0 R", "false", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("NeedAppearances " + c.needAppearances);
    TFormDoc t(RefreshFile(c.needAppearances));
    for (int i = 0; i < 5; ++i) t.Field(i)->SetValue(i == 3 ? "Yes" : i == 4 ? "b" : "val");
    // The push button and the signature refresh on a look change.
    t.Field(1)->SetCaption("Push");
    t.Field(2)->SetBorderColor(0, 0, 1);
    EXPECT_EQ(t.Form->GetNeedAppearances(), c.after);
    for (int number : {10, 11, 12}) {
      const std::string normal = NormalAppearance(t.Dict(number));
      if (c.rebuilt) {
        EXPECT_EQ(normal.rfind("/Tx BMC q ", 0), 0u) << number << ": " << normal;
        EXPECT_EQ(normal.substr(normal.size() - 6), " Q EMC") << number;
      } else {
        EXPECT_EQ(normal, "-") << number;
      }
    }
    // The check box changes only V and AS; the choice field keeps its appearance either way.
    EXPECT_EQ(Entry(t.Dict(13), "V"), "/Yes");
    EXPECT_EQ(Entry(t.Dict(13), "AS"), "/Yes");
    EXPECT_EQ(Entry(SubDictionary(t.Dict(13), "AP"), "N"), "<< /Yes 51 0 R /Off 52 0 R >>");
    EXPECT_EQ(NormalAppearance(t.Dict(14)), "old 1");
    EXPECT_EQ(PDFCast<TPDFStream>(t.Doc.ResolveObject(51, 0))->GetDecodedData(), "old 2");
  }
}

TEST(PDFFormLook, ChangesWithoutRefreshLeaveTheAppearance) {
  TFormDoc t(RefreshFile("false"));
  TPDFField* text = t.Field(0);
  // SetBorderColorCMYK does not refresh; SetBackgroundColorCMYK does.
  text->SetBorderColorCMYK(0, 0, 0, 1);
  EXPECT_EQ(NormalAppearance(t.Dict(10)), "old 1");
  text->SetBackgroundColorCMYK(0, 0, 0, 0.1);
  const std::string rebuilt = NormalAppearance(t.Dict(10));
  EXPECT_NE(rebuilt, "old 1");
  EXPECT_NE(rebuilt.find("0 0 0 0.1 k"), std::string::npos) << rebuilt;
  // The stream object is the one that was there: rebuilt in place.
  EXPECT_EQ(Entry(SubDictionary(t.Dict(10), "AP"), "N"), "53 0 R");
}

TEST(PDFFormLook, RemovingAppearancesWalksListedKidsOnce) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 20 0 R] >>",
                      {
                          {10, "<< /FT /Tx /T (p) /AP << /N 50 0 R >> /Kids [11 0 R 12 0 R] >>"},
                          {11, "<< /Parent 10 0 R /T (a) /AP << /N 50 0 R >> /Kids [13 0 R] >>"},
                          // A Kids entry that leads back to the parent and to itself.
                          {12, "<< /Parent 10 0 R /T (b) /AP << /N 50 0 R >> /Kids [10 0 R 12 0 R 5 (x)] >>"},
                          {13, "<< /Parent 11 0 R /T (deep) /AP << /N 50 0 R >> >>"},
                          // A check box's widgets are no listed fields and keep their AP.
                          {20, "<< /FT /Btn /T (box) /AP << /N 50 0 R >> /Kids [21 0 R] >>"},
                          {21, "<< /Parent 20 0 R /AP << /N << /Yes 50 0 R /Off 50 0 R >> >> >>"},
                          {50, "<< /Length 0 >> stream\n\nendstream"},
                      }));
  ASSERT_EQ(t.Form->GetFieldCount(), 5);
  t.Field(0)->RemoveAppearanceStream();
  for (int number : {10, 11, 12, 13}) EXPECT_EQ(Entry(t.Dict(number), "AP"), "-") << number;
  EXPECT_NE(Entry(t.Dict(20), "AP"), "-");
  t.Field(4)->RemoveAppearanceStream();
  EXPECT_EQ(Entry(t.Dict(20), "AP"), "-");
  EXPECT_NE(Entry(t.Dict(21), "AP"), "-");
  // A kid object outside the form's list removes only its own AP.
  TPDFField loose(t.Dict(21), nullptr);
  loose.RemoveAppearanceStream();
  EXPECT_EQ(Entry(t.Dict(21), "AP"), "-");
}

TEST(PDFFormLook, FieldWithoutAFormWritesItsEntriesOnly) {
  TFormDoc t(TextFieldFile("/F1 12 Tf 0 g"));
  TPDFField loose(t.Dict(10), nullptr);
  loose.SetTextSize(8);
  EXPECT_EQ(StringEntry(t.Dict(10), "DA"), "/F1 8 Tf 0 g");
  EXPECT_EQ(loose.GetDAFontName(), "F1");
  // Without a form there are no default resources to look the font up in.
  EXPECT_EQ(loose.GetFontName(), "");
  EXPECT_EQ(loose.FindFieldFont(), nullptr);
  // MK is still made indirect, through the document's registration.
  loose.SetBorderColor(1, 0, 0);
  EXPECT_NE(PDFCast<TPDFIndRef>(t.Dict(10)->GetValue("MK", false)), nullptr);
  EXPECT_EQ(loose.GetBorderColor(1), 1);
  // No refresh: the form's NeedAppearances stays absent; building finds no resources and draws nothing.
  EXPECT_EQ(t.Form->GetNeedAppearances(), "");
  loose.UpdateAppearanceStream();
  const TPDFDictionary* ap = SubDictionary(t.Dict(10), "AP");
  ASSERT_NE(ap, nullptr);
  auto* normal = PDFCast<TPDFStream>(ap->GetValue("N", true));
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->GetDecodedData(), "");
}
