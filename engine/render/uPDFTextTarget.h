// The text target of the page renderer (destination 5): the page interpreted for its text, every piece
// of text shown handed to the text funnel. Nothing is painted, images are not decoded and Type 3 glyph
// procedures are not run; forms and annotation appearances are interpreted for their text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/object/uPDFMatrix.h"
#include "engine/render/uPDFQuietTarget.h"

namespace kavrel {

class TPDFDictionary;
class TPDFTextFunnel;
struct TPDFFontCollectionData;

// The text of one code of a composite font (its code and CID as the font's NextCode reads them) for text
// extraction: from the font's ToUnicode map, else from its collection's text of the CID (a font without a
// map whose collection has one installed), else from the text of the code's low byte (when the font has
// no map, or its map holds the low byte). False when the code adds no text (it only advances); an empty text becomes a
// blank. unicode is scratch.
bool CompositeCodeText(const TPDFFontCollectionData& font, uint32_t code, uint32_t cid, std::u16string& unicode,
                       std::string& character);

class TPDFTextTarget final : public TPDFQuietTarget {
 public:
  TPDFTextTarget(TPDFRenderer& renderer, TPDFTextFunnel& funnel) : TPDFQuietTarget(renderer), FFunnel(funnel) {}

  // Clears the funnel and collects the text of the page of the box (X1 left, Y1 top, X2 right, Y2
  // bottom) at 72 dpi (the renderer's Resolution becomes 72).
  void RenderPage(TPDFDictionary* page, const TFloatRect& box);

  bool TakesTextRuns() const override { return true; }
  bool TakesImages() const override { return false; }
  void DrawImage(TPDFContentPlace&, TPDFImageDecoder&, TPDFIndRef*, TPDFStream*) override {}

  // The text pieces of the operands (strings, and the numbers of a TJ array) with the current font and text
  // state, handed to the funnel: x, width and the box in glyph units under the text rendering matrix, the
  // extra the fill colour (ColorToHexText), the size the output font size. The codes of a composite font
  // are read as the drawing reads them (by its encoding CMap); their characters come from the font's
  // ToUnicode map, else from its collection's text of their CIDs (a font without a map whose collection has
  // one installed), else from the text of the code's low byte (when the font has no map, or its map holds
  // the low byte; else the code adds no text); a font written in columns hands pieces that run down the
  // column. Characters of simple fonts come from the font's texts (FindSpaceCode gives the blank's advance,
  // word spacing included). In word mode every blank ends a piece; else blanks that together leave no word
  // gap (kWordGap x size from the last glyph's end, as negative word spacing leaves them) are no word break
  // and are left out. Characters outside the shown box are left out. The text matrix advances as ShowText's
  // does; nothing is painted. A font size of 0 or a matrix that is not finite collects nothing.
  void ShowTextRun(const TFloatMatrix& ctm, const std::string_view* operands, size_t count) override;

 private:
  TPDFTextFunnel& FFunnel;
  std::string FPieceText;  // reused by ShowTextRun
  // The space code of the font ShowTextRun met last.
  const TPDFFontCollectionData* FSpaceCodeFont = nullptr;
  uint8_t FSpaceCode = 32;
};

}  // namespace kavrel
