// The annotation list of a page: selection, the property codes, and replacing Contents.
#include <gtest/gtest.h>

#include <map>

#include "engine/document/uPDFAnnots.h"

using namespace kavrel;

namespace {

// A page's Annots array over numbered annotation objects that references resolve to.
struct TPage {
  TPDFStructure S;
  std::map<int32_t, TPDFObject*> Numbered;
  TPDFArray* Annots;
  TPDFAnnots List;

  TPage() : Annots(S.NewArray()) {
    S.OnResolve = [this](TPDFObject*, int32_t n, int32_t, TPDFObject*& out) {
      auto it = Numbered.find(n);
      out = it == Numbered.end() ? nullptr : it->second;
    };
    List.SetAnnotsArray(Annots);
  }
  TPDFObject* Object(int32_t n, const std::string& text) {
    TPDFObject* o = S.ParseObject(text);
    EXPECT_NE(o, nullptr) << text;
    Numbered[n] = o;
    return o;
  }
  // Adds an annotation as an indirect object (number 100 + its index) and returns it.
  TPDFObject* AddAnnot(const std::string& text) {
    const int32_t n = 100 + Annots->Count();
    TPDFObject* o = Object(n, text);
    Annots->Add(S.NewIndRef(n, 0));
    return o;
  }
  // The properties of annotation i.
  TPDFAnnots& Select(int32_t i) {
    List.SelectAnnot(i);
    return List;
  }
};

}  // namespace

TEST(PDFAnnots, RectIsNormalised) {
  struct Case {
    const char* rect;
    double left, bottom, width, height;
  };
  const Case cases[] = {
      {"[200 700 100 650]", 100, 650, 100, 50},
      {"[10 20 30 40]", 10, 20, 20, 20},
      {"[10 20 (x) 40]", 0, 20, 10, 20},  // a non-numeric item is 0
      {"[10 20]", 0, 0, 10, 20},          // so is a missing one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    TPage p;
    p.AddAnnot(std::string("<< /Type /Annot /Subtype /Link /Rect ") + c.rect + " >>");
    TPDFAnnots& a = p.Select(0);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(105), c.left);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(106), c.bottom);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(107), c.width);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(108), c.height);
    EXPECT_EQ(a.GetStrProperty(101), "Link");
  }
}

TEST(PDFAnnots, ColourComponents) {
  struct Case {
    const char* entry;
    double r, g, b;
  };
  const Case cases[] = {
      {"", 0.5, 0.5, 0.5},         {"/C [1 0]", 1, 0, 0.5},    {"/C [0.2 0.4 0.6 0.8]", 0.2, 0.4, 0.6},
      {"/C (red)", 0.5, 0.5, 0.5}, {"/C [1 /x 0]", 1, 0.5, 0}, {"/C []", 0.5, 0.5, 0.5},
      {"/C 7 0 R", 0, 1, 0},  // resolved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TPage p;
    p.Object(7, "[0 1 0]");
    p.AddAnnot(std::string("<< /Subtype /Text ") + c.entry + " >>");
    TPDFAnnots& a = p.Select(0);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(115), c.r);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(116), c.g);
    EXPECT_DOUBLE_EQ(a.GetDblProperty(117), c.b);
  }
}

TEST(PDFAnnots, TextAnnotationProperties) {
  TPage p;
  p.Object(5, "(Indirect contents)");
  TPDFObject* parent = p.Object(6, "<< /Type /Annot /Subtype /Popup >>");
  p.AddAnnot(
      "<< /Type /Annot /Subtype /Text /Contents 5 0 R /NM <FEFF00410042> /M (D:20240102030405+01'00') "
      "/Name /Comment /Parent 6 0 R /F 4.5 /T (Author) /Rect [1 2 3 4] >>");
  TPDFAnnots& a = p.Select(0);
  EXPECT_EQ(a.GetStrProperty(101), "Text");
  EXPECT_EQ(a.GetStrProperty(102), "Indirect contents");
  EXPECT_EQ(a.GetStrProperty(103), "AB");  // a UTF-16 text string
  EXPECT_EQ(a.GetStrProperty(104), "D:20240102030405+01'00'");
  EXPECT_EQ(a.GetStrProperty(105), "Comment");
  EXPECT_EQ(a.GetIntProperty(109), 4);  // rounded, halves to even
  EXPECT_EQ(a.GetStrProperty(110), "Author");
  EXPECT_EQ(a.ObjectFromHandle(a.GetIntProperty(113)), parent);
  EXPECT_EQ(a.ObjectFromHandle(a.GetIntProperty(114)), p.Numbered[100]);
  EXPECT_EQ(a.GetIntProperty(111), 0);  // no link target
  EXPECT_EQ(a.GetStrProperty(112), "");
  // Codes nobody recorded.
  EXPECT_EQ(a.GetIntProperty(999), 0);
  EXPECT_EQ(a.GetDblProperty(101), 0);
  EXPECT_EQ(a.GetStrProperty(109), "");
}

