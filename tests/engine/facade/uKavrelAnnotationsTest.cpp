// The facade's annotation questions (rectangles in the document's units and origin, the other
// properties, new contents) and its XFA methods: the getxfa:/setxfa: packet prefixes, data values, and
// the access, border and presence codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/facade/uKavrel.h"
#include "platform/pfFiles.h"
#include "platform/pfXML.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The data half of the form that ArrayFile builds. The path form1.name leads to the name element
// here, so Ann is the value read before a test changes it. The element tags are also searched for
// as raw text in the encryption test.
const std::string kDatasets =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><name>Ann</name></form1>"
    "</xfa:data></xfa:datasets>";
const std::string kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\"><field name=\"name\">"
    "<ui><textEdit/></ui></field></subform></template>";

// Length counts the bytes of data alone; the line break before endstream lies outside it. No
// filter is applied, so a packet can be compared byte for byte with the constant it came from.
std::string StreamObject(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One 612 x 792 page with a text annotation (Rect 100 200 150 260) and a link; with an AcroForm whose
// XFA is the entry given (none when empty), or no AcroForm at all.
std::string AnnotFile(const std::string& xfaEntry, bool form = true) {
  TPdfBuilder b;
  b.Add(1, form ? "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>" : "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // The order in Annots gives the numbers the facade is asked with, counted from 1: object 5 is
  // annotation 1 and object 6 is annotation 2.
  b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] >>");
  // Three cases come out of the two parameters: an AcroForm with XFA, an AcroForm without it when
  // xfaEntry is empty, and no object 4 at all when form is false.
  if (form) b.Add(4, "<< /Fields [] " + (xfaEntry.empty() ? std::string() : "/XFA " + xfaEntry) + " >>");
  // The Rect names the upper right corner first. The expected left 100, bottom 200, width 50 and
  // height 60 therefore hold only if the corners are put in order before measuring.
  b.Add(5, "<< /Type /Annot /Subtype /Text /Rect [150 260 100 200] /F 28 /Contents (Hello) /T (Me) /C [1 0 0.5] >>");
  b.Add(6, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://example.com/) >> >>");
  // Both packet streams are written in every variant, but they belong to the form only when
  // xfaEntry refers to objects 10 and 11.
  b.Add(10, StreamObject(kTemplate));
  b.Add(11, StreamObject(kDatasets));
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

// The XFA array alternates packet names with stream references, which is what lets getxfa: and
// setxfa: address one packet by name.
std::string ArrayFile() {
  return AnnotFile("[(template) 10 0 R (datasets) 11 0 R]");
}

// Evaluates an XPath expression on a template packet. XPath 1.0 matches unprefixed names only
// outside any namespace, so the template's default namespace is bound to t and the expressions
// must use that prefix. The tests count on an empty string for an absent attribute; the text for a
// failed load keeps unparsable XML from passing as absent.
std::string Attribute(const std::string& packet, const std::string& expression) {
  TXMLDocument doc;
  if (!doc.LoadXML(packet)) return "<no load>";
  doc.RegisterNamespace("t", "http://www.xfa.org/schema/xfa-template/3.3/");
  return doc.SelectSingleNode(expression).NodeValue();
}

}  // namespace

TEST(FacadeAnnotations, RectanglesInUnitsAndOrigins) {
  struct Case {
    int32_t units;
    int32_t origin;
    double left, bottom, width, height;
  };
  const double inch = 1.0 / 72, mm = 25.4 / 72;
  // On the 612 x 792 page, 792 - 200 = 592 is the distance of the lower edge from the top, and 612
  // - 100 = 512 that of the left edge from the right side. Width and height are the same for every
  // origin; units scale all four values.
  const Case cases[] = {
      {0, 0, 100, 200, 50, 60},
      {0, 1, 100, 592, 50, 60},  // top-left: the bottom measured from the top
      {0, 2, 512, 592, 50, 60},  // top-right: both mirrored
      {0, 3, 512, 200, 50, 60},  // bottom-right
      {2, 0, 100 * inch, 200 * inch, 50 * inch, 60 * inch},
      {1, 1, 100 * mm, 592 * mm, 50 * mm, 60 * mm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + "/" + std::to_string(c.origin));
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(AnnotFile("")), 1);
    k.SetMeasurementUnits(c.units);
    k.SetOrigin(c.origin);
    EXPECT_EQ(k.AnnotationCount(), 2);
    EXPECT_NEAR(k.GetAnnotDblProperty(1, 105), c.left, 1e-9);
    EXPECT_NEAR(k.GetAnnotDblProperty(1, 106), c.bottom, 1e-9);
    EXPECT_NEAR(k.GetAnnotDblProperty(1, 107), c.width, 1e-9);
    EXPECT_NEAR(k.GetAnnotDblProperty(1, 108), c.height, 1e-9);
    // Colours are no lengths.
    EXPECT_DOUBLE_EQ(k.GetAnnotDblProperty(1, 115), 1);
    // The third component of the C array [1 0 0.5]. With units 2 a length of 0.5 would come back
    // as 0.5 / 72, so the cases with other units show that colours are left unscaled.
    EXPECT_DOUBLE_EQ(k.GetAnnotDblProperty(1, 117), 0.5);
  }
}

TEST(FacadeAnnotations, PropertiesAndContents) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(AnnotFile("")), 1);
  std::string text = "stale";
  k.GetAnnotStrProperty(1, 101, text);
  EXPECT_EQ(text, "Text");
  k.GetAnnotStrProperty(1, 102, text);
  EXPECT_EQ(text, "Hello");
  k.GetAnnotStrProperty(2, 112, text);
  EXPECT_EQ(text, "https://example.com/");
  EXPECT_EQ(k.GetAnnotIntProperty(2, 111), 6);
  EXPECT_EQ(k.GetAnnotIntProperty(1, 109), 28);
  // Numbers out of range answer nothing, in every origin.
  k.SetOrigin(2);
  // The file has two annotations, so 0 and 3 lie just outside the valid numbers. Under origin 2
  // both axes are mirrored, and an unguarded conversion of an empty rectangle would give 612 and
  // 792 instead of 0.
  for (int32_t n : {0, 3, -1}) {
    text = "stale";
    k.GetAnnotStrProperty(n, 101, text);
    EXPECT_EQ(text, "") << n;
    EXPECT_EQ(k.GetAnnotIntProperty(n, 109), 0) << n;
    EXPECT_EQ(k.GetAnnotDblProperty(n, 105), 0) << n;
    EXPECT_EQ(k.GetAnnotDblProperty(n, 106), 0) << n;
    EXPECT_EQ(k.SetAnnotContents(n, "x"), 0) << n;
  }
  // New contents are read back at once, also for the annotation asked about last.
  k.GetAnnotStrProperty(1, 102, text);
  EXPECT_EQ(k.SetAnnotContents(1, "Bye"), 1);
  k.GetAnnotStrProperty(1, 102, text);
  EXPECT_EQ(text, "Bye");
  std::string saved;
  k.SaveToString(saved);
  // Loading the saved bytes into a second object shows that the new contents reached the file and
  // not just the first object's memory.
  TKavrel again;
  ASSERT_EQ(again.LoadFromString(saved), 1);
  again.GetAnnotStrProperty(1, 102, text);
  EXPECT_EQ(text, "Bye");
}

