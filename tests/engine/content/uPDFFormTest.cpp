// The interactive form: the field list built from Fields and Kids, field types, values, flags, sub-entries,
// page numbers and bounds, new fields, calculation order and default resources; damaged forms; encrypted
// forms; real files compared with qpdf's view of their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "engine/fonts/uPDFFont.h"
#include "tests/support/FormFixtures.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The PDF text of an entry (unresolved), "-" when the key is absent.
std::string Entry(const TPDFDictionary* d, std::string_view key) {
  // The two texts keep apart a key that is absent and a key whose value comes back as a null
  // pointer.
  if (!d || d->IndexOf(key) < 0) return "-";
  TPDFObject* v = d->GetValue(key, false);
  return v ? v->WriteToString() : "null";
}

// The entry with the writer's layout blanks removed, for comparing arrays and dictionaries.
std::string Compact(std::string text) {
  // Copies the text character by character and drops a blank at the start, after another blank, or
  // after an opening bracket; a closing bracket also takes away the blank before it. So "<< /Font
  // << >> >>" becomes "<</Font <<>>>>". Strings are not told apart from the rest, so runs of
  // blanks inside them shrink too.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A line break counts as a blank from here on, so the place where the writer wraps a long
    // array does not affect a comparison.
    const char c = text[i] == '\n' ? ' ' : text[i];
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '[' || out.back() == '<')) continue;
    // Blanks were already reduced to one at most, so removing a single character is enough before
    // the bracket.
    if ((c == ']' || c == '>') && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string CompactEntry(const TPDFDictionary* d, std::string_view key) {
  // Keeps the "-" and "null" answers of Entry, since neither holds a blank.
  return Compact(Entry(d, key));
}

std::string RefText(const TPDFField* f) {
  // Gives "-" both for a null field and for a field without a reference, so the result can go
  // straight into a comparison.
  return f && f->Reference() ? f->Reference()->WriteToString() : "-";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The field list

TEST(PDFForm, ListsFieldsParentFirstThenKidsDepthFirst) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 20 0 R 30 0 R] >>",
                      {
                          {10, "<< /FT /Tx /T (name) /Kids [11 0 R 12 0 R] >>"},
                          {11, "<< /Parent 10 0 R /T (first) /Kids [13 0 R] >>"},
                          {12, "<< /Parent 10 0 R /T (a.b) >>"},
                          {13, "<< /Parent 11 0 R /T (deep) >>"},
                          // A radio group's kids are its widgets and are not listed.
                          {20, "<< /FT /Btn /Ff 32768 /T (radio) /Kids [21 0 R 22 0 R] >>"},
                          {21, "<< /Parent 20 0 R /AP << /N << /a 40 0 R /Off 40 0 R >> >> >>"},
                          {22, "<< /Parent 20 0 R /AP << /N << /b 40 0 R /Off 40 0 R >> >> >>"},
                          // A check box with a Kids key is a radio group: its kids are not listed either.
                          {30, "<< /FT /Btn /T (box) /Kids [31 0 R] >>"},
                          {31, "<< /Parent 30 0 R >>"},
                          {40, "<< >>"},
                      }));
  ASSERT_NE(t.Form, nullptr);
  // Six of the nine field-like dictionaries are listed: 10, 11, 13, 12, 20 and 30. Object 13 comes
  // before 12 because the kids of 11 are followed before the next kid of 10. The widgets 21, 22
  // and 31 are left out.
  ASSERT_EQ(t.Form->GetFieldCount(), 6);
  struct TExpected {
    const char* ref;
    const char* fullTitle;
    uint8_t type;
    int parentIndex;  // -1 for a top-level field
    bool hasKids;
  };
  // The kids without an FT of their own are text fields through their Parent. HasKids differs
  // between the two button groups: it is false for 20, whose Ff carries the radio bit, and true
  // for 30, which counts as a radio group only because of its Kids key.
  const TExpected expected[] = {
      {"10 0 R", "name", ftText, -1, true},
      {"11 0 R", "name.first", ftText, 0, true},
      {"13 0 R", "name.first.deep", ftText, 1, false},
      {"12 0 R", "name.a.b", ftText, 0, false},
      {"20 0 R", "radio", ftRadioGroup, -1, false},
      {"30 0 R", "box", ftRadioGroup, -1, true},
  };
  for (int i = 0; i < 6; ++i) {
    TPDFField* f = t.Field(i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RefText(f), expected[i].ref) << i;
    EXPECT_EQ(f->GetFullTitle(), expected[i].fullTitle) << i;
    EXPECT_TRUE(f->FullTitleEquals(expected[i].fullTitle)) << i;
    EXPECT_EQ(f->GetFieldType(), expected[i].type) << i;
    // Parent is compared as a pointer into the same list, so the link has to lead to the listed
    // object and not to a second wrapper around the same dictionary.
    EXPECT_EQ(f->Parent(), expected[i].parentIndex < 0 ? nullptr : t.Field(expected[i].parentIndex)) << i;
    EXPECT_EQ(f->HasParent(), expected[i].parentIndex >= 0) << i;
    EXPECT_EQ(f->HasKids(), expected[i].hasKids) << i;
    EXPECT_EQ(f->Form(), t.Form);
    EXPECT_FALSE(f->IsKidObject());
  }
  // Titles are matched whole, never split at their dots.
  EXPECT_FALSE(t.Field(3)->FullTitleEquals("name.a"));
  // The title of field 12 itself contains a dot. Its full title is name.a.b, and neither the front
  // part nor its own title alone matches.
  EXPECT_FALSE(t.Field(3)->FullTitleEquals("a.b"));
  EXPECT_FALSE(t.Field(2)->FullTitleEquals("xname.first.deep"));
  // Valid indices run from 0 to 5; one past the end and a negative index both give null.
  EXPECT_EQ(t.Form->GetField(6), nullptr);
  EXPECT_EQ(t.Form->GetField(-1), nullptr);
  // The array holds just the top-level references 10, 20 and 30, while GetFieldCount also counts
  // the kids.
  EXPECT_EQ(t.Form->FieldsArray()->Count(), 3);
}

TEST(PDFForm, FormWithoutFieldsGainsEmptyCalcOrderAndResources) {
  {
    TFormDoc t(FormFile("<< >>"));
    ASSERT_NE(t.Form, nullptr);
    EXPECT_EQ(t.Form->GetFieldCount(), 0);
    // Loading adds CO and DR to the dictionary but no Fields, so callers have to expect a null
    // array until a field is made.
    EXPECT_EQ(t.Form->FieldsArray(), nullptr);
    EXPECT_EQ(CompactEntry(t.Dict(4), "CO"), "[]");
    EXPECT_EQ(CompactEntry(t.Dict(4), "DR"), "<<>>");
    // The pointers must be the very objects stored in the AcroForm, or changes made through them
    // would not reach the written document.
    EXPECT_EQ(t.Form->CalcOrder(), PDFCast<TPDFArray>(t.Dict(4)->GetValue("CO")));
    EXPECT_EQ(t.Form->DefaultResources(), PDFCast<TPDFDictionary>(t.Dict(4)->GetValue("DR")));
  }
  {
    // Existing entries are kept; an indirect CO is used through its reference.
    TFormDoc t(FormFile("<< /Fields [] /CO 5 0 R /DR << /Font << >> >> >>", {{5, "[10 0 R]"}, {10, "<< /FT /Tx >>"}}));
    ASSERT_NE(t.Form, nullptr);
    // The entry stays a reference in the dictionary, while CalcOrder gives the array behind it.
    EXPECT_EQ(Entry(t.Dict(4), "CO"), "5 0 R");
    ASSERT_NE(t.Form->CalcOrder(), nullptr);
    EXPECT_EQ(t.Form->CalcOrder()->Count(), 1);
    EXPECT_EQ(CompactEntry(t.Dict(4), "DR"), "<</Font <<>>>>");
  }
  {
    // Entries of another kind stay, and the form has no calculation order or resources then.
    TFormDoc t(FormFile("<< /CO 7 /DR (x) >>"));
    // A number or a string under these keys is neither used nor overwritten by loading, and the
    // font count falls back to 0 without resources.
    EXPECT_EQ(Entry(t.Dict(4), "CO"), "7");
    EXPECT_EQ(t.Form->CalcOrder(), nullptr);
    EXPECT_EQ(t.Form->DefaultResources(), nullptr);
    EXPECT_EQ(t.Form->GetFontCount(), 0);
  }
}

TEST(PDFForm, DamagedFieldTreesAreSkippedAndEnd) {
  struct TCase {
    const char* name;
    std::string acroForm;
    std::map<int, std::string> objects;
    std::vector<std::string> refs;  // the listed fields
  };
  // In the first case only 11 survives: the others are a direct dictionary, a number, null, a
  // string object, an object that does not exist and an array. Where kids lead back, 11 names 10,
  // itself and 12, and only 12 is new, so the walk ends with three fields. A field that Fields
  // names twice is listed once.
  const TCase cases[] = {
      {"entries that are not references to dictionaries",
       "<< /Fields [<< /FT /Tx >> 5 null 10 0 R 11 0 R 99 0 R 12 0 R] >>",
       {{10, "(a string)"}, {11, "<< /FT /Tx /T (ok) >>"}, {12, "[1 2]"}},
       {"11 0 R"}},
      {"Fields through a reference", "<< /Fields 5 0 R >>", {{5, "[10 0 R]"}, {10, "<< /FT /Tx >>"}}, {"10 0 R"}},
      {"Fields of another kind", "<< /Fields << /Kids [10 0 R] >> >>", {{10, "<< /FT /Tx >>"}}, {}},
      {"the same field twice in Fields", "<< /Fields [10 0 R 10 0 R] >>", {{10, "<< /FT /Tx >>"}}, {"10 0 R"}},
      {"kids that lead back to an ancestor",
       "<< /Fields [10 0 R] >>",
       {{10, "<< /FT /Tx /Kids [11 0 R] >>"},
        {11, "<< /Parent 10 0 R /Kids [10 0 R 11 0 R 12 0 R] >>"},
        {12, "<< /Parent 11 0 R >>"}},
       {"10 0 R", "11 0 R", "12 0 R"}},
      {"Parent entries in a loop",
       "<< /Fields [10 0 R] >>",
       {{10, "<< /Parent 11 0 R /Kids [11 0 R] >>"}, {11, "<< /Parent 10 0 R /T (x) >>"}},
       {"10 0 R", "11 0 R"}},
      {"Kids through a reference",
       "<< /Fields [10 0 R] >>",
       {{10, "<< /FT /Ch /Kids 5 0 R >>"}, {5, "[11 0 R]"}, {11, "<< /Parent 10 0 R >>"}},
       {"10 0 R", "11 0 R"}},
      {"Kids of another kind",
       "<< /Fields [10 0 R] >>",
       {{10, "<< /FT /Tx /Kids 11 0 R >>"}, {11, "<< >>"}},
       {"10 0 R"}},
  };
  for (const TCase& c : cases) {
    TFormDoc t(FormFile(c.acroForm, c.objects));
    ASSERT_NE(t.Form, nullptr) << c.name;
    std::vector<std::string> refs;
    // The loop asserts nothing by itself. What counts is that the calls come to an end, above all
    // for the cases whose Parent entries form a circle.
    for (int i = 0; i < t.Form->GetFieldCount(); ++i) {
      TPDFField* f = t.Field(i);
      refs.push_back(RefText(f));
      // Every getter answers on these dictionaries without looping.
      f->GetFullTitle();
      f->GetValue();
      f->GetFlags();
      f->GetSubCount();
      f->GetPageNumber();
      f->GetMaxLen();
    }
    // The order is compared as well as the content, so a parent has to come before its kids here
    // too.
    EXPECT_EQ(refs, c.refs) << c.name;
  }
}

