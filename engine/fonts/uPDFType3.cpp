/*
 * Draws the glyphs of a Type 3 font by running their small content streams directly on a canvas.
 * Load copies the decoded procedures out of the font dictionary and has to come before drawing;
 * BuildGlyph then finds a procedure by name, splits it with TPDFType3Tokenizer and keeps tokens on
 * an operand stack until an operator uses them. Points are mapped through the drawing matrix
 * before they reach the canvas. Inline images are decoded at the first drawing of a glyph and
 * taken from FImageCache after that, until the next Load empties it.
 */
#include "engine/fonts/uPDFType3.h"

#include <algorithm>
#include <deque>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

bool IsType3Blank(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The quote, ")" and ">" are not among these, so inside a run they stay part of it.
bool EndsType3Run(char c) {
  return IsType3Blank(c) || c == '(' || c == '/' || c == '<' || c == '[' || c == ']';
}

// The operands of a glyph procedure: the newest kMaxOperands tokens.
class TOperandStack {
 public:
  void Push(std::string_view token) {
    if (FItems.size() == TPDFType3Rasterizer::kMaxOperands) FItems.pop_front();
    FItems.push_back(token);
  }
  // The newest operand as a number; 0 when the stack is empty.
  double Pop() {
    if (FItems.empty()) return 0;
    const std::string_view token = FItems.back();
    FItems.pop_back();
    return ParsePDFNumber(token);
  }

 private:
  std::deque<std::string_view> FItems;
};

}  // namespace

std::string_view TPDFType3Tokenizer::Next() {
  while (FPos < FText.size() && IsType3Blank(FText[FPos])) ++FPos;
  if (FPos >= FText.size()) return {};
  const size_t start = FPos;
  // A last single byte is returned as it stands, so the branches below can count on a following
  // byte.
  if (start + 1 == FText.size()) {
    FPos = FText.size();
    return FText.substr(start, 1);
  }
  const char c = FText[start];
  if (c == '(') {
    // The scan starts on the opening parenthesis itself, which raises the depth to 1. For (a(b)c)
    // the depth runs 1, 2, 1, 0 and the token ends at the last byte.
    int32_t depth = 0;
    size_t i = start;
    for (; i < FText.size(); ++i) {
      const char d = FText[i];
      if (d == '\\') {
        // Steps over the escaped character, so an escaped parenthesis does not change the depth.
        ++i;
      } else if (d == '(') {
        ++depth;
      } else if (d == ')' && --depth == 0) {
        break;
      }
    }
    // After a trailing backslash i can be one past the end, hence the clamp. An unclosed string
    // takes the rest of the text.
    FPos = i < FText.size() ? i + 1 : FText.size();
  } else if (c == '<') {
    const size_t close = FText.find('>', start + 1);
    FPos = close == std::string_view::npos ? FText.size() : close + 1;
  } else if (c == '\'' || c == '[' || c == ']') {
    FPos = start + 1;
  } else {
    // Starting one byte on makes the token at least one byte long even for "/" or ")", so Next
    // moves forward and an empty token can only mean the end of the text.
    size_t i = start + 1;
    while (i < FText.size() && !EndsType3Run(FText[i])) ++i;
    FPos = i;
  }
  return FText.substr(start, FPos - start);
}

TPDFType3Rasterizer::TPDFType3Rasterizer(std::string name) : TPDFFontRasterizer(std::move(name)) {}

void TPDFType3Rasterizer::Load(TPDFDictionary* fontDictionary) {
  FFontDictionary = fontDictionary;
  FontMatrix = {1, 0, 0, 1, 0, 0};
  // Everything of a previous font goes first; the image cache is keyed by glyph name and would
  // otherwise serve images of the old font.
  FGlyphNames.clear();
  FGlyphProcedures.clear();
  FGlyphIndex.clear();
  FImageCache.clear();
  if (!fontDictionary) return;
  if (const auto* m = PDFCast<TPDFArray>(Resolve(fontDictionary->GetValue("FontMatrix", false)))) {
    if (m->Count() == 6)
      for (int32_t i = 0; i < 6; ++i)
        if (const auto* n = PDFCast<TPDFNumeric>(Resolve(m->GetItem(i)))) FontMatrix[static_cast<size_t>(i)] = n->Value;
  }
  const auto* procs = PDFCast<TPDFDictionary>(Resolve(fontDictionary->GetValue("CharProcs", false)));
  if (!procs) return;
  FGlyphNames.reserve(static_cast<size_t>(procs->Count()));
  FGlyphProcedures.reserve(static_cast<size_t>(procs->Count()));
  for (int32_t i = 0; i < procs->Count(); ++i) {
    const TPDFDictionary::TPair pair = procs->GetPair(i);
    if (!pair.first) continue;
    std::string procedure;
    // Only a stream reached through an indirect reference supplies a procedure. Another value
    // still gets an entry, with an empty text, so the glyph exists but draws nothing.
    if (PDFCast<TPDFIndRef>(pair.second))
      if (const auto* stream = PDFCast<TPDFStream>(Resolve(pair.second))) procedure = stream->GetDecodedData();
    // The size before the push is the index of the entry about to be added. emplace keeps an
    // existing key, so with duplicate names the first one wins.
    FGlyphIndex.emplace(pair.first->Value, FGlyphNames.size());
    FGlyphNames.push_back(pair.first->Value);
    FGlyphProcedures.push_back(std::move(procedure));
  }
}