TEST(FacadeXFA, PacketPrefixesAndDataValues) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(ArrayFile()), 1);
  std::string value;
  k.GetXFAFormFieldValue("getxfa:template", value);
  EXPECT_EQ(value, kTemplate);
  k.GetXFAFormFieldValue("getxfa:", value);  // the single stream: none for an array
  EXPECT_EQ(value, "");
  k.GetXFAFormFieldValue("GETXFA:template", value);  // compared case-sensitively: a data path
  EXPECT_EQ(value, "");
  k.GetXFAFormFieldValue("form1.name", value);
  EXPECT_EQ(value, "Ann");
  EXPECT_EQ(k.SetXFAFormFieldValue("form1.name", "Bea"), 1);
  k.GetXFAFormFieldValue("form1.name", value);
  EXPECT_EQ(value, "Bea");
  // The array has no config packet yet, so this call has to add one and not merely replace a
  // stream.
  EXPECT_EQ(k.SetXFAFormFieldValue("setxfa:config", "<config/>"), 1);
  k.GetXFAFormFieldValue("getxfa:config", value);
  EXPECT_EQ(value, "<config/>");
  EXPECT_EQ(k.SetXFAFormFieldValue("setxfa:datasets", "<broken"), 1);  // packets are stored as given
  EXPECT_EQ(k.SetXFAFormFieldValue("form1.name", "x"), 0);             // no datasets any more
  k.GetXFAFormFieldValue("form1.name", value);
  EXPECT_EQ(value, "");

  // The single stream through the empty packet name.
  EXPECT_EQ(k.SetXFAFormFieldValue("setxfa:", "<x/>"), 1);
  // The same question answered nothing while XFA was an array; after the empty packet name has
  // been set, it returns the single stream.
  k.GetXFAFormFieldValue("getxfa:", value);
  EXPECT_EQ(value, "<x/>");
}