TEST(PDFForm, DeepFieldTreesDoNotExhaustTheStack) {
  // 20000 nested kids: the walk, the full title and the inherited lookup end without recursion.
  const int depth = 20000;
  // The file is built by hand because each object links to the next by number.
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Add(4, "<< /Fields [10 0 R] >>");
  for (int i = 0; i < depth; ++i) {
    // Field i is object 10 + i, so its parent is 9 + i and its kid 11 + i. For i = 1 that gives
    // object 11 with parent 10 and kid 12. The first has no Parent and alone holds FT; the last
    // has no Kids.
    std::string body = "<< /T (k) ";
    if (i == 0) body += "/FT /Tx ";
    if (i > 0) body += "/Parent " + std::to_string(9 + i) + " 0 R ";
    if (i + 1 < depth) body += "/Kids [" + std::to_string(11 + i) + " 0 R] ";
    b.Add(10 + i, body + ">>");
  }
  b.EndSection("/Root 1 0 R");
  TFormDoc t(b.Text());
  ASSERT_NE(t.Form, nullptr);
  ASSERT_EQ(t.Form->GetFieldCount(), depth);
  TPDFField* last = t.Field(depth - 1);
  // 20000 titles of one letter with 19999 dots between them make 39999 characters.
  EXPECT_EQ(last->GetFullTitle().size(), static_cast<size_t>(depth * 2 - 1));
  EXPECT_FALSE(last->FullTitleEquals("k.k"));
  // The third field does have this full title, but no V anywhere above it, so the value is empty.
  EXPECT_EQ(t.Form->GetFieldValueByTitle("k.k.k"), "");
  // Too far from the top to inherit FT: a field that deep reports an unknown type.
  EXPECT_EQ(last->GetFieldType(), ftUnknown);
  // Field 5 is five steps below the top and still finds the FT there, so the limit on inheritance
  // lies somewhere between this depth and the last one.
  EXPECT_EQ(t.Field(5)->GetFieldType(), ftText);
}

// ---------------------------------------------------------------------------------------------------
// Field types, values and flags

