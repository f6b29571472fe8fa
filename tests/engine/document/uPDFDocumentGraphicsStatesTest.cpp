// The document's graphics states of opacities and blend modes, separation colours, text styles and
// PostScript XObjects: the objects written, their reuse, the page resources, and saved files judged by
// qpdf --check and by pdftoppm's rendering.
#include <gtest/gtest.h>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "tests/support/OptionalContentProbe.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Text(const TPDFObject* object) {
  return object ? FlatText(object->WriteToString()) : "(none)";
}

// A blank document with page 1 selected (its content writer loaded with a fresh engine layer).
void Blank(TPDFDocument& d) {
  d.NewDocument();
  d.PageTree()->SelectPage(1);
}

TPDFDictionary* PageResourceCategory(TPDFDocument& d, std::string_view category) {
  auto* resources = PDFCast<TPDFDictionary>(d.PageTree()->SelectedPage()->GetValue("Resources", true));
  return resources ? PDFCast<TPDFDictionary>(resources->GetValue(category, true)) : nullptr;
}

bool IsGeneratedName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 8 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// The graphics state under the resource name in the selected page's ExtGState resources.
TPDFDictionary* PageGraphicsState(TPDFDocument& d, const std::string& name) {
  TPDFDictionary* states = PageResourceCategory(d, "ExtGState");
  return states ? PDFCast<TPDFDictionary>(states->GetValue(name, true)) : nullptr;
}

// A filled black square of 40 points at (x, 700) on the selected page.
void Square(TPDFPainter& p, double x) {
  p.StartPath(x, 700);
  p.AddLineToPath(x + 40, 700);
  p.AddLineToPath(x + 40, 740);
  p.AddLineToPath(x, 740);
  p.ClosePath();
  p.DrawPath(true, false);
}

// qpdf --check passes the file with no warning.
void ExpectCleanCheck(const std::string& file) {
  const TCommandResult check = RunCommand("qpdf --check " + ShellQuote(file) + " 2>&1");
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_EQ(check.Output.find("WARNING"), std::string::npos) << check.Output;
  EXPECT_NE(check.Output.find("No syntax or stream encoding errors"), std::string::npos) << check.Output;
}

bool ToolsAvailable() {
  return ToolAvailable("qpdf") && ToolAvailable("pdftoppm");
}

}  // namespace

TEST(PDFDocumentGraphicsStates, OpacitiesAreClampedReusedAndRendered) {
  struct Case {
    int32_t percent;
    const char* opacity;  // ca and CA as written
    double gray;          // a black square drawn with it over white
  };
  const Case cases[] = {
      {50, "0.5", 127.5}, {150, "1", 0}, {-20, "0", 255}, {100, "1", 0}, {0, "0", 255}, {25, "0.25", 191.25},
  };
  TPDFDocument d;
  Blank(d);
  TPDFPainter& painter = d.PageTree()->Painter();
  painter.SetFillColor(0, 0, 0);
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int32_t objectsBefore = d.Objects().Count();
    d.SetTransparency(c.percent);
    EXPECT_EQ(d.Objects().Count(), objectsBefore + 1) << c.percent;
    // The painter selected the state just made; its name is the page's new ExtGState entry.
    const std::string& content = painter.ContentText();
    const size_t gs = content.rfind(" gs\n");
    ASSERT_NE(gs, std::string::npos);
    const size_t slash = content.rfind('/', gs);
    const std::string name = content.substr(slash + 1, gs - slash - 1);
    EXPECT_TRUE(IsGeneratedName(name, "cKVLGS")) << name;
    TPDFDictionary* state = PageGraphicsState(d, name);
    ASSERT_NE(state, nullptr) << c.percent;
    EXPECT_EQ(Text(state),
              std::string("<< /Type /ExtGState /SMask /None /ca ") + c.opacity + " /CA " + c.opacity + " >>");
    names.push_back(name);
    Square(painter, 20 + 90.0 * static_cast<double>(i));
  }
  // Asking again for 50 makes nothing new and selects the first state again.
  const int32_t objects = d.Objects().Count();
  d.SetTransparency(50);
  EXPECT_EQ(d.Objects().Count(), objects);
  EXPECT_NE(painter.ContentText().rfind("/" + names[0] + " gs\n"), std::string::npos);
  EXPECT_EQ(PageResourceCategory(d, "ExtGState")->Count(), static_cast<int32_t>(std::size(cases)));

  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftoppm missing";
  TTempDir dir;
  const std::string file = dir.File("opacities.pdf");
  ASSERT_TRUE(d.SaveToFile(file));
  ExpectCleanCheck(file);
  const std::optional<TGrayRaster> raster = RenderGray(file, 20);
  ASSERT_TRUE(raster);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NEAR(raster->MeanGray(25 + 90.0 * static_cast<double>(i), 705, 30, 30), cases[i].gray, 20)
        << cases[i].percent;
}

