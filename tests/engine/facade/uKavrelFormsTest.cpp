// The facade's form-field methods: plain and sub-field numbers, new fields on a document without a form,
// flags, bounds, pages and tab order, deletion and flattening, actions, argument checks; saved files
// judged by qpdf.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/object/uPDFUnicode.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Sub-field numbers pack three parts into 32 bits: this marker in the top byte, the field number
// in the 16 bits below it and the 1-based sub-entry in the low 8 bits. The tests build them by
// hand, so a change in how the facade packs numbers fails here.
constexpr int32_t kSub = 0x55000000;

// Adds the parts without checking them: SubNumber(2, 3) is 0x55000203. A part too large for its
// bits carries into the next one, so SubNumber(1, 256) equals SubNumber(2, 0). Pass fields up to
// 65535 and sub-entries up to 255.
int32_t SubNumber(int32_t field, int32_t sub) {
  return kSub + field * 256 + sub;
}

// Two pages (3 and 5) of 612 x 792 points and a form of five fields:
//   1 "name"  text field 10 on page 1, value "hello"
//   2 "radio" radio group 20 with the widgets 21 (state a, page 1) and 22 (state b, page 2)
//   3 "box"   check box 30 on page 1
//   4 "nop"   text field 40 without P, listed in page 2's Annots
//   5 "sig"   signature field 41 on no page
std::string FormFixture() {
  // The object numbers, the order of Fields and the order of the Annots arrays are all relied on
  // by the tests: field numbers follow Fields, tab positions follow Annots, and expected results
  // name the widgets by object number. Change an entry here and the literals in the tests below
  // must follow.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 21 0 R 30 0 R] >>");
  b.Add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [22 0 R 40 0 R] >>");
  b.Add(4, "<< /Fields [10 0 R 20 0 R 30 0 R 40 0 R 41 0 R] /DA (/Helv 0 Tf 0 g) >>");
  b.Add(10,
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (hello) /F 4 /Rect [100 680 300 700] "
        "/P 3 0 R >>");
  // Ff 49152 is 32768 + 16384, the Radio and NoToggleToOff bits. The group itself has neither Rect
  // nor P; its two Kids carry those, which is why the plain number 2 answers page 0 while the
  // sub-field numbers answer real pages.
  b.Add(20, "<< /FT /Btn /Ff 49152 /T (radio) /V /a /Kids [21 0 R 22 0 R] >>");
  // Both states share the appearance stream 50, because these tests look at the state names and
  // not at what is drawn. The names under N give the group its sub-entries, a from this widget and
  // b from the next, after Off.
  b.Add(21,
        "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /F 4 /Rect [100 600 120 620] /P 3 0 R /AS /a "
        "/AP << /N << /a 50 0 R /Off 50 0 R >> >> >>");
  b.Add(22,
        "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /F 4 /Rect [100 500 120 520] /P 5 0 R /AS /Off "
        "/AP << /N << /b 50 0 R /Off 50 0 R >> >> >>");
  b.Add(30,
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /F 4 /Rect [200 600 220 620] /P 3 0 R /V /Off "
        "/AS /Off /AP << /N << /Yes 50 0 R /Off 50 0 R >> >> >>");
  // With no P entry, this widget's page can be learned just by searching the pages' Annots, which
  // exercises the fallback in page lookup, tab order, moving and deleting.
  b.Add(40, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (nop) /F 4 /Rect [100 300 200 320] >>");
  // A field without a widget: no Rect, no P and no mention in an Annots array. It stands for the
  // case where a field is counted but has no page, no tab position and no row in qpdf's list.
  b.Add(41, "<< /FT /Sig /T (sig) >>");
  b.AddStream(50, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 0 0 20 20 re f");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// Each instance loads its own copy of the fixture, so a test can start a second one to get back to
// the unedited state. The constructor uses EXPECT since the fatal ASSERT macros return from the
// function and cannot be used in a constructor; a failed load is reported and the test body still
// runs.
struct TFormFacade {
  TKavrel K;
  TFormFacade() { EXPECT_EQ(K.LoadFromString(FormFixture()), 1); }
  // Looks an object up by number with generation 0 and answers null when it is not a dictionary.
  // Asking again after a change reads the edited entries straight from the document, with no save
  // in between.
  TPDFDictionary* Dict(int number) { return PDFCast<TPDFDictionary>(K.Document().ResolveObject(number, 0)); }
  // The object numbers a page's Annots refer to, in order.
  std::vector<int> Annots(int pageNumber) {
    // Entries that are direct objects are skipped, and a page that cannot be found gives the same
    // empty list as a page without Annots. Comparing with an empty list therefore proves that no
    // referenced widget is left, not that the page exists.
    std::vector<int> out;
    TPDFDictionary* page = K.Document().PageTree()->GetPage(pageNumber);
    auto* annots = page ? PDFCast<TPDFArray>(page->GetValue("Annots", true)) : nullptr;
    for (int i = 0; annots && i < annots->Count(); ++i)
      if (auto* r = PDFCast<TPDFIndRef>(annots->GetItem(i))) out.push_back(r->RefObjectNumber);
    return out;
  }
};

// Runs a getter that answers through a string reference. The string starts as "stale", so a test
// expecting "" passes only if the getter cleared it; a getter that returned early without touching
// its argument would be caught.
std::string Text(const std::function<void(std::string&)>& get) {
  std::string text = "stale";
  get(text);
  return text;
}

// The unresolved entry as one-line PDF text, "-" when absent.
std::string Entry(const TPDFDictionary* d, std::string_view key) {
  // Passing false to GetValue keeps an indirect reference as it stands, so P reads "5 0 R" rather
  // than the text of the whole page dictionary. A missing dictionary also gives "-", which lets
  // callers pass a failed cast straight in.
  if (!d || d->IndexOf(key) < 0) return "-";
  TPDFObject* v = d->GetValue(key, false);
  return v ? FlatText(v->WriteToString()) : "null";
}

// qpdf's view of the saved form: one line "full name|value|field flags|page" per widget, sorted.
std::string QpdfFields(const std::string& file) {
  // qpdf's JSON marks text strings with a "u:" prefix, which the lambda strips; names such as /Off
  // stay as they are and a missing value prints as None. Sorting makes the rows independent of the
  // order in which qpdf lists the fields.
  const std::string script =
      "import json,sys\n"
      "d=json.load(sys.stdin)['acroform']\n"
      "u=lambda v: v[2:] if isinstance(v, str) and v.startswith('u:') else v\n"
      "rows=['%s|%s|%s|%s' % (u(f['fullname']), u(f['value']), f['fieldflags'], f['pageposfrom1'])\n"
      "      for f in d['fields']]\n"
      "print('\\n'.join(sorted(rows)))\n";
  // The exit code of the pipe is that of python, its last command. If qpdf writes no usable JSON,
  // json.load raises, python exits with an error and the caller compares its rows with "qpdf
  // failed".
  TCommandResult r = RunCommand("qpdf --json=2 --json-key=acroform " + ShellQuote(file) + " | /usr/bin/python3 -c " +
                                ShellQuote(script));
  return r.ExitCode == 0 ? r.Output : "qpdf failed";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Numbering

TEST(KavrelForms, PlainAndSubFieldNumbers) {
  TFormFacade t;
  ASSERT_EQ(t.K.FormFieldCount(), 5);
  struct TCase {
    const char* name;
    int32_t number;
    int32_t type;
    int32_t page;
  };
  // The sub-entries of the radio group are Off, a and b, numbered 1 to 3, so its first widget
  // answers to sub-entry 2. For example SubNumber(2, 3) reaches object 22 on page 2. In the case
  // of -1 all bits are set, giving field part 65535, which lies beyond the five fields.
  const TCase cases[] = {
      {"plain text field", 1, ftText, 1},
      {"plain radio group", 2, ftRadioGroup, 0},
      {"plain 0", 0, 0, 0},
      {"plain beyond the count", 6, 0, 0},
      {"-1 reads as a sub-field number of field 65535", -1, 0, 0},
      {"radio state a: first widget", SubNumber(2, 2), ftRadioGroup, 1},
      {"radio state b: second widget", SubNumber(2, 3), ftRadioGroup, 2},
      {"radio Off names no widget", SubNumber(2, 1), 0, 0},
      {"a sub-entry beyond the list names the first widget", SubNumber(2, 9), ftRadioGroup, 1},
      {"field part 0", SubNumber(0, 2), 0, 0},
      {"field part beyond the count", SubNumber(9, 2), 0, 0},
      {"check box sub-entries name no widget", SubNumber(3, 2), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.K.GetFormFieldType(c.number), c.type);
    EXPECT_EQ(t.K.GetFormFieldPage(c.number), c.page);
  }
  // Methods that take plain numbers only answer 0 or empty for a widget's number.
  const int32_t widget = SubNumber(2, 2);
  // Flags, value, title and deletion belong to the whole field, so a button's number is refused
  // instead of being quietly taken as its group. The unchanged count shows that the refused
  // deletion removed nothing.
  EXPECT_EQ(t.K.GetFormFieldFlags(widget), 0);
  EXPECT_EQ(t.K.SetFormFieldFlags(widget, 1), 0);
  EXPECT_EQ(t.K.SetFormFieldValue(widget, "b"), 0);
  EXPECT_EQ(t.K.DeleteFormField(widget), 0);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldTitle(widget, s); }), "");
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldValue(widget, s); }), "");
  EXPECT_EQ(t.K.FormFieldCount(), 5);
  // The others reach the widget.
  EXPECT_EQ(t.K.SetFormFieldAnnotFlags(widget, 6), 1);
  // Reading F from object 21 shows that the flags landed on the widget and not on the group
  // dictionary 20.
  EXPECT_EQ(Entry(t.Dict(21), "F"), "6");
  EXPECT_EQ(t.K.GetFormFieldAnnotFlags(widget), 6);
}

