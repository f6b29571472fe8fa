// The text target: the page interpreted in the displayed page's own points, and every text shown handed
// to the text funnel as positioned pieces.
#include "engine/render/uPDFTextTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFType3.h"
#include "engine/object/uPDFExtra.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "engine/render/uPDFTextFunnel.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// The text of one character for extraction: a blank for what has none.
void AppendCharacter(std::string& piece, std::string_view character) {
  if (character.empty() || (character.size() == 1 && character[0] == '\0'))
    piece.push_back(' ');
  else
    piece.append(character);
}

// How far back from the ranges starting at or below a code the one holding it is looked for: ranges that
// end below the code are passed over, at most this many (so an unmapped code costs a bounded search).
constexpr size_t kMaxRangesBack = 1024;

// The ToUnicode text of a code: true when a range holds it (the one with the greatest first code), with
// its text, which is empty when the map gives the code no text (a glyph that is part of another's).
bool ToUnicodeText(const TPDFCMap& ranges, uint32_t code, std::u16string& text) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](uint32_t c, const TPDFCMapRange& r) { return c < r.FirstCode; });
  for (size_t steps = 0; it != ranges.begin() && steps < kMaxRangesBack; ++steps) {
    --it;
    if (it->LastCode < code) continue;
    text = it->Unicode;
    if (!text.empty()) text.back() = static_cast<char16_t>(text.back() + (code - it->FirstCode));
    return true;
  }
  return false;
}

}  // namespace

bool CompositeCodeText(const TPDFFontCollectionData& font, uint32_t code, uint32_t cid, std::u16string& unicode,
                       std::string& character) {
  const bool mapped = ToUnicodeText(font.ToUnicode, code, unicode);
  if (mapped && !unicode.empty()) {
    character = UnicodeToAnsiText(unicode);
  } else if (!mapped && font.CIDUnicode) {
    if (!ToUnicodeText(*font.CIDUnicode, cid, unicode) || unicode.empty()) return false;
    character = UnicodeToAnsiText(unicode);
  } else if (!mapped && !font.ToUnicodeFromProgram &&
             (font.ToUnicode.empty() || ToUnicodeText(font.ToUnicode, code & 0xFF, unicode))) {
    character = font.UnicodeTexts[code & 0xFF];
  } else {
    return false;
  }
  if (character.empty()) character.push_back(' ');
  return true;
}

std::string TPDFRenderer::ColorToHexText(TColor color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "#";
  for (int32_t shift = 0; shift <= 16; shift += 8) {
    const uint32_t component = (color >> shift) & 0xFF;
    text.push_back(kDigits[component >> 4]);
    text.push_back(kDigits[component & 15]);
  }
  return text;
}

std::string TPDFRenderer::MapCodesToCharacters(std::string_view bytes, const TCodeTexts& codeTexts) {
  std::string mapped(bytes);
  for (char& c : mapped) {
    const std::string& text = codeTexts[static_cast<uint8_t>(c)];
    if (!text.empty()) c = text[0];
  }
  return mapped;
}

uint8_t TPDFRenderer::FindSpaceCode(const TCodeTexts& codeTexts, const TCodeTexts& unicodeTexts) {
  for (size_t code = 1; code < 256; ++code)
    if (codeTexts[code] == " ") return static_cast<uint8_t>(code);
  for (size_t code = 1; code < 256; ++code)
    if (unicodeTexts[code] == " ") return static_cast<uint8_t>(code);
  return 32;
}

void TPDFRenderer::SetTextFunnel(TPDFTextFunnel* funnel) {
  FTextFunnel = funnel ? funnel : &FOwnTextFunnel;
}

void TPDFTextTarget::RenderPage(TPDFDictionary* page, const TFloatRect& box) {
  FFunnel.Clear();
  R.Resolution = 72;
  R.OutputWidth = SideAfter(box.X2);
  R.OutputHeight = SideAfter(box.Y1);
  // The page box's lower-left corner to the origin, then the page turned as it is shown, so that the
  // lower-left corner of the displayed page is the origin and Y grows upwards.
  const double left = box.X1, bottom = box.Y2;
  const double W = std::fabs(box.X2 - box.X1), H = std::fabs(box.Y1 - box.Y2);
  TFloatMatrix shift, turn;
  SetMatrix(shift, 1, 0, 0, 1, -left, -bottom);
  switch (R.Rotation) {
    case 90:
      SetMatrix(turn, 0, -1, 1, 0, 0, W);
      break;
    case 180:
      SetMatrix(turn, -1, 0, 0, -1, W, H);
      break;
    case 270:
      SetMatrix(turn, 0, 1, -1, 0, H, 0);
      break;
    default:
      break;
  }
  MultiplyMatrix(R.PageMatrix, shift, turn);
  // Text outside the shown box is left out, as the page shows none of it.
  const bool across = R.Rotation == 90 || R.Rotation == 270;
  FFunnel.SetBounds({0, 0, across ? H : W, across ? W : H});
  R.InterpretPage(*this, page);
}

