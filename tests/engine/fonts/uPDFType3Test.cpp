// Tests of the Type 3 rasterizer: the tokenizer, the path operators and cm under the drawing matrix,
// operators that draw nothing, missing operands, FontMatrix forms, CharProcs entries that are no
// streams, inline images drawn once decoded and read past, and an operand stack that stays bounded.
#include "engine/fonts/uPDFType3.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {
namespace {

std::vector<std::string> Tokens(std::string_view text) {
  TPDFType3Tokenizer t(text);
  std::vector<std::string> out;
  for (std::string_view token = t.Next(); !token.empty(); token = t.Next()) out.emplace_back(token);
  return out;
}

TEST(Type3Tokenizer, SplitsProcedureText) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"0 0 m 100 0 l", {"0", "0", "m", "100", "0", "l"}},
      {"/A/B", {"/A", "/B"}},
      {"(a (b) \\) c)x", {"(a (b) \\) c)", "x"}},
      {"<41 42>d", {"<41 42>", "d"}},
      {"[1 2]'", {"[", "1", "2", "]", "'"}},
      {std::string("\t\r\n\f\0 1", 7), {"1"}},
      {"  x", {"x"}},
      {"(unterminated", {"(unterminated"}},
      {"<unterminated", {"<unterminated"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Tokens(text), expected) << text;
}

// A Type 3 font of the given glyph procedures (streams referenced by number) in objects of one structure.
using TProcs = std::map<std::string, std::string>;

class TType3Font {
 public:
  explicit TType3Font(const TProcs& procedures, const std::string& extra = "") {
    std::string procs = "<<";
    int32_t number = 10;
    for (const auto& [name, text] : procedures) {
      FObjects[number] = FStructure.NewStream(text);
      procs += " /" + name + " " + std::to_string(number) + " 0 R";
      ++number;
    }
    procs += " >>";
    FDictionary = PDFCast<TPDFDictionary>(
        FStructure.ParseObject("<< /Type /Font /Subtype /Type3 " + extra + " /CharProcs " + procs + " >>"));
    Rasterizer.OnResolve = [this](TPDFIndRef* reference) -> TPDFObject* {
      const auto found = FObjects.find(reference->RefObjectNumber);
      return found == FObjects.end() ? nullptr : found->second;
    };
    Rasterizer.Load(FDictionary);
  }
  TPDFStructure& Structure() { return FStructure; }
  TPDFType3Rasterizer Rasterizer{"T3"};

 private:
  TPDFStructure FStructure;
  std::map<int32_t, TPDFObject*> FObjects;
  TPDFDictionary* FDictionary = nullptr;
};

TPDFRecordingCanvas Draw(TPDFType3Rasterizer& r, const std::string& name, const TFloatMatrix& m = {}, double x = 0,
                         double y = 0) {
  TPDFRecordingCanvas canvas;
  EXPECT_TRUE(r.BuildGlyph(canvas, m, x, y, name)) << name;
  return canvas;
}

TEST(Type3Rasterizer, FilledTriangle) {
  TType3Font font(TProcs{{"t", "0 0 m 100 0 l 100 100 l h f"}});
  const TPDFRecordingCanvas c = Draw(font.Rasterizer, "t");
  ASSERT_EQ(c.Commands.size(), 6u);
  EXPECT_EQ(c.Commands[0].Kind, pcNewPath);
  EXPECT_EQ(c.Commands[1].Kind, pcMoveTo);
  EXPECT_EQ(c.Commands[2].Kind, pcLineTo);
  EXPECT_DOUBLE_EQ(c.Commands[2].X1, 100);
  EXPECT_EQ(c.Commands[3].Kind, pcLineTo);
  EXPECT_DOUBLE_EQ(c.Commands[3].Y1, 100);
  EXPECT_EQ(c.Commands[4].Kind, pcClosePath);
  EXPECT_EQ(c.Commands[5].Kind, pcFill);
  EXPECT_EQ(c.Commands[5].X1, 1.0);  // finish
}