TEST(KavrelForms, SubFieldNumbersHandedOut) {
  TFormFacade t;
  struct TCase {
    int32_t field, sub, expected;
  };
  // Numbers are handed out for sub-entries that exist, 1 to 3 in the radio group, whether or not
  // they name a widget: Off gets one as well, though the facade answers type 0 for it. Sub-entry
  // 0, sub-entry 4 and unknown fields answer 0.
  const TCase cases[] = {
      {2, 1, SubNumber(2, 1)},
      {2, 3, SubNumber(2, 3)},
      {2, 4, 0},
      {2, 0, 0},
      {3, 2, SubNumber(3, 2)},  // check boxes get numbers, which name no widget
      {1, 1, 0},                // a text field has no sub-entries
      {9, 1, 0},
      {0, 1, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(t.K.GetFormFieldSubTempIndex(c.field, c.sub), c.expected) << c.field << "/" << c.sub;
  // Three sub-entries but two kids: Off counts as a state of the group without having a widget of
  // its own.
  EXPECT_EQ(t.K.GetFormFieldSubCount(2), 3);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldSubName(2, 3, s); }), "b");
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldSubName(2, 4, s); }), "");
  EXPECT_EQ(t.K.GetFormFieldKidCount(2), 2);
  EXPECT_EQ(t.K.GetFormFieldKidCount(1), 0);
}

// A radio group with more than 255 states: sub-entry numbers that do not fit 8 bits are not handed out
// (they would name another field), and no button is added whose number could not be told.
TEST(KavrelForms, SubEntriesBeyondTheirBitsAnswerZero) {
  TPdfBuilder b;
  std::string kids;
  // The 300 widgets are objects 100 to 399, and each brings a state name of its own, s0 to s299.
  // With Off in front that makes the 301 sub-entries expected below.
  for (int i = 0; i < 300; ++i) kids += std::to_string(100 + i) + " 0 R ";
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.Add(4, "<< /Fields [20 0 R 21 0 R] >>");
  b.Add(20, "<< /FT /Btn /Ff 32768 /T (many) /Kids [" + kids + "] >>");
  // The second field is the one that a wrongly packed number would hit: sub-entry 256 of field 1
  // would carry into the field part and come out as field 2, sub-entry 0.
  b.Add(21, "<< /FT /Tx /T (other) >>");
  for (int i = 0; i < 300; ++i)
    b.Add(100 + i, "<< /Parent 20 0 R /Rect [0 0 10 10] /AP << /N << /s" + std::to_string(i) + " 9 0 R >> >> >>");
  b.Add(9, "<< >>");
  b.EndSection("/Root 1 0 R");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(b.Text()), 1);
  ASSERT_EQ(k.GetFormFieldSubCount(1), 301);
  // 255 is the largest value the low 8 bits hold, so this is the last sub-entry with a number.
  EXPECT_EQ(k.GetFormFieldSubTempIndex(1, 255), SubNumber(1, 255));
  EXPECT_EQ(k.GetFormFieldSubTempIndex(1, 256), 0);
  EXPECT_EQ(k.GetFormFieldSubTempIndex(1, 300), 0);
  // The button must be refused before anything is built. A kid count still at 300 shows that no
  // widget was attached to the group on the way to the failure.
  EXPECT_EQ(k.AddFormFieldSub(1, "late"), 0);
  EXPECT_EQ(k.GetFormFieldKidCount(1), 300);
}

// Field numbers above 65535 do not fit the sub-field packing either.
TEST(KavrelForms, FieldsBeyondTheirBitsGetNoSubFieldNumbers) {
  TKavrel k;
  // Creating one field through the facade makes the form, so Form() below is not null. The loop
  // then adds bare fields straight to the form, which brings the count to 65534 without creating a
  // widget for each.
  ASSERT_EQ(k.NewFormField("first", 1), 1);
  TPDFDocument& d = k.Document();
  TPDFForm* form = d.Form();
  ASSERT_NE(form, nullptr);
  while (form->GetFieldCount() < 65534) form->NewField("f", ftChoice, d.NewDictionaryObject());
  // Field 65535 is the last that fits.
  ASSERT_EQ(k.NewFormField("last", 4), 65535);
  // A new group has just Off as sub-entry 1, so its first button becomes sub-entry 2. The packed
  // result is 0x55FFFF02, with all 16 field bits in use.
  EXPECT_EQ(k.AddFormFieldSub(65535, "A"), SubNumber(65535, 2));
  EXPECT_EQ(k.GetFormFieldSubTempIndex(65535, 1), SubNumber(65535, 1));
  EXPECT_EQ(k.GetFormFieldType(SubNumber(65535, 2)), ftRadioGroup);
  // This takes number 65536, so the next group gets 65537. Packed, its first button would be
  // 0x56000102: the carry changes the marker byte, and the number could no longer be read back as
  // this field. Hence 0, with no kid added.
  form->NewField("f", ftChoice, d.NewDictionaryObject());
  ASSERT_EQ(k.NewFormField("beyond", 4), 65537);
  EXPECT_EQ(k.AddFormFieldSub(65537, "A"), 0);
  EXPECT_EQ(k.GetFormFieldKidCount(65537), 0);
  EXPECT_EQ(k.GetFormFieldSubTempIndex(65537, 1), 0);
}

// ---------------------------------------------------------------------------------------------------
// New fields

TEST(KavrelForms, NewFieldOnADocumentWithoutForm) {
  TKavrel k;
  // Without a form every method answers 0 or empty.
  EXPECT_EQ(k.FormFieldCount(), 0);
  EXPECT_EQ(k.GetFormFieldType(1), 0);
  EXPECT_EQ(k.FindFormFieldByTitle("Name"), 0);
  EXPECT_EQ(k.SetNeedAppearances(1), 0);
  EXPECT_EQ(k.GetFormFontCount(), 0);
  EXPECT_EQ(k.AddFormFieldSub(1, "x"), 0);
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFieldValueByTitle("Name", s); }), "");
  EXPECT_EQ(k.SetFormFieldValueByTitle("Name", "v"), 0);
  // The separation must exist before the next call; otherwise the 0 could come from the unknown
  // colour name instead of from the missing form.
  ASSERT_EQ(k.AddSeparationColor("Spot", 0, 1, 0, 0), 1);
  EXPECT_EQ(k.SetFormFieldColorSep(1, "Spot", 0.5), 0);
  // Neither the getters nor the failed setters above may create a form as a side effect. A
  // document that was merely asked about its fields keeps a catalog without AcroForm.
  EXPECT_EQ(k.Document().GetCatalog()->IndexOf("AcroForm"), -1);

  ASSERT_EQ(k.NewFormField("Name", 1), 1);
  TPDFForm* form = k.Document().Form();
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(k.GetFormFontCount(), 1);
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFontName(1, s); }), "Helvetica");
  const std::string resource = form->GetFontResourceName(1);
  // The form's default appearance names the first form font with size 0, which in PDF means that
  // the viewer picks the size, and black as the colour. A new field gets a DA of its own with a
  // fixed size, as NewFieldDefaultAppearance checks.
  EXPECT_EQ(form->AcroForm()->GetValue("DA")->WriteToString(), "(/" + resource + " 0 Tf 0 0 0 rg)");
  // The widget sits on the selected page and refers to it.
  TPDFField* field = form->GetField(0);
  TPDFPageTree& tree = *k.Document().PageTree();
  auto* annots = PDFCast<TPDFArray>(tree.SelectedPage()->GetValue("Annots", true));
  ASSERT_NE(annots, nullptr);
  // The link is kept in both directions: the page's Annots hold a reference to the widget, and the
  // widget's P refers back to the page. Page lookup, moving and deletion depend on one or the
  // other.
  EXPECT_EQ(annots->IndexOfText(field->Reference()), 0);
  EXPECT_EQ(Entry(field->Dictionary(), "P"), tree.CurrentPageReference()->WriteToString());
  EXPECT_EQ(k.GetFormFieldPage(1), 1);

  // Dots leave the title; the number of the new field is answered.
  EXPECT_EQ(k.NewFormField("a.b", 1), 2);
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFieldTitle(2, s); }), "ab");
  EXPECT_EQ(k.FindFormFieldByTitle("ab"), 2);
  // A second field of a taken title is answered by its own number.
  EXPECT_EQ(k.NewFormField("Name", 1), 3);
  for (int32_t type : {0, 7, -1}) EXPECT_EQ(k.NewFormField("bad", type), 0) << type;
  EXPECT_EQ(k.FormFieldCount(), 3);

  // A radio group gets no widget of its own; its buttons come with AddFormFieldSub.
  ASSERT_EQ(k.NewFormField("r", 4), 4);
  // The three annotations are the widgets of the text fields made above; the group added none. The
  // first button then brings the count to 4.
  EXPECT_EQ(annots->Count(), 3);
  const int32_t button = k.AddFormFieldSub(4, "Choice1");
  EXPECT_EQ(button, SubNumber(4, 2));
  EXPECT_EQ(annots->Count(), 4);
  EXPECT_EQ(k.GetFormFieldType(button), ftRadioGroup);
  EXPECT_EQ(k.GetFormFieldPage(button), 1);
  EXPECT_EQ(k.AddFormFieldSub(4, "Choice2"), SubNumber(4, 3));
  // A state name the group has already: the new button still goes on the page, the older one stays.
  ASSERT_EQ(k.SelectPage(1), 1);
  const int32_t annotsBefore = annots->Count();
  // The answer repeats the number Choice2 was given, so it does not tell the new button apart.
  // What shows that the button was made is the extra annotation and the kid count, which rises
  // from 2 to 3.
  EXPECT_EQ(k.AddFormFieldSub(4, "Choice1"), SubNumber(4, 3));
  EXPECT_EQ(annots->Count(), annotsBefore + 1);
  EXPECT_EQ(k.GetFormFieldKidCount(4), 3);
  EXPECT_EQ(k.AddFormFieldSub(1, "x"), 0);       // not a radio group
  EXPECT_EQ(k.AddFormFieldSub(button, "x"), 0);  // a button takes no buttons
  EXPECT_EQ(k.GetFormFieldKidCount(4), 3);

  // Every type makes a field of its kind.
  const int32_t types[] = {ftText, ftPushButton, ftCheckBox, ftRadioGroup, ftSignature};
  for (int32_t type : types) {
    const int32_t n = k.NewFormField("t" + std::to_string(type), type);
    ASSERT_GT(n, 0);
    EXPECT_EQ(k.GetFormFieldType(n), type);
  }
  // SigFlags 3 is 1 + 2, the bits SignaturesExist and AppendOnly. The signature field made by the
  // loop is what sets them.
  EXPECT_EQ(PDFCast<TPDFNumeric>(form->AcroForm()->GetValue("SigFlags"))->GetValue(), 3);
}