TEST(FacadeXFA, WithoutAFormOrXFA) {
  TKavrel k;
  ASSERT_EQ(k.LoadFromString(AnnotFile("", false)), 1);
  std::string value = "stale";
  k.GetXFAFormFieldValue("getxfa:template", value);
  EXPECT_EQ(value, "");
  EXPECT_EQ(k.SetXFAFormFieldValue("setxfa:datasets", kDatasets), 0);
  EXPECT_EQ(k.SetXFAFormFieldValue("form1.name", "x"), 0);
  EXPECT_EQ(k.SetXFAFormFieldAccess("form1.name", 1), 0);
  EXPECT_EQ(k.SetXFAFormFieldBorderWidth("form1.name", 1), 0);
  EXPECT_EQ(k.SetXFAFormFieldBorderColor("form1.name", 1, 0, 0), 0);
  EXPECT_EQ(k.SetXFAFormFieldBorderPresence("form1.name", 1), 0);

  TKavrel noXFA;
  ASSERT_EQ(noXFA.LoadFromString(AnnotFile("")), 1);
  EXPECT_EQ(noXFA.SetXFAFormFieldValue("form1.name", "x"), 0);
  EXPECT_EQ(noXFA.SetXFAFormFieldAccess("form1.name", 1), 0);
  EXPECT_EQ(noXFA.SetXFAFormFieldValue("setxfa:datasets", kDatasets), 1);
  // An AcroForm without XFA is enough to store a packet by name, and the data path works on it
  // straight away. Without an AcroForm the same call answered 0 above.
  noXFA.GetXFAFormFieldValue("form1.name", value);
  EXPECT_EQ(value, "Ann");
}

TEST(FacadeXFA, AccessAndPresenceCodes) {
  struct Case {
    int32_t code;
    const char* access;    // nullptr: answered 0, nothing written
    const char* presence;  // nullptr: answered 0, nothing written
  };
  // Access knows the codes 1 to 4 and presence only 1 to 3, so code 4 is the one where the first
  // setter succeeds and the second refuses. 0, 5 and -1 lie outside both.
  const Case cases[] = {
      {0, nullptr, nullptr},      {1, "nonInteractive", "visible"}, {2, "open", "invisible"},
      {3, "protected", "hidden"}, {4, "readOnly", nullptr},         {5, nullptr, nullptr},
      {-1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(ArrayFile()), 1);
    std::string packet;
    EXPECT_EQ(k.SetXFAFormFieldAccess("form1.name", c.code), c.access ? 1 : 0);
    EXPECT_EQ(k.SetXFAFormFieldBorderPresence("form1.name", c.code), c.presence ? 1 : 0);
    k.GetXFAFormFieldValue("getxfa:template", packet);
    // When both setters refuse, the packet must be identical to the original text, which also
    // rules out a mere reformatting.
    if (!c.access && !c.presence) {
      EXPECT_EQ(packet, kTemplate);
    }
    EXPECT_EQ(Attribute(packet, "/t:template/t:subform/t:field/@access"), c.access ? c.access : "");
    EXPECT_EQ(Attribute(packet, "/t:template/t:subform/t:field/t:ui/t:textEdit/t:border/@presence"),
              c.presence ? c.presence : "");
  }
}