TEST(PDFForm, FieldTypes) {
  struct TCase {
    const char* dictionary;
    uint8_t type;
  };
  // For buttons the push button bit 65536 is tested first, then the radio bit 32768 or the mere
  // presence of Kids, even when it is null or empty; what is left is a check box. 98304 is both
  // bits together. FT has to be a name, and its case counts. FT and Ff are looked up separately,
  // so they can come from different dictionaries in the Parent chain.
  const TCase cases[] = {
      {"<< /FT /Tx >>", ftText},
      {"<< /FT /Btn /Ff 65536 >>", ftPushButton},
      {"<< /FT /Btn /Ff 98304 >>", ftPushButton},  // push button and radio bits: push button
      {"<< /FT /Btn >>", ftCheckBox},
      {"<< /FT /Btn /Ff 1 >>", ftCheckBox},
      {"<< /FT /Btn /Ff 32768 >>", ftRadioGroup},
      {"<< /FT /Btn /Kids [] >>", ftRadioGroup},
      {"<< /FT /Btn /Kids null >>", ftRadioGroup},
      {"<< /FT /Btn /Ff 65536 /Kids [] >>", ftPushButton},
      {"<< /FT /Ch >>", ftChoice},
      {"<< /FT /Sig >>", ftSignature},
      {"<< >>", ftUnknown},
      {"<< /FT (Tx) >>", ftUnknown},
      {"<< /FT /tx >>", ftUnknown},
      {"<< /FT /Foo >>", ftUnknown},
      {"<< /FT 50 0 R >>", ftChoice},                   // resolved
      {"<< /Parent 51 0 R >>", ftRadioGroup},           // FT and Ff inherited
      {"<< /Parent 51 0 R /Ff 0 >>", ftCheckBox},       // the own Ff answers first
      {"<< /Parent 52 0 R /FT /Btn >>", ftPushButton},  // Ff from the grandparent
      {"<< /Parent 53 0 R /FT /Tx >>", ftText},         // the first dictionary with the key answers
      {"<< /Parent 53 0 R >>", ftUnknown},              // FT present up the chain but not a name
  };
  // Object 53 holds an FT that is a number and has 54 as its parent. The search stops at 53, so
  // the /Sig in 54 is not reached and the type stays unknown.
  std::map<int, std::string> objects = {{50, "/Ch"},
                                        {51, "<< /FT /Btn /Ff 32768 >>"},
                                        {52, "<< /Parent 54 0 R >>"},
                                        {53, "<< /FT 7 /Parent 54 0 R >>"},
                                        {54, "<< /Ff 65536 /FT /Sig >>"}};
  std::string fields;
  // The cases start at 100 to stay clear of the helper objects 50 to 54.
  int number = 100;
  for (const TCase& c : cases) {
    objects[number] = c.dictionary;
    // The number is raised only after the dictionary was stored under it. Fields gets the
    // references in the order of the cases, so field i belongs to case i.
    fields += std::to_string(number++) + " 0 R ";
  }
  TFormDoc t(FormFile("<< /Fields [" + fields + "] >>", objects));
  // This has to hold before the loop, because a case that was skipped would shift the index of
  // each one after it.
  ASSERT_EQ(t.Form->GetFieldCount(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(t.Field(static_cast<int>(i))->GetFieldType(), cases[i].type) << cases[i].dictionary;
}

TEST(PDFForm, ValuesAndDefaultValues) {
  struct TCase {
    const char* dictionary;
    std::string value;
    std::string defaultValue;
  };
  // Text and choice fields answer only for strings and decode them; a number, array or dictionary
  // gives an empty text. Buttons also answer for names and booleans, and their strings stay
  // undecoded, so the byte order mark is still there. That expected text is built with an explicit
  // length of 4, because its zero byte would otherwise end it. V and DV are inherited separately:
  // a field with its own V still takes DV from its parent.
  const TCase cases[] = {
      {"<< /FT /Tx /V (abc) /DV (def) >>", "abc", "def"},
      {"<< /FT /Tx /V <FEFF00C9004100E9> >>",
       "\xC9"
       "A\xE9",
       ""},  // UTF-16 decoded to 8-bit text
      {"<< /FT /Ch /V <FEFF00E9> /DV (x) >>", "\xE9", "x"},
      {"<< /FT /Btn /V <FEFF00E9> >>", std::string("\xFE\xFF\x00\xE9", 4), ""},  // buttons: the bytes as they are
      {"<< /FT /Btn /V /Yes /DV /Off >>", "Yes", "Off"},
      {"<< /FT /Btn /V true /DV false >>", "true", "false"},
      {"<< /FT /Tx /V 12 >>", "", ""},
      {"<< /FT /Ch /V [(a) (b)] >>", "", ""},
      {"<< /FT /Tx /V 60 0 R >>", "referred", ""},
      {"<< /FT /Tx /Parent 61 0 R >>", "inherited", "inherited default"},
      {"<< /FT /Tx /Parent 61 0 R /V (own) >>", "own", "inherited default"},
      {"<< /FT /Sig /DV << /Type /Sig >> >>", "", ""},
      {"<< /FT /Tx /V << /Type /Sig >> >>", "", ""},
  };
  std::map<int, std::string> objects = {{60, "(referred)"}, {61, "<< /V (inherited) /DV (inherited default) >>"}};
  std::string fields;
  int number = 100;
  for (const TCase& c : cases) {
    objects[number] = c.dictionary;
    fields += std::to_string(number++) + " 0 R ";
  }
  // The signature field comes after the cases and is checked apart, because its expected text
  // depends on how the writer lays out a dictionary.
  objects[number] = "<< /FT /Sig /V << /Type /Sig /Filter /Adobe.PPKLite >> >>";
  fields += std::to_string(number) + " 0 R ";
  TFormDoc t(FormFile("<< /Fields [" + fields + "] >>", objects));
  ASSERT_EQ(t.Form->GetFieldCount(), static_cast<int>(std::size(cases)) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    TPDFField* f = t.Field(static_cast<int>(i));
    EXPECT_EQ(f->GetValue(), cases[i].value) << cases[i].dictionary;
    EXPECT_EQ(f->GetDefaultValue(), cases[i].defaultValue) << cases[i].dictionary;
  }
  // A signature's value is its dictionary's whole text.
  TPDFField* sig = t.Field(static_cast<int>(std::size(cases)));
  // The expected text comes from the same writer, so the check does not depend on blanks or line
  // breaks.
  EXPECT_EQ(sig->GetValue(), sig->Dictionary()->GetValue("V")->WriteToString());
  EXPECT_NE(sig->GetValue().find("/Adobe.PPKLite"), std::string::npos);
}

TEST(PDFForm, SettingTextValues) {
  // Fields names 10 and 12, but the kid 11 is listed right after its parent, so the indices are 0
  // for t, 1 for t.kid and 2 for other.
  TFormDoc t(
      FormFile("<< /Fields [10 0 R 12 0 R] >>", {{10, "<< /FT /Tx /T (t) /V (abcdef) /MaxLen 10 /Kids [11 0 R] >>"},
                                                 {11, "<< /FT /Tx /Parent 10 0 R /T (kid) >>"},
                                                 {12, "<< /FT /Tx /T (other) /V 60 0 R >>"},
                                                 {60, "(shared)"}}));
  TPDFField* f = t.Field(0);
  EXPECT_EQ(f->GetMaxLen(), 10);
  // Lowering the limit also shortens the stored value: abcdef becomes abc in the dictionary, not
  // just in what the getter returns.
  f->SetMaxLen(3);
  EXPECT_EQ(f->GetMaxLen(), 3);
  EXPECT_EQ(f->GetValue(), "abc");
  EXPECT_EQ(Entry(t.Dict(10), "V"), "(abc)");
  // The value is stored as a PDF text string: Windows-1252 text through PDFDocEncoding.
  f->SetValue("caf\xE9 \x80");
  // This text has six characters although the limit is 3, so SetValue stores it whole; the cut
  // happens in SetMaxLen.
  EXPECT_EQ(f->GetValue(), "caf\xE9 \x80");
  // The euro sign is 0x80 in Windows-1252 and 0xA0 in PDFDocEncoding, so the stored byte differs
  // from the one given. The accented e is 0xE9 in both.
  EXPECT_EQ(PDFCast<TPDFString>(t.Dict(10)->GetValue("V"))->Value, "caf\xE9 \xA0");
  f->SetDefaultValue("d");
  EXPECT_EQ(f->GetDefaultValue(), "d");
  // A kid's own value replaces the inherited one only in the kid.
  TPDFField* kid = t.Field(1);
  // The kid has no V or MaxLen of its own yet, so it sees what was just set on its parent.
  EXPECT_EQ(kid->GetValue(), "caf\xE9 \x80");
  EXPECT_EQ(kid->GetMaxLen(), 3);
  kid->SetValue("k");
  EXPECT_EQ(kid->GetValue(), "k");
  EXPECT_EQ(f->GetValue(), "caf\xE9 \x80");
  // A value stored through a reference is replaced, not written into the referred string.
  t.Field(2)->SetValue("new");
  // Object 60 may be in use elsewhere, so it has to keep its text while field 12 gets a direct
  // string.
  EXPECT_EQ(PDFCast<TPDFString>(t.Doc.ResolveObject(60, 0))->Value, "shared");
  EXPECT_EQ(Entry(t.Dict(12), "V"), "(new)");
  // Values by full title.
  EXPECT_EQ(t.Form->GetFieldValueByTitle("t.kid"), "k");
  // The search tells upper from lower case: the field is called t, so T finds nothing and gives an
  // empty text.
  EXPECT_EQ(t.Form->GetFieldValueByTitle("T"), "");
  EXPECT_EQ(t.Form->GetFieldValueByTitle("nothing"), "");
  EXPECT_TRUE(t.Form->SetFieldValueByTitle("other", "by title"));
  EXPECT_EQ(t.Field(2)->GetValue(), "by title");
  // A title that is not found makes the setter return false; nothing is created for it.
  EXPECT_FALSE(t.Form->SetFieldValueByTitle("Other", "x"));
}

TEST(PDFForm, SettingButtonValues) {
  // The three widgets carry their states in different places: 11 under N, 12 under N and D, and 13
  // under R through two references. The direct dictionary and the reference to the absent object
  // 99 in Kids test that setting a value passes over entries that are no usable widgets.
  TFormDoc t(
      FormFile("<< /Fields [10 0 R 20 0 R 30 0 R] >>",
               {
                   {10, "<< /FT /Btn /Ff 32768 /T (r) /V /Off /Kids [11 0 R 12 0 R 13 0 R << /AS /x >> 99 0 R] >>"},
                   {11, "<< /Parent 10 0 R /AS /Off /AP << /N << /a 40 0 R /Off 40 0 R >> >> >>"},
                   {12, "<< /Parent 10 0 R /AS /b /AP << /N << /b 40 0 R >> /D << /a 40 0 R >> >> >>"},
                   {13, "<< /Parent 10 0 R /AP 14 0 R >>"},
                   {14, "<< /R 15 0 R >>"},
                   {15, "<< /a 40 0 R >>"},
                   {20, "<< /FT /Btn /T (box) /AP << /N << /Yes 40 0 R /Off 40 0 R >> >> >>"},
                   {30, "<< /FT /Btn /T (odd) /V (a string) /AS 7 >>"},
                   {40, "<< >>"},
               }));
  TPDFField* radio = t.Field(0);
  ASSERT_EQ(radio->GetFieldType(), ftRadioGroup);
  // The state a is found in 11 under N, in 12 under D and in 13 under R, so the three widgets all
  // switch to it.
  radio->SetValue("a");
  // Every kid shows the state when it has an appearance for it (N, R or D, through references), else Off.
  EXPECT_EQ(Entry(t.Dict(11), "AS"), "/a");
  EXPECT_EQ(Entry(t.Dict(12), "AS"), "/a");
  EXPECT_EQ(Entry(t.Dict(13), "AS"), "/a");
  EXPECT_EQ(Entry(t.Dict(10), "V"), "/a");
  // The group itself had no AS before; setting the value writes one next to V.
  EXPECT_EQ(Entry(t.Dict(10), "AS"), "/a");
  EXPECT_EQ(radio->GetValue(), "a");
  radio->SetValue("b");
  // Only 12 has an appearance for b. The other two go back to Off, so no widget keeps showing the
  // previous choice.
  EXPECT_EQ(Entry(t.Dict(11), "AS"), "/Off");
  EXPECT_EQ(Entry(t.Dict(12), "AS"), "/b");
  EXPECT_EQ(Entry(t.Dict(13), "AS"), "/Off");
  radio->SetDefaultValue("a");
  EXPECT_EQ(Entry(t.Dict(10), "DV"), "/a");
  // Setting the default leaves the current value alone: V still holds b.
  EXPECT_EQ(Entry(t.Dict(10), "V"), "/b");

  TPDFField* box = t.Field(1);
  ASSERT_EQ(box->GetFieldType(), ftCheckBox);
  // A check box has no kids, so V and AS are both written to its own dictionary.
  box->SetValue("Yes");
  EXPECT_EQ(Entry(t.Dict(20), "V"), "/Yes");
  EXPECT_EQ(Entry(t.Dict(20), "AS"), "/Yes");
  box->SetValue("Off");
  EXPECT_EQ(box->GetValue(), "Off");

  // Entries of another kind are left as they are.
  TPDFField* odd = t.Field(2);
  // The V of this button is a string and its AS a number. A button state is stored as a name, and
  // values of these other kinds are not replaced.
  odd->SetValue("Yes");
  EXPECT_EQ(Entry(t.Dict(30), "V"), "(a string)");
  EXPECT_EQ(Entry(t.Dict(30), "AS"), "7");
}

TEST(PDFForm, SettingChoiceValues) {
  // The seven entries give five options. (A) repeats (a) apart from case and 5 is no string, so
  // both drop out; the pair counts by its first string bx; the two references give ref and inner.
  const std::string options = "/Opt [(a) [(bx) (B shown)] 60 0 R (A) [61 0 R] 5 (c)]";
  // 393216 is 131072 for a combo box plus 262144 for an editable one, and 2097152 allows multiple
  // selection. The field list starts with a V that is a number, which cannot be extended.
  TFormDoc t(FormFile("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] >>",
                      {
                          {10, "<< /FT /Ch /T (single) /V (a) /I [0] " + options + " >>"},
                          {11, "<< /FT /Ch /T (combo) /Ff 393216 /V (a) /I [0] " + options + " >>"},
                          {12, "<< /FT /Ch /T (multi) /Ff 2097152 /V (a) " + options + " >>"},
                          {13, "<< /FT /Ch /T (list) /Ff 2097152 /V 5 " + options + " >>"},
                          {60, "(ref)"},
                          {61, "(inner)"},
                      }));
  TPDFField* single = t.Field(0);
  // Options: plain strings and the first string of pairs, references resolved, case-blind duplicates once.
  ASSERT_EQ(single->GetSubCount(), 5);
  const char* names[] = {"a", "bx", "ref", "inner", "c"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(single->GetSubName(i), names[i]) << i;
  // An index past the last option gives an empty name instead of failing.
  EXPECT_EQ(single->GetSubName(5), "");

  single->SetValue("C");  // found without regard to case: stored as given, its index selected
  EXPECT_EQ(Entry(t.Dict(10), "V"), "(C)");
  EXPECT_EQ(CompactEntry(t.Dict(10), "I"), "[4]");
  single->SetValue("not an option");
  // For a field that allows no free text, a value outside the options removes both entries, so the
  // earlier selection does not stay behind.
  EXPECT_EQ(Entry(t.Dict(10), "V"), "-");
  EXPECT_EQ(Entry(t.Dict(10), "I"), "-");
  single->SetValue("ref");
  EXPECT_EQ(Entry(t.Dict(10), "V"), "(ref)");
  EXPECT_EQ(CompactEntry(t.Dict(10), "I"), "[2]");

  // An editable combo box keeps a value that is no option (and loses I).
  TPDFField* combo = t.Field(1);
  combo->SetValue("typed in");
  EXPECT_EQ(Entry(t.Dict(11), "V"), "(typed in)");
  EXPECT_EQ(Entry(t.Dict(11), "I"), "-");
  combo->SetDefaultValue("typed in");
  // A default value is checked against the options even for the editable combo box, so nothing is
  // stored.
  EXPECT_EQ(Entry(t.Dict(11), "DV"), "-");

  // Multiple selection collects the values and their indices.
  TPDFField* multi = t.Field(2);
  // V starts as the plain string (a). The first call turns it into an array that keeps a and adds
  // bx, the second adds c.
  multi->SetValue("bx");
  multi->SetValue("c");
  EXPECT_EQ(CompactEntry(t.Dict(12), "V"), "[(a) (bx) (c)]");
  EXPECT_EQ(CompactEntry(t.Dict(12), "I"), "[1 4]");
  // An array has no single text, so the getter answers with an empty string for a multiple
  // selection.
  EXPECT_EQ(multi->GetValue(), "");
  TPDFField* list = t.Field(3);
  list->SetValue("inner");
  // The number under V is dropped and a new array begins with the value that was set.
  EXPECT_EQ(CompactEntry(t.Dict(13), "V"), "[(inner)]");
  EXPECT_EQ(CompactEntry(t.Dict(13), "I"), "[3]");
}

TEST(PDFForm, SubEntries) {
  TFormDoc t(FormFile(
      "<< /Fields [10 0 R 20 0 R 30 0 R 40 0 R] >>",
      {
          {10, "<< /FT /Btn /T (box) /AP << /N << /Yes 90 0 R /Off 90 0 R >> /D << /yes 90 0 R /Down 90 0 R >> >> >>"},
          {20, "<< /FT /Btn /Ff 32768 /Kids [21 0 R << /AP << /N << /direct 90 0 R >> >> >> 22 0 R 23 0 R] >>"},
          {21, "<< /AP << /N << /one 90 0 R /Off 90 0 R >> /R << /One 90 0 R >> >> >>"},
          {22, "<< /AP << /N << /two 90 0 R >> /D << /one 90 0 R >> >> >>"},
          {23, "<< /AP 24 0 R >>"},
          {24, "<< /N 25 0 R >>"},
          {25, "<< /three 90 0 R >>"},
          // A check box whose appearances are stored through references.
          {30, "<< /FT /Btn /AP 31 0 R >>"},
          {31, "<< /N 32 0 R >>"},
          {32, "<< /On 90 0 R /Off 90 0 R >>"},
          {40, "<< /FT /Tx /Opt [(x)] /AP << /N << /a 90 0 R >> >> >>"},
          {90, "<< >>"},
      }));
  // Joins each name with its kid index, so that one comparison covers names, order and indices. An
  // index of -1 means that the entry belongs to no kid.
  auto subs = [](TPDFField* f) {
    std::vector<std::string> out;
    for (int i = 0; i < f->GetSubCount(); ++i)
      out.push_back(f->GetSubName(i) + ":" + std::to_string(f->GetSubKidIndex(i)));
    return out;
  };
  // Off comes first although the file stores it after Yes, and it appears once. The yes under D
  // differs from Yes only in case and is not added again, while Down is new.
  EXPECT_EQ(subs(t.Field(0)), (std::vector<std::string>{"Off:-1", "Yes:-1", "Down:-1"}));
  // The index is the position in Kids, counting the direct dictionary: 21 is 0, the direct one 1,
  // 22 is 2 and 23 is 3. The state of the direct dictionary is not listed. One is a repeat of one,
  // also where it turns up again under D of 22.
  EXPECT_EQ(subs(t.Field(1)), (std::vector<std::string>{"Off:-1", "one:0", "two:2", "three:3"}));
  EXPECT_EQ(subs(t.Field(2)), (std::vector<std::string>{"Off:-1", "On:-1"}));
  // A text field has no sub-entries, whatever Opt or AP its dictionary holds.
  EXPECT_EQ(subs(t.Field(3)), std::vector<std::string>{});
  // An index out of range gives 0, not -1, so callers have to check the index against GetSubCount
  // before they use the answer as a kid.
  EXPECT_EQ(t.Field(1)->GetSubKidIndex(99), 0);
  EXPECT_EQ(t.Field(1)->GetSubKidIndex(-1), 0);
  EXPECT_EQ(t.Field(1)->GetSubName(-1), "");
  EXPECT_TRUE(TPDFField::HasAppearanceState(t.Dict(22), "one"));
  EXPECT_TRUE(TPDFField::HasAppearanceState(t.Dict(23), "three"));
  // Unlike the list of sub-entries, this test tells upper from lower case. It looks at the given
  // dictionary only, so object 90, which has no AP, has no state.
  EXPECT_FALSE(TPDFField::HasAppearanceState(t.Dict(23), "Three"));
  EXPECT_FALSE(TPDFField::HasAppearanceState(t.Dict(90), "one"));
}

TEST(PDFForm, FieldFlags) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] >>", {{10, "<< /FT /Tx /Ff 3 /Kids [11 0 R] >>"},
                                                                      {11, "<< /Parent 10 0 R >>"},
                                                                      {12, "<< /FT /Btn /Ff (x) >>"},
                                                                      {13, "<< /FT /Btn /Ff 65536 >>"}}));
  TPDFField* parent = t.Field(0);
  TPDFField* kid = t.Field(1);
  // 3 is read-only (1) and required (2), taken from the parent because the kid has no Ff of its
  // own.
  EXPECT_EQ(kid->GetFlags(), 3);
  EXPECT_TRUE(kid->GetReadOnly());
  EXPECT_TRUE(kid->GetRequired());
  EXPECT_FALSE(kid->GetNoExport());
  // GetTextFlag counts bits from 1 and reads only the field's own Ff, while the named getters
  // above follow the parent.
  EXPECT_FALSE(kid->GetTextFlag(1));  // not inherited
  EXPECT_TRUE(parent->GetTextFlag(1));
  // Setting a bit on a field without its own Ff starts from 0, not from the inherited flags.
  kid->SetNoExport(true);
  // No-export is bit 3 with the value 4. Had the inherited 3 been taken as the start, the result
  // would be 7.
  EXPECT_EQ(Entry(t.Dict(11), "Ff"), "4");
  EXPECT_EQ(kid->GetFlags(), 4);
  // The second call clears a bit that is already clear, which must leave 0 and not flip it back.
  kid->SetNoExport(false);
  kid->SetNoExport(false);
  EXPECT_EQ(Entry(t.Dict(11), "Ff"), "0");
  parent->SetReadOnly(false);
  parent->SetRequired(true);
  // Starting from 3, clearing bit 1 leaves 2, and setting bit 2 again changes nothing.
  EXPECT_EQ(Entry(t.Dict(10), "Ff"), "2");
  // Bit numbers outside 1 to 32 give false.
  EXPECT_FALSE(t.Field(3)->GetTextFlag(0));
  EXPECT_FALSE(t.Field(3)->GetTextFlag(33));

  parent->SetTextFlags(true, false, true, false, true, true);
  // The four true arguments set bits 13, 21, 24 and 25. The required bit 2 from before has to
  // survive, because only the text flags are rewritten.
  EXPECT_EQ(parent->GetFlags(), 2 | 0x1000 | 0x100000 | 0x800000 | 0x1000000);
  EXPECT_TRUE(parent->GetComb());
  parent->SetComb(false);
  EXPECT_EQ(parent->GetFlags(), 2 | 0x1000 | 0x100000 | 0x800000);
  parent->SetComb(true);
  EXPECT_TRUE(parent->GetComb());
  // The value is put together as unsigned because bit 32 does not fit a positive int32_t.
  // SetComb(false) then leaves only the read-only bit.
  parent->SetFlags(static_cast<int32_t>(0x80000000u | 0x1000000u | 1u));
  parent->SetComb(false);  // clears bit 32 as well
  EXPECT_EQ(parent->GetFlags(), 1);

  // Text flags are set on text fields only.
  t.Field(3)->SetTextFlags(true, true, true, true, true, true);
  EXPECT_EQ(t.Field(3)->GetFlags(), 65536);
  // An Ff of another kind is not changed, and counts as no flags.
  TPDFField* odd = t.Field(2);
  EXPECT_EQ(odd->GetFlags(), 0);
  odd->SetReadOnly(true);
  EXPECT_EQ(Entry(t.Dict(12), "Ff"), "(x)");
  // SetFlags replaces an entry of another kind, while the setters for single bits leave it as it
  // is.
  odd->SetFlags(5);
  EXPECT_EQ(odd->GetFlags(), 5);

  parent->SetAlignment(2);
  // The alignment is inherited like Ff: it was set on the parent only, and the kid reports it.
  // Without an entry it is 0.
  EXPECT_EQ(kid->GetAlignment(), 2);
  EXPECT_EQ(t.Field(3)->GetAlignment(), 0);
}