TEST(PDFAnnots, TitleOnlyForTitledSubtypes) {
  struct Case {
    const char* dict;
    const char* title;
  };
  const Case cases[] = {
      {"<< /Subtype /Text /T (t) >>", "t"},
      {"<< /Subtype /FreeText /T (t) >>", "t"},
      {"<< /Subtype /Link /T (t) >>", ""},
      {"<< /Subtype /Popup /T (t) >>", ""},
      {"<< /Subtype /Widget /T (t) >>", ""},
      {"<< /Subtype /TrapNet /T (t) >>", ""},
      {"<< /Subtype /Pop /T (t) >>", ""},              // the beginning of a listed name
      {"<< /T (t) >>", ""},                            // no subtype
      {"<< /Subtype (Text) /T (t) >>", ""},            // a subtype that is not a name
      {"<< /Subtype /Text /T /t >>", ""},              // a title that is not a string
      {"<< /Type /Foo /Subtype /Text /T (t) >>", ""},  // the subtype is not read under another Type
  };
  for (const Case& c : cases) {
    TPage p;
    p.AddAnnot(c.dict);
    EXPECT_EQ(p.Select(0).GetStrProperty(110), c.title) << c.dict;
  }
}

TEST(PDFAnnots, OtherTypeSkipsTheAnnotationEntries) {
  TPage p;
  p.AddAnnot(
      "<< /Type /Foo /Subtype /Link /Contents (c) /NM (n) /M (m) /Name /N /Parent 1 0 R /C [1 1 1] "
      "/Rect [0 0 10 20] /F 2 /A << /S /URI /URI (http://x) >> >>");
  TPDFAnnots& a = p.Select(0);
  for (int code : {101, 102, 103, 104, 105}) EXPECT_EQ(a.GetStrProperty(code), "") << code;
  EXPECT_EQ(a.GetIntProperty(113), 0);
  EXPECT_EQ(a.GetDblProperty(115), 0);
  EXPECT_DOUBLE_EQ(a.GetDblProperty(107), 10);
  EXPECT_DOUBLE_EQ(a.GetDblProperty(108), 20);
  EXPECT_EQ(a.GetIntProperty(109), 2);
  EXPECT_EQ(a.GetIntProperty(111), 6);
  EXPECT_EQ(a.GetStrProperty(112), "http://x");
  EXPECT_NE(a.GetIntProperty(114), 0);
  // A Type that is not a name is another Type too; Type /Annot reads everything.
  TPage q;
  q.AddAnnot("<< /Type (Annot) /Subtype /Link >>");
  q.AddAnnot("<< /Type /Annot /Subtype /Link >>");
  EXPECT_EQ(q.Select(0).GetStrProperty(101), "");
  EXPECT_EQ(q.Select(1).GetStrProperty(101), "Link");
}

TEST(PDFAnnots, LinkTargets) {
  struct Case {
    const char* entries;
    int32_t kind;      // 111
    const char* text;  // text 112
    int32_t target;    // object number whose object integer 112 names, 0 for none
  };
  const Case cases[] = {
      {"/Dest 7 0 R", 0, "", 7},
      {"/A << /S /GoTo /D 7 0 R >>", 1, "", 7},
      {"/A << /S /GoTo >>", 1, "", 0},
      {"/A << /S /GoToR /F (other.pdf) /D 7 0 R >>", 2, "other.pdf", 7},
      {"/A << /S /GoToR /F << /Type /Filespec /F (spec.pdf) /DOS (SPEC.PDF) >> >>", 2, "spec.pdf", 0},
      {"/A << /S /Launch /F << /DOS (RUN.EXE) >> >>", 4, "RUN.EXE", 0},
      {"/A << /S /Launch /F 8 0 R >>", 4, "indirect.txt", 0},
      {"/A << /S /URI /URI (http://example.com/a%20b) >>", 6, "http://example.com/a%20b", 0},
      {"/A << /S /URI /URI /notastring >>", 6, "", 0},
      {"/A << /S /JavaScript /JS (app.alert(1)) >>", 0, "", 0},
      {"/A << /S (GoTo) /D 7 0 R >>", 0, "", 0},
      {"/A [/GoTo] /Dest 7 0 R", 0, "", 0},  // an action that is not a dictionary: the Dest is not read
      {"/A 9 0 R", 1, "", 7},                // an indirect action
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    TPage p;
    TPDFObject* dest = p.Object(7, "[3 0 R /XYZ 0 792 0]");
    p.Object(8, "(indirect.txt)");
    p.Object(9, "<< /S /GoTo /D 7 0 R >>");
    p.AddAnnot(std::string("<< /Subtype /Link /Rect [0 0 1 1] ") + c.entries + " >>");
    TPDFAnnots& a = p.Select(0);
    EXPECT_EQ(a.GetIntProperty(111), c.kind);
    EXPECT_EQ(a.GetStrProperty(112), c.text);
    if (c.target)
      EXPECT_EQ(a.ObjectFromHandle(a.GetIntProperty(112)), dest);
    else
      EXPECT_EQ(a.GetIntProperty(112), 0);
  }
}