void TPDFTextTarget::ShowTextRun(const TFloatMatrix& ctm, const std::string_view* operands, size_t count) {
  TPDFGraphicsState& s = R.State;
  R.SelectCurrentFont(false);
  const TPDFFontCollectionData* font = R.FontCollection ? R.FontCollection->CurrentFont() : nullptr;
  const double size = s.FontSize;
  if (!font || size == 0 || !std::isfinite(size)) return;
  const double absSize = std::fabs(size);

  // Glyph space to text space at size 1: a Type 3 font's matrix, thousandths for all others. Positions
  // are worked out in text space at size 1 (as the drawing does) and handed over in glyph units.
  const auto* type3 = dynamic_cast<const TPDFType3Rasterizer*>(font->Rasterizer.get());
  TFloatMatrix unit;
  SetMatrix(unit, 0.001, 0, 0, 0.001, 0, 0);
  double widthScale = 0.001;
  if (type3) {
    const auto& m = type3->FontMatrix;
    if (std::isfinite(m[0]) && m[0] != 0) {
      SetMatrix(unit, m[0], m[1], m[2], m[3], m[4], m[5]);
      widthScale = m[0];
    }
  }
  const double glyphUnits = 1 / widthScale;  // glyph units per text-space unit
  TFloatMatrix scaling, matrix;
  SetMatrix(scaling, size * s.HorizontalScaling / 100, 0, 0, size, 0, 0);
  MultiplyMatrix(matrix, unit, scaling);
  MultiplyMatrix(matrix, matrix, s.TextMatrix);
  MultiplyMatrix(matrix, matrix, ctm);
  if (!IsFiniteMatrix(matrix)) return;
  // The output font size: how long one em upwards comes out on the page.
  const double outputSize = std::hypot(matrix.C, matrix.D) * glyphUnits;
  const std::string extra = TPDFRenderer::ColorToHexText(s.FillColor);
  const double rise = std::isfinite(s.TextRise) ? s.TextRise / absSize : 0;
  const double baseY = (font->Descent / 1000 + rise) * glyphUnits;
  const double height = (font->Ascent - font->Descent) / 1000 * glyphUnits;
  const double characterSpacing = std::isfinite(s.CharacterSpacing) ? s.CharacterSpacing / absSize : 0;
  const double wordSpacing = std::isfinite(s.WordSpacing) ? s.WordSpacing / absSize : 0;
  const bool wordMode = FFunnel.WordMode;
  // Character spacing wider than a word gap sets the characters apart as words, as other readers see them.
  const bool spaced = characterSpacing * s.HorizontalScaling / 100 > TPDFTextFunnel::kWordGap;
  const bool composite = font->IsDescendant;
  // A font written in columns hands pieces that run down text space: their own x axis points down, their
  // y axis right, across the column (whose glyphs hang centred on the pen).
  const bool vertical = composite && font->Vertical;
  TFloatMatrix pieceMatrix = matrix;
  if (vertical) {
    TFloatMatrix turn;
    SetMatrix(turn, 0, -1, 1, 0, 0, 0);
    MultiplyMatrix(pieceMatrix, turn, matrix);
  }
  const double pieceY = vertical ? -500 : baseY;
  const double pieceHeight = vertical ? 1000 : height;
  // The baseline of a piece (its own coordinates): raised or lowered by the rise, or a column's middle.
  const double pieceBaseline = vertical ? 0 : rise * glyphUnits;
  if (FSpaceCodeFont != font) {
    FSpaceCodeFont = font;
    FSpaceCode = TPDFRenderer::FindSpaceCode(R.FFontCodeTexts, font->UnicodeTexts);
  }
  const double spaceAdvance = R.FFontWidths[FSpaceCode] * widthScale + characterSpacing + wordSpacing;

  double x = 0;  // along the line, or down the column
  double start = 0;
  // The advance of the blanks since the last other character: blanks that together leave no word gap
  // (narrowed by negative word or character spacing, or of a glyph with next to no width) are no word
  // break, as the other readers see it, and are left out.
  double blanks = 0;
  const double wordGap =
      TPDFTextFunnel::kWordGap * 100 / (s.HorizontalScaling != 0 ? std::fabs(s.HorizontalScaling) : 100);
  std::string& piece = FPieceText;
  auto hand = [&]() {
    if (!piece.empty())
      FFunnel.AddText(pieceMatrix, piece, extra, font->FontName, outputSize, start * glyphUnits, pieceY,
                      (x - start) * glyphUnits, pieceHeight, pieceBaseline);
    piece.clear();
  };
  // One character of the piece with its advance: in word mode a blank ends the piece. A character
  // outside the shown box ends the piece and is left out.
  // Inside a sequence with an ActualText the shown characters only advance: that text stands for them.
  const bool replaced = R.FActualTextOpen;
  auto add = [&](std::string_view character, double advance) {
    if (replaced) {
      x += advance;
      return;
    }
    const bool blank = character == " ";
    if (!FFunnel.Shows(pieceMatrix, x * glyphUnits, (x + advance) * glyphUnits, pieceBaseline)) {
      hand();
      x += advance;
      start = x;
      blanks = 0;
      return;
    }
    if (wordMode && blank) {
      hand();
      x += advance;
      start = x;
      FFunnel.BreakBlock();
      return;
    }
    if (blank && !vertical) {
      blanks += advance;
      // The gap runs from the last glyph's end, before the character spacing after it. Blanks that start
      // a piece are left to the funnel: the gap between the glyphs on either side tells whether they
      // break words (a show may start behind the end of the last, its blank over that glyph).
      if (piece.empty() || blanks + characterSpacing <= wordGap) {
        x += advance;
        if (piece.empty()) start = x;
        return;
      }
    } else if (!blank) {
      blanks = 0;
    }
    AppendCharacter(piece, character);
    if (spaced && !blank) {
      // The spacing after the character is a gap of its own between pieces.
      x += advance - characterSpacing;
      hand();
      x += characterSpacing;
      start = x;
      return;
    }
    x += advance;
  };

  std::string bytes, character;
  std::u16string unicode;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view operand = operands[i];
    double shift = 0;
    if (operand.empty() || !TPDFRenderer::ShownBytes(operand, bytes, shift)) {
      // An adjustment moves the pen back along the line, or up the column (as the drawing moves it).
      x += vertical ? -shift : shift;
      continue;
    }
    start = x;
    piece.clear();
    if (composite) {
      uint32_t code = 0, cid = 0;
      size_t length = 0;
      for (size_t at = 0; font->NextCode(bytes, at, code, length, cid);) {
        const double spacing = characterSpacing + (length == 1 && code == 32 ? wordSpacing : 0);
        const double advance = vertical ? -font->Vertical->Advance.Width(cid) / 1000.0 - spacing
                                        : (font->CIDWidths ? font->CIDWidths->Width(cid) : 1000) / 1000.0 + spacing;
        // A code beyond the map takes the text of its low byte, when the map holds that. A code the map
        // gives no text, and one whose low byte it does not hold either, adds no text (its low byte
        // would stand for another glyph) but advances.
        if (!CompositeCodeText(*font, code, cid, unicode, character)) {
          x += advance;
          continue;
        }
        add(character, advance);
      }
    } else {
      for (const char byte : bytes) {
        const auto code = static_cast<uint8_t>(byte);
        const std::string& own = R.FFontCodeTexts[code];
        const char mapped = own.empty() ? byte : own[0];
        const std::string& text = font->UnicodeTexts[code];
        std::string_view chosen;
        char single[1] = {mapped};
        if (text.empty() || (text.size() == 1 && text[0] == '\0'))
          chosen = " ";
        else if (std::string_view(text) > std::string_view(single, 1))
          chosen = text;
        else
          chosen = std::string_view(single, 1);
        const double advance = chosen == " " ? spaceAdvance : R.FFontWidths[code] * widthScale + characterSpacing;
        add(chosen, advance);
      }
    }
    hand();
  }
  if (replaced && !R.FActualTextShown) {
    R.FActualTextShown = true;
    const double end = x * glyphUnits;
    if (!R.FActualText.empty() && FFunnel.Shows(pieceMatrix, std::min(0.0, end), std::max(0.0, end), pieceBaseline))
      FFunnel.AddText(pieceMatrix, R.FActualText, extra, font->FontName, outputSize, 0, pieceY, end, pieceHeight,
                      pieceBaseline);
  }

  // The advance, scaled by the horizontal scaling, as the drawing makes it.
  TFloatMatrix advance, next;
  // Horizontal scaling applies to horizontal writing only.
  SetMatrix(advance, 1, 0, 0, 1, vertical ? 0 : absSize * x * s.HorizontalScaling / 100, vertical ? -absSize * x : 0);
  MultiplyMatrix(next, advance, s.TextMatrix);
  if (IsFiniteMatrix(next)) s.TextMatrix = next;
}

}  // namespace kavrel