TEST(PDFForm, AnnotationDisplayFlags) {
  struct TRead {
    const char* f;  // the F entry, nullptr for none
    bool visible, printable;
  };
  // Three bits of F matter here: hidden (2), print (4) and no-view (32). A field is visible when
  // neither 2 nor 32 is set, and printable when 4 is set and 2 is not. So 36 prints without being
  // shown on screen, while 38 does neither because of the hidden bit. Other bits, such as 1 and
  // 256, play no part.
  const TRead reads[] = {
      {nullptr, true, false}, {"0", true, false},   {"4", true, true},    {"2", false, false},
      {"6", false, false},    {"32", false, false}, {"36", false, true},  {"38", false, false},
      {"1", true, false},     {"5", true, true},    {"(x)", true, false}, {"260", true, true},
  };
  for (const TRead& r : reads) {
    TFormDoc t(FormFile("<< /Fields [10 0 R] >>",
                        {{10, std::string("<< /FT /Tx ") + (r.f ? std::string("/F ") + r.f : "") + " >>"}}));
    EXPECT_EQ(t.Field(0)->GetVisible(), r.visible) << (r.f ? r.f : "none");
    EXPECT_EQ(t.Field(0)->GetPrintable(), r.printable) << (r.f ? r.f : "none");
  }
  struct TWrite {
    const char* f;
    bool visible, printable;
    const char* result;
  };
  // The four combinations write 4, 0, 36 and 34 into the three display bits and keep the rest. 7
  // is 1 + 2 + 4, so hidden but printable gives 1 + 36 = 37, and 256 with neither gives 256 + 34 =
  // 290. A field without F gets one even when the result is 0; a string there stays.
  const TWrite writes[] = {
      {nullptr, true, true, "4"},    {nullptr, true, false, "0"},  {nullptr, false, true, "36"},
      {nullptr, false, false, "34"}, {"1", true, true, "5"},       {"38", true, false, "0"},
      {"7", false, true, "37"},      {"256", false, false, "290"}, {"(x)", true, true, "(x)"},
  };
  for (const TWrite& w : writes) {
    TFormDoc t(FormFile("<< /Fields [10 0 R] >>",
                        {{10, std::string("<< /FT /Tx ") + (w.f ? std::string("/F ") + w.f : "") + " >>"}}));
    t.Field(0)->SetDisplayFlags(w.visible, w.printable);
    EXPECT_EQ(Entry(t.Dict(10), "F"), w.result) << (w.f ? w.f : "none") << " " << w.visible << w.printable;
  }
  TFormDoc t(FormFile("<< /Fields [10 0 R] >>", {{10, "<< /FT /Tx /F 4 >>"}}));
  TPDFField* f = t.Field(0);
  // Each of the two setters keeps the other property: hiding a printable field gives 36, taking
  // printing away then gives 34, and showing it again gives 0 because it is no longer printable.
  f->SetVisible(false);
  EXPECT_EQ(Entry(t.Dict(10), "F"), "36");
  f->SetPrintable(false);
  EXPECT_EQ(Entry(t.Dict(10), "F"), "34");
  f->SetVisible(true);
  EXPECT_EQ(Entry(t.Dict(10), "F"), "0");
  // This pair works on the raw number: 6 is stored and returned without being turned into one of
  // the combinations above.
  f->SetAnnotFlags(6);
  EXPECT_EQ(f->GetAnnotFlags(), 6);
}

TEST(PDFForm, PageNumbers) {
  // Root [A (pages 1-2), page 3, B [C (page 4), page 5]]; widgets on pages 2, 3, 5.
  TFormDoc t(FormFile("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] >>",
                      {
                          {2, "<< /Type /Pages /Kids [5 0 R 3 0 R 6 0 R] /Count 5 >>"},
                          {5, "<< /Type /Pages /Parent 2 0 R /Kids [50 0 R 51 0 R] /Count 2 >>"},
                          {3, "<< /Type /Page /Parent 2 0 R >>"},
                          {6, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 52 0 R] /Count 2 >>"},
                          {7, "<< /Type /Pages /Parent 6 0 R /Kids [53 0 R] /Count 1 >>"},
                          {50, "<< /Type /Page /Parent 5 0 R >>"},
                          {51, "<< /Type /Page /Parent 5 0 R >>"},
                          {52, "<< /Type /Page /Parent 6 0 R >>"},
                          {53, "<< /Type /Page /Parent 7 0 R >>"},
                          {60, "<< /Type /Page /Parent 61 0 R >>"},
                          {61, "<< /Type /Pages /Parent 62 0 R /Kids [60 0 R] >>"},
                          {62, "<< /Type /Pages /Parent 61 0 R /Kids [61 0 R] >>"},
                          {10, "<< /FT /Tx /P 51 0 R >>"},
                          {11, "<< /FT /Tx /P 3 0 R >>"},
                          {12, "<< /FT /Tx /P 52 0 R >>"},
                          {13, "<< /FT /Tx >>"},
                          {14, "<< /FT /Tx /P 60 0 R >>"},  // a page tree in a loop
                          {15, "<< /FT /Tx /P 99 0 R >>"},  // a page that does not exist
                      }));
  // Page 51 is the second kid of the first branch, so 2. Page 3 has the two pages of that branch
  // before it, so 3. Page 52 has these three and the one page under object 7 before it, so 5.
  EXPECT_EQ(t.Field(0)->GetPageNumber(), 2);
  EXPECT_EQ(t.Field(1)->GetPageNumber(), 3);
  EXPECT_EQ(t.Field(2)->GetPageNumber(), 5);
  // Without a P entry there is no page. The question is asked twice so that a repeated call is
  // seen to give the same answer.
  EXPECT_EQ(t.Field(3)->GetPageNumber(), -1);
  EXPECT_EQ(t.Field(3)->GetPageNumber(), -1);
  // Objects 61 and 62 name each other as Parent, so the climb never meets the real root and has to
  // stop by itself. Page 60 is a first kid with no pages counted before it, hence 1.
  EXPECT_EQ(t.Field(4)->GetPageNumber(), 1);
  EXPECT_EQ(t.Field(5)->GetPageNumber(), -1);
  // The number is kept once known.
  t.Field(0)->SetCachedPageNumber(9);
  // The document has no page 9, so this answer can only come from the stored number and not from
  // another search.
  EXPECT_EQ(t.Field(0)->GetPageNumber(), 9);
  TPDFIndRef* page = t.Doc.Structure().NewIndRef(3, 0);
  // SetPage takes the number and the reference together: the number answers at once, and the
  // reference is stored as P.
  t.Field(3)->SetPage(3, page);
  EXPECT_EQ(t.Field(3)->GetPageNumber(), 3);
  EXPECT_EQ(Entry(t.Dict(13), "P"), "3 0 R");
}