// "500 0 0 0 400 700 d1" skips six numbers and gives true; "500 0 d0" gives false, as do an
// unknown name and an empty procedure.
bool TPDFType3Rasterizer::Uncoloured(const std::string& glyphName) const {
  const auto found = FGlyphIndex.find(glyphName);
  if (found == FGlyphIndex.end()) return false;
  // The first token that is no number is the procedure's first operator.
  TPDFType3Tokenizer tokens(FGlyphProcedures[found->second]);
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    const char c = token[0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') continue;
    return token == "d1";
  }
  return false;
}

size_t TPDFType3Rasterizer::CachedImageCount(const std::string& glyphName) const {
  const auto found = FImageCache.find(glyphName);
  return found == FImageCache.end() ? 0 : found->second.size();
}

bool TPDFType3Rasterizer::BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                                     const std::string& glyphName) {
  TFloatMatrix translation;
  translation.E = x;
  translation.F = y;
  TFloatMatrix drawing;
  MultiplyMatrix(drawing, translation, matrix);
  const auto found = FGlyphIndex.find(glyphName);
  if (found == FGlyphIndex.end()) return false;
  const std::string_view procedure = FGlyphProcedures[found->second];
  canvas.NewPath();
  TOperandStack stack;
  TPDFType3Tokenizer tokens(procedure);
  // Points are mapped when they are added to the path, so a later cm moves only what follows it.
  auto map = [&drawing](double px, double py, double& mx, double& my) {
    mx = drawing.A * px + drawing.C * py + drawing.E;
    my = drawing.B * px + drawing.D * py + drawing.F;
  };
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == "m" || token == "l") {
      // Operands come off in reverse, y before x; the declarators run from left to right, so their
      // order matters.
      const double py = stack.Pop(), px = stack.Pop();
      double mx, my;
      map(px, py, mx, my);
      if (token == "m")
        canvas.MoveTo(mx, my);
      else
        canvas.LineTo(mx, my);
    } else if (token == "c") {
      double p[6];
      for (int32_t k = 5; k >= 0; --k) p[k] = stack.Pop();
      double m[6];
      map(p[0], p[1], m[0], m[1]);
      map(p[2], p[3], m[2], m[3]);
      map(p[4], p[5], m[4], m[5]);
      canvas.CurveTo(m[0], m[1], m[2], m[3], m[4], m[5]);
    } else if (token == "h") {
      canvas.ClosePath();
    } else if (token == "f") {
      canvas.Fill(true);
    } else if (token == "cm") {
      TFloatMatrix m;
      // The operands were written a b c d e f, so F is on top.
      m.F = stack.Pop();
      m.E = stack.Pop();
      m.D = stack.Pop();
      m.C = stack.Pop();
      m.B = stack.Pop();
      m.A = stack.Pop();
      // The new matrix applies before the one in force and lasts until the end of the glyph. Here
      // drawing is both an input and the result.
      MultiplyMatrix(drawing, m, drawing);
    } else if (token == "BI") {
      // The offset just after BI tells the images of one glyph apart, as it is the same each time
      // the procedure runs.
      const size_t biPosition = tokens.Position();
      std::vector<TCachedImage>& cached = FImageCache[glyphName];
      TPDFImageDecoder* decoder = nullptr;
      for (const TCachedImage& entry : cached)
        if (entry.first == biPosition) decoder = entry.second.get();
      if (!decoder) {
        // ParseInlineImage counts from 1 and the tokenizer from 0, so offset 40 becomes 41; the
        // clamp keeps the cast and the addition inside int32_t.
        int32_t position = static_cast<int32_t>(std::min<size_t>(biPosition, INT32_MAX - 1)) + 1;
        TPDFInlineImage image;
        if (!ParseInlineImage(procedure, position, image)) {
          // Moving to the end stops the loop. What was drawn before stays, and the result is still
          // true.
          tokens.SetPosition(procedure.size());
          continue;
        }
        auto made = std::make_unique<TPDFImageDecoder>();
        made->SetMaskColor(static_cast<TColor>(MaskColor));
        made->LoadInlineImage(image);
        // Kept with the decoder, so a later drawing can pass over the image without parsing it
        // again.
        made->ContentPosition = position;
        decoder = made.get();
        cached.emplace_back(biPosition, std::move(made));
      }
      decoder->DrawOnCanvas(canvas, drawing);
      // Goes back to counting from 0 and resumes behind the image, whose binary data must not be
      // read as tokens.
      tokens.SetPosition(static_cast<size_t>(std::max(decoder->ContentPosition, 1)) - 1);
    } else {
      // Operators not handled above land here along with the operands; the stack's limit keeps
      // them from piling up.
      stack.Push(token);
    }
  }
  return true;
}

}  // namespace kavrel