// The form's default font is the document's font 1 when it has fonts (no font is added then).
TEST(KavrelForms, NewFormTakesTheDocumentsFirstFont) {
  // Runs the same steps on a new document and on a loaded one, since both must already hold a font
  // for the rule to apply.
  for (const char* file : {"fresh", "loaded"}) {
    SCOPED_TRACE(file);
    TKavrel k;
    if (std::string(file) == "loaded") {
      ASSERT_EQ(k.LoadFromString(OnePageDocument("/MediaBox [0 0 300 400]")), 1);
    }
    const int32_t fonts = k.FontCount();
    ASSERT_GT(fonts, 0);
    ASSERT_GT(k.AddStandardFont(0), 0);  // font 2 (or later) is not taken
    ASSERT_EQ(k.NewFormField("Name", 1), 1);
    EXPECT_EQ(k.GetFormFontCount(), 1);
    // The one extra font is the standard font added two steps earlier. A form that brought its own
    // default font would make it fonts + 2.
    EXPECT_EQ(k.FontCount(), fonts + 1);
    EXPECT_EQ(k.Document().Form()->GetFontResourceName(1), k.FindFont(k.FontID(1))->ResourceName);
  }
}

TEST(KavrelForms, FormFontsComeFromTheDocument) {
  TKavrel k;
  ASSERT_EQ(k.NewFormField("Name", 1), 1);
  // Fonts of the document join the default resources; other handles do not.
  const TKavrelHandle times = k.AddStandardFont(8);
  // Answers the 1-based position among the form's fonts: 2, because the default font taken with
  // the first field holds position 1. An unknown handle and 0 answer 0 and add nothing.
  EXPECT_EQ(k.AddFormFont(times), 2);
  EXPECT_EQ(k.AddFormFont(times + 1000), 0);
  EXPECT_EQ(k.AddFormFont(0), 0);
}

// ---------------------------------------------------------------------------------------------------
// Values and flags

TEST(KavrelForms, ValuesAndTitles) {
  TFormFacade t;
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldValue(1, s); }), "hello");
  EXPECT_EQ(t.K.SetFormFieldValue(1, "world"), 1);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldValueByTitle("name", s); }), "world");
  EXPECT_EQ(t.K.SetFormFieldValueByTitle("name", "again"), 1);
  EXPECT_EQ(t.K.SetFormFieldValueByTitle("nobody", "x"), 0);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldValue(1, s); }), "again");
  EXPECT_EQ(t.K.SetFormFieldDefaultValue(1, "dv"), 1);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldDefaultValue(1, s); }), "dv");
  // A radio group's value moves the widgets' states.
  EXPECT_EQ(t.K.SetFormFieldValue(2, "b"), 1);
  EXPECT_EQ(Entry(t.Dict(21), "AS"), "/Off");
  EXPECT_EQ(Entry(t.Dict(22), "AS"), "/b");
  // The title search below must find the new name under the same number, so a lookup that
  // remembers titles has to be refreshed when one changes.
  EXPECT_EQ(t.K.SetFormFieldChildTitle(4, "renamed"), 1);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldChildTitle(4, s); }), "renamed");
  EXPECT_EQ(t.K.FindFormFieldByTitle("renamed"), 4);
  EXPECT_EQ(t.K.SetFormFieldDescription(1, "Your name"), 1);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldDescription(1, s); }), "Your name");
  EXPECT_EQ(t.K.FormFieldHasParent(1), 0);
  EXPECT_EQ(t.K.GetFormFieldChoiceType(1), 1);
  EXPECT_EQ(t.K.GetFormFieldChoiceType(9), 0);
}