TEST(PDFForm, Bounds) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] >>",
                      {{10, "<< /FT /Tx /Rect [10 20 110 70] >>"},
                       {11, "<< /FT /Tx /Rect [110 70 10 20] >>"},  // reversed: the same box
                       {12, "<< /FT /Tx /Rect [1 (x) 3] >>"},
                       {13, "<< /FT /Tx /Rect 14 0 R >>"},
                       {14, "[0 0 5 5]"}}));
  struct TBox {
    double left, top, width, height;
  };
  // Rect holds two corners with y growing upward, so Top is the larger y. [10 20 110 70] gives
  // left 10, top 70, width 100 and height 50. In the third row the string and the fourth number,
  // which is absent, count as 0, which leaves the corners (1, 0) and (3, 0).
  const TBox boxes[] = {{10, 70, 100, 50}, {10, 70, 100, 50}, {1, 0, 2, 0}, {0, 5, 5, 5}};
  for (int i = 0; i < 4; ++i) {
    TPDFField* f = t.Field(i);
    EXPECT_DOUBLE_EQ(f->Left(), boxes[i].left) << i;
    EXPECT_DOUBLE_EQ(f->Top(), boxes[i].top) << i;
    EXPECT_DOUBLE_EQ(f->Width(), boxes[i].width) << i;
    EXPECT_DOUBLE_EQ(f->Height(), boxes[i].height) << i;
  }
  t.Field(2)->SetBounds(10, 100, 30.5, 20);
  // SetBounds takes left, top, width and height and stores corners: 100 - 20 = 80 is the lower
  // edge and 10 + 30.5 = 40.5 the right one. The array that was too short is filled up to four
  // numbers.
  EXPECT_EQ(CompactEntry(t.Dict(12), "Rect"), "[10 80 40.5 100]");
  EXPECT_DOUBLE_EQ(t.Field(2)->Width(), 30.5);
  t.Field(0)->SetBounds(0, 50, 10, 10);
  EXPECT_EQ(CompactEntry(t.Dict(10), "Rect"), "[0 40 10 50]");
  // A Rect stored through a reference is rewritten where it is stored.
  t.Field(3)->SetBounds(1, 2, 3, 4);
  // The field keeps its reference to 14, and the array there changes: the lower edge is 2 - 4 = -2
  // and the right one 1 + 3 = 4.
  EXPECT_EQ(Entry(t.Dict(13), "Rect"), "14 0 R");
  EXPECT_EQ(Compact(t.Doc.ResolveObject(14, 0)->WriteToString()), "[1 -2 4 2]");
}

TEST(PDFForm, TitlesDescriptionsAndKids) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 20 0 R] >>",
                      {{10, "<< /FT /Tx /T <FEFF00C9> /TU (tip) /Kids [11 0 R 12 0 R << /T (direct) >>] >>"},
                       {11, "<< /Parent 10 0 R /T (k1) >>"},
                       {12, "[not a dictionary]"},
                       {20, "<< /FT /Tx /T 5 >>"}}));
  TPDFField* f = t.Field(0);
  // The title is stored in UTF-16 behind a byte order mark and is given back as one 8-bit
  // character.
  EXPECT_EQ(f->Title(), "\xC9");
  EXPECT_EQ(t.Field(1)->GetFullTitle(), "\xC9.k1");
  EXPECT_EQ(f->GetDescription(), "tip");
  f->SetDescription("\x80uro");
  EXPECT_EQ(f->GetDescription(), "\x80uro");
  // As with text values, the euro sign is converted for storage, from 0x80 to 0xA0.
  EXPECT_EQ(PDFCast<TPDFString>(t.Dict(10)->GetValue("TU"))->Value, "\xA0uro");
  f->SetTitle("new");
  EXPECT_EQ(f->Title(), "new");
  EXPECT_EQ(PDFCast<TPDFString>(t.Dict(10)->GetValue("T"))->Value, "new");  // unchanged, not encoded
  // The full title of the kid is put together from the current titles, so renaming the parent
  // shows up at once.
  EXPECT_EQ(t.Field(1)->GetFullTitle(), "new.k1");
  // A T of another kind stays; the field keeps its title.
  TPDFField* odd = t.Field(2);
  EXPECT_EQ(odd->Title(), "");
  // The setter does nothing here, neither to the entry nor to the title held by the field, so the
  // two do not drift apart.
  odd->SetTitle("x");
  EXPECT_EQ(Entry(t.Dict(20), "T"), "5");
  EXPECT_EQ(odd->Title(), "");
  odd->SetDescription("d");
  EXPECT_EQ(odd->GetDescription(), "d");

  EXPECT_EQ(f->GetKidCount(), 3);
  // Kids are counted from 1. The caller owns the object returned; it is a new wrapper around the
  // kid's dictionary and not the entry in the form's list, which is why it reports itself as a kid
  // object without a parent field.
  std::unique_ptr<TPDFField> kid = f->GetKid(1);
  ASSERT_NE(kid, nullptr);
  EXPECT_TRUE(kid->IsKidObject());
  EXPECT_EQ(kid->Dictionary(), t.Dict(11));
  EXPECT_EQ(RefText(kid.get()), "11 0 R");
  EXPECT_EQ(kid->Form(), t.Form);
  EXPECT_FALSE(kid->HasParent());
  EXPECT_EQ(kid->GetFieldType(), ftText);  // inherited through the dictionary's Parent
  // The second entry leads to an array and the third is a direct dictionary without a reference.
  // Both give null although GetKidCount counts them.
  EXPECT_EQ(f->GetKid(2), nullptr);
  EXPECT_EQ(f->GetKid(3), nullptr);
  // 0 and 4 lie outside the range from 1 to 3.
  EXPECT_EQ(f->GetKid(0), nullptr);
  EXPECT_EQ(f->GetKid(4), nullptr);
  EXPECT_EQ(odd->GetKidCount(), 0);

  TPDFDictionary* group = t.Doc.Structure().NewDictionary();
  f->SetOptional(group);
  // The dictionary given is stored as it is, without a copy.
  EXPECT_EQ(t.Dict(10)->GetValue("OC"), group);
}

// ---------------------------------------------------------------------------------------------------
// Form operations

