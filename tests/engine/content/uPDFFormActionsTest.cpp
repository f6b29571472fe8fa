// Field actions: JavaScript and web links under A (trigger "U") or AA/trigger, scripts as strings or
// (compressed) streams, reading them back from either place and either kind, damaged action entries.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFDocument.h"
#include "tests/support/PdfBuilder.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A one-page document whose form lists the field 10 with the entries given.
struct TActionDoc {
  TPDFDocument Doc;
  // Stays null when the form fails to load, so a test has to check it before calling Dict() or
  // Action(), which both dereference it.
  TPDFField* Field = nullptr;
  // Numbers 1 to 4 and 10 are taken by the skeleton and the field, so objects passed in need other
  // numbers; the cases below use 20 to 23.
  explicit TActionDoc(const std::string& field, const std::map<int, std::string>& objects = {}) {
    TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.Add(4, "<< /Fields [10 0 R] >>");
    b.Add(10, field);
    for (const auto& [number, body] : objects) {
      // rfind with position 0 matches only at the start of the body. The prefix is 7 characters
      // long, so "stream:k();" becomes a stream object holding "k();", while a body without it is
      // added as written.
      if (body.rfind("stream:", 0) == 0)
        b.AddStream(number, "", body.substr(7));
      else
        b.Add(number, body);
    }
    b.EndSection("/Root 1 0 R");
    // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(Doc.LoadFromString(b.Text()));
    if (Doc.LoadForm() && Doc.Form()) Field = Doc.Form()->GetField(0);
  }
  TPDFDictionary* Dict() const { return Field->Dictionary(); }
  // Looks where the setters write: "U" only under A, other triggers only under AA. It has no
  // fallback, unlike GetJavaScript, which for "U" tries AA first and then A. A missing entry or
  // one of another kind gives null.
  TPDFDictionary* Action(std::string_view trigger) const {
    if (trigger == "U") return PDFCast<TPDFDictionary>(Dict()->GetValue("A"));
    auto* aa = PDFCast<TPDFDictionary>(Dict()->GetValue("AA"));
    return aa ? PDFCast<TPDFDictionary>(aa->GetValue(trigger)) : nullptr;
  }
};

// A null object gives "-", so a missing entry shows up in a failed comparison instead of crashing.
std::string Written(const TPDFObject* o) {
  return o ? FlatText(o->WriteToString()) : "-";
}

}  // namespace

TEST(PDFFormActions, MouseUpGoesUnderAAndLeavesAnEmptyAA) {
  TActionDoc t("<< /FT /Tx /T (f) >>");
  ASSERT_NE(t.Field, nullptr);
  t.Field->SetJavaScriptAction("U", "go();", true, false);
  // Setting "U" creates AA as well, though the action itself goes under A.
  EXPECT_EQ(Written(t.Dict()->GetValue("AA")), FlatText("<< >>"));
  TPDFDictionary* a = t.Action("U");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName("Type", true, ""), "Action");
  EXPECT_EQ(a->GetName("S", true, ""), "JavaScript");
  ASSERT_NE(PDFCast<TPDFString>(a->GetValue("JS")), nullptr);
  EXPECT_EQ(PDFCast<TPDFString>(a->GetValue("JS"))->Value, "go();");
  EXPECT_EQ(t.Field->GetJavaScript("U"), "go();");
  // Other triggers go under AA and leave A alone.
  t.Field->SetJavaScriptAction("Fo", "focus();", true, false);
  // The written form escapes the parentheses inside the string, and the C++ literal doubles each
  // backslash: the PDF text is (focus\(\);).
  EXPECT_EQ(Written(t.Action("Fo")->GetValue("JS")), "(focus\\(\\);)");
  EXPECT_EQ(t.Field->GetJavaScript("Fo"), "focus();");
  EXPECT_EQ(t.Field->GetJavaScript("U"), "go();");
  // AA exists by now but has no Bl, which reads as an empty script.
  EXPECT_EQ(t.Field->GetJavaScript("Bl"), "");
}

TEST(PDFFormActions, ScriptsAsStreams) {
  struct TCase {
    bool compress;
    const char* filter;
  };
  for (const TCase& c : {TCase{false, ""}, TCase{true, "FlateDecode"}}) {
    SCOPED_TRACE(c.compress);
    TActionDoc t("<< /FT /Tx /T (f) >>");
    // Quotes, parentheses and a line feed have to come back byte for byte from the stream.
    const std::string script = "var s = \"(x)\";\nmain();";
    // The false asks for a stream instead of a string; the last argument chooses compression.
    t.Field->SetJavaScriptAction("K", script, false, c.compress);
    TPDFDictionary* k = t.Action("K");
    ASSERT_NE(k, nullptr);
    // The stream is an object of its own, referred to from JS.
    auto* ref = PDFCast<TPDFIndRef>(k->GetValue("JS", false));
    // Passing false to GetValue above returns the reference itself; following it there would hide
    // whether the stream is indirect.
    ASSERT_NE(ref, nullptr);
    auto* stream = PDFCast<TPDFStream>(ref->Resolve());
    ASSERT_NE(stream, nullptr);
    // The uncompressed stream has no Filter, so GetName answers with its default, the empty
    // string.
    EXPECT_EQ(stream->Dictionary()->GetName("Filter", true, ""), c.filter);
    EXPECT_EQ(stream->GetDecodedData(), script);
    EXPECT_EQ(t.Field->GetJavaScript("K"), script);
  }
}