TEST(KavrelForms, FlagBits) {
  TFormFacade t;
  // The setter and getter are held as pointers to member functions, so one loop checks the same
  // contract for three flags: off at first, on, off again, and refused for a widget's number and
  // for a field beyond the count.
  struct TCase {
    const char* name;
    int32_t (TKavrel::*set)(int32_t, int32_t);
    int32_t (TKavrel::*get)(int32_t);
    int32_t bit;
  };
  const TCase cases[] = {
      {"read-only", &TKavrel::SetFormFieldReadOnly, &TKavrel::GetFormFieldReadOnly, 1},
      {"required", &TKavrel::SetFormFieldRequired, &TKavrel::GetFormFieldRequired, 2},
      {"no export", &TKavrel::SetFormFieldExportable, &TKavrel::GetFormFieldExportable, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((t.K.*c.get)(1), 0);
    EXPECT_EQ((t.K.*c.set)(1, 1), 1);
    EXPECT_EQ((t.K.*c.get)(1), 1);
    // Read-only, required and no-export are the three lowest bits of the field flags, so the raw
    // flags must show 1, 2 and 4. This ties the named methods to the bit they write and not just
    // to each other.
    EXPECT_EQ(t.K.GetFormFieldFlags(1) & c.bit, c.bit);
    EXPECT_EQ((t.K.*c.set)(1, 0), 1);
    EXPECT_EQ((t.K.*c.get)(1), 0);
    EXPECT_EQ((t.K.*c.set)(SubNumber(2, 2), 1), 0);
    EXPECT_EQ((t.K.*c.set)(6, 1), 0);
  }
  // Text flag kinds 1..6 read bits 13, 14, 21, 23, 24, 25 of the field's own flags.
  const int32_t bits[] = {13, 14, 21, 23, 24, 25};
  for (int kind = 1; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    // Bit positions count from 1, so kind 1, bit 13, is the value 1 << 12 = 4096. One bit is set
    // at a time and the kinds 0 to 7 are all asked, which catches swapped bits and shows that the
    // kinds 0 and 7, outside the range, answer 0.
    ASSERT_EQ(t.K.SetFormFieldFlags(1, 1 << (bits[kind - 1] - 1)), 1);
    for (int other = 0; other <= 7; ++other) EXPECT_EQ(t.K.GetFormFieldTextFlags(1, other), other == kind ? 1 : 0);
  }
  // Setting the text flags clears the comb bit.
  ASSERT_EQ(t.K.SetFormFieldComb(1, 1), 1);
  EXPECT_EQ(t.K.GetFormFieldComb(1), 1);
  // The five arguments stand for kinds 1 to 5. The first and third are 1, giving bits 13 and 21,
  // or 4096 + 1048576. The last is 2 and leaves bit 24 clear, so 2 does not count as on.
  EXPECT_EQ(t.K.SetFormFieldTextFlags(1, 1, 0, 1, 0, 2), 1);
  EXPECT_EQ(t.K.GetFormFieldComb(1), 0);
  EXPECT_EQ(t.K.GetFormFieldFlags(1), (1 << 12) | (1 << 20));
  // Visibility.
  EXPECT_EQ(t.K.GetFormFieldVisible(1), 1);
  EXPECT_EQ(t.K.GetFormFieldPrintable(1), 1);
  // F starts at 4, the Print bit. Clearing it and then hiding the field gives 34 = 2 + 32, Hidden
  // and NoView together with Print still gone.
  EXPECT_EQ(t.K.SetFormFieldPrintable(1, 0), 1);
  EXPECT_EQ(t.K.GetFormFieldPrintable(1), 0);
  EXPECT_EQ(t.K.SetFormFieldVisible(1, 0), 1);
  EXPECT_EQ(Entry(t.Dict(10), "F"), "34");
  EXPECT_EQ(t.K.GetFormFieldVisible(1), 0);
  // Visibility takes plain numbers, unlike SetFormFieldAnnotFlags, which writes the same F entry
  // and accepts a widget's number.
  EXPECT_EQ(t.K.SetFormFieldVisible(SubNumber(2, 2), 0), 0);
}

// ---------------------------------------------------------------------------------------------------
// Bounds, pages, orders

TEST(KavrelForms, BoundsInUnitsAndOrigin) {
  // Units 0 are points and units 2 are inches. The origins 0 to 3 are the bottom left, top left,
  // top right and bottom right corners of the page. The left value is the distance of the box's
  // left edge from the origin's side: 612 - 100 = 512 from the right.
  struct TCase {
    int32_t units, origin;
    double left, top, width, height;
  };
  // Field 1: Rect [100 680 300 700] on a 612 x 792 page.
  const TCase cases[] = {
      {0, 0, 100, 700, 200, 20},
      {0, 1, 100, 92, 200, 20},
      {0, 2, 512, 92, 200, 20},
      {0, 3, 512, 700, 200, 20},
      {2, 0, 100 / 72.0, 700 / 72.0, 200 / 72.0, 20 / 72.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + "/" + std::to_string(c.origin));
    TFormFacade t;
    t.K.SetMeasurementUnits(c.units);
    t.K.SetOrigin(c.origin);
    // Properties 0 to 3 are left, top, width and height. The top is the upper edge, y = 700,
    // measured from the origin: 700 from the bottom or 792 - 700 = 92 from the top. Any other
    // property answers 0.
    EXPECT_NEAR(t.K.GetFormFieldBound(1, 0), c.left, 1e-9);
    EXPECT_NEAR(t.K.GetFormFieldBound(1, 1), c.top, 1e-9);
    EXPECT_NEAR(t.K.GetFormFieldBound(1, 2), c.width, 1e-9);
    EXPECT_NEAR(t.K.GetFormFieldBound(1, 3), c.height, 1e-9);
    EXPECT_EQ(t.K.GetFormFieldBound(1, 4), 0.0);
    EXPECT_EQ(t.K.GetFormFieldBound(1, -1), 0.0);
    // Written back, the same numbers give the same rectangle.
    EXPECT_EQ(t.K.SetFormFieldBounds(1, c.left, c.top, c.width, c.height), 1);
    auto* rect = PDFCast<TPDFArray>(t.Dict(10)->GetValue("Rect"));
    ASSERT_NE(rect, nullptr);
    const double expected[] = {100, 680, 300, 700};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(PDFCast<TPDFNumeric>(rect->GetItem(i))->GetValue(), expected[i], 1e-3);
  }
  TFormFacade t;
  t.K.SetOrigin(1);
  // From the top left, a top of 20 is y = 792 - 20 = 772 and a height of 40 puts the lower edge at
  // 732; left 10 and width 30 give x from 10 to 40. The Rect is stored in page space whatever the
  // origin.
  EXPECT_EQ(t.K.SetFormFieldBounds(1, 10, 20, 30, 40), 1);
  EXPECT_EQ(Entry(t.Dict(10), "Rect"), "[ 10 732 40 772 ]");
  EXPECT_EQ(t.K.SetFormFieldBounds(7, 10, 20, 30, 40), 0);
}

TEST(KavrelForms, PagesOfWidgets) {
  TFormFacade t;
  EXPECT_EQ(t.K.GetFormFieldPage(1), 1);
  // Without P the pages' Annots tell (and the answer is kept).
  EXPECT_EQ(t.K.GetFormFieldPage(4), 2);
  // GetField counts from 0, so index 3 is field 4. The page found by the search is now held by the
  // field object itself.
  EXPECT_EQ(t.K.Document().Form()->GetField(3)->GetPageNumber(), 2);
  EXPECT_EQ(t.K.GetFormFieldPage(5), 0);
  EXPECT_EQ(t.K.SelectedPage(), 1);

  // Moving a widget: out of the old page's Annots, into the new one's; the selected page stays.
  EXPECT_EQ(t.K.SetFormFieldPage(1, 2), 1);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{21, 30}));
  EXPECT_EQ(t.Annots(2), (std::vector<int>{22, 40, 10}));
  EXPECT_EQ(Entry(t.Dict(10), "P"), "5 0 R");
  EXPECT_EQ(t.K.GetFormFieldPage(1), 2);
  EXPECT_EQ(t.K.SelectedPage(), 1);
  // A page that does not exist leaves the widget where it is.
  for (int32_t page : {0, 3, -1}) {
    EXPECT_EQ(t.K.SetFormFieldPage(1, page), 0) << page;
    EXPECT_EQ(t.Annots(2), (std::vector<int>{22, 40, 10}));
  }
  // A widget of the radio group moves on its own.
  EXPECT_EQ(t.K.SetFormFieldPage(SubNumber(2, 3), 1), 1);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{21, 30, 22}));
  EXPECT_EQ(t.Annots(2), (std::vector<int>{40, 10}));
  EXPECT_EQ(t.K.SetFormFieldPage(9, 1), 0);
  // A widget without P is taken from the page whose Annots hold it.
  TFormFacade u;
  // Removing it from page 2 needs the Annots search, as there is no P to go by. Afterwards P is
  // written, so later lookups can use it.
  EXPECT_EQ(u.K.SetFormFieldPage(4, 1), 1);
  EXPECT_EQ(u.Annots(1), (std::vector<int>{10, 21, 30, 40}));
  EXPECT_EQ(u.Annots(2), (std::vector<int>{22}));
  EXPECT_EQ(Entry(u.Dict(40), "P"), "3 0 R");
}

TEST(KavrelForms, TabOrder) {
  TFormFacade t;
  // A tab position is the 1-based place of the widget in its page's Annots. Page 1 lists 10, 21,
  // 30, so the check box, object 30, is third although the group's button sits between it and the
  // text field.
  EXPECT_EQ(t.K.GetFormFieldTabOrder(1), 1);
  EXPECT_EQ(t.K.GetFormFieldTabOrder(3), 3);
  EXPECT_EQ(t.K.GetFormFieldTabOrder(SubNumber(2, 2)), 2);
  EXPECT_EQ(t.K.GetFormFieldTabOrder(5), 0);  // on no page
  EXPECT_EQ(t.K.GetFormFieldTabOrder(4), 2);  // without P, found in its page's Annots
  EXPECT_EQ(t.K.SetFormFieldTabOrder(4, 1), 1);
  EXPECT_EQ(t.Annots(2), (std::vector<int>{40, 22}));
  // Moving object 30 to the front shifts the others back by one: 10, 21, 30 becomes 30, 10, 21.
  // Field 1 thus answers 2 without having been touched itself.
  EXPECT_EQ(t.K.SetFormFieldTabOrder(3, 1), 1);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{30, 10, 21}));
  EXPECT_EQ(t.K.GetFormFieldTabOrder(1), 2);
  EXPECT_EQ(t.K.SetFormFieldTabOrder(3, 3), 1);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{10, 21, 30}));
  // Page 1 holds three annotations, so 4 is one past the last position. Refused positions must
  // leave the order as it was, which the last comparison checks.
  for (int32_t position : {0, 4, -1}) EXPECT_EQ(t.K.SetFormFieldTabOrder(3, position), 0) << position;
  EXPECT_EQ(t.K.SetFormFieldTabOrder(5, 1), 0);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{10, 21, 30}));
}

TEST(KavrelForms, CalculationOrder) {
  TFormFacade t;
  auto co = [&]() { return Entry(t.Dict(4), "CO"); };
  // Unlike tab positions, these count from 0, and -1 means the end. Placing a field that is
  // already listed moves it: field 4 goes from first to last and CO still has two entries.
  EXPECT_EQ(t.K.SetFormFieldCalcOrder(1, -1), 1);
  EXPECT_EQ(t.K.SetFormFieldCalcOrder(4, 0), 1);
  EXPECT_EQ(co(), "[ 40 0 R 10 0 R ]");
  EXPECT_EQ(t.K.SetFormFieldCalcOrder(4, -1), 1);
  EXPECT_EQ(co(), "[ 10 0 R 40 0 R ]");
  EXPECT_EQ(t.K.SetFormFieldCalcOrder(8, 0), 0);
}

// ---------------------------------------------------------------------------------------------------
// Deleting and flattening