TEST(PDFForm, FindAndDeleteFields) {
  TFormDoc t(FormFile("<< /Fields [10 0 R 20 0 R] /CO [20 0 R 10 0 R 20 0 R] >>",
                      {{10, "<< /FT /Tx /T (p) /Kids [11 0 R 12 0 R] >>"},
                       {11, "<< /Parent 10 0 R /T (a) >>"},
                       {12, "<< /Parent 10 0 R /T (b) >>"},
                       {20, "<< /FT /Tx /T (q) >>"}}));
  TPDFStructure& s = t.Doc.Structure();
  // Number and generation both have to match: 12 0 R finds the field, 12 1 R does not. An object
  // that is no reference and a null pointer find nothing.
  EXPECT_EQ(t.Form->FindFieldByReference(s.NewIndRef(12, 0)), t.Field(2));
  EXPECT_EQ(t.Form->FindFieldByReference(s.NewIndRef(12, 1)), nullptr);
  EXPECT_EQ(t.Form->FindFieldByReference(s.NewNumeric(12)), nullptr);
  EXPECT_EQ(t.Form->FindFieldByReference(nullptr), nullptr);

  // The four fields have the indices 0 to 3, so both calls are refused and the list stays whole.
  EXPECT_EQ(t.Form->DeleteField(4), nullptr);
  EXPECT_EQ(t.Form->DeleteField(-1), nullptr);
  EXPECT_EQ(t.Form->GetFieldCount(), 4);

  // A top-level field leaves Fields and the first CO entry.
  std::unique_ptr<TPDFField> q = t.Form->DeleteField(3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(t.Dict(20)->Count(), 0);
  EXPECT_EQ(CompactEntry(t.Dict(4), "Fields"), "[10 0 R]");
  // CO named 20 twice. Only the first mention goes, so the second still stands behind 10.
  EXPECT_EQ(CompactEntry(t.Dict(4), "CO"), "[10 0 R 20 0 R]");
  EXPECT_EQ(t.Form->GetFieldCount(), 3);

  // A kid also leaves its parent's Kids.
  std::unique_ptr<TPDFField> b = t.Form->DeleteField(2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CompactEntry(t.Dict(10), "Kids"), "[11 0 R]");
  EXPECT_FALSE(b->HasParent());

  // The kids of a deleted parent stay listed and no longer refer to it.
  TPDFField* a = t.Field(1);
  // The pointer to a was taken before the deletion and has to stay the same object, because the
  // list gives up only its entry for the parent.
  std::unique_ptr<TPDFField> p = t.Form->DeleteField(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t.Form->GetFieldCount(), 1);
  EXPECT_EQ(t.Field(0), a);
  EXPECT_FALSE(a->HasParent());
  // Before the deletion this was p.a; without a parent only its own title is left.
  EXPECT_EQ(a->GetFullTitle(), "a");
  EXPECT_EQ(a->GetFieldType(), ftText);  // cached before
  EXPECT_EQ(CompactEntry(t.Dict(4), "Fields"), "[]");
  EXPECT_EQ(CompactEntry(t.Dict(4), "CO"), "[20 0 R]");
  // This frees the parent for good. The title is asked for again to show that the remaining kid
  // holds no pointer to it.
  p.reset();
  EXPECT_EQ(a->GetFullTitle(), "a");
}

TEST(PDFForm, NewFields) {
  TFormDoc t(FormFile("<< /Fields [] >>"));
  struct TCase {
    uint8_t type;
    std::vector<std::pair<const char*, const char*>> entries;
  };
  // Each row lists only the entries to check, and "-" stands for a key that must be absent. A
  // radio group gets no Type, Subtype or F because its kids are the widgets, not the group itself.
  // Its empty Kids is written as [ ], since Entry keeps the writer's blanks.
  const TCase cases[] = {
      {ftText, {{"Type", "/Annot"}, {"Subtype", "/Widget"}, {"FT", "/Tx"}, {"F", "4"}, {"T", "(title)"}}},
      {ftPushButton, {{"FT", "/Btn"}, {"Ff", "65536"}, {"F", "4"}, {"T", "(title)"}}},
      {ftCheckBox, {{"FT", "/Btn"}, {"Ff", "0"}, {"F", "4"}, {"AS", "/Off"}, {"V", "/Off"}}},
      {ftRadioGroup,
       {{"Type", "-"}, {"Subtype", "-"}, {"FT", "/Btn"}, {"Ff", "32768"}, {"F", "-"}, {"AS", "/Off"}, {"Kids", "[ ]"}}},
      {ftChoice, {{"Type", "/Annot"}, {"FT", "/Ch"}, {"F", "4"}, {"T", "(title)"}}},
      {ftSignature, {{"FT", "/Sig"}, {"F", "4"}, {"T", "(title)"}}},
  };
  int index = 0;
  for (const TCase& c : cases) {
    // NewField works on a dictionary object that the caller has made, and the field must keep that
    // same reference.
    TPDFIndRef* ref = t.Doc.NewDictionaryObject();
    TPDFField* f = t.Form->NewField("title", c.type, ref);
    ASSERT_NE(f, nullptr);
    // Each new field goes to the end of the list, so the index grows with the loop.
    EXPECT_EQ(t.Form->GetField(index++), f);
    EXPECT_EQ(f->Reference(), ref);
    EXPECT_EQ(f->Title(), "title");
    EXPECT_EQ(f->GetFullTitle(), "title");
    EXPECT_EQ(f->GetFieldType(), c.type) << int(c.type);
    EXPECT_EQ(t.Form->FindFieldByReference(ref), f);
    for (const auto& [key, text] : c.entries) EXPECT_EQ(Entry(f->Dictionary(), key), text) << int(c.type) << key;
  }
  EXPECT_EQ(t.Form->FieldsArray()->Count(), 6);
  // 3 is the sum of two bits, signatures exist (1) and append only (2); the signature field among
  // the cases is what brings them in.
  EXPECT_EQ(Entry(t.Dict(4), "SigFlags"), "3");
  // The check box's appearance streams are indirect objects of the document.
  TPDFField* box = t.Field(2);
  auto* normal = PDFCast<TPDFDictionary>(PDFCast<TPDFDictionary>(box->Dictionary()->GetValue("AP"))->GetValue("N"));
  ASSERT_NE(normal, nullptr);
  // N is asked for its value unresolved, because the point is that the stream is stored through a
  // reference.
  auto* yes = PDFCast<TPDFIndRef>(normal->GetValue("Yes", false));
  ASSERT_NE(yes, nullptr);
  EXPECT_NE(PDFCast<TPDFStream>(yes->Resolve()), nullptr);
  // The two entries are Off and Yes.
  EXPECT_EQ(box->GetSubCount(), 2);
  box->SetValue("Yes");
  EXPECT_EQ(box->GetValue(), "Yes");
  // Titles are stored as PDF text strings.
  TPDFField* euro = t.Form->NewField("\x80", ftText, t.Doc.NewDictionaryObject());
  EXPECT_EQ(PDFCast<TPDFString>(euro->Dictionary()->GetValue("T"))->Value, "\xA0");
  EXPECT_EQ(euro->Title(), "\x80");
  // Without a reference, or with one that leads to no dictionary, no field is made.
  EXPECT_EQ(t.Form->NewField("x", ftText, nullptr), nullptr);
  EXPECT_EQ(t.Form->NewField("x", ftText, t.Doc.Structure().NewIndRef(999, 0)), nullptr);
  // The new fields are found again when the form is built anew.
  ASSERT_TRUE(t.Doc.ReloadForm());
  // Six fields from the cases and the one with the euro sign make seven; the two refused calls
  // left nothing behind. The form is read through t.Doc because t.Form was taken from the earlier
  // one.
  EXPECT_EQ(t.Doc.Form()->GetFieldCount(), 7);
  EXPECT_EQ(t.Doc.Form()->GetField(6)->GetFieldType(), ftText);
}

TEST(PDFForm, NewFieldInAFormWithoutFields) {
  TFormDoc t(FormFile("<< /Fields (broken) >>"));
  ASSERT_EQ(t.Form->FieldsArray(), nullptr);
  TPDFField* f = t.Form->NewField("a", ftText, t.Doc.NewDictionaryObject());
  ASSERT_NE(f, nullptr);
  // The string under Fields cannot take a reference, so the first new field puts an array in its
  // place, and that array is the one stored in the AcroForm.
  ASSERT_NE(t.Form->FieldsArray(), nullptr);
  EXPECT_EQ(t.Form->FieldsArray(), PDFCast<TPDFArray>(t.Dict(4)->GetValue("Fields")));
  EXPECT_EQ(t.Form->FieldsArray()->Count(), 1);
}

TEST(PDFForm, RadioButtonsAdded) {
  TFormDoc t(FormFile("<< /Fields [] >>"));
  TPDFIndRef* ref = t.Doc.NewDictionaryObject();
  TPDFField* radio = t.Form->NewField("choice", ftRadioGroup, ref);
  ASSERT_NE(radio, nullptr);
  // A new group has only the Off entry.
  EXPECT_EQ(radio->GetSubCount(), 1);
  // AddSub returns the new number of sub-entries, Off included, so the first button already gives
  // 2.
  EXPECT_EQ(radio->AddSub("left"), 2);
  EXPECT_EQ(radio->AddSub("right"), 3);
  EXPECT_EQ(radio->GetSubName(1), "left");
  // Off takes sub-entry 0 and has no widget, so sub-entry 1 is kid 0 and sub-entry 2 is kid 1.
  EXPECT_EQ(radio->GetSubKidIndex(1), 0);
  EXPECT_EQ(radio->GetSubKidIndex(2), 1);
  ASSERT_EQ(radio->GetKidCount(), 2);
  // GetKid counts from 1, unlike GetSubKidIndex: the button right has kid index 1 and is fetched
  // with 2.
  std::unique_ptr<TPDFField> kid = radio->GetKid(2);
  ASSERT_NE(kid, nullptr);
  TPDFDictionary* widget = kid->Dictionary();
  EXPECT_EQ(Entry(widget, "Type"), "/Annot");
  EXPECT_EQ(Entry(widget, "Subtype"), "/Widget");
  EXPECT_EQ(Entry(widget, "FT"), "/Btn");
  EXPECT_EQ(Entry(widget, "F"), "4");
  // The link back to the group is needed for inheritance: the widget has no radio bit itself and
  // finds it through Parent.
  EXPECT_EQ(Entry(widget, "Parent"), ref->WriteToString());
  EXPECT_EQ(Entry(widget, "AS"), "/Off");
  EXPECT_TRUE(TPDFField::HasAppearanceState(widget, "right"));
  EXPECT_TRUE(TPDFField::HasAppearanceState(widget, "Off"));
  EXPECT_EQ(kid->GetFieldType(), ftRadioGroup);  // FT own, Ff inherited from the group
  radio->SetValue("right");
  // Both widgets know Off and their own name only, so choosing right turns left off.
  EXPECT_EQ(Entry(radio->GetKid(1)->Dictionary(), "AS"), "/Off");
  EXPECT_EQ(Entry(widget, "AS"), "/right");
  EXPECT_EQ(radio->GetValue(), "right");
  // The kids of a radio group are widgets, not fields: the form does not list them.
  ASSERT_TRUE(t.Doc.ReloadForm());
  EXPECT_EQ(t.Doc.Form()->GetFieldCount(), 1);
}

TEST(PDFForm, CalculationOrder) {
  TFormDoc t(FormFile("<< /Fields [] /CO [10 0 R 11 0 R 12 0 R] >>"));
  TPDFStructure& s = t.Doc.Structure();
  struct TStep {
    int number, position;
    const char* result;
  };
  // The steps build on each other, each starting from the result before it. An entry that is
  // already present is taken out first and then put at the position, so 13 moved to 0 leaves no
  // second 13 behind. A position of -1, or one at or past the count, puts the entry at the end.
  const TStep steps[] = {
      {13, -1, "[10 0 R 11 0 R 12 0 R 13 0 R]"},                // new, appended
      {14, 1, "[10 0 R 14 0 R 11 0 R 12 0 R 13 0 R]"},          // new, inserted
      {15, 5, "[10 0 R 14 0 R 11 0 R 12 0 R 13 0 R 15 0 R]"},   // new, at the count: appended
      {10, -1, "[14 0 R 11 0 R 12 0 R 13 0 R 15 0 R 10 0 R]"},  // present, moved to the end
      {13, 0, "[13 0 R 14 0 R 11 0 R 12 0 R 15 0 R 10 0 R]"},
      {11, 99, "[13 0 R 14 0 R 12 0 R 15 0 R 10 0 R 11 0 R]"},
      {12, 2, "[13 0 R 14 0 R 12 0 R 15 0 R 10 0 R 11 0 R]"},  // already there
  };
  for (const TStep& step : steps) {
    t.Form->SetCalcOrder(s.NewIndRef(step.number, 0), step.position);
    EXPECT_EQ(CompactEntry(t.Dict(4), "CO"), step.result) << step.number << " at " << step.position;
  }
  // A missing or broken CO is replaced by a new array.
  TFormDoc u(FormFile("<< /Fields [] /CO 5 >>"));
  // Position 3 lies outside the new, empty array, so the entry is simply appended.
  u.Form->SetCalcOrder(u.Doc.Structure().NewIndRef(10, 0), 3);
  EXPECT_EQ(CompactEntry(u.Dict(4), "CO"), "[10 0 R]");
  EXPECT_EQ(u.Form->CalcOrder(), PDFCast<TPDFArray>(u.Dict(4)->GetValue("CO")));
}

TEST(PDFForm, NeedAppearances) {
  TFormDoc t(FormFile("<< /Fields [] >>"));
  // The answer is a text, so that an absent entry (empty) can be told from one that is false.
  EXPECT_EQ(t.Form->GetNeedAppearances(), "");
  t.Form->SetNeedAppearances(true);
  EXPECT_EQ(t.Form->GetNeedAppearances(), "true");
  t.Form->SetNeedAppearances(false);
  EXPECT_EQ(t.Form->GetNeedAppearances(), "false");
  TFormDoc u(FormFile("<< /NeedAppearances 5 0 R >>", {{5, "true"}}));
  // The value is stored as object 5 here, and the getter follows the reference.
  EXPECT_EQ(u.Form->GetNeedAppearances(), "true");
}

TEST(PDFForm, DefaultResourceFonts) {
  TFormDoc t(
      FormFile("<< /Fields [] /DR << /Font << /Helv 20 0 R /F2 << /BaseFont /Times-Roman >> /F3 5 /F4 21 0 R "
               ">> >> >>",
               {{20, "<< /Type /Font /BaseFont /Helvetica >>"}, {21, "<< /BaseFont (not a name) >>"}}));
  TPDFForm* form = t.Form;
  // The count covers each key of the Font dictionary, also F3, which is a number, and F4, whose
  // BaseFont is a string. Those two just have no font name.
  EXPECT_EQ(form->GetFontCount(), 4);
  EXPECT_EQ(form->GetFontName(1), "Helvetica");
  EXPECT_EQ(form->GetFontName(2), "Times-Roman");
  EXPECT_EQ(form->GetFontName(3), "");
  EXPECT_EQ(form->GetFontName(4), "");
  // Fonts are numbered from 1, so 0 and 5 are both out of range and give an empty name.
  EXPECT_EQ(form->GetFontName(0), "");
  EXPECT_EQ(form->GetFontName(5), "");
  EXPECT_EQ(form->GetFontResourceName(2), "F2");
  EXPECT_EQ(form->GetFontResourceName(5), "");
  EXPECT_EQ(form->GetFirstFontResourceName(), "Helv");
  EXPECT_EQ(form->GetBaseFontOfResource("F2"), "Times-Roman");
  EXPECT_EQ(form->GetBaseFontOfResource("Helv"), "Helvetica");
  EXPECT_EQ(form->GetBaseFontOfResource("F9"), "");

  // Fonts stored by reference are found; the standard form fonts are asked of the handler.
  TPDFIndRef* helv = form->FindFontReference("Helv");
  ASSERT_NE(helv, nullptr);
  EXPECT_EQ(helv->WriteToString(), "20 0 R");
  // F2 is a direct dictionary. There is no reference to hand out, and the name is not one of the
  // standard form fonts either.
  EXPECT_EQ(form->FindFontReference("F2"), nullptr);
  // Loading the document installs a handler, so it has to be removed to see the answer without
  // one.
  form->OnStandardFont = nullptr;
  EXPECT_EQ(form->FindFontReference("ZaDb"), nullptr);  // no handler
  std::vector<int32_t> asked;
  TPDFIndRef* answer = t.Doc.Structure().NewIndRef(77, 0);
  // The handler notes which index it was asked for and returns a fixed reference, so the test sees
  // both when it is called and that its answer is passed on. It adds nothing to the resources.
  form->OnStandardFont = [&](int32_t index) {
    asked.push_back(index);
    return answer;
  };
  EXPECT_EQ(form->FindFontReference("ZaDb"), answer);
  EXPECT_EQ(form->FindFontReference("Cour"), answer);
  EXPECT_EQ(form->FindFontReference("TiBI"), answer);
  EXPECT_EQ(form->FindFontReference("Helv"), helv);
  EXPECT_EQ(form->FindFontReference("zadb"), nullptr);
  // Only three of the five names reached the handler. Helv was found in the resources first, and
  // zadb in lower case is no standard name. ZaDb is 13, Cour 0 and TiBI 11.
  EXPECT_EQ(asked, (std::vector<int32_t>{13, 0, 11}));
  EXPECT_EQ(TPDFForm::StandardFontIndex("HeBO"), 6);
  EXPECT_EQ(TPDFForm::StandardFontIndex("Arial"), -1);
}

TEST(PDFForm, AddingFontsAndColorSpaces) {
  // DR is a number here, so adding the first font has to put a dictionary in its place.
  TFormDoc t(FormFile("<< /Fields [] /DR 5 >>", {{30, "<< /Type /Font /BaseFont /Courier >>"}}));
  TPDFForm* form = t.Form;
  EXPECT_EQ(form->GetFontCount(), 0);
  TPDFIndRef* font = t.Doc.Structure().NewIndRef(30, 0);
  // The result is the number of the font in the resources, counted from 1 as GetFontName expects.
  EXPECT_EQ(form->AddFont("Cour", font), 1);
  // AddFont also writes the resource name into the font's own dictionary.
  EXPECT_EQ(Entry(t.Dict(30), "Name"), "/Cour");
  EXPECT_EQ(form->GetFontCount(), 1);
  EXPECT_EQ(form->GetFontName(1), "Courier");
  EXPECT_EQ(form->FindFontReference("Cour")->WriteToString(), "30 0 R");
  // The form had no default appearance, so the first font supplies one that names it, with size 0
  // and black.
  EXPECT_EQ(Entry(t.Dict(4), "DA"), "(/Cour 0 Tf 0 0 0 rg)");
  // The getter has to follow the new dictionary, otherwise later fonts would go into one that is
  // not part of the document.
  EXPECT_EQ(form->DefaultResources(), PDFCast<TPDFDictionary>(t.Dict(4)->GetValue("DR")));
  // The same font object may be entered under a second name and counts again.
  EXPECT_EQ(form->AddFont("F2", t.Doc.Structure().NewIndRef(30, 0)), 2);
  EXPECT_EQ(Entry(t.Dict(4), "DA"), "(/Cour 0 Tf 0 0 0 rg)");  // an existing DA stays
  TPDFArray* space = t.Doc.Structure().NewArray();
  form->AddColorSpace("CS0", space);
  auto* spaces = PDFCast<TPDFDictionary>(form->DefaultResources()->GetValue("ColorSpace"));
  ASSERT_NE(spaces, nullptr);
  // The ColorSpace dictionary is made on demand, and the array goes in as the same object.
  EXPECT_EQ(spaces->GetValue("CS0"), space);
}

// ---------------------------------------------------------------------------------------------------
// The document's form

TEST(PDFFormDocument, LoadReloadAndCreate) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  // The catalog has no AcroForm, so loading fails and leaves no form. The second failed attempt
  // below shows that asking again does not create one either.
  EXPECT_FALSE(d.LoadForm());
  EXPECT_EQ(d.Form(), nullptr);
  EXPECT_FALSE(d.LoadForm());
  d.CreateAcroForm();
  ASSERT_TRUE(d.LoadForm());
  TPDFForm* form = d.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetFieldCount(), 0);
  // The document installs both handlers itself. Without them the form could neither register new
  // objects nor obtain standard fonts.
  EXPECT_TRUE(form->OnRegisterObject != nullptr);
  EXPECT_TRUE(form->OnStandardFont != nullptr);
  // A second CreateAcroForm leaves the form as it is: the fields handed out stay valid.
  TPDFField* f = form->NewField("a", ftText, d.NewDictionaryObject());
  d.CreateAcroForm();
  EXPECT_TRUE(d.LoadForm());
  EXPECT_EQ(d.Form(), form);
  EXPECT_EQ(form->GetField(0), f);
  // Reloading builds the form anew from the AcroForm.
  ASSERT_TRUE(d.ReloadForm());
  EXPECT_EQ(d.Form()->GetFieldCount(), 1);
  // The registration handler makes objects indirect objects of the document.
  TPDFDictionary* object = d.Structure().NewDictionary();
  // The generation starts at -1 so that the 0 checked below must have been written by the handler.
  int32_t number = 0, generation = -1;
  d.Form()->OnRegisterObject(d.Form(), object, number, generation);
  EXPECT_GT(number, 0);
  EXPECT_EQ(generation, 0);
  EXPECT_EQ(d.ResolveObject(number, 0), object);
  TPDFIndRef* ref = d.Form()->MakeIndirect(d.Structure().NewDictionary());
  ASSERT_NE(ref, nullptr);
  // MakeIndirect takes the next object number, so no other object was registered in between.
  EXPECT_EQ(ref->RefObjectNumber, number + 1);
}