TEST(PDFDocumentGraphicsStates, BlendModes) {
  struct Case {
    uint8_t mode;
    const char* name;
  };
  const Case cases[] = {{0, "Normal"},      {1, "Multiply"}, {3, "Overlay"}, {7, "ColorBurn"}, {12, "Hue"},
                        {15, "Luminosity"}, {16, "Normal"},  {20, "Normal"}, {255, "Normal"}};
  TPDFDocument d;
  Blank(d);
  TPDFPainter& painter = d.PageTree()->Painter();
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    const int32_t objectsBefore = d.Objects().Count();
    d.SetBlendMode(c.mode);
    // Every mode has a state of its own, those written as Normal included.
    EXPECT_EQ(d.Objects().Count(), objectsBefore + 1) << int(c.mode);
    const std::string& content = painter.ContentText();
    const size_t gs = content.rfind(" gs\n");
    const size_t slash = content.rfind('/', gs);
    const std::string name = content.substr(slash + 1, gs - slash - 1);
    EXPECT_TRUE(IsGeneratedName(name, "cKVLGS")) << name;
    EXPECT_EQ(Text(PageGraphicsState(d, name)), std::string("<< /Type /ExtGState /BM /") + c.name + " >>");
  }
  const int32_t objects = d.Objects().Count();
  d.SetBlendMode(20);
  d.SetBlendMode(3);
  EXPECT_EQ(d.Objects().Count(), objects);

  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  painter.SetFillColor(0, 0, 1);
  Square(painter, 100);
  ASSERT_TRUE(d.SaveToFile(dir.File("modes.pdf")));
  ExpectCleanCheck(dir.File("modes.pdf"));
}

TEST(PDFDocumentGraphicsStates, SeparationColors) {
  TPDFDocument d;
  Blank(d);
  EXPECT_TRUE(d.AddSeparationColor("Gold", 0, 0.2, 1, 0.1));
  EXPECT_FALSE(d.AddSeparationColor("Gold", 1, 1, 1, 1));
  EXPECT_TRUE(d.AddSeparationColor("gold", 0, 0, 0, 1)) << "names compare with case";
  EXPECT_TRUE(d.AddSeparationColor("Spot Blue", 1, 0.5, 0, 0));
  EXPECT_FALSE(d.AddSeparationColor("", 0, 0, 0, 1)) << "an empty name is what a failed look-up answers";

  const TPDFDocument::TPDFSeparationColor gold = d.FindSeparationColor("Gold");
  EXPECT_EQ(gold.Name, "Gold");
  EXPECT_TRUE(IsGeneratedName(gold.ResourceName, "cKVLCS")) << gold.ResourceName;
  ASSERT_NE(gold.Reference, nullptr);
  auto* space = PDFCast<TPDFArray>(gold.Reference->Resolve());
  ASSERT_NE(space, nullptr);
  ASSERT_EQ(space->Count(), 4);
  auto* function = PDFCast<TPDFIndRef>(space->GetItem(3));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(Text(space), "[ /Separation /Gold /DeviceCMYK " + function->WriteToString() + " ]");
  EXPECT_EQ(Text(function->Resolve()),
            "<< /FunctionType 2 /Domain [ 0 1 ] /Range [ 0 1 0 1 0 1 0 1 ] /N 1 /C0 [ 0 0 0 0 ] "
            "/C1 [ 0 0.2 1 0.1 ] >>");
  EXPECT_EQ(Text(d.FindSeparationColor("Spot Blue").Reference->Resolve()).substr(0, 26), "[ /Separation /Spot#20Blue");
  EXPECT_NE(d.FindSeparationColor("gold").ResourceName, gold.ResourceName);
  const TPDFDocument::TPDFSeparationColor unknown = d.FindSeparationColor("Silver");
  EXPECT_EQ(unknown.Name, "");
  EXPECT_EQ(unknown.Reference, nullptr);
  // Nothing is placed on a page by defining a colour.
  EXPECT_EQ(PageResourceCategory(d, "ColorSpace"), nullptr);

  if (!ToolsAvailable()) GTEST_SKIP() << "qpdf or pdftoppm missing";
  // Used on the page, the colour at full tint paints; at tint 0 it paints nothing.
  TPDFPainter& painter = d.PageTree()->Painter();
  d.PageTree()->AddColorSpaceResource(gold.ResourceName, gold.Reference);
  painter.SetFillColorSep(gold.ResourceName, 1);
  Square(painter, 20);
  painter.SetFillColorSep(gold.ResourceName, 0);
  Square(painter, 110);
  TTempDir dir;
  const std::string file = dir.File("separation.pdf");
  ASSERT_TRUE(d.SaveToFile(file));
  ExpectCleanCheck(file);
  const std::optional<TGrayRaster> raster = RenderGray(file, 20);
  ASSERT_TRUE(raster);
  EXPECT_LT(raster->MeanGray(25, 705, 30, 30), 230);
  EXPECT_GT(raster->MeanGray(115, 705, 30, 30), 245);
}