TEST(KavrelForms, DeletingTakesWidgetsOffTheirPages) {
  TFormFacade t;
  EXPECT_EQ(t.K.DeleteFormField(1), 1);
  EXPECT_EQ(t.K.FormFieldCount(), 4);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{21, 30}));
  EXPECT_EQ(t.K.FindFormFieldByTitle("name"), 0);
  EXPECT_EQ(t.K.FindFormFieldByTitle("radio"), 1);
  // A radio group takes its buttons with it, from every page they are on.
  EXPECT_EQ(t.K.DeleteFormField(1), 1);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{30}));
  EXPECT_EQ(t.Annots(2), (std::vector<int>{40}));
  EXPECT_EQ(Entry(t.Dict(4), "Fields"), "[ 30 0 R 40 0 R 41 0 R ]");
  // A widget without P is found through its page's Annots.
  EXPECT_EQ(t.K.DeleteFormField(2), 1);
  EXPECT_EQ(t.Annots(2), (std::vector<int>{}));
  for (int32_t n : {0, 3, SubNumber(1, 2)}) EXPECT_EQ(t.K.DeleteFormField(n), 0) << n;
  EXPECT_EQ(t.K.SelectedPage(), 1);
}

TEST(KavrelForms, FlatteningRemovesTheField) {
  TFormFacade t;
  // Selecting page 2 first makes the check at the end meaningful: flattening draws on the widgets'
  // own pages, page 1 among them, and has to return to the page the caller had selected.
  ASSERT_EQ(t.K.SelectPage(2), 1);
  EXPECT_EQ(t.K.FlattenFormField(5), 0);  // a signature field stays
  EXPECT_EQ(t.K.FlattenFormField(9), 0);
  // The group has a button on each page, so both Annots arrays must lose an entry in a single
  // call.
  EXPECT_EQ(t.K.FlattenFormField(2), 1);
  EXPECT_EQ(t.K.FormFieldCount(), 4);
  EXPECT_EQ(t.Annots(1), (std::vector<int>{10, 30}));
  EXPECT_EQ(t.Annots(2), (std::vector<int>{40}));
  EXPECT_EQ(t.K.FlattenFormField(1), 1);
  EXPECT_EQ(t.K.FlattenFormField(1), 1);  // the check box, now number 1
  EXPECT_EQ(t.Annots(1), (std::vector<int>{}));
  EXPECT_EQ(t.K.FormFieldCount(), 2);
  EXPECT_EQ(t.K.SelectedPage(), 2);
  std::string saved;
  t.K.SaveToString(saved);
  TTempDir dir;
  WriteFileBytes(dir.File("flat.pdf"), saved);
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(dir.File("flat.pdf")), "");
  }
}

// ---------------------------------------------------------------------------------------------------
// Actions

TEST(KavrelForms, ActionsFollowTheJavaScriptMode) {
  TFormFacade t;
  // The trigger "U" is stored in the widget's A entry and "K" in its AA dictionary, so the two
  // cases also cover both places. In the mode a document starts with, the script is a plain
  // string.
  EXPECT_EQ(t.K.FormFieldJavaScriptAction(1, "U", "app.alert(1);"), 1);
  auto* a = PDFCast<TPDFDictionary>(t.Dict(10)->GetValue("A"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(PDFCast<TPDFString>(a->GetValue("JS")), nullptr);
  EXPECT_EQ(PDFCast<TPDFString>(a->GetValue("JS"))->Value, "app.alert(1);");
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldJavaScript(1, "U", s); }), "app.alert(1);");
  // The mode is read when an action is made: from here on scripts are written as compressed
  // streams, while the string stored above stays as it is. The getter has to return the same plain
  // text for both forms.
  t.K.SetJavaScriptMode(2);
  EXPECT_EQ(t.K.FormFieldJavaScriptAction(1, "K", "event.rc = true;"), 1);
  auto* k = PDFCast<TPDFDictionary>(PDFCast<TPDFDictionary>(t.Dict(10)->GetValue("AA"))->GetValue("K"));
  ASSERT_NE(k, nullptr);
  auto* js = PDFCast<TPDFStream>(k->GetValue("JS"));
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(js->Dictionary()->GetName("Filter", true, ""), "FlateDecode");
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldJavaScript(1, "K", s); }), "event.rc = true;");
  // Scripts take plain numbers; web links any.
  EXPECT_EQ(t.K.FormFieldJavaScriptAction(SubNumber(2, 2), "U", "x"), 0);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldJavaScript(SubNumber(2, 2), "U", s); }), "");
  EXPECT_EQ(t.K.FormFieldWebLinkAction(SubNumber(2, 2), "U", "https://example.com/a"), 1);
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldWebLink(SubNumber(2, 2), "U", s); }), "https://example.com/a");
  EXPECT_EQ(Entry(PDFCast<TPDFDictionary>(t.Dict(21)->GetValue("A")), "S"), "/URI");
  // Field 1 does have an action for "U", but it is a script. The link getter must look at the kind
  // of action and not return whatever text it finds.
  EXPECT_EQ(Text([&](std::string& s) { t.K.GetFormFieldWebLink(1, "U", s); }), "");
  EXPECT_EQ(t.K.FormFieldWebLinkAction(9, "U", "x"), 0);
}

// ---------------------------------------------------------------------------------------------------
// Argument checks

TEST(KavrelForms, ArgumentsOutsideTheirRangesFail) {
  TFormFacade t;
  TKavrel& k = t.K;
  ASSERT_EQ(k.AddSeparationColor("Spot", 0, 1, 0, 0), 1);
  struct TCase {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // The rows run in order on one document, and later checks build on what the accepted ones left
  // behind. Most limits are tested on both sides, such as standard font 13 and 14. The text colour
  // is range-checked while the background colour 2 is accepted.
  const TCase cases[] = {
      {"alignment 4", [&] { return k.SetFormFieldAlignment(1, 4); }, 0},
      {"alignment -1", [&] { return k.SetFormFieldAlignment(1, -1); }, 0},
      {"alignment 2", [&] { return k.SetFormFieldAlignment(1, 2); }, 1},
      {"max length -1", [&] { return k.SetFormFieldMaxLen(1, -1); }, 0},
      {"max length 0", [&] { return k.SetFormFieldMaxLen(1, 0); }, 1},
      {"rotation 45", [&] { return k.SetFormFieldRotation(1, 45); }, 0},
      {"rotation -90", [&] { return k.SetFormFieldRotation(1, -90); }, 1},
      {"rotation 270", [&] { return k.SetFormFieldRotation(1, 270); }, 1},
      {"font 0", [&] { return k.SetFormFieldFont(1, 0); }, 0},
      {"font beyond the resources", [&] { return k.SetFormFieldFont(1, 1); }, 0},
      {"standard font 14", [&] { return k.SetFormFieldStandardFont(1, 14); }, 0},
      {"standard font -1", [&] { return k.SetFormFieldStandardFont(1, -1); }, 0},
      {"standard font 13", [&] { return k.SetFormFieldStandardFont(1, 13); }, 1},
      {"colour above 1", [&] { return k.SetFormFieldColor(1, 1.5, 0, 0); }, 0},
      {"colour below 0", [&] { return k.SetFormFieldColor(1, 0, -0.1, 0); }, 0},
      {"colour in range", [&] { return k.SetFormFieldColor(1, 1, 0, 0.5); }, 1},
      {"CMYK above 1", [&] { return k.SetFormFieldColorCMYK(1, 0, 0, 0, 2); }, 0},
      {"background colour unchecked", [&] { return k.SetFormFieldBackgroundColor(1, 2, 0, 0); }, 1},
      {"unknown separation", [&] { return k.SetFormFieldColorSep(1, "Nope", 1); }, 0},
      {"separation of a bad field", [&] { return k.SetFormFieldColorSep(9, "Spot", 1); }, 0},
      {"separation", [&] { return k.SetFormFieldBorderColorSep(1, "Spot", 1); }, 1},
      {"icon kind 3", [&] { return k.SetFormFieldIcon(1, 3, 1); }, 0},
      {"icon without captured page", [&] { return k.SetFormFieldIcon(1, 0, 77); }, 0},
      {"icon style position 7", [&] { return k.SetFormFieldIconStyle(1, 7, 0, 0, 50, 50); }, 0},
      {"icon style position -1", [&] { return k.SetFormFieldIconStyle(1, -1, 0, 0, 50, 50); }, 0},
      {"icon style, clamped percentages", [&] { return k.SetFormFieldIconStyle(1, 6, 9, 9, 150, -5); }, 1},
      {"check style 5", [&] { return k.SetFormFieldCheckStyle(3, 5, 0); }, 0},
      {"check alignment 3", [&] { return k.SetFormFieldCheckStyle(3, 0, 3); }, 0},
      {"check style 4", [&] { return k.SetFormFieldCheckStyle(3, 4, 2); }, 1},
      {"optional without group", [&] { return k.SetFormFieldOptional(1, 5); }, 0},
      {"text size without field", [&] { return k.SetFormFieldTextSize(9, 10); }, 0},
      {"need appearances", [&] { return k.SetNeedAppearances(0); }, 1},
      {"update appearance of a bad field", [&] { return k.UpdateAppearanceStream(9); }, 0},
      {"remove appearance of a widget", [&] { return k.RemoveAppearanceStream(SubNumber(2, 2)); }, 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // The separation's colour space is registered in the form's resources even when the field is bad.
  const std::string resource = k.Document().FindSeparationColor("Spot").ResourceName;
  auto* spaces = PDFCast<TPDFDictionary>(k.Document().Form()->DefaultResources()->GetValue("ColorSpace"));
  ASSERT_NE(spaces, nullptr);
  EXPECT_GE(spaces->IndexOf(resource), 0);
  // Written by the row that calls SetNeedAppearances(0); the fixture's form has no such entry of
  // its own.
  EXPECT_EQ(Entry(t.Dict(4), "NeedAppearances"), "false");
  // Getters outside their ranges.
  EXPECT_EQ(k.GetFormFieldColor(1, 0), 0.0);
  EXPECT_EQ(k.GetFormFieldColor(1, 4), 0.0);
  EXPECT_EQ(k.GetFormFieldBorderProperty(1, 0), 0.0);
  EXPECT_EQ(k.GetFormFieldBorderProperty(1, 4), 0.0);
  EXPECT_EQ(k.GetFormFieldTextSize(9), 0.0);
  // A document font joins the default resources before a size is set without one.
  EXPECT_EQ(k.GetFormFontCount(), 0);
  EXPECT_EQ(k.SetFormFieldTextSize(1, 12), 1);
  // Helvetica first; the rebuilt appearance may add the standard font its DA names (ZapfDingbats).
  ASSERT_GE(k.GetFormFontCount(), 1);
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFontName(1, s); }), "Helvetica");
  EXPECT_EQ(k.SetFormFieldFont(1, 1), 1);
  EXPECT_EQ(k.GetFormFieldTextSize(1), 12);
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFieldFontName(1, s); }), "Helvetica");
}