TEST(PDFAnnots, SelectionAndBinding) {
  TPage p;
  p.AddAnnot("<< /Subtype /Text /Contents (first) >>");
  p.AddAnnot("<< /Subtype /Text /Contents (second) >>");
  TPDFAnnots& a = p.List;
  EXPECT_EQ(a.AnnotationCount(), 2);
  EXPECT_EQ(a.SelectedIndex(), -1);
  a.SelectAnnot(1);
  EXPECT_EQ(a.GetStrProperty(102), "second");
  // Selecting the same index again does not read again.
  PDFCast<TPDFString>(PDFCast<TPDFDictionary>(p.Numbered[101])->GetValue("Contents"))->SetValue("changed");
  a.SelectAnnot(1);
  EXPECT_EQ(a.GetStrProperty(102), "second");
  // Binding an array clears the selection, the lists stay until another index is selected.
  a.SetAnnotsArray(p.Annots);
  EXPECT_EQ(a.SelectedIndex(), -1);
  EXPECT_EQ(a.GetStrProperty(102), "second");
  a.SelectAnnot(1);
  EXPECT_EQ(a.GetStrProperty(102), "changed");
  // Out of range: nothing selected, empty lists.
  for (int32_t i : {2, -5, 100}) {
    a.SelectAnnot(0);
    a.SelectAnnot(i);
    EXPECT_EQ(a.SelectedIndex(), i);
    EXPECT_EQ(a.GetStrProperty(102), "");
    EXPECT_EQ(a.GetIntProperty(114), 0);
    EXPECT_EQ(a.GetDblProperty(115), 0);
  }
  a.SelectAnnot(0);
  a.Reset();
  EXPECT_EQ(a.AnnotationCount(), 0);
  EXPECT_EQ(a.SelectedIndex(), -1);
  EXPECT_EQ(a.GetStrProperty(102), "");
  a.SelectAnnot(0);
  EXPECT_EQ(a.GetIntProperty(114), 0);
  TPDFAnnots empty;
  EXPECT_EQ(empty.AnnotationCount(), 0);
  empty.SelectAnnot(0);
  EXPECT_FALSE(empty.SetAnnotContents(0, "x"));
}

TEST(PDFAnnots, ItemsThatAreNoDictionaries) {
  TPage p;
  TPDFObject* number = p.S.NewNumeric(5);
  p.Annots->Add(number);                // a direct non-dictionary
  p.Annots->Add(p.S.NewIndRef(55, 0));  // unresolvable
  p.AddAnnot("[/Not /A /Dictionary]");  // resolves to an array
  TPDFAnnots& a = p.List;
  a.SelectAnnot(0);
  EXPECT_EQ(a.ObjectFromHandle(a.GetIntProperty(114)), number);
  EXPECT_EQ(a.GetDblProperty(115), 0);
  EXPECT_EQ(a.GetStrProperty(101), "");
  a.SelectAnnot(1);
  EXPECT_EQ(a.GetIntProperty(114), 0);
  a.SelectAnnot(2);
  EXPECT_EQ(a.ObjectFromHandle(a.GetIntProperty(114)), p.Numbered[102]);
  EXPECT_FALSE(a.SetAnnotContents(0, "x"));
  EXPECT_FALSE(a.SetAnnotContents(1, "x"));
  EXPECT_FALSE(a.SetAnnotContents(2, "x"));
}