TEST(PDFDocumentGraphicsStates, PostScriptXObject) {
  TPDFDocument d;
  Blank(d);
  const std::string code = "%!PS\n/Helvetica findfont 12 scalefont setfont 72 72 moveto (Hi) show\n";
  TPDFIndRef* reference = d.NewPostScriptXObject(code);
  ASSERT_NE(reference, nullptr);
  auto* stream = PDFCast<TPDFStream>(reference->Resolve());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Dictionary()->GetName("Subtype", true, ""), "PS");
  EXPECT_EQ(Text(stream->Dictionary()->GetValue("Filter", true)), "/FlateDecode");
  EXPECT_NE(stream->GetData(), code);
  EXPECT_EQ(stream->GetDecodedData(), code);
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  ASSERT_TRUE(d.SaveToFile(dir.File("ps.pdf")));
  ExpectCleanCheck(dir.File("ps.pdf"));
}

TEST(PDFDocumentGraphicsStates, StylesKeepAndGiveBackThePainterSettings) {
  TPDFDocument d;
  Blank(d);
  TPDFPainter& p = d.PageTree()->Painter();
  TPDFFont* courier = d.AddStandardFont(0);
  TPDFFont* times = d.AddStandardFont(8);
  ASSERT_NE(courier, nullptr);
  ASSERT_NE(times, nullptr);

  // "outline": Courier 14, stroking text mode 2 with its line settings, every other text setting changed.
  p.SelectFont(courier, 14);
  p.SetTextColor(1, 0, 0);
  p.TextAlignment = 2;
  p.SetTextScaling(80);
  p.SetTextCharSpacing(1.5);
  p.SetTextWordSpacing(2.5);
  p.SetTextSpacing(3);
  p.HighlightStyle = 1;
  p.UnderlineStyle = 3;
  p.SetTextHighlightColor(0, 1, 0);
  p.SetTextUnderlineColor(0, 0, 1);
  p.SetTextUnderlineDash(2, 1);
  p.SetTextMode(2);
  p.SetLineColor(0.5, 0.5, 0.5);
  p.SetLineWidth(3);
  p.SetLineDash(4, 2);
  p.SetTextRise(1.25);
  p.SetTextUnderlineWidth(0.4);
  p.SetTextUnderlineDistance(-2);
  p.Kerning = true;
  const std::string outline = p.SaveStateToString();
  const std::string outlineLine = p.GetLineColorOperator() + p.GetLineDashOperator();
  d.SaveStyle("outline");

  // "plain": Times 9, text mode 0.
  p.SelectFont(times, 9);
  p.ClearTextFormatting();
  p.SetTextMode(0);
  p.Kerning = false;
  d.SaveStyle("plain");
  d.SaveStyle("third");
  EXPECT_EQ(d.FindStyle("plain"), 1);
  EXPECT_EQ(d.FindStyle("Plain"), -1);

  // Applying "outline" gives every setting back, the underline width and distance after the font.
  p.SetLineColor(1, 1, 0);
  p.SetLineWidth(7);
  p.SetLineDash(1, 1);
  ASSERT_TRUE(d.ApplyStyle("outline"));
  EXPECT_EQ(p.SaveStateToString(), outline);
  EXPECT_EQ(p.GetFont(), courier);
  EXPECT_EQ(p.TextAlignment, 2);
  EXPECT_EQ(p.HighlightStyle, 1);
  EXPECT_EQ(p.UnderlineStyle, 3);
  EXPECT_EQ(p.GetTextUnderlineWidth(), 0.4);
  EXPECT_EQ(p.GetTextUnderlineDistance(), -2);
  EXPECT_EQ(p.GetTextUnderlineDashOn(), 2);
  EXPECT_EQ(p.GetTextUnderlineDashOff(), 1);
  EXPECT_EQ(p.GetTextSpacing(), 3);
  EXPECT_TRUE(p.Kerning);
  EXPECT_EQ(p.GetLineColorOperator() + p.GetLineDashOperator(), outlineLine);
  EXPECT_EQ(p.GetLineWidth(), 3);
  // The font became a resource of the page.
  TPDFDictionary* fonts = PageResourceCategory(d, "Font");
  ASSERT_NE(fonts, nullptr);
  EXPECT_NE(fonts->GetValue(courier->ResourceName, false), nullptr);

  // A style of text mode 0 leaves the line settings as they are.
  p.SetLineColor(1, 1, 0);
  p.SetLineWidth(7);
  const std::string line = p.GetLineColorOperator();
  ASSERT_TRUE(d.ApplyStyle("plain"));
  EXPECT_EQ(p.GetFont(), times);
  EXPECT_EQ(p.GetLineColorOperator(), line);
  EXPECT_EQ(p.GetLineWidth(), 7);
  EXPECT_FALSE(p.Kerning);

  // Saving under a name that exists overwrites that style in its place.
  p.SetTextMode(0);
  p.SetTextRise(9);
  d.SaveStyle("outline");
  EXPECT_EQ(d.FindStyle("outline"), 0);
  EXPECT_EQ(d.Styles()[0].TextRise, 9);
  EXPECT_EQ(d.Styles().size(), 3u);

  // Removing the middle style keeps the order of the others.
  EXPECT_TRUE(d.RemoveStyle("plain"));
  EXPECT_FALSE(d.RemoveStyle("plain"));
  ASSERT_EQ(d.Styles().size(), 2u);
  EXPECT_EQ(d.Styles()[0].Name, "outline");
  EXPECT_EQ(d.Styles()[1].Name, "third");
  EXPECT_FALSE(d.ApplyStyle("plain"));
  EXPECT_FALSE(d.ApplyStyle(""));
}

TEST(PDFDocumentGraphicsStates, ADocumentMadeAnewMakesItsStatesAnew) {
  TPDFDocument d;
  Blank(d);
  d.SetTransparency(50);
  d.SetBlendMode(2);
  ASSERT_TRUE(d.AddSeparationColor("Gold", 0, 0.2, 1, 0.1));
  // The objects of the first structure are gone with it; the states are made again in the new one.
  Blank(d);
  const int32_t objects = d.Objects().Count();
  d.SetTransparency(50);
  d.SetBlendMode(2);
  EXPECT_EQ(d.Objects().Count(), objects + 2);
  TPDFDictionary* states = PageResourceCategory(d, "ExtGState");
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->Count(), 2);
  EXPECT_EQ(Text(states->GetValue(states->GetPair(0).first->Value, true)),
            "<< /Type /ExtGState /SMask /None /ca 0.5 /CA 0.5 >>");
  EXPECT_EQ(d.FindSeparationColor("Gold").Name, "");
  EXPECT_TRUE(d.AddSeparationColor("Gold", 0, 0.2, 1, 0.1));
}