TEST(KavrelForms, IconsAndOptionalContentReferToTheirObjects) {
  TFormFacade t;
  TKavrel& k = t.K;
  const TKavrelHandle captured = k.CapturePage(2);
  ASSERT_GT(captured, 0);
  EXPECT_EQ(k.SetFormFieldIcon(1, 0, captured), 1);
  const TKavrelHandle group = k.NewOptionalContentGroup("Layer");
  ASSERT_GT(group, 0);
  EXPECT_EQ(k.SetFormFieldOptional(1, group), 1);
  // GetValue with false keeps the reference unresolved, so the cast succeeds only if OC really
  // refers to an object. It must be the group's own object, because switching the layer acts on
  // that object and a copy would not follow.
  auto* oc = PDFCast<TPDFIndRef>(t.Dict(10)->GetValue("OC", false));
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->WriteToString(), k.CheckOptionalContentGroup(group)->WriteToString());
  std::string saved;
  k.SaveToString(saved);
  TTempDir dir;
  WriteFileBytes(dir.File("oc.pdf"), saved);
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(dir.File("oc.pdf")), "");
  }
}

// ---------------------------------------------------------------------------------------------------
// Saved files judged by qpdf

TEST(KavrelForms, ChangesSeenByQpdf) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  TFormFacade t;
  std::string saved;
  t.K.SaveToString(saved);
  WriteFileBytes(dir.File("before.pdf"), saved);
  // Rows are per widget: the radio group appears twice, once for each page, and the signature
  // field, which has no widget, is missing. The value of "nop" was never given and prints as None.
  EXPECT_EQ(QpdfFields(dir.File("before.pdf")),
            "box|/Off|0|1\n"
            "name|hello|0|1\n"
            "nop|None|0|2\n"
            "radio|/a|49152|1\n"
            "radio|/a|49152|2\n");
  ASSERT_EQ(t.K.SetFormFieldValue(1, "changed"), 1);
  ASSERT_EQ(t.K.SetFormFieldReadOnly(1, 1), 1);
  ASSERT_EQ(t.K.SetFormFieldPage(1, 2), 1);
  ASSERT_EQ(t.K.SetFormFieldValue(2, "b"), 1);
  ASSERT_EQ(t.K.SetFormFieldChildTitle(4, "renamed"), 1);
  ASSERT_EQ(t.K.SetFormFieldRequired(4, 1), 1);
  // Field 4 has to be renamed and marked required before this call, because deleting the check box
  // moves it down to number 3. Four fields remain, so the next new one gets number 5.
  ASSERT_EQ(t.K.DeleteFormField(3), 1);
  ASSERT_EQ(t.K.NewFormField("added", 1), 5);
  ASSERT_EQ(t.K.SetFormFieldValue(5, "new"), 1);
  t.K.SaveToString(saved);
  WriteFileBytes(dir.File("after.pdf"), saved);
  // The flags are 1 for read-only and 2 for required. Field "added" is on page 1, since moving
  // field 1 to page 2 did not change the selected page on which new fields are placed.
  EXPECT_EQ(QpdfFields(dir.File("after.pdf")),
            "added|new|0|1\n"
            "name|changed|1|2\n"
            "radio|/b|49152|1\n"
            "radio|/b|49152|2\n"
            "renamed|None|2|2\n");
  EXPECT_EQ(ToolCheckProblems(dir.File("after.pdf")), "");
}

// ---------------------------------------------------------------------------------------------------
// Looks and appearances through the facade

namespace {

// Whether the field look settings are built (they read back what was set).
bool LooksBuilt() {
  // A new field has text size 10. A build whose look getters answer 0 fails the comparison, and
  // the tests that depend on them are skipped. The first operand must come first, as it creates
  // the field that the second one asks about.
  TKavrel k;
  return k.NewFormField("probe", 1) == 1 && k.GetFormFieldTextSize(1) == 10;
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper function it would leave the helper and the test would carry on.
#define KAVREL_SKIP_WITHOUT_LOOKS() \
  if (!LooksBuilt()) GTEST_SKIP() << "field look settings are not built"

std::string Saved(TKavrel& k, const TTempDir& dir, const std::string& name) {
  std::string text;
  k.SaveToString(text);
  WriteFileBytes(dir.File(name), text);
  return dir.File(name);
}

// The names of the selected page's XObject resources.
std::vector<std::string> XObjectNames(TKavrel& k) {
  // Names come in the order of the dictionary's pairs. FlattenedButtonsGetNamesOfTheirOwn relies
  // on this when it takes the last two as the newest.
  std::vector<std::string> out;
  TPDFDictionary* resources = k.Document().PageTree()->GetPageResources();
  auto* x = resources ? PDFCast<TPDFDictionary>(resources->GetValue("XObject", true)) : nullptr;
  for (int i = 0; x && i < x->Count(); ++i) out.push_back(x->GetPair(i).first->Value);
  return out;
}

// Accepts the 9 characters of the prefix followed by 8 lowercase hex digits, 17 in all, such as
// cKVLField0000001a. Calling rfind with position 0 tests for a prefix without searching the rest,
// and the digits are checked from index 9 on.
bool IsFlattenName(const std::string& name) {
  if (name.size() != 17 || name.rfind("cKVLField", 0) != 0) return false;
  return name.find_first_not_of("0123456789abcdef", 9) == std::string::npos;
}

}  // namespace

TEST(KavrelFormLooks, NewFieldDefaultAppearance) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  TKavrel k;
  ASSERT_EQ(k.NewFormField("Name", 1), 1);
  TPDFForm* form = k.Document().Form();
  const std::string resource = form->GetFontResourceName(1);
  // The field's own DA starts with size 10, while the form's default has 0. Changing the font
  // below must replace the name alone and keep the size and the colour operators.
  EXPECT_EQ(Entry(form->GetField(0)->Dictionary(), "DA"), "(/" + resource + " 10 Tf 0 0 0 rg)");
  EXPECT_EQ(Text([&](std::string& s) { k.GetFormFieldFontName(1, s); }), "Helvetica");
  EXPECT_EQ(k.SetFormFieldStandardFont(1, 13), 1);
  EXPECT_EQ(Entry(form->GetField(0)->Dictionary(), "DA"), "(/ZaDb 10 Tf 0 0 0 rg)");
}

TEST(KavrelFormLooks, ColoursRoundTrip) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  TKavrel k;
  ASSERT_EQ(k.NewFormField("Name", 1), 1);
  struct TCase {
    const char* name;
    std::function<int32_t()> set;
    std::function<double(int32_t)> get;
    double expected[3];
  };
  // The rows run in order on one field, so each CMYK row overwrites the RGB colour of the row
  // before it. Reading back the new values shows that the old colour was replaced and not added
  // to. The getters are asked for components 1 to 3, so the fourth CMYK value is not checked.
  const TCase cases[] = {
      {"text RGB",
       [&] { return k.SetFormFieldColor(1, 1, 0, 0.5); },
       [&](int32_t n) { return k.GetFormFieldColor(1, n); },
       {1, 0, 0.5}},
      {"text CMYK",
       [&] { return k.SetFormFieldColorCMYK(1, 0.1, 0.2, 0.3, 0.4); },
       [&](int32_t n) { return k.GetFormFieldColor(1, n); },
       {0.1, 0.2, 0.3}},
      {"background RGB",
       [&] { return k.SetFormFieldBackgroundColor(1, 0.2, 0.4, 0.6); },
       [&](int32_t n) { return k.GetFormFieldBackgroundColor(1, n); },
       {0.2, 0.4, 0.6}},
      {"background CMYK",
       [&] { return k.SetFormFieldBackgroundColorCMYK(1, 0.5, 0.25, 0, 1); },
       [&](int32_t n) { return k.GetFormFieldBackgroundColor(1, n); },
       {0.5, 0.25, 0}},
      {"border RGB",
       [&] { return k.SetFormFieldBorderColor(1, 0.3, 0.6, 0.9); },
       [&](int32_t n) { return k.GetFormFieldBorderColor(1, n); },
       {0.3, 0.6, 0.9}},
      {"border CMYK",
       [&] { return k.SetFormFieldBorderColorCMYK(1, 0, 1, 0.75, 0); },
       [&](int32_t n) { return k.GetFormFieldBorderColor(1, n); },
       {0, 1, 0.75}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.set(), 1);
    for (int32_t n = 1; n <= 3; ++n) EXPECT_NEAR(c.get(n), c.expected[n - 1], 1e-9) << n;
  }
}