TEST(FacadeXFA, BorderWidthInUnitsAndColour) {
  struct Case {
    int32_t units;
    double width;
    const char* thickness;
    const char* presence;
  };
  // Widths arrive in the document's units and are stored in points: 0.5 inch * 72 = 36, and 25.4
  // mm * 72 / 25.4 = 72. A width of zero or less hides the border and leaves no thickness, yet the
  // call still answers 1.
  const Case cases[] = {
      {0, 1.5, "1.5 pt", "visible"}, {2, 0.5, "36 pt", "visible"},  // half an inch
      {1, 25.4, "72 pt", "visible"},                                // millimetres
      {0, 0, "", "hidden"},          {0, -3, "", "hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(ArrayFile()), 1);
    k.SetMeasurementUnits(c.units);
    EXPECT_EQ(k.SetXFAFormFieldBorderWidth("form1.name", c.width), 1);
    std::string packet;
    k.GetXFAFormFieldValue("getxfa:template", packet);
    const std::string border = "/t:template/t:subform/t:field/t:ui/t:textEdit/t:border";
    EXPECT_EQ(Attribute(packet, border + "/@presence"), c.presence);
    EXPECT_EQ(Attribute(packet, border + "/t:edge/@thickness"), c.thickness);
    // Components from 0 to 1 become bytes: 0.2 * 255 = 51, hence 0,51,255. Setting a colour also
    // makes the border visible, which matters for the last two cases, where the width call has
    // just hidden it.
    EXPECT_EQ(k.SetXFAFormFieldBorderColor("form1.name", 0, 0.2, 1), 1);
    k.GetXFAFormFieldValue("getxfa:template", packet);
    EXPECT_EQ(Attribute(packet, border + "/t:edge/t:color/@value"), "0,51,255");
    EXPECT_EQ(Attribute(packet, border + "/@presence"), "visible");
  }
}

// XFA packets of encrypted documents are read deciphered and written enciphered again: values read,
// changed and saved, for every cipher; qpdf reads the saved packets with the password.
TEST(FacadeXFA, EncryptedDocuments) {
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  WriteFileBytes(dir.File("plain.pdf"), ArrayFile());
  for (const TQpdfEncryption& c : kQpdfEncryptions) {
    SCOPED_TRACE(c.Name);
    const std::string encrypted = dir.File(std::string(c.Name) + ".pdf");
    ASSERT_TRUE(QpdfRewrite(dir.File("plain.pdf"), c.Arguments, encrypted));
    TKavrel k;
    ASSERT_EQ(k.LoadFromFile(Utf8ToWide(encrypted)), 1);
    std::string value;
    k.GetXFAFormFieldValue("getxfa:template", value);
    EXPECT_EQ(value, kTemplate);
    k.GetXFAFormFieldValue("form1.name", value);
    EXPECT_EQ(value, "Ann");
    EXPECT_EQ(k.SetXFAFormFieldValue("form1.name", "Bea"), 1);
    // The value change touches the datasets and this one the template, so both packets are
    // rewritten before the save.
    EXPECT_EQ(k.SetXFAFormFieldAccess("form1.name", 2), 1);
    const std::string saved = dir.File(std::string(c.Name) + "-saved.pdf");
    ASSERT_EQ(k.SaveToFile(Utf8ToWide(saved)), 1);
    TKavrel again;
    ASSERT_EQ(again.LoadFromFile(Utf8ToWide(saved)), 1);
    again.GetXFAFormFieldValue("form1.name", value);
    EXPECT_EQ(value, "Bea");
    // The stored packets are enciphered: the plain datasets are not in the file.
    EXPECT_EQ(ReadFileBytes(saved).find("<form1>"), std::string::npos);
    const std::string opened = dir.File(std::string(c.Name) + "-qdf.pdf");
    // An independent reader decrypts the result; the qdf form leaves streams uncompressed, so the
    // changed value can be found by a plain text search.
    ASSERT_TRUE(QpdfRewrite(saved, "--password=owner --decrypt --qdf", opened));
    EXPECT_NE(ReadFileBytes(opened).find("<name>Bea</name>"), std::string::npos);
  }
}