TEST(Type3Rasterizer, PointsMappedThroughCmAndTheDrawingMatrix) {
  TType3Font font(TProcs{{"cm", "1 0 0 1 50 0 cm 10 20 m"},
                         {"curve", "1 2 3 4 5 6 c"},
                         {"missing", "7 l"},
                         {"scaled", "2 0 0 2 0 0 cm 1 0 0 1 5 0 cm 1 1 m"}});
  TFloatMatrix m;
  m.A = 2;
  m.D = 3;
  m.E = 1000;
  {
    // cm moves the path in glyph space, before the drawing matrix; (x, y) translates before it too.
    const TPDFRecordingCanvas c = Draw(font.Rasterizer, "cm", m, 1, 2);
    ASSERT_EQ(c.Commands.size(), 2u);
    EXPECT_DOUBLE_EQ(c.Commands[1].X1, 2 * (10 + 50 + 1) + 1000);
    EXPECT_DOUBLE_EQ(c.Commands[1].Y1, 3 * (20 + 2));
  }
  {
    const TPDFRecordingCanvas c = Draw(font.Rasterizer, "curve", m);
    ASSERT_EQ(c.Commands.size(), 2u);
    const TPDFPathCommand& k = c.Commands[1];
    EXPECT_EQ(k.Kind, pcCurveTo);
    const double got[] = {k.X1, k.Y1, k.X2, k.Y2, k.X3, k.Y3};
    const double want[] = {1002, 6, 1006, 12, 1010, 18};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  }
  {
    // A missing operand reads as 0: "7 l" is the point (0, 7).
    const TPDFRecordingCanvas c = Draw(font.Rasterizer, "missing");
    ASSERT_EQ(c.Commands.size(), 2u);
    EXPECT_DOUBLE_EQ(c.Commands[1].X1, 0);
    EXPECT_DOUBLE_EQ(c.Commands[1].Y1, 7);
  }
  {
    // The later cm applies first: (1 + 5) * 2.
    const TPDFRecordingCanvas c = Draw(font.Rasterizer, "scaled");
    ASSERT_EQ(c.Commands.size(), 2u);
    EXPECT_DOUBLE_EQ(c.Commands[1].X1, 12);
    EXPECT_DOUBLE_EQ(c.Commands[1].Y1, 2);
  }
}

TEST(Type3Rasterizer, OtherOperatorsOnlyFillTheStack) {
  // re, S, q, Q, d0 and d1 draw nothing; their operands stay and the following m takes the last two.
  TType3Font font(TProcs{{"g", "750 0 d0 0 0 10 10 re S q Q 1 2 3 4 5 6 d1 m"}});
  const TPDFRecordingCanvas c = Draw(font.Rasterizer, "g");
  ASSERT_EQ(c.Commands.size(), 2u);
  EXPECT_EQ(c.Commands[1].Kind, pcMoveTo);
  // The stack top before "m" is "d1"; reading it as a number gives 0, then "6".
  EXPECT_DOUBLE_EQ(c.Commands[1].X1, 6);
  EXPECT_DOUBLE_EQ(c.Commands[1].Y1, 0);
}

TEST(Type3Rasterizer, MissingGlyphAndEmptyProcedures) {
  TType3Font font(TProcs{{"a", "0 0 m"}}, "");
  TPDFRecordingCanvas canvas;
  EXPECT_FALSE(font.Rasterizer.BuildGlyph(canvas, TFloatMatrix(), 0, 0, "b"));
  EXPECT_TRUE(canvas.Commands.empty());

  // A CharProcs value that is not a reference to a stream is an empty procedure: present, draws nothing.
  TPDFStructure s;
  auto* dictionary =
      PDFCast<TPDFDictionary>(s.ParseObject("<< /CharProcs << /direct (0 0 m) /dangling 99 0 R /n 5 >> >>"));
  TPDFType3Rasterizer r("T3");
  r.OnResolve = [](TPDFIndRef*) -> TPDFObject* { return nullptr; };
  r.Load(dictionary);
  EXPECT_EQ(r.GlyphNames(), (std::vector<std::string>{"direct", "dangling", "n"}));
  for (const char* name : {"direct", "dangling", "n"}) {
    TPDFRecordingCanvas c;
    EXPECT_TRUE(r.BuildGlyph(c, TFloatMatrix(), 0, 0, name)) << name;
    ASSERT_EQ(c.Commands.size(), 1u) << name;  // the new path only
  }
  r.Load(nullptr);
  EXPECT_TRUE(r.GlyphNames().empty());
}

TEST(Type3Rasterizer, FontMatrixForms) {
  const std::vector<std::pair<std::string, std::array<double, 6>>> cases = {
      {"", {1, 0, 0, 1, 0, 0}},
      {"/FontMatrix [0.001 0 0 0.001 0 0]", {0.001, 0, 0, 0.001, 0, 0}},
      {"/FontMatrix [0.001 0 0 0.001 0]", {1, 0, 0, 1, 0, 0}},
      {"/FontMatrix [/x 0 0 0.5 1 2]", {1, 0, 0, 0.5, 1, 2}},
      {"/FontMatrix 5", {1, 0, 0, 1, 0, 0}},
  };
  for (const auto& [entry, expected] : cases) {
    TType3Font font(TProcs{{"a", ""}}, entry);
    EXPECT_EQ(font.Rasterizer.FontMatrix, expected) << entry;
  }
}