TEST(KavrelFormLooks, NameTables) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  TFormFacade t;
  TKavrel& k = t.K;
  TPDFDictionary* widget = t.Dict(10);
  // Border styles; an unknown number writes solid.
  const char* styles[] = {"/S", "/D", "/B", "/I", "/U"};
  for (int32_t style = -1; style <= 5; ++style) {
    SCOPED_TRACE(style);
    ASSERT_EQ(k.SetFormFieldBorderStyle(1, style, 2, 3, 1), 1);
    // The loop goes one past the table on both sides. Numbers outside 0 to 4 are not refused: the
    // setter answers 1 and writes solid.
    const int32_t expected = style >= 0 && style <= 4 ? style : 0;
    EXPECT_EQ(k.GetFormFieldBorderStyle(1), expected);
    EXPECT_EQ(Entry(PDFCast<TPDFDictionary>(widget->GetValue("BS")), "S"), styles[expected]);
    EXPECT_EQ(k.GetFormFieldBorderProperty(1, 1), 2.0);
    // Properties 1 to 3 are the width and the two dash lengths. The lengths 3 and 1 are passed for
    // every style but read back just for style 1, dashed; the other styles answer 0.
    EXPECT_EQ(k.GetFormFieldBorderProperty(1, 2), expected == 1 ? 3.0 : 0.0);
    EXPECT_EQ(k.GetFormFieldBorderProperty(1, 3), expected == 1 ? 1.0 : 0.0);
  }
  // Highlight modes.
  const char* modes[] = {"/N", "/N", "/I", "/O", "/P", "/N"};
  for (int32_t mode = -1; mode <= 4; ++mode) {
    ASSERT_EQ(k.SetFormFieldHighlightMode(1, mode), 1);
    // The table is shifted by one so that mode -1 has a place: modes 0 to 3 are /N, /I, /O and /P,
    // and the entries at both ends are the fallback to /N.
    EXPECT_EQ(Entry(widget, "H"), modes[mode + 1]) << mode;
  }
  // Icon kinds and the icon fit.
  const TKavrelHandle captured = k.CapturePage(2);
  ASSERT_GT(captured, 0);
  for (const char* key : {"I", "RI", "IX"}) {
    const int32_t kind = std::string(key) == "I" ? 0 : std::string(key) == "RI" ? 1 : 2;
    ASSERT_EQ(k.SetFormFieldIcon(1, kind, captured), 1);
    auto* mk = PDFCast<TPDFDictionary>(widget->GetValue("MK"));
    ASSERT_NE(mk, nullptr);
    EXPECT_NE(PDFCast<TPDFStream>(mk->GetValue(key)), nullptr) << key;
  }
  struct TFit {
    int32_t scaleWhen, scaleType, x, y;
    const char* sw;
    const char* s;
    double ax, ay;
  };
  // Positions are percentages stored as fractions, so 25 and 75 become 0.25 and 0.75, and values
  // outside 0 to 100 are clamped: 150 gives 1 and -5 gives 0. The last row also shows the fallback
  // to /A for an unknown scale condition and scale type.
  const TFit fits[] = {
      {0, 0, 50, 50, "/A", "/A", 0.5, 0.5}, {1, 1, 0, 100, "/B", "/P", 0, 1},  {2, 0, 25, 75, "/S", "/A", 0.25, 0.75},
      {3, 1, 10, 20, "/N", "/P", 0.1, 0.2}, {4, 2, 150, -5, "/A", "/A", 1, 0},
  };
  for (const TFit& f : fits) {
    SCOPED_TRACE(f.scaleWhen);
    ASSERT_EQ(k.SetFormFieldIconStyle(1, 2, f.scaleWhen, f.scaleType, f.x, f.y), 1);
    auto* mk = PDFCast<TPDFDictionary>(widget->GetValue("MK"));
    auto* fit = mk ? PDFCast<TPDFDictionary>(mk->GetValue("IF")) : nullptr;
    ASSERT_NE(fit, nullptr);
    EXPECT_EQ(Entry(fit, "SW"), f.sw);
    EXPECT_EQ(Entry(fit, "S"), f.s);
    auto* a = PDFCast<TPDFArray>(fit->GetValue("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(PDFCast<TPDFNumeric>(a->GetItem(0))->GetValue(), f.ax, 1e-9);
    EXPECT_NEAR(PDFCast<TPDFNumeric>(a->GetItem(1))->GetValue(), f.ay, 1e-9);
    EXPECT_EQ(Entry(mk, "TP"), "2");
  }
}

// Flattening draws the appearance into the page: the page renders the same, and no widget is left.
TEST(KavrelFormLooks, FlatteningDrawsTheAppearance) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  if (!ToolAvailable("pdftoppm") || !ToolAvailable("qpdf")) GTEST_SKIP() << "pdftoppm or qpdf is missing";
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.NewFormField("Name", 1), 1);
  // With NeedAppearances off, the renderer draws the stored appearance instead of building its
  // own. Otherwise the picture taken before flattening would not show what flattening puts on the
  // page.
  ASSERT_EQ(k.SetNeedAppearances(0), 1);
  ASSERT_EQ(k.SetFormFieldBounds(1, 100, 700, 250, 40), 1);
  ASSERT_EQ(k.SetFormFieldBackgroundColor(1, 0.7, 0.7, 0.7), 1);
  ASSERT_EQ(k.SetFormFieldBorderColor(1, 0, 0, 0), 1);
  ASSERT_EQ(k.SetFormFieldTextSize(1, 20), 1);
  ASSERT_EQ(k.SetFormFieldValue(1, "Hello World"), 1);
  // The appearance is rebuilt after the last setting and before the save, so the saved file and
  // the flattened page both start from the same finished stream.
  ASSERT_EQ(k.UpdateAppearanceStream(1), 1);
  const std::string before = Saved(k, dir, "before.pdf");
  EXPECT_EQ(ToolCheckProblems(before), "");
  ASSERT_EQ(k.FlattenFormField(1), 1);
  EXPECT_EQ(k.FormFieldCount(), 0);
  auto* annots = PDFCast<TPDFArray>(k.Document().PageTree()->SelectedPage()->GetValue("Annots", true));
  EXPECT_TRUE(!annots || annots->Count() == 0);
  const std::string after = Saved(k, dir, "after.pdf");
  EXPECT_EQ(ToolCheckProblems(after), "");
  EXPECT_EQ(ToolPageText(after, 1), "Hello World");
  auto r1 = RenderGray(before, 72);
  auto r2 = RenderGray(after, 72);
  ASSERT_TRUE(r1 && r2);
  // The bounds gave 700 as the top edge and 40 as the height, so the box starts at y = 660. At 72
  // dpi one pixel is one point, and the same numbers serve for the picture.
  const double field1 = r1->MeanGray(100, 660, 250, 40), field2 = r2->MeanGray(100, 660, 250, 40);
  // Blank paper is 255 and the fill of 0.7 is about 179, so anything below 230 means that the
  // background was drawn. The whole-page comparison that follows catches drawing outside the box.
  EXPECT_LT(field1, 230);  // background, border and text are drawn
  EXPECT_NEAR(field1, field2, 3);
  EXPECT_NEAR(r1->MeanGray(0, 0, 612, 792), r2->MeanGray(0, 0, 612, 792), 0.5);
}

// The buttons of a radio group flattened at once each get a resource name of their own.
TEST(KavrelFormLooks, FlattenedButtonsGetNamesOfTheirOwn) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  TTempDir dir;
  TKavrel k;
  ASSERT_EQ(k.NewFormField("group", 4), 1);
  ASSERT_EQ(k.SetNeedAppearances(0), 1);
  const int32_t a = k.AddFormFieldSub(1, "A"), b = k.AddFormFieldSub(1, "B");
  ASSERT_EQ(a, SubNumber(1, 2));
  ASSERT_EQ(b, SubNumber(1, 3));
  ASSERT_EQ(k.SetFormFieldBounds(a, 100, 700, 30, 30), 1);
  ASSERT_EQ(k.SetFormFieldBounds(b, 200, 700, 30, 30), 1);
  ASSERT_EQ(k.SetFormFieldCheckStyle(a, 2, 1), 1);
  ASSERT_EQ(k.SetFormFieldCheckStyle(b, 2, 1), 1);
  ASSERT_EQ(k.SetFormFieldValue(1, "A"), 1);
  const std::string before = Saved(k, dir, "before.pdf");
  const size_t existing = XObjectNames(k).size();
  ASSERT_EQ(k.FlattenFormField(1), 1);
  std::vector<std::string> names = XObjectNames(k);
  ASSERT_EQ(names.size(), existing + 2);
  // Flattening adds its names at the end of the resource dictionary, one for each button. Had both
  // used the same name, the second entry would replace the first and both places on the page would
  // show the same drawing.
  const std::string& n1 = names[names.size() - 2];
  const std::string& n2 = names[names.size() - 1];
  EXPECT_TRUE(IsFlattenName(n1)) << n1;
  EXPECT_TRUE(IsFlattenName(n2)) << n2;
  EXPECT_NE(n1, n2);
  const std::string after = Saved(k, dir, "after.pdf");
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(after), "");
  }
  if (ToolAvailable("pdftoppm")) {
    auto r1 = RenderGray(before, 72);
    auto r2 = RenderGray(after, 72);
    ASSERT_TRUE(r1 && r2);
    // A has the group's value and B is off, so A's place must be darker. Comparing both with the
    // picture from before shows that each button kept its own state.
    EXPECT_LT(r2->MeanGray(100, 670, 30, 30), r2->MeanGray(200, 670, 30, 30));  // the chosen button
    EXPECT_NEAR(r1->MeanGray(100, 670, 30, 30), r2->MeanGray(100, 670, 30, 30), 3);
    EXPECT_NEAR(r1->MeanGray(200, 670, 30, 30), r2->MeanGray(200, 670, 30, 30), 3);
  }
}