TEST(PDFFormDocument, StandardFormFontsAreAddedOnDemand) {
  TFormDoc t(FormFile("<< /Fields [] /DR << /Font << /Helv 20 0 R >> >> >>",
                      {{20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
  // The starting number is kept because the test is about how many fonts are added, not how many a
  // document begins with.
  const int32_t fonts = t.Doc.FontCount();
  EXPECT_EQ(t.Form->FindFontReference("Helv")->WriteToString(), "20 0 R");
  // Helv stands in the resources already, so asking for it must not make a font.
  EXPECT_EQ(t.Doc.FontCount(), fonts);
  TPDFIndRef* zadb = t.Form->FindFontReference("ZaDb");
  ASSERT_NE(zadb, nullptr);
  EXPECT_EQ(t.Doc.FontCount(), fonts + 1);
  // The new font has joined Helv in the form's resources, where the next search finds it before
  // the handler is asked.
  EXPECT_EQ(t.Form->GetFontCount(), 2);
  EXPECT_EQ(t.Form->GetFontResourceName(2), "ZaDb");
  EXPECT_EQ(t.Form->GetBaseFontOfResource("ZaDb"), "ZapfDingbats");
  EXPECT_EQ(Entry(PDFCast<TPDFDictionary>(zadb->Resolve()), "Name"), "/ZaDb");
  EXPECT_EQ(Entry(t.Dict(4), "DA"), "(/ZaDb 0 Tf 0 0 0 rg)");
  // Once entered, the font is found in the resources and not made again.
  EXPECT_EQ(t.Form->FindFontReference("ZaDb")->WriteToString(), zadb->WriteToString());
  EXPECT_EQ(t.Doc.FontCount(), fonts + 1);
  // Arial is neither in the resources nor a standard form font name, so no font is made for it.
  EXPECT_EQ(t.Form->FindFontReference("Arial"), nullptr);
  // A font resource of the document enters the resources under its own name.
  TPDFFont* font = t.Doc.AddStandardFont(8);
  ASSERT_NE(font, nullptr);
  // This overload takes a font of the document instead of a name and a reference. The font becomes
  // the third entry after Helv and ZaDb.
  EXPECT_EQ(t.Form->AddFont(*font), 3);
  EXPECT_EQ(t.Form->GetFontResourceName(3), font->GetResourceName());
  EXPECT_EQ(t.Form->GetFontName(3), "Times-Roman");
  EXPECT_EQ(t.Form->FindFontReference(font->GetResourceName())->WriteToString(), font->FontReference->WriteToString());
}

TEST(PDFFormDocument, AcroFormOfAnotherKindIsReplacedByCreate) {
  TPdfBuilder b;
  // AcroForm is the number 7, so it exists but cannot hold a form. Loading refuses it, and only
  // CreateAcroForm replaces it.
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 >>");
  b.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.EndSection("/Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_FALSE(d.LoadForm());
  d.CreateAcroForm();
  EXPECT_TRUE(d.LoadForm());
  EXPECT_EQ(d.Form()->GetFieldCount(), 0);
}

TEST(PDFFormDocument, EncryptedFormsAreReadInTheClear) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TTempDir dir;
  // The widgets on the page are reached through the page tree; field 12 is on no page and only the form
  // reaches it. The AcroForm is stored in the catalog or as an object of its own.
  for (const bool indirect : {false, true}) {
    // The same form text is used both ways, so a difference between the two rounds can only come
    // from where it is stored.
    const std::string acroForm = "<< /Fields [10 0 R 11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) >>";
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm " + (indirect ? std::string("4 0 R") : acroForm) + " >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    // Object 4 is added only in the round in which the catalog refers to it.
    if (indirect) b.Add(4, acroForm);
    b.Add(10,
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (secret name) /V (secret value) /Rect [0 0 10 10] "
          "/P 3 0 R >>");
    b.Add(11,
          "<< /Type /Annot /Subtype /Widget /FT /Ch /T <FEFF00C9> /Opt [(one) (two)] /V (two) "
          "/Rect [0 0 10 10] /P 3 0 R >>");
    b.Add(12, "<< /FT /Tx /T (secret hidden) /V (secret too) /TU (secret tip) >>");
    // A fixed ID is written because the older encryption schemes mix the first ID string into the
    // key.
    b.EndSection("/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    const std::string plain = dir.File("plain.pdf");
    WriteFileBytes(plain, b.Text());
    // The arguments cover RC4 with 40 and 128 bits and AES with 128 and 256 bits.
    for (const char* args : {"'' owner 40", "'' owner 128 --use-aes=n", "'' owner 128 --use-aes=y", "'' owner 256"}) {
      SCOPED_TRACE(std::string(args) + (indirect ? ", indirect AcroForm" : ", AcroForm in the catalog"));
      const std::string out = dir.File("out.pdf");
      // The output name is used again for each scheme. Without this, a run of qpdf that fails
      // would leave the previous file to be tested.
      std::filesystem::remove(out);
      // Object streams are turned off so that the strings stay in plain objects and are encrypted
      // one by one, which is the case under test. The exit code is not used; the next check asks
      // for the file instead.
      RunCommand("qpdf --allow-weak-crypto --object-streams=disable --encrypt " + std::string(args) + " -- " +
                 ShellQuote(plain) + " " + ShellQuote(out));
      ASSERT_TRUE(std::filesystem::exists(out));
      const std::string bytes = ReadFileBytes(out);
      // The titles and values of fields 10 and 12 contain this word, so not finding it shows that
      // they really are encrypted in the file.
      ASSERT_EQ(bytes.find("secret"), std::string::npos);
      TPDFDocument d;
      ASSERT_TRUE(d.LoadFromString(bytes));
      ASSERT_NE(d.EncryptionState(), 0);
      ASSERT_TRUE(d.LoadForm());
      TPDFForm* form = d.Form();
      ASSERT_EQ(form->GetFieldCount(), 3);
      EXPECT_EQ(form->GetField(0)->GetFullTitle(), "secret name");
      EXPECT_EQ(form->GetField(0)->GetValue(), "secret value");
      // This title has to be decrypted first and then decoded from UTF-16, in that order, to be
      // found under its one 8-bit character.
      EXPECT_EQ(form->GetFieldValueByTitle("\xC9"), "two");
      // The strings inside the Opt array have to be decrypted too, not only those directly in the
      // field.
      EXPECT_EQ(form->GetField(1)->GetSubName(1), "two");
      EXPECT_EQ(form->GetField(0)->GetPageNumber(), 1);
      // Field 12 is on no page, so its strings come out right only if the form itself sees to
      // their decryption.
      EXPECT_EQ(form->GetField(2)->GetFullTitle(), "secret hidden");
      EXPECT_EQ(form->GetField(2)->GetValue(), "secret too");
      EXPECT_EQ(form->GetField(2)->GetDescription(), "secret tip");
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Real files

namespace {

// One field entry of qpdf's JSON view of a form.
struct TQpdfField {
  std::string Object;    // the field (for a widget of a split field: the widget)
  std::string Parent;    // empty when none
  std::string FullName;  // JSON text as printed
};

struct TQpdfForm {
  // Stays false when qpdf gives no usable answer; the caller then passes over the file.
  bool Ok = false;
  bool HasAcroForm = false;
  std::vector<TQpdfField> Fields;
  bool Unreachable = false;  // qpdf found widgets on pages that Fields does not reach
  bool Loop = false;         // qpdf found a loop in the field tree
  // Set when qpdf warns that Fields is no array. The comparison treats it like widgets that Fields
  // does not reach.
  bool FieldsNotArray = false;
};

// The quoted JSON string after the key in the text (from pos on), or "" for null; pos moves past it.
std::string JsonValueAfter(const std::string& text, const std::string& key, size_t& pos) {
  // Searches for the exact text that qpdf prints, with one blank after the colon. If the key is
  // not found, pos stays where it was.
  const size_t at = text.find("\"" + key + "\": ", pos);
  if (at == std::string::npos) return std::string();
  // The 4 covers two quotes, the colon and the blank. For the key object, the value begins 6 + 4 =
  // 10 characters after the start of the match.
  size_t v = at + key.size() + 4;
  if (text.compare(v, 4, "null") == 0) {
    pos = v + 4;
    return std::string();
  }
  // A number, an object or an array is not read and gives an empty text, with pos left unchanged.
  if (text[v] != '"') return std::string();
  // The loop steps over a backslash together with the character after it, so an escaped quote does
  // not end the string. The escapes stay in the result as printed.
  size_t end = v + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  pos = end + 1;
  return text.substr(v + 1, end - v - 1);
}

TQpdfForm QpdfForm(const std::string& path) {
  TQpdfForm out;
  TCommandResult r = RunCommand("qpdf --json --json-key=acroform " + ShellQuote(path));
  // qpdf ends with 3 when it succeeded with warnings, and its output is still complete then. Any
  // other code but 0 means there is nothing to compare.
  if (r.ExitCode != 0 && r.ExitCode != 3) return out;
  out.Ok = true;
  out.HasAcroForm = r.Output.find("\"hasacroform\": true") != std::string::npos;
  // Field entries begin with their first key; the annotation's "object" comes before "mappingname".
  size_t pos = 0;
  while ((pos = r.Output.find("\"alternativename\":", pos)) != std::string::npos) {
    TQpdfField f;
    // A second position is used so that the search for mappingname below can start again from the
    // beginning of the entry.
    size_t p = pos;
    f.FullName = JsonValueAfter(r.Output, "fullname", p);
    // The annotation inside the entry has an object key of its own. Only past mappingname does the
    // next one belong to the field.
    p = r.Output.find("\"mappingname\":", pos);
    if (p == std::string::npos) break;
    f.Object = JsonValueAfter(r.Output, "object", p);
    f.Parent = JsonValueAfter(r.Output, "parent", p);
    out.Fields.push_back(f);
    // The search goes on behind what was read. As p lies past mappingname by now, the loop moves
    // forward even when parent is null or absent.
    pos = p;
  }
  // The warnings go to the error output, so qpdf runs a second time with only that captured. The
  // order of the redirections matters: the error output is sent to the captured one first, and
  // only then is the normal output thrown away. The path is quoted for the inner shell and the
  // whole command once more for the outer one.
  const std::string warnings =
      RunCommand("sh -c " + ShellQuote("qpdf --json --json-key=acroform " + ShellQuote(path) + " 2>&1 >/dev/null"))
          .Output;
  // These three tests depend on the wording of qpdf's messages; a changed text would put the file
  // into one of the other cases.
  out.Unreachable = warnings.find("not reachable from /AcroForm") != std::string::npos;
  out.Loop = warnings.find("loop detected") != std::string::npos;
  out.FieldsNotArray = warnings.find("/Fields key of /AcroForm dictionary is not an array") != std::string::npos;
  return out;
}

// Corpus files that may hold a form: the bytes name an AcroForm, or objects may hide in object streams.
std::vector<std::string> FormCandidates() {
  std::vector<std::string> out;
  for (const std::string& f : CorpusFiles("")) {
    const std::string bytes = ReadFileBytes(f);
    // A form inside a compressed object stream cannot be seen in the raw bytes, so files with such
    // streams are kept as candidates. The callers find out by loading whether there is a form.
    if (bytes.find("AcroForm") != std::string::npos || bytes.find("/ObjStm") != std::string::npos) out.push_back(f);
  }
  return out;
}

}  // namespace

// Every corpus file with a form: the form loads and every field answers every getter without failing.
TEST(PDFFormCorpus, EveryFormLoadsAndAnswers) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  int forms = 0, fields = 0;
  for (const std::string& f : FormCandidates()) {
    TPDFDocument d;
    // Files that do not load or have no form are passed over without a failure; the count at the
    // end guards against passing over too many.
    if (!d.LoadFromString(ReadFileBytes(f))) continue;
    if (!d.LoadForm()) continue;
    ++forms;
    TPDFForm* form = d.Form();
    for (int i = 0; i < form->GetFieldCount(); ++i) {
      TPDFField* field = form->GetField(i);
      ++fields;
      // The results are not compared here. The calls only have to come back, whatever the
      // dictionaries contain.
      field->GetFullTitle();
      field->GetValue();
      field->GetDefaultValue();
      field->GetFlags();
      field->GetVisible();
      field->GetPrintable();
      field->GetPageNumber();
      field->GetDescription();
      for (int k = 0; k < field->GetSubCount(); ++k) field->GetSubName(k);
      // Kids are numbered from 1 up to and including the count, while the sub-entries in the loop
      // above start at 0.
      for (int k = 1; k <= field->GetKidCount(); ++k) field->GetKid(k);
    }
    for (int n = 1; n <= form->GetFontCount(); ++n) form->GetFontName(n);
    form->GetNeedAppearances();
  }
  // Without this lower bound the test would also pass if no form had loaded at all.
  EXPECT_GT(forms, 50);
  std::printf("%d forms with %d fields\n", forms, fields);
}

// The field list against qpdf's. qpdf lists the terminal fields and widgets it finds on the pages; this list
// holds every field dictionary that Fields reaches, parents included, without the widgets of check boxes
// and radio groups. So:
// - a flat form (no listed field has a Kids key) has exactly qpdf's fields, with the same full names;
// - a form with kids ("kids" case) differs in count on purpose; every field qpdf reports is then listed
//   here itself or through its parent;
// - qpdf also picks up widgets on pages that Fields does not reach ("unreachable" case, among them a
//   Fields entry that is no array) and drops fields in a loop ("loop" case); only Fields counts here.
TEST(PDFFormCorpus, FieldsAgreeWithQpdf) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int flat = 0, withKids = 0, unreachable = 0, loops = 0;
  for (const std::string& path : FormCandidates()) {
    TQpdfForm q = QpdfForm(path);
    if (!q.Ok || !q.HasAcroForm) continue;
    TPDFDocument d;
    // Encrypted files are left out of this comparison, as are files that do not load.
    if (!d.LoadFromString(ReadFileBytes(path)) || d.EncryptionState() != 0) continue;
    if (!d.LoadForm()) {
      // A form that only qpdf finds is a failure, but the loop goes on so that one run names each
      // such file.
      ADD_FAILURE() << path << ": qpdf finds a form, we do not";
      continue;
    }
    TPDFForm* form = d.Form();
    std::set<std::string> ours;
    bool hasKids = false;
    for (int i = 0; i < form->GetFieldCount(); ++i) {
      TPDFField* f = form->GetField(i);
      ours.insert(RefText(f));
      // The raw key is tested, not HasKids, because HasKids can be false for a radio group that
      // does have the key. Such a group also makes a form differ from qpdf's list.
      if (f->Dictionary()->IndexOf("Kids") >= 0) hasKids = true;
    }
    // This case is tested before the loop case, so a file with both warnings is counted here only.
    if (q.Unreachable || q.FieldsNotArray) {
      ++unreachable;
      // Whatever Fields reaches is among qpdf's fields or their parents.
      for (const TQpdfField& qf : q.Fields) ours.erase(qf.Object), ours.erase(qf.Parent);
      // In a form with kids, a parent several levels above a terminal field is neither an object
      // nor a direct parent in qpdf's list and would remain, so the check is limited to flat
      // forms.
      if (!hasKids) {
        EXPECT_TRUE(ours.empty()) << path << ": unreachable case";
      }
      continue;
    }
    if (q.Loop) {
      ++loops;
      continue;
    }
    if (!hasKids) {
      ++flat;
      // The numbers are compared in addition to the sets below, because a set would hide a field
      // that is listed twice.
      EXPECT_EQ(form->GetFieldCount(), static_cast<int>(q.Fields.size())) << path;
      std::set<std::string> theirs;
      for (const TQpdfField& qf : q.Fields) {
        theirs.insert(qf.Object);
        // qpdf names the field as text such as 10 0 R. Parsing it gives a reference that the form
        // can look up.
        TPDFField* f = form->FindFieldByReference(d.Structure().ParseObject(qf.Object));
        // A field that is not found is not lost: its reference is in theirs but not in ours, so
        // the comparison of the sets reports it.
        if (!f) continue;
        const std::string title = f->GetFullTitle();
        // qpdf prints names as UTF-8 JSON; compare plain ASCII names only.
        const bool ascii =
            std::all_of(title.begin(), title.end(), [](char c) { return c >= 32 && c < 127 && c != '"' && c != '\\'; });
        // Quotes and backslashes are left out as well, because they are escaped in the JSON text,
        // which was read without undoing the escapes.
        if (ascii) {
          EXPECT_EQ(title, qf.FullName) << path << " " << qf.Object;
        }
      }
      EXPECT_EQ(ours, theirs) << path;
    } else {
      ++withKids;
      // The check goes one way only: what qpdf reports has to be listed here, but extra parents in
      // this list are expected. A widget of a split field or of a button group is accepted through
      // its parent.
      for (const TQpdfField& qf : q.Fields)
        EXPECT_TRUE(ours.count(qf.Object) || (!qf.Parent.empty() && ours.count(qf.Parent)))
            << path << ": kids case, " << qf.Object << " (parent " << qf.Parent << ") not listed";
    }
  }
  // The limits make sure that both kinds of form were really compared, since each file can leave
  // the loop early for several reasons.
  EXPECT_GT(flat, 8);
  EXPECT_GT(withKids, 40);
  std::printf("flat %d, with kids %d, unreachable widgets %d, loops %d\n", flat, withKids, unreachable, loops);
}