TEST(Type3Rasterizer, InlineImageIsDrawnAndReadingGoesOnAfterItsEnd) {
  // Image data holding operator-like bytes ("m EI h") draws no path; the image is drawn and the path
  // after EI is drawn.
  const std::string image = std::string("BI /W 48 /H 1 /BPC 1 /IM true ID ") + "m EI h" + "\n" + "EI\n";
  TType3Font font(TProcs{{"img", "0 0 m " + image + "5 6 l f"}, {"open", "0 0 m BI /W 1 ID 1 2 l"}});
  TPDFRecordingCanvas c = Draw(font.Rasterizer, "img");
  ASSERT_EQ(c.Commands.size(), 4u);
  EXPECT_EQ(c.Commands[1].Kind, pcMoveTo);
  EXPECT_EQ(c.Commands[2].Kind, pcLineTo);
  EXPECT_DOUBLE_EQ(c.Commands[2].X1, 5);
  EXPECT_EQ(c.Commands[3].Kind, pcFill);
  EXPECT_EQ(c.Images, 1);
  // Without an EI the rest of the procedure is image data.
  c = Draw(font.Rasterizer, "open");
  EXPECT_EQ(c.Commands.size(), 2u);
  EXPECT_EQ(c.Images, 0);
}

// A canvas that keeps every image drawn with its corners.
class TImageCanvas : public TPDFRecordingCanvas {
 public:
  struct TDrawn {
    TBitmap Bitmap;
    double Corners[6];
  };
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    TPDFRecordingCanvas::DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
    Drawn.push_back({bitmap, {x1, y1, x2, y2, x3, y3}});
  }
  std::vector<TDrawn> Drawn;
};

TEST(Type3Rasterizer, InlineImagesAreDecodedOncePerGlyphAndDrawnInOrder) {
  // Two stencil images in one glyph (2 x 1 pixels: first 10, then 01), under a cm that scales the unit
  // square; the glyph drawn twice keeps two decoders and draws four images.
  const std::string first = "BI /W 2 /H 1 /IM true ID \x80\nEI ";
  const std::string second = "BI /W 2 /H 1 /IM true /D [1 0] ID \x40\nEI ";
  TType3Font font(TProcs{{"g", "q 10 0 0 20 0 0 cm " + first + "1 0 0 1 0 0 cm " + second + "Q 0 0 m 3 4 l f"}});
  font.Rasterizer.MaskColor = 0x0000FF;
  TImageCanvas canvas;
  ASSERT_TRUE(font.Rasterizer.BuildGlyph(canvas, {}, 0, 0, "g"));
  ASSERT_TRUE(font.Rasterizer.BuildGlyph(canvas, {}, 100, 0, "g"));
  EXPECT_EQ(font.Rasterizer.CachedImageCount("g"), 2u);
  ASSERT_EQ(canvas.Drawn.size(), 4u);
  // Upper-left corner of the first image: (0, 1) of its unit square through the cm.
  EXPECT_DOUBLE_EQ(canvas.Drawn[0].Corners[0], 0);
  EXPECT_DOUBLE_EQ(canvas.Drawn[0].Corners[1], 20);
  EXPECT_DOUBLE_EQ(canvas.Drawn[2].Corners[0], 100);
  for (const auto& drawn : canvas.Drawn) {
    ASSERT_EQ(drawn.Bitmap.BitsPerPixel(), 32);
    ASSERT_EQ(drawn.Bitmap.Width(), 2);
    // Both images paint their left pixel in the mask colour and leave the right one transparent.
    const uint8_t* row = drawn.Bitmap.ScanLine(0);
    EXPECT_EQ(row[2], 255);  // red
    EXPECT_EQ(row[3], 0) << "sample 1 of a default stencil is masked out";
    EXPECT_EQ(row[7], 255) << "sample 0 paints";
  }
  // The path after the images is still drawn.
  EXPECT_EQ(canvas.Commands.back().Kind, pcFill);
}

TEST(Type3Rasterizer, OperandStackStaysBounded) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "1 ";
  text += "3 4 m";
  TType3Font font(TProcs{{"big", text}});
  const TPDFRecordingCanvas c = Draw(font.Rasterizer, "big");
  ASSERT_EQ(c.Commands.size(), 2u);
  EXPECT_DOUBLE_EQ(c.Commands[1].X1, 3);
  EXPECT_DOUBLE_EQ(c.Commands[1].Y1, 4);
}

}  // namespace
}  // namespace kavrel
