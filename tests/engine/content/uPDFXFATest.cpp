// XFA form data: the path rules, data values and template attributes of the packets (alone, in one XDP
// stream, of another template version, under other prefixes), names that are no XML names, and the
// form's packet operations on array and single-stream XFA entries; packets written into saved files are
// judged by xmllint.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFXFA.h"
#include "engine/document/uPDFDocument.h"
#include "platform/pfXML.h"
#include "tests/support/FormFixtures.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"
#include "tests/support/XmlProbe.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Builds small XFA packets and PDF files as strings, edits them through the engine and compares
// the resulting text with fixed expectations. The helpers nest: template and data stand alone or
// are joined into one XDP text, then become stream objects that an AcroForm entry points to.
// TXFADoc loads such a file and can save and reload it. The first tests call TPDFXFA directly on
// packet text, while the XFAForm tests go through TPDFForm. Many expected values rest on this
// data: "Ann", an empty element, an element whose first child is another element, and two rows
// holding r0 and r1.
const std::string kDatasets =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><name>Ann</name>"
    "<empty/><mixed><b>x</b>tail</mixed><row><name>r0</name></row><row><name>r1</name></row></form1>"
    "</xfa:data></xfa:datasets>";

// A template of the namespace version, its elements under the prefix (none for the default namespace).
std::string Template(const std::string& version = "2.1", const std::string& prefix = "") {
  // With the prefix "tp" the root becomes <tp:template xmlns:tp="...">, and with none it is
  // <template xmlns="...">. Both put the elements in the same namespace, so a namespace-aware
  // query finds either spelling.
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string decl = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  // The tree has three fields that tests depend on: "name" with a textEdit and no border, "box"
  // inside an unnamed subformSet with a checkButton that already has a border and edge, and "noui"
  // without a ui element. Giving "name" a border or "noui" a ui element would remove the cases the
  // border tests need.
  return "<" + p + "template " + decl + "=\"http://www.xfa.org/schema/xfa-template/" + version + "/\">" + "<" + p +
         "subform name=\"form1\"><" + p + "field name=\"name\"><" + p + "ui><" + p + "textEdit/></" + p + "ui></" + p +
         "field><" + p + "subformSet><" + p + "subform name=\"row\"><" + p + "field name=\"box\"><" + p + "ui><" + p +
         "checkButton><" + p + "border><" + p + "edge/></" + p + "border></" + p + "checkButton></" + p + "ui></" + p +
         "field></" + p + "subform></" + p + "subformSet><" + p + "field name=\"noui\"/></" + p + "subform></" + p +
         "template>";
}

// The template comes before the datasets, and both sit directly under the xdp root, which is where
// the /xdp:xdp/... paths look for them.
std::string XDP(const std::string& templateText = Template()) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" + templateText +
         kDatasets + "</xdp:xdp>";
}

// The string value of an XPath expression over the text, with the prefixes bound as the XFA layer binds
// them (x for the template namespace of the version).
std::string Value(const std::string& text, const std::string& expression, const std::string& version = "2.1") {
  // The text is parsed afresh on each call, so the result shows what the string holds now and not
  // some state kept by the object under test.
  TXMLDocument doc;
  if (!doc.LoadXML(text)) return "<no load>";
  doc.RegisterNamespace("xdp", kXDPNamespace);
  doc.RegisterNamespace("d", kXFADataNamespace);
  doc.RegisterNamespace("t", "http://www.xfa.org/schema/xfa-template/" + version + "/");
  TXMLNode node = doc.SelectSingleNode(expression);
  if (!node) return "<none>";
  // An element has no value of its own, so its first child, normally the text node, is read. An
  // attribute node gives its value directly.
  if (node.NodeType() == xntElement) return node.FirstChild().NodeValue();
  return node.NodeValue();
}

// A document whose AcroForm (4) holds the XFA entry; other objects by number.
std::string XFAFile(const std::string& xfaEntry, const std::map<int, std::string>& objects = {}) {
  // An empty entry string leaves the /XFA key out altogether, which gives a form without XFA and
  // not one with an empty entry.
  return FormFile("<< /Fields [] " + (xfaEntry.empty() ? std::string() : "/XFA " + xfaEntry) + " >>", objects);
}