TEST(PDFAnnots, ObjectHandles) {
  TPage p;
  p.AddAnnot("<< /Subtype /Text >>");
  p.AddAnnot("<< /Subtype /Text >>");
  TPDFAnnots& a = p.List;
  a.SelectAnnot(0);
  const int32_t first = a.GetIntProperty(114);
  a.SelectAnnot(1);
  const int32_t second = a.GetIntProperty(114);
  a.SelectAnnot(0);
  EXPECT_EQ(a.GetIntProperty(114), first);  // stable
  EXPECT_NE(first, second);
  EXPECT_EQ(a.ObjectFromHandle(0), nullptr);
  EXPECT_EQ(a.ObjectFromHandle(-1), nullptr);
  EXPECT_EQ(a.ObjectFromHandle(second + 1), nullptr);
  // The document's handles, when it gives them.
  a.OnObjectHandle = [&](TPDFObject* o) { return o == p.Numbered[101] ? 4711 : 1; };
  a.SelectAnnot(1);
  EXPECT_EQ(a.GetIntProperty(114), 4711);
}

TEST(PDFAnnots, SetContents) {
  TPage p;
  TPDFObject* only = p.AddAnnot("<< /Subtype /Text /Contents <41> /RC (<p>rich</p>) >>");
  auto* annot = PDFCast<TPDFDictionary>(only);
  EXPECT_FALSE(p.List.SetAnnotContents(1, "x"));  // the second annotation of a page with one
  EXPECT_FALSE(p.List.SetAnnotContents(-1, "x"));
  p.List.SelectAnnot(0);
  ASSERT_TRUE(p.List.SetAnnotContents(0, "New text"));
  EXPECT_EQ(annot->IndexOf("RC"), -1);
  auto* contents = PDFCast<TPDFString>(annot->GetValue("Contents"));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->Value, "New text");
  EXPECT_EQ(contents->StrKind, skHex);         // the string's writing kind is kept
  EXPECT_EQ(p.List.GetStrProperty(102), "A");  // the cached properties are not refreshed
  p.List.SetAnnotsArray(p.Annots);
  p.List.SelectAnnot(0);
  EXPECT_EQ(p.List.GetStrProperty(102), "New text");

  // Texts go in and come out through the text-string conversion: the Euro sign (Windows 128) is the
  // PDFDocEncoding byte 160.
  TPage e;
  auto* euro = PDFCast<TPDFDictionary>(e.AddAnnot("<< /Subtype /Text /Contents (\240) /T (x\240) >>"));
  e.List.SelectAnnot(0);
  EXPECT_EQ(e.List.GetStrProperty(102), "\x80");
  EXPECT_EQ(e.List.GetStrProperty(110), "x\x80");
  ASSERT_TRUE(e.List.SetAnnotContents(0, "\x80 5"));
  EXPECT_EQ(PDFCast<TPDFString>(euro->GetValue("Contents"))->Value, "\xA0 5");
  e.List.SetAnnotsArray(e.Annots);
  e.List.SelectAnnot(0);
  EXPECT_EQ(e.List.GetStrProperty(102), "\x80 5");

  // Contents missing, or not a string: a new literal string.
  for (const char* text : {"<< /Subtype /Text >>", "<< /Subtype /Text /Contents /Name >>"}) {
    TPage q;
    auto* d = PDFCast<TPDFDictionary>(q.AddAnnot(text));
    ASSERT_TRUE(q.List.SetAnnotContents(0, "Hi (there)"));
    auto* s = PDFCast<TPDFString>(d->GetValue("Contents"));
    ASSERT_NE(s, nullptr) << text;
    EXPECT_EQ(s->Value, "Hi (there)");
    EXPECT_EQ(s->StrKind, skLiteral);
  }

  // An indirect Contents string is changed in place, an indirect RC removed.
  TPage r;
  TPDFObject* shared = r.Object(5, "(old)");
  r.Object(6, "(<p>rich</p>)");
  auto* d = PDFCast<TPDFDictionary>(r.AddAnnot("<< /Subtype /Text /Contents 5 0 R /RC 6 0 R >>"));
  ASSERT_TRUE(r.List.SetAnnotContents(0, "new"));
  EXPECT_EQ(PDFCast<TPDFString>(shared)->Value, "new");
  EXPECT_EQ(d->GetValue("Contents", false)->WriteToString(), "5 0 R");
  EXPECT_EQ(d->IndexOf("RC"), -1);
}