// Flattening draws only what viewers show: widgets flagged Hidden or NoView leave nothing on the page
// (but are still removed), and a radio field that is its own widget draws its chosen state.
TEST(KavrelForms, FlatteningDrawsOnlyShownWidgets) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
  b.Add(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /DA (/Helv 0 Tf 0 g) >>");
  // Builds a check box that is switched on, with a filled square for Yes and an empty stream for
  // Off. If one of them is drawn, its 20 x 20 area turns black, so the flags alone decide what the
  // picture shows.
  const auto box = [](const char* name, int flags, int left) {
    return "<< /Type /Annot /Subtype /Widget /FT /Btn /T (" + std::string(name) + ") /F " + std::to_string(flags) +
           " /Rect [" + std::to_string(left) + " 600 " + std::to_string(left + 20) +
           " 620] /P 3 0 R /V /Yes /AS /Yes /AP << /N << /Yes 50 0 R /Off 51 0 R >> >> >>";
  };
  // The flag values are Hidden 2, NoView 32 and Print 4. The third box has 6, Hidden with Print,
  // and must still leave nothing on the page.
  b.Add(10, box("hidden", 2, 100));
  b.Add(11, box("noview", 32, 150));
  b.Add(12, box("hiddenprint", 6, 200));
  b.Add(13, box("shown", 4, 250));
  b.Add(14,
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 49152 /T (lone) /F 4 /Rect [300 600 320 620] /P 3 0 R "
        "/V /on /AS /on /AP << /N << /on 50 0 R /Off 51 0 R >> >> >>");
  b.AddStream(50, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 g 0 0 20 20 re f");
  b.AddStream(51, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "");
  b.EndSection("/Root 1 0 R");
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(b.Text()), 1);
  ASSERT_EQ(k.FormFieldCount(), 5);
  // Counts the page's XObject resources as a measure of what has been drawn. The expected counts
  // below add up over the loop: they stay at 0 for the three unseen boxes, then go to 1 and 2.
  const auto drawn = [&k] {
    TPDFDictionary* resources = k.Document().PageTree()->GetPageResources();
    auto* x = resources ? PDFCast<TPDFDictionary>(resources->GetValue("XObject", true)) : nullptr;
    return x ? x->Count() : 0;
  };
  const struct {
    const char* field;
    int drawnAfter;
  } cases[] = {{"hidden", 0}, {"noview", 0}, {"hiddenprint", 0}, {"shown", 1}, {"lone", 2}};
  for (const auto& c : cases) {
    // Fields are looked up by title on each turn because flattening one renumbers those after it.
    const int32_t n = k.FindFormFieldByTitle(c.field);
    ASSERT_GT(n, 0) << c.field;
    EXPECT_EQ(k.FlattenFormField(n), 1) << c.field;
    EXPECT_EQ(drawn(), c.drawnAfter) << c.field;
  }
  EXPECT_EQ(k.FormFieldCount(), 0);
  TTempDir dir;
  const std::string saved = Saved(k, dir, "flat.pdf");
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(ToolCheckProblems(saved), "");
  }
  if (ToolAvailable("pdftoppm")) {
    auto r = RenderGray(saved, 72);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->MeanGray(100, 600, 20, 20), 255, 1);  // hidden: nothing drawn
    EXPECT_NEAR(r->MeanGray(150, 600, 20, 20), 255, 1);  // no view
    EXPECT_LT(r->MeanGray(250, 600, 20, 20), 50);        // shown
    EXPECT_LT(r->MeanGray(300, 600, 20, 20), 50);        // the lone radio button
  }
}

// A Rect may name any two opposite corners: the field's box is the one they span, in its bounds, and
// where flattening draws it.
TEST(KavrelForms, BoundsOfARectNamedByAnyTwoCorners) {
  const struct {
    const char* Name;
    const char* Rect;
  } cases[] = {
      {"lower left, upper right", "[100 600 200 630]"},
      {"upper right, lower left", "[200 630 100 600]"},
      {"x reversed", "[200 600 100 630]"},
      {"y reversed", "[100 630 200 600]"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>");
    b.Add(4, "<< /Fields [10 0 R] >>");
    b.Add(10, std::string("<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /F 4 /Rect ") + c.Rect +
                  " /P 3 0 R /V /Yes /AS /Yes /AP << /N << /Yes 50 0 R /Off 50 0 R >> >> >>");
    b.AddStream(50, "/Type /XObject /Subtype /Form /BBox [0 0 100 30]", "0 g 0 0 100 30 re f");
    b.EndSection("/Root 1 0 R");
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(b.Text()), 1);
    // All four spellings span x from 100 to 200 and y from 600 to 630, so left 100, top 630, width
    // 100 and height 30 are expected throughout. Taking the first corner as the lower left would
    // give negative sizes for the reversed ones.
    EXPECT_DOUBLE_EQ(k.GetFormFieldBound(1, 0), 100);
    EXPECT_DOUBLE_EQ(k.GetFormFieldBound(1, 1), 630);
    EXPECT_DOUBLE_EQ(k.GetFormFieldBound(1, 2), 100);
    EXPECT_DOUBLE_EQ(k.GetFormFieldBound(1, 3), 30);
    k.SetOrigin(1);
    // Measured from the top of the page, the upper edge is at 792 - 630 = 162.
    EXPECT_DOUBLE_EQ(k.GetFormFieldBound(1, 1), 162);
    ASSERT_EQ(k.FlattenFormField(1), 1);
    const std::string saved = Saved(k, dir, "flat.pdf");
    if (ToolAvailable("pdftoppm")) {
      auto r = RenderGray(saved, 72);
      ASSERT_TRUE(r);
      // The area is drawn in by 2 points on each side, so pixels blended at the edges do not
      // count.
      EXPECT_LT(r->MeanGray(102, 602, 96, 26), 5);  // the box drawn where the Rect spans
      // The box covers 100 x 30 = 3000 points of the page, which lowers the mean from 255 by about
      // 1.58. A box of another size, or a second one elsewhere, would move the mean out of the
      // tolerance.
      EXPECT_NEAR(r->MeanGray(0, 0, 612, 792), 255 - 255 * 3000.0 / (612 * 792), 0.5);
    }
  }
}

// Every check style draws its on state darker than its off state.
TEST(KavrelFormLooks, CheckStylesDrawTheirStates) {
  KAVREL_SKIP_WITHOUT_LOOKS();
  if (!ToolAvailable("pdftoppm")) GTEST_SKIP() << "pdftoppm is missing";
  TTempDir dir;
  for (int32_t style = 0; style <= 4; ++style) {
    SCOPED_TRACE(style);
    TKavrel k;
    ASSERT_EQ(k.NewFormField("box", 3), 1);
    ASSERT_EQ(k.SetNeedAppearances(0), 1);
    ASSERT_EQ(k.SetFormFieldBounds(1, 100, 700, 40, 40), 1);
    ASSERT_EQ(k.SetFormFieldCheckStyle(1, style, 1), 1);
    // The name of the on state is asked for and not assumed, so the test holds for whatever name
    // the facade gives it. The loop keeps the sub-entry that is not Off.
    std::string on;
    for (int32_t s = 1; s <= k.GetFormFieldSubCount(1); ++s) {
      std::string name;
      k.GetFormFieldSubName(1, s, name);
      if (name != "Off") on = name;
    }
    ASSERT_FALSE(on.empty());
    // The unchecked file must be saved before the value is set, because both files come from the
    // same document.
    const std::string off = Saved(k, dir, "off.pdf");
    ASSERT_EQ(k.SetFormFieldValue(1, on), 1);
    const std::string checked = Saved(k, dir, "on.pdf");
    auto r1 = RenderGray(off, 72);
    auto r2 = RenderGray(checked, 72);
    ASSERT_TRUE(r1 && r2);
    // The mark has to darken the box by more than 5 grey levels on average, so small rendering
    // differences cannot pass for a check mark.
    EXPECT_LT(r2->MeanGray(100, 660, 40, 40) + 5, r1->MeanGray(100, 660, 40, 40));
  }
}