TEST(PDFFormActions, ScriptsOfEightBitTextsRoundTrip) {
  TActionDoc t("<< /FT /Tx /T (f) >>");
  // 0x80 is the euro sign in Windows-1252 but a control code in Latin-1, so mixing up the two
  // would show. Each hex escape ends at the next character that is not a hex digit, here "t", a
  // blank or a quote.
  const std::string script = "alert('\xE9t\xE9 \x80');";  // Windows-1252 text
  t.Field->SetJavaScriptAction("U", script, true, false);
  EXPECT_EQ(t.Field->GetJavaScript("U"), script);
  t.Field->SetJavaScriptAction("K", script, false, true);
  EXPECT_EQ(t.Field->GetJavaScript("K"), script);
}

TEST(PDFFormActions, ReadingFromExistingEntries) {
  struct TCase {
    const char* name;
    std::string field;
    std::map<int, std::string> objects;
    const char* trigger;
    const char* script;
    const char* link;
  };
  // Several actions leave out S and are still read: the JS or URI entry decides. The case with
  // references has both, and the script and the link are each found.
  const TCase cases[] = {
      {"U under A when AA has none",
       "<< /A << /S /JavaScript /JS (a();) >> /AA << /K << /JS (k();) >> >> >>",
       {},
       "U",
       "a();",
       ""},
      {"U under AA wins over A", "<< /A << /JS (a();) >> /AA << /U << /JS (u();) >> >> >>", {}, "U", "u();", ""},
      {"AA/U of another kind falls back to A", "<< /A << /JS (a();) >> /AA << /U 5 >> >>", {}, "U", "a();", ""},
      {"no fallback for other triggers", "<< /A << /JS (a();) >> >>", {}, "K", "", ""},
      {"everything through references",
       "<< /AA 20 0 R >>",
       {{20, "<< /K 21 0 R >>"}, {21, "<< /JS 22 0 R /URI 23 0 R >>"}, {22, "stream:k();"}, {23, "(http://a.b/)"}},
       "K",
       "k();",
       "http://a.b/"},
      {"a web link",
       "<< /A << /S /URI /URI (https://example.com/\\(x\\)) >> >>",
       {},
       "U",
       "",
       "https://example.com/(x)"},
      {"AA of another kind", "<< /AA [1 2] >>", {}, "K", "", ""},
      {"an action of another kind", "<< /A (text) >>", {}, "U", "", ""},
      {"JS of another kind", "<< /A << /JS 12 /URI /name >> >>", {}, "U", "", ""},
      {"a reference to nothing", "<< /A 99 0 R >>", {}, "U", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TActionDoc t(c.field, c.objects);
    ASSERT_NE(t.Field, nullptr);
    // Both getters run on every case, so a script must not turn up as a link, nor a link as a
    // script.
    EXPECT_EQ(t.Field->GetJavaScript(c.trigger), c.script);
    EXPECT_EQ(t.Field->GetWebLink(c.trigger), c.link);
  }
}

TEST(PDFFormActions, WebLinksAndReplacedEntries) {
  // An AA of another kind is replaced by a dictionary.
  TActionDoc t("<< /FT /Btn /Ff 65536 /T (b) /AA (junk) /A << /S /JavaScript /JS (old();) >> >>");
  t.Field->SetWebLinkAction("U", "https://example.com/?a=1&b=(2)");
  TPDFDictionary* a = t.Action("U");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName("Type", true, ""), "Action");
  EXPECT_EQ(a->GetName("S", true, ""), "URI");
  // IndexOf gives -1 for an absent key: the old action is replaced as a whole, so its JS does not
  // linger beside the new URI.
  EXPECT_EQ(a->IndexOf("JS"), -1);
  EXPECT_EQ(t.Field->GetWebLink("U"), "https://example.com/?a=1&b=(2)");
  EXPECT_EQ(t.Field->GetJavaScript("U"), "");
  // The string "junk" gave way to a dictionary even though the link for "U" went under A.
  EXPECT_NE(PDFCast<TPDFDictionary>(t.Dict()->GetValue("AA")), nullptr);
  t.Field->SetWebLinkAction("E", "https://example.com/enter");
  EXPECT_EQ(t.Field->GetWebLink("E"), "https://example.com/enter");
  EXPECT_EQ(t.Field->GetWebLink("U"), "https://example.com/?a=1&b=(2)");
  // Setting a trigger again replaces its action.
  t.Field->SetJavaScriptAction("E", "enter();", true, false);
  EXPECT_EQ(t.Field->GetWebLink("E"), "");
  EXPECT_EQ(t.Field->GetJavaScript("E"), "enter();");

  // The saved file reads back the same.
  std::string saved;
  ASSERT_TRUE(t.Doc.SaveToString(saved));
  // A second document parses the saved bytes, so the answers cannot come from objects still held
  // in memory by the first.
  TPDFDocument again;
  ASSERT_TRUE(again.LoadFromString(saved));
  ASSERT_TRUE(again.LoadForm());
  TPDFField* f = again.Form()->GetField(0);
  EXPECT_EQ(f->GetWebLink("U"), "https://example.com/?a=1&b=(2)");
  EXPECT_EQ(f->GetJavaScript("E"), "enter();");
}

// A field outside any document (no way to make objects indirect) keeps its script as a string.
TEST(PDFFormActions, StreamScriptWithoutRegistrationFallsBackToString) {
  TPDFStructure s;
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("FT", s.NewName("Tx"));
  TPDFField f(d);
  // Asks for a compressed stream, the same arguments that produce an indirect stream for a field
  // inside a document.
  f.SetJavaScriptAction("K", "k();", false, true);
  auto* aa = PDFCast<TPDFDictionary>(d->GetValue("AA"));
  ASSERT_NE(aa, nullptr);
  auto* k = PDFCast<TPDFDictionary>(aa->GetValue("K"));
  ASSERT_NE(k, nullptr);
  EXPECT_NE(PDFCast<TPDFString>(k->GetValue("JS")), nullptr);
  EXPECT_EQ(f.GetJavaScript("K"), "k();");
}
