// The words pdftotext finds on a page, and how far ours agree with them: in order in our plain text,
// and at the lower-left corners of our word-mode blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/uPDFTextFunnel.h"

namespace kavrel::test {

// One word of `pdftotext -bbox -cropbox`: its text in Windows-1252 (a character the code page lacks is
// "?") and its box in points from the top-left corner of the crop box as the page is shown (turned by its
// rotation), Y growing downwards.
struct TPdftotextWord {
  std::string Text;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};

struct TPdftotextPage {
  double Width = 0, Height = 0;  // of the crop box, not turned
  std::vector<TPdftotextWord> Words;
};

// The words of page `page` (1-based) of the file; nullopt when pdftotext fails. The password, when
// given, opens an encrypted file.
std::optional<TPdftotextPage> PdftotextWords(const std::string& path, int page, const std::string& password = "");

// The text of page `page` as `pdftotext -raw` gives it (the order of the content stream), in Windows-1252;
// nullopt when pdftotext fails.
std::optional<std::string> PdftotextRawText(const std::string& path, int page, const std::string& password = "");
// The same in pdftotext's reading order (without -raw): columns of vertical writing come out as lines,
// where the raw order gives each of their characters a line.
std::optional<std::string> PdftotextReadingOrderText(const std::string& path, int page);

// Text that compares: the words split at white space and at "?" (a character the code page lacks: both
// sides give it so, and it says nothing), each part without the punctuation at its ends and kept only
// when it holds a letter or digit (of ASCII or the accented letters of Windows-1252).
std::vector<std::string> ComparableWords(const std::string& text);

// How many of the words appear in the text, in order: each word is looked for, at the start of a word of
// the text, from where the last one found ended, within a window ahead (a word missing from the text does
// not throw the rest off).
size_t WordsInOrder(const std::vector<std::string>& words, const std::string& text);

// How the lower-left corners of the bounding boxes of our word-mode blocks (page space, points from the
// lower-left corner) agree with pdftotext's words on a page shown turned by the rotation (0, 90, 180,
// 270): each word matched with the nearest block of the same text not matched before when that lies
// within kReach, and of those the ones whose corner lies within the tolerance in X and Y.
inline constexpr double kReach = 20;
struct TPositionAgreement {
  size_t Words = 0;  // pdftotext's words that compare
  size_t Matched = 0, Within = 0;
  std::string Worst;  // the matched word farthest off, with both corners
};
TPositionAgreement CompareWordPositions(const TPdftotextPage& page, const std::vector<TPDFTextFunnelBlock>& blocks,
                                        double tolerance, int32_t rotation);

}  // namespace kavrel::test