// Length counts the bytes of the data alone. The newline before endstream is not part of it, so a
// packet read back can be compared exactly with the string that went in.
std::string StreamObject(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The array form: template (10) and datasets (11).
std::string ArrayFile(const std::string& templateText = Template(), const std::string& datasets = kDatasets) {
  // The datasets reference is the fourth item, index 3, and ValuesWrittenIntoSavedFiles fetches it
  // by that index. Reordering the pairs would break that lookup.
  return XFAFile("[(template) 10 0 R (datasets) 11 0 R]",
                 {{10, StreamObject(templateText)}, {11, StreamObject(datasets)}});
}

// The entry is a direct reference to one stream holding the whole XDP, with no packet names around
// it.
std::string SingleFile(const std::string& xdp = XDP()) {
  return XFAFile("10 0 R", {{10, StreamObject(xdp)}});
}

// Keeps the document and its form together for one test. Form is a plain pointer obtained from Doc
// and is not deleted here, so it must not be used after the TXFADoc is gone.
struct TXFADoc {
  TPDFDocument Doc;
  TPDFForm* Form = nullptr;
  explicit TXFADoc(const std::string& text) {
    EXPECT_TRUE(Doc.LoadFromString(text));
    // Form stays null when the form does not load, which is why tests assert on it before they
    // dereference it.
    if (Doc.LoadForm()) Form = Doc.Form();
  }
  std::string XFAText() {
    // The false argument leaves a reference unresolved, so a single-stream entry prints as "10 0
    // R" and not as the stream it points to. A missing entry gives "-".
    TPDFObject* xfa = Form->AcroForm()->GetValue("XFA", false);
    return xfa ? xfa->WriteToString() : "-";
  }
  // The document saved and loaded again.
  std::unique_ptr<TXFADoc> Reloaded() {
    // The copy is built from the saved bytes alone, so a change that lived only in memory would
    // not show up in it.
    std::string text;
    EXPECT_TRUE(Doc.SaveToString(text));
    return std::make_unique<TXFADoc>(text);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Paths

TEST(XFAPaths, DataAndTemplatePathsOfDottedPaths) {
  struct Case {
    const char* path;
    const char* data;       // after /xfa:datasets/xfa:data; "-" when refused
    const char* fieldPath;  // after /xfa:template; "-" when refused
  };
  // Indexes count from 0 in dotted paths and from 1 in XPath, so row[2] becomes row[3]. An index
  // that is empty, not a number or too large for an integer counts as 0 and gives [1], while -1
  // gives [0], which no node can match. A part without an index gets no predicate. In template
  // paths the last part is a field, the parts before it are subforms, and a "#" part becomes an
  // element name.
  const Case cases[] = {
      {"form1.name", "/form1/name", "/xfa:subform[@name='form1']/xfa:field[@name='name']"},
      {"form1.#subformSet.row[0].name", "/form1/row[1]/name",
       "/xfa:subform[@name='form1']/xfa:subformSet/xfa:subform[@name='row'][1]/xfa:field[@name='name']"},
      {"form1.row[2].name[1]", "/form1/row[3]/name[2]",
       "/xfa:subform[@name='form1']/xfa:subform[@name='row'][3]/xfa:field[@name='name'][2]"},
      {"form1.row[x]", "/form1/row[1]", "/xfa:subform[@name='form1']/xfa:field[@name='row'][1]"},
      {"form1.row[]", "/form1/row[1]", "/xfa:subform[@name='form1']/xfa:field[@name='row'][1]"},
      {"form1.row[-1]", "/form1/row[0]", "/xfa:subform[@name='form1']/xfa:field[@name='row'][0]"},
      {"form1.row[99999999999]", "/form1/row[1]", "/xfa:subform[@name='form1']/xfa:field[@name='row'][1]"},
      {"form1.#subformSet[1].a", "/form1/a", "/xfa:subform[@name='form1']/xfa:subformSet[2]/xfa:field[@name='a']"},
      {"caf\xE9", "/caf\xE9", "/xfa:field[@name='caf\xE9']"},
      // A "[" without "]" stays in the name, which then is no XML name.
      {"form1.row[2", "-", "-"},
      // Names that are no XML names are refused: nothing is spliced into an expression.
      {"form1.a'] | //*[@x='", "-", "-"},
      {"form1.a']/../..//*[@name='b", "-", "-"},
      {"form1.a b", "-", "-"},
      {"form1..name", "-", "-"},
      {"", "-", "-"},
      {"form1.1st", "-", "-"},
      {"form1.#a'b.c", "/form1/c", "-"},  // "#" parts are skipped in data paths only
      {"form1.p:q", "-", "/xfa:subform[@name='form1']/xfa:field[@name='p:q']"},
      {"form1.#p:q.c", "/form1/c", "-"},
      {"form1.#sub", "/form1", "-"},  // the last part names a field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same path is converted for a lone packet and for the XDP. The expected tails are shared
    // because only the leading base may differ.
    for (bool xdp : {false, true}) {
      std::string data, field;
      const bool dataOk = TPDFXFA::DataPath(c.path, xdp, data);
      const bool fieldOk = TPDFXFA::TemplateFieldPath(c.path, xdp, field);
      const std::string dataBase = xdp ? "/xdp:xdp/xfa:datasets/xfa:data" : "/xfa:datasets/xfa:data";
      const std::string fieldBase = xdp ? "/xdp:xdp/xfa:template" : "/xfa:template";
      // The base is cut off so that the table holds just the tail, and the base itself is compared
      // separately below. A refused path yields "-", which cannot be mistaken for an accepted
      // empty tail.
      EXPECT_EQ(dataOk ? data.substr(dataBase.size()) : "-", c.data);
      if (dataOk) {
        EXPECT_EQ(data.substr(0, dataBase.size()), dataBase);
      }
      EXPECT_EQ(fieldOk ? field.substr(fieldBase.size()) : "-", c.fieldPath);
      if (fieldOk) {
        EXPECT_EQ(field.substr(0, fieldBase.size()), fieldBase);
      }
    }
  }
  struct SubCase {
    const char* sub;
    const char* xpath;
  };
  // One leading slash is dropped and an empty path is accepted as the field itself. An empty part
  // in the middle, an index or a quote is refused, since these paths take plain element names
  // only.
  const SubCase subs[] = {
      {"ui/textEdit/border", "/xfa:ui/xfa:textEdit/xfa:border"},
      {"/ui", "/xfa:ui"},
      {"", ""},
      {"ui//border", "-"},
      {"ui/x']|//*['", "-"},
      {"ui/edge[1]", "-"},
  };
  for (const SubCase& s : subs) {
    std::string xpath;
    EXPECT_EQ(TPDFXFA::SubElementPath(s.sub, xpath) ? xpath : "-", s.xpath) << s.sub;
  }
}

// ---------------------------------------------------------------------------------------------------
// Data values

TEST(XFAData, ValuesOfDatasetsAloneAndInTheXDP) {
  struct Case {
    const char* path;
    const char* before;
    const char* set;
    const char* after;  // the value read back
  };
  // Each row is read, written and read again on a fresh object. "before" and "after" are both
  // empty when the path selects nothing: row[5] asks for a sixth row and the data has two.
  const Case cases[] = {
      {"form1.name", "Ann", "Bob & <Co>", "Bob & <Co>"},
      {"form1.empty", "", "filled", "filled"},  // an empty element gets a text node
      {"form1.mixed", "", "lost", ""},          // a first child that is an element is left alone
      {"form1.#subformSet.row[1].name", "r1", "R1", "R1"},
      {"form1.row[5].name", "", "none", ""},  // selects nothing
      {"form1.missing", "", "none", ""},
      {"form1.name'] | //*[@x='", "", "hacked", ""},
  };
  for (bool xdp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(xdp ? "xdp " : "datasets ") + c.path);
      TPDFXFA x;
      if (xdp)
        x.SetXDP(XDP());
      else
        x.SetDatasets(kDatasets);
      EXPECT_TRUE(x.HasDatasets());
      // Loading only the datasets must not make a template appear, whereas the XDP text supplies
      // both.
      EXPECT_EQ(x.HasTemplate(), xdp);
      EXPECT_EQ(x.GetDataValue(c.path), c.before);
      x.SetDataValue(c.path, c.set);
      EXPECT_EQ(x.GetDataValue(c.path), c.after);
      // The text that was loaded is also the one written back, so it is inspected here after the
      // edit.
      const std::string& text = xdp ? x.XDP() : x.Datasets();
      EXPECT_TRUE(XmllintAccepts(text)) << text;
      if (std::string(c.path).find('\'') != std::string::npos) {
        // A path with a name that is no XML name changes nothing at all.
        EXPECT_EQ(text, xdp ? XDP() : kDatasets);
      }
      // The other texts are untouched.
      EXPECT_EQ(xdp ? x.Datasets() : x.XDP(), "");
    }
  }
}

TEST(XFAData, TextsThatDoNotLoadOrHoldNoDatasets) {
  TPDFXFA x;
  EXPECT_FALSE(x.HasDatasets());
  EXPECT_FALSE(x.HasTemplate());
  // The prefix and element names match the real ones and only the namespace URI differs, so the
  // check shows that lookup goes by URI and not by prefix.
  x.SetDatasets("<xfa:datasets xmlns:xfa=\"urn:other\"><xfa:data><a>1</a></xfa:data></xfa:datasets>");
  EXPECT_FALSE(x.HasDatasets());  // another namespace
  x.SetDatasets(
      "<!DOCTYPE a [<!ENTITY e \"x\">]><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>");
  EXPECT_FALSE(x.HasDatasets());
  x.SetDataValue("a", "v");  // does not load: nothing saved
  // The packet text still starts with its DOCTYPE, nine characters, so the failed write has not
  // replaced it with an empty or newly made document.
  EXPECT_EQ(x.Datasets().substr(0, 9), "<!DOCTYPE");
}

// ---------------------------------------------------------------------------------------------------
// Template attributes

TEST(XFATemplate, AttributesAndSubElementsInEveryTemplateSpelling) {
  struct Case {
    const char* what;
    std::string text;
    bool xdp;
    const char* version;
  };
  const Case cases[] = {
      {"2.1 alone", Template(), false, "2.1"},
      {"3.3 alone", Template("3.3"), false, "3.3"},
      {"3.3 under a prefix", Template("3.3", "tp"), false, "3.3"},
      {"2.8 in the XDP", XDP(Template("2.8")), true, "2.8"},
      {"2.1 in the XDP under a prefix", XDP(Template("2.1", "q")), true, "2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPDFXFA x;
    if (c.xdp)
      x.SetXDP(c.text);
    else
      x.SetTemplate(c.text);
    ASSERT_TRUE(x.HasTemplate());
    // This has to refer to the string inside x and not to a copy, because the checks below read it
    // again after each edit. The snapshot named "before" is a real copy for the same reason.
    const std::string& text = c.xdp ? x.XDP() : x.Template();
    const std::string root = c.xdp ? "/xdp:xdp/t:template" : "/t:template";
    EXPECT_TRUE(x.SubElementExists("form1.name", "ui/textEdit"));
    // The border is absent at first, which proves that the later EnsureSubElements call is what
    // creates it.
    EXPECT_FALSE(x.SubElementExists("form1.name", "ui/textEdit/border"));
    EXPECT_TRUE(x.SubElementExists("form1.#subformSet.row[0].box", "/ui/checkButton/border/edge"));
    // An empty sub-path asks about the field itself, so it is true for a field that exists.
    EXPECT_TRUE(x.SubElementExists("form1.name", ""));
    EXPECT_FALSE(x.SubElementExists("form1.name'] | //*[@x='", ""));

    x.SetFieldAttribute("form1.name", "access", "readOnly");
    EXPECT_EQ(Value(text, root + "/t:subform/t:field[@name='name']/@access", c.version), "readOnly");
    // The elements must exist before the attribute can be set on the innermost one. Here ui and
    // textEdit are already present, so border and edge are the ones added.
    x.EnsureSubElements("form1.name", "ui/textEdit/border/edge");
    x.SetSubElementAttribute("form1.name", "ui/textEdit/border/edge", "thickness", "2 pt");
    EXPECT_EQ(Value(text, root + "/t:subform/t:field/t:ui/t:textEdit/t:border/t:edge/@thickness", c.version), "2 pt");
    EXPECT_TRUE(XmllintAccepts(text)) << text;
    // Counting by namespace URI shows that the new edge joined the template's own namespace and
    // version. The total of 2 is the edge that "box" came with plus the one just made under
    // "name".
    const std::string edges =
        "count(//*[local-name()='edge' and namespace-uri()='http://www.xfa.org/schema/xfa-template/" +
        std::string(c.version) + "/'])";
    if (auto n = XmllintXPath(text, edges)) {
      EXPECT_EQ(*n, "2");
    }

    // Missing fields and refused names change nothing.
    const std::string before = text;
    // A missing field is not created along the way. Sub-elements are only ensured beneath a field
    // that is already there.
    x.EnsureSubElements("form1.nothere", "ui/textEdit/border");
    x.SetFieldAttribute("form1.nothere", "access", "open");
    EXPECT_EQ(Value(text, "//*[@access='open']", c.version), "<none>");
    x.SetFieldAttribute("form1.name'] | //*[@x='", "access", "open");
    x.EnsureSubElements("form1.name", "ui/a']|//*['");
    // An attribute name containing a space is no XML name, so it is refused just as element names
    // are.
    x.SetFieldAttribute("form1.name", "bad name", "1");
    EXPECT_EQ(Value(text, root + "/t:subform/t:field[@name='name']/@access", c.version), "readOnly");
    EXPECT_EQ(text.find("hacked"), std::string::npos);
    EXPECT_EQ(text.find("bad"), std::string::npos);
    EXPECT_EQ(before.size(), text.size());
  }
}

// ---------------------------------------------------------------------------------------------------
// The form's packets

TEST(XFAForm, PacketsOfArrayAndSingleStreamEntries) {
  TXFADoc array(ArrayFile());
  ASSERT_NE(array.Form, nullptr);
  EXPECT_FALSE(array.Form->IsSingleStreamXFA());
  EXPECT_EQ(array.Form->GetXFAPacket("datasets"), kDatasets);
  EXPECT_EQ(array.Form->GetXFAPacket("template"), Template());
  EXPECT_EQ(array.Form->GetXFAPacket("Datasets"), "");  // names compare case-sensitively
  EXPECT_EQ(array.Form->GetXFAPacket(""), "");
  EXPECT_EQ(array.Form->GetXFAFieldValue("form1.name"), "Ann");

  TXFADoc single(SingleFile());
  ASSERT_NE(single.Form, nullptr);
  EXPECT_TRUE(single.Form->IsSingleStreamXFA());
  EXPECT_EQ(single.Form->GetXFAPacket(""), XDP());
  // A single stream has no named packets, so asking for "datasets" gives nothing, yet the field
  // value below is still found inside the XDP.
  EXPECT_EQ(single.Form->GetXFAPacket("datasets"), "");
  EXPECT_EQ(single.Form->GetXFAFieldValue("form1.#subformSet.row[1].name"), "r1");

  // Damaged entries: an odd count, a name without a stream, a direct partner, names that are no strings.
  TXFADoc odd(XFAFile("[(datasets) 11 0 R (template)]", {{11, StreamObject(kDatasets)}}));
  EXPECT_EQ(odd.Form->GetXFAPacket("template"), "");
  EXPECT_EQ(odd.Form->GetXFAPacket("datasets"), kDatasets);
  // Three pairs fail in three ways: the first key is a name object and not a string, the second
  // partner is the number 12, and object 13 is a dictionary without a stream.
  TXFADoc direct(
      XFAFile("[/datasets 11 0 R (datasets) 12 (template) 13 0 R]", {{11, StreamObject(kDatasets)}, {13, "<< >>"}}));
  EXPECT_EQ(direct.Form->GetXFAPacket("datasets"), "");
  EXPECT_EQ(direct.Form->GetXFAPacket("template"), "");
  EXPECT_EQ(direct.Form->GetXFAFieldValue("form1.name"), "");
  // False means that there is no packet to write to. A packet that exists but lacks the node gives
  // true instead, as ValuesWrittenIntoSavedFiles shows.
  EXPECT_FALSE(direct.Form->SetXFAFieldValue("form1.name", "x"));
  TXFADoc none(XFAFile(""));
  EXPECT_FALSE(none.Form->IsSingleStreamXFA());
  EXPECT_EQ(none.Form->GetXFAFieldValue("form1.name"), "");
  EXPECT_FALSE(none.Form->SetXFAFieldValue("form1.name", "x"));
  EXPECT_FALSE(none.Form->SetXFAFieldAccess("form1.name", "access", "open"));
  EXPECT_FALSE(none.Form->SetXFAFieldBorderWidth("form1.name", 1));
  EXPECT_FALSE(none.Form->SetXFAFieldBorderColor("form1.name", 1, 0, 0));
  EXPECT_FALSE(none.Form->SetXFAFieldBorderPresence("form1.name", "hidden"));
}

TEST(XFAForm, SetXFAPacketCases) {
  struct Case {
    const char* what;
    std::string file;
    const char* name;
    const char* xfaAfter;  // the XFA entry afterwards, with the new stream as N
  };
  // The rows cross the three entry forms, array, single stream and none, with a named and an
  // unnamed packet. An entry without N keeps its old object, so its stream must have been
  // rewritten in place.
  const Case cases[] = {
      // An existing pair: its stream takes the text.
      {"array, existing", ArrayFile(), "datasets", "[ (template) 10 0 R (datasets) 11 0 R ]"},
      // A new name: a pair is appended.
      {"array, new", ArrayFile(), "config", "[ (template) 10 0 R (datasets) 11 0 R (config) N 0 R ]"},
      // A single stream and a name: an array holding only the new pair replaces it.
      {"single, named", SingleFile(), "datasets", "[ (datasets) N 0 R ]"},
      // The single stream takes the text.
      {"single, unnamed", SingleFile(), "", "10 0 R"},
      // An array and no name: a new stream becomes the entry.
      {"array, unnamed", ArrayFile(), "", "N 0 R"},
      {"none, named", XFAFile(""), "datasets", "[ (datasets) N 0 R ]"},
      {"none, unnamed", XFAFile(""), "", "N 0 R"},
      // A name whose partner is no stream: the partner becomes the new stream.
      {"array, name without stream", XFAFile("[(datasets) 12]"), "datasets", "[ (datasets) N 0 R ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXFADoc t(c.file);
    ASSERT_NE(t.Form, nullptr);
    const std::string text = "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>";
    t.Form->SetXFAPacket(c.name, text);
    EXPECT_EQ(t.Form->GetXFAPacket(c.name), text);
    std::string expected = c.xfaAfter;
    // The text before N is the same in the expected and actual entries, so N's position also
    // locates the number in the actual one. In "[ (datasets) N 0 R ]" that is index 13, and the
    // digits run up to the next space.
    const size_t n = expected.find('N');
    std::string entry = t.XFAText();
    if (n != std::string::npos) {
      // The new stream's number, read from the entry.
      const size_t end = entry.find(' ', n);
      ASSERT_NE(end, std::string::npos) << entry;
      expected.replace(n, 1, entry.substr(n, end - n));
    }
    EXPECT_EQ(FlatText(entry), expected);
    auto again = t.Reloaded();
    // After reloading, only the packet text is compared and not the object number.
    EXPECT_EQ(again->Form->GetXFAPacket(c.name), text);
  }
}

TEST(XFAForm, ValuesWrittenIntoSavedFiles) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single stream" : "array");
    TXFADoc t(single ? SingleFile() : ArrayFile());
    ASSERT_NE(t.Form, nullptr);
    // The form takes the value as the single byte EB, while the packet stores UTF-8, where the
    // same character is C3 AB. The test reads it back in the first form through the field value
    // and in the second through xmllint.
    EXPECT_TRUE(t.Form->SetXFAFieldValue("form1.name", "Zo\xEB"));  // Windows-1252 e diaeresis
    EXPECT_TRUE(t.Form->SetXFAFieldValue("form1.empty", "new"));
    EXPECT_TRUE(t.Form->SetXFAFieldValue("form1.nothere", "x"));  // no node: true, nothing set
    EXPECT_TRUE(t.Form->SetXFAFieldValue("form1.name'] | //*[@x='", "x"));
    TTempDir dir;
    const std::string file = dir.File("xfa.pdf");
    ASSERT_TRUE(t.Doc.SaveToFile(file));
    EXPECT_EQ(ToolCheckProblems(file), "");
    TXFADoc again(ReadFileBytes(file));
    ASSERT_NE(again.Form, nullptr);
    EXPECT_EQ(again.Form->GetXFAFieldValue("form1.name"), "Zo\xEB");
    EXPECT_EQ(again.Form->GetXFAFieldValue("form1.empty"), "new");
    std::string packet = again.Form->GetXFAPacket(single ? "" : "datasets");
    // The packet as qpdf reads it from the file, when qpdf is installed.
    TPDFObject* xfa = again.Form->AcroForm()->GetValue("XFA", true);
    // The reference itself is needed for its object number, so the single-stream entry is fetched
    // again unresolved. In the array form the entry is resolved to the array and its item 3, the
    // datasets stream, is taken.
    auto* ref = PDFCast<TPDFIndRef>(single ? again.Form->AcroForm()->GetValue("XFA", false)
                                           : PDFCast<TPDFArray>(xfa)->GetItem(3));
    ASSERT_NE(ref, nullptr);
    if (ToolAvailable("qpdf")) {
      auto shown =
          QpdfOutput("--show-object=" + std::to_string(ref->RefObjectNumber) + " --filtered-stream-data " + file);
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, packet);
      // From here on the checks judge the bytes qpdf extracted. Without qpdf they fall back to the
      // packet the engine returned.
      packet = *shown;
    }
    EXPECT_TRUE(XmllintAccepts(packet)) << packet;
    // xmllint gets no prefix bindings here, so namespaced elements are matched by local name. The
    // form1 elements have no namespace and can be named plainly.
    const std::string data = single ? "/*[local-name()='xdp']/*[local-name()='datasets']/*[local-name()='data']"
                                    : "/*[local-name()='datasets']/*[local-name()='data']";
    if (auto v = XmllintXPath(packet, "string(" + data + "/form1/name)")) {
      EXPECT_EQ(*v, "Zo\xC3\xAB");
    }
    if (auto v = XmllintXPath(packet, "string(" + data + "/form1/empty)")) {
      EXPECT_EQ(*v, "new");
    }
    // The write to a missing path returned true but must not have created an element for it.
    if (auto v = XmllintXPath(packet, "count(//nothere)")) {
      EXPECT_EQ(*v, "0");
    }
    // The template is untouched by data work.
    if (!single) {
      EXPECT_EQ(again.Form->GetXFAPacket("template"), Template());
    }
  }
}

