// The XML layer: what loads and what is refused (document types, entities, external references, depth),
// XPath selection with prefixes bound by namespace URI, the node operations, and serialising in the
// document's own encoding; written documents are judged by xmllint where it is installed.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pfXML.h"
#include "tests/support/TestUtil.h"
#include "tests/support/XmlProbe.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The string value of the XPath expression as xmllint computes it; nullopt without xmllint.
std::optional<std::string> XmllintString(const std::string& text, const std::string& expression) {
  return XmllintXPath(text, "string(" + expression + ")");
}

// Whether a library whose file name starts with the prefix is mapped into this process.
bool LibraryMapped(const char* prefix) {
  struct TSearch {
    const char* Prefix;
    bool Found;
  } search{prefix, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<TSearch*>(data);
        const char* path = info->dlpi_name ? info->dlpi_name : "";
        const char* slash = std::strrchr(path, '/');
        const char* file = slash ? slash + 1 : path;
        if (std::strncmp(file, s->Prefix, std::strlen(s->Prefix)) == 0) s->Found = true;
        return 0;
      },
      &search);
  return search.Found;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

}  // namespace

TEST(XMLLoad, AcceptsWellFormedTextAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"plain", "<a><b>1</b></a>", true},
      {"declaration and comment", "<?xml version=\"1.0\"?><!-- c --><a/>", true},
      {"predefined entities", "<a>&lt;&amp;&#65;</a>", true},
      {"empty", "", false},
      {"no element", "<?xml version=\"1.0\"?>", false},
      {"not well-formed", "<a><b></a>", false},
      {"two roots", "<a/><b/>", false},
      {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"entity expansion bomb",
       "<!DOCTYPE a [<!ENTITY e \"xxxxxxxx\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;\">]><a>&f;&f;&f;</a>", false},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false},
      {"external DTD", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>", false},
      {"document type alone", "<!DOCTYPE a><a/>", false},
      {"undeclared entity", "<a>&nbsp;</a>", false},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>", false},
      {"nesting within bounds", Nested(200), true},
      {"nesting too deep", Nested(5000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXMLDocument doc;
    testing::internal::CaptureStderr();
    const bool loaded = doc.LoadXML(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(loaded, c.loads);
    EXPECT_EQ(doc.Loaded(), c.loads);
    EXPECT_EQ(static_cast<bool>(doc.DocumentElement()), c.loads);
    if (!c.loads) {
      EXPECT_EQ(doc.Serialise(), "");
    }
  }
}

TEST(XMLLoad, TextAboveTheBoundIsRefused) {
  std::string text = "<a>";
  text.resize(kMaxXMLTextBytes - 4, ' ');
  text += "</a>";
  TXMLDocument doc;
  EXPECT_TRUE(doc.LoadXML(text));
  text.insert(3, " ");
  EXPECT_FALSE(doc.LoadXML(text));
}

TEST(XMLLoad, ALoadFailureDropsTheEarlierDocument) {
  TXMLDocument doc;
  ASSERT_TRUE(doc.LoadXML("<a xmlns='urn:x'><b>1</b></a>"));
  ASSERT_TRUE(doc.RegisterNamespace("p", "urn:x"));
  EXPECT_TRUE(doc.SelectSingleNode("/p:a/p:b"));
  EXPECT_FALSE(doc.LoadXML("<a"));
  EXPECT_FALSE(doc.SelectSingleNode("/p:a/p:b"));
  EXPECT_FALSE(doc.RegisterNamespace("p", "urn:x"));
  EXPECT_FALSE(doc.CreateTextNode("x"));
}

TEST(XMLSelect, PrefixesAreBoundByNamespaceURI) {
  // The same namespace under three spellings: a prefix of the document's own, the default namespace,
  // and the prefix we bind.
  const std::string texts[] = {
      "<q:root xmlns:q='urn:data'><q:item>v</q:item></q:root>",
      "<root xmlns='urn:data'><item>v</item></root>",
      "<xfa:root xmlns:xfa='urn:data'><xfa:item>v</xfa:item></xfa:root>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(text));
    EXPECT_FALSE(doc.SelectSingleNode("/xfa:root"));  // unbound prefix: no node
    ASSERT_TRUE(doc.RegisterNamespace("xfa", "urn:other"));
    EXPECT_FALSE(doc.SelectSingleNode("/xfa:root"));
    ASSERT_TRUE(doc.RegisterNamespace("xfa", "urn:data"));  // rebinding replaces
    const TXMLNode item = doc.SelectSingleNode("/xfa:root/xfa:item");
    ASSERT_TRUE(item);
    EXPECT_EQ(item.NodeType(), xntElement);
    EXPECT_EQ(item.NamespaceURI(), "urn:data");
    EXPECT_EQ(item.FirstChild().NodeValue(), "v");
    EXPECT_FALSE(doc.SelectSingleNode("/root/item"));  // unprefixed steps name no namespace
  }
}

TEST(XMLSelect, ExpressionsThatSelectNoNodeAnswerNone) {
  TXMLDocument doc;
  ASSERT_TRUE(doc.LoadXML("<a x='1'><b>one</b><b>two</b></a>"));
  EXPECT_FALSE(doc.RegisterNamespace("", "urn:x"));
  EXPECT_FALSE(doc.RegisterNamespace("a:b", "urn:x"));
  struct Case {
    const char* expression;
    int32_t type;  // xntNone when nothing is selected
    const char* value;
  };
  const Case cases[] = {
      {"/a/b[2]/text()", xntText, "two"},
      {"/a/b", xntElement, ""},  // the first in document order
      {"/a/@x", xntAttribute, "1"},
      {"/a/b[3]", xntNone, ""},
      {"count(/a/b)", xntNone, ""},      // a number, no node set
      {"/a/namespace::*", xntNone, ""},  // namespace nodes live only with the result
      {"/a/[", xntNone, ""},
      {"", xntNone, ""},
      {"/a/zz:b", xntNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    testing::internal::CaptureStderr();
    const TXMLNode node = doc.SelectSingleNode(c.expression);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(node.NodeType(), c.type);
    EXPECT_EQ(node.NodeValue(), c.value);
  }
  EXPECT_FALSE(doc.SelectSingleNode(std::string("/a\0/b", 5)));
}

TEST(XMLNodes, ValuesAttributesAndNewNodes) {
  TXMLDocument doc;
  ASSERT_TRUE(
      doc.LoadXML("<t:form xmlns:t='urn:t'><t:field name='f'><t:ui/></t:field><x/><c><![CDATA[c]]></c></t:form>"));
  ASSERT_TRUE(doc.RegisterNamespace("p", "urn:t"));
  TXMLNode ui = doc.SelectSingleNode("/p:form/p:field/p:ui");
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui.NodeName(), "t:ui");
  EXPECT_FALSE(ui.FirstChild());

  // A new element in the parent's namespace uses the declaration in scope.
  TXMLNode border = doc.CreateElement("border", ui.NamespaceURI());
  ASSERT_TRUE(border);
  EXPECT_TRUE(ui.AppendChild(border));
  EXPECT_FALSE(ui.AppendChild(border));  // appended already
  EXPECT_TRUE(border.SetAttribute("presence", "visible"));
  EXPECT_TRUE(border.SetAttribute("presence", "hidden"));  // replaced
  EXPECT_EQ(border.GetAttribute("presence"), "hidden");
  EXPECT_TRUE(doc.SelectSingleNode("/p:form/p:field/p:ui/p:border[@presence='hidden']"));
  EXPECT_FALSE(border.SetAttribute("a'b", "1"));
  EXPECT_FALSE(border.SetAttribute("", "1"));
  EXPECT_FALSE(border.SetAttribute("zz:a", "1"));  // unbound prefix
  EXPECT_TRUE(border.SetAttribute("t:a", "1"));
  EXPECT_EQ(border.GetAttribute("t:a"), "1");
  EXPECT_FALSE(doc.CreateElement("a b", ""));
  EXPECT_FALSE(doc.CreateElement("q:a", ""));  // a prefix needs a namespace

  // Text nodes: appended without merging, values replaced literally.
  TXMLNode x = doc.SelectSingleNode("/p:form/x");
  ASSERT_TRUE(x);
  TXMLNode one = doc.CreateTextNode("a<b");
  TXMLNode two = doc.CreateTextNode("&c");
  EXPECT_TRUE(x.AppendChild(one));
  EXPECT_TRUE(x.AppendChild(two));
  EXPECT_TRUE(two.SetNodeValue("&d"));
  EXPECT_EQ(x.FirstChild().NodeValue(), "a<b");
  EXPECT_FALSE(x.SetNodeValue("no"));                               // an element has no value
  EXPECT_FALSE(ui.AppendChild(doc.SelectSingleNode("/p:form/x")));  // only new nodes are appended
  TXMLNode cdata = doc.SelectSingleNode("/p:form/c").FirstChild();
  EXPECT_EQ(cdata.NodeType(), xntCData);
  EXPECT_TRUE(cdata.SetNodeValue("end ]]> here"));
  TXMLNode name = doc.SelectSingleNode("/p:form/p:field/@name");
  EXPECT_TRUE(name.SetNodeValue("g'\""));
  // An element without a namespace under a default namespace keeps out of it.
  TXMLDocument other;
  ASSERT_TRUE(other.LoadXML("<a xmlns='urn:d'/>"));
  TXMLNode plain = other.CreateElement("plain", "");
  ASSERT_TRUE(other.DocumentElement().AppendChild(plain));
  other.CreateTextNode("never appended");  // freed with the document

  const std::string written = doc.Serialise();
  EXPECT_EQ(written.find("xmlns=\"urn:t\""), std::string::npos) << written;
  EXPECT_NE(written.find("<t:border presence=\"hidden\" t:a=\"1\"/>"), std::string::npos) << written;
  EXPECT_TRUE(XmllintAccepts(written)) << written;
  if (auto v = XmllintString(written, "/*/x")) {
    EXPECT_EQ(*v, "a<b&d");
  }
  if (auto v = XmllintString(written, "/*/c")) {
    EXPECT_EQ(*v, "end ]]> here");
  }
  if (auto v = XmllintString(written, "/*/*[local-name()='field']/@name")) {
    EXPECT_EQ(*v, "g'\"");
  }
  const std::string otherText = other.Serialise();
  EXPECT_NE(otherText.find("<plain xmlns=\"\"/>"), std::string::npos) << otherText;
  if (auto v = XmllintString(otherText, "namespace-uri(/*/*)")) {
    EXPECT_EQ(*v, "");
  }
}

TEST(XMLNodes, CharactersXMLCannotHoldBecomeQuestionMarks) {
  TXMLDocument doc;
  ASSERT_TRUE(doc.LoadXML("<a>x</a>"));
  TXMLNode text = doc.SelectSingleNode("/a/text()");
  ASSERT_TRUE(
      text.SetNodeValue(std::string("1\x01"
                                    "2\0"
                                    "3\t4",
                                    7)));
  EXPECT_EQ(text.NodeValue(), "1?2?3\t4");
  EXPECT_TRUE(doc.DocumentElement().SetAttribute("v", "\x1F"));
  EXPECT_TRUE(XmllintAccepts(doc.Serialise())) << doc.Serialise();
}

TEST(XMLEncoding, DocumentsKeepTheirEncodingAndDeclaration) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;  // after the value of /a became "\xFC\x80" (Windows-1252: u umlaut, euro)
    std::string read;     // the value before, in Windows-1252
  };
  const Case cases[] = {
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xE9</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xFC&#8364;</a>\n", "caf\xE9"},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xC3\xA9</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xBC\xE2\x82\xAC</a>\n", "caf\xE9"},
      {"no declaration", "<a>caf\xC3\xA9 \xC4\x81</a>", "<a>\xC3\xBC\xE2\x82\xAC</a>\n", "caf\xE9 ?"},
      {"byte-order mark", "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>", "<a>\xC3\xBC\xE2\x82\xAC</a>\n", "\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(c.text));
    TXMLNode text = doc.SelectSingleNode("/a/text()");
    EXPECT_EQ(text.NodeValue(), c.read);
    ASSERT_TRUE(text.SetNodeValue("\xFC\x80"));
    const std::string written = doc.Serialise();
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(XmllintAccepts(written)) << written;
    TXMLDocument again;
    ASSERT_TRUE(again.LoadXML(written));
    EXPECT_EQ(again.SelectSingleNode("/a/text()").NodeValue(), "\xFC\x80");
  }
}

TEST(XMLNames, NamesAndNamesWithoutColons) {
  struct Case {
    std::string name;
    bool name_ok, ncname_ok;
  };
  const Case cases[] = {
      {"form1", true, true},
      {"_a-b.c", true, true},
      {"caf\xE9", true, true},
      {"a:b", true, false},
      {"1a", false, false},
      {"", false, false},
      {"a b", false, false},
      {"a'] | //*[@x='", false, false},
      {std::string("a\0b", 3), false, false},
      {"#x", false, false},
      {"a[1]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsXMLName(c.name), c.name_ok);
    EXPECT_EQ(IsXMLNCName(c.name), c.ncname_ok);
  }
}

// libxml2 (and ICU and liblzma with it) is loaded by the first document, not with the engine. Judged in a
// process of its own (the death test runs this test again, alone), where no other test has used XML yet.
TEST(XMLLoadDeathTest, TheLibraryIsLoadedByTheFirstDocument) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const char* early : {"libxml2.so", "libicuuc.so", "liblzma.so"})
          if (LibraryMapped(early)) {
            std::fprintf(stderr, "%s is mapped before any XML was read\n", early);
            std::_Exit(1);
          }
        TXMLDocument document;
        if (!document.LoadXML("<a/>") || !LibraryMapped("libxml2.so")) {
          std::fprintf(stderr, "the first document did not load libxml2\n");
          std::_Exit(2);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}