TEST(XFAForm, BorderWidthColourPresenceAndAccess) {
  struct Case {
    const char* what;
    const char* path;
    const char* ui;  // the field's UI element
    const char* name;
  };
  // One field needs its border, edge and colour created, and the other already has a border and
  // edge that must be reused and not doubled.
  const Case cases[] = {
      {"text field without border", "form1.name", "textEdit", "name"},
      {"check box with border and edge", "form1.#subformSet.row[0].box", "checkButton", "box"},
  };
  for (bool single : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(single ? "single " : "array ") + c.what);
      const std::string version = "3.3";
      TXFADoc t(single ? SingleFile(XDP(Template(version))) : ArrayFile(Template(version)));
      ASSERT_NE(t.Form, nullptr);
      // The packet is fetched anew on each call, so every check sees the state after the latest
      // setter.
      auto templateText = [&] { return t.Form->GetXFAPacket(single ? "" : "template"); };
      // The box sits below subformSet and the inner subform and is the only field there, so it
      // needs no name predicate. The name field has a sibling, "noui", and does need one.
      const std::string root =
          std::string(single ? "/xdp:xdp/t:template" : "/t:template") +
          (std::string(c.path).find("row") != std::string::npos ? "/t:subform/t:subformSet/t:subform/t:field"
                                                                : "/t:subform/t:field[@name='name']");
      const std::string border = root + "/t:ui/t:" + c.ui + "/t:border";

      // Width 0 hides the border through its presence attribute, and a positive width makes it
      // visible again and sets the edge thickness.
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth(c.path, 0));
      EXPECT_EQ(Value(templateText(), border + "/@presence", version), "hidden");
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth(c.path, 1.5));
      EXPECT_EQ(Value(templateText(), border + "/@presence", version), "visible");
      EXPECT_EQ(Value(templateText(), border + "/t:edge/@thickness", version), "1.5 pt");
      // The thickness is rounded to three decimals and trailing zeros are dropped: 2.00049 becomes
      // "2 pt" and 0.1234 becomes "0.123 pt".
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth(c.path, 2.00049));
      EXPECT_EQ(Value(templateText(), border + "/t:edge/@thickness", version), "2 pt");
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth(c.path, 0.1234));
      EXPECT_EQ(Value(templateText(), border + "/t:edge/@thickness", version), "0.123 pt");
      // Components are scaled by 255 and rounded, so 0.5 gives 127.5 and then 128.
      EXPECT_TRUE(t.Form->SetXFAFieldBorderColor(c.path, 1, 0.5, 0));
      EXPECT_EQ(Value(templateText(), border + "/t:edge/t:color/@value", version), "255,128,0");
      // Components outside 0 to 1 are clamped first: 2 becomes 255, -1 becomes 0, and 0.2 gives
      // 51.
      EXPECT_TRUE(t.Form->SetXFAFieldBorderColor(c.path, 2, -1, 0.2));
      EXPECT_EQ(Value(templateText(), border + "/t:edge/t:color/@value", version), "255,0,51");
      EXPECT_TRUE(t.Form->SetXFAFieldBorderPresence(c.path, "invisible"));
      EXPECT_EQ(Value(templateText(), border + "/@presence", version), "invisible");
      // Access is an attribute of the field element itself and not of its border, hence the check
      // on root.
      EXPECT_TRUE(t.Form->SetXFAFieldAccess(c.path, "access", "protected"));
      EXPECT_EQ(Value(templateText(), root + "/@access", version), "protected");
      // One border, one edge, one colour however often they were ensured.
      const std::string under = "count(//*[local-name()='field' and @name='" + std::string(c.name) + "']";
      if (auto n = XmllintXPath(templateText(), under + "//*[local-name()='border'])")) {
        EXPECT_EQ(*n, "1");
      }
      if (auto n = XmllintXPath(templateText(), under + "//*[local-name()='color'])")) {
        EXPECT_EQ(*n, "1");
      }

      // A field without a UI element, a missing field and a refused path: true, nothing changed.
      const std::string before = templateText();
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth("form1.noui", 1));
      EXPECT_TRUE(t.Form->SetXFAFieldBorderColor("form1.gone", 1, 1, 1));
      EXPECT_TRUE(t.Form->SetXFAFieldBorderPresence("form1.name'] | //*[@x='", "hidden"));
      EXPECT_TRUE(t.Form->SetXFAFieldAccess("form1.name'] | //*[@x='", "access", "open"));
      // An infinite width is ignored as a whole, so neither the thickness nor the presence set
      // earlier may change.
      EXPECT_TRUE(t.Form->SetXFAFieldBorderWidth(c.path, std::numeric_limits<double>::infinity()));
      EXPECT_EQ(templateText(), before);

      auto again = t.Reloaded();
      const std::string saved = again->Form->GetXFAPacket(single ? "" : "template");
      EXPECT_TRUE(XmllintAccepts(saved)) << saved;
      // string() takes the first match in document order. For the text field that is its new edge,
      // since "name" comes before "box", and for the check box it is the only edge, so one
      // expression serves both cases.
      if (auto v = XmllintXPath(saved, "string(//*[local-name()='edge']/@thickness)")) {
        EXPECT_EQ(*v, "0.123 pt");
      }
      if (auto v = XmllintXPath(saved, "string(//*[local-name()='color']/@value)")) {
        EXPECT_EQ(*v, "255,0,51");
      }
      // Data work is not disturbed by template work.
      EXPECT_EQ(again->Form->GetXFAFieldValue("form1.name"), "Ann");
    }
  }
}
