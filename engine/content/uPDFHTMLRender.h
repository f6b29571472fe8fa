// HTML-styled text: a small HTML-like markup laid out in a column and drawn through a content writer.
//
// The markup knows bold and italic (four fonts: normal, bold, italic, bold italic), font size and colour,
// underline styles, superscript and subscript, coloured and rounded backgrounds, paragraphs with left,
// centred, right and three justified alignments, and line breaks; every other tag is ignored. Layout
// answers the height it used. With a height limit it stops at the line that reaches it and hands back the
// text that did not fit, prefixed by a format stack text ("<stack><!--" ... "--></stack>") with which a
// later call continues in the same format. The stack text is made of tags the layout ignores, so it may
// stay in front of the text.
//
// Parsing and layout take time in proportion to the text; nothing reads outside the text given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFPainterFont.h"

namespace kavrel {

class TPDFPainter;

// One piece of parsed text.
class THTMLElement {
 public:
  virtual ~THTMLElement() = default;
  // 1-based position in the source text of the element's first character.
  int32_t SourcePos = 0;
  // The element written back as markup.
  virtual std::string AsText() const = 0;
};

// A tag: its name in lower case without "<", ">" and attributes ("b", "/b", "p", "font", ...), and its
// attributes in their order, each a name, "=" and a value (with or without enclosing double quotes) in
// lower case; an item without "=" is kept as written.
class THTMLTag : public THTMLElement {
 public:
  std::string TagName;
  std::vector<std::string> AttrList;
  // "<" + name, " " + each attribute, ">".
  std::string AsText() const override;
};

// Text between tags, split into words; an empty first (last) word stands for a leading (trailing) blank.
class THTMLWords : public THTMLElement {
 public:
  std::vector<std::string> WordList;
  // The words joined by single blanks.
  std::string AsText() const override;
};

// The elements of a text in source order.
class THTMLParser {
 public:
  std::vector<std::unique_ptr<THTMLElement>> Elements;

  void Clear() { Elements.clear(); }
  // Appends the elements of the text: "<" up to the next ">" is a tag; the text up to the next "<" (a
  // stray ">" included) is words; a "<" without a ">" after it starts words that run to the end. Positions
  // count from 1 within this text.
  void Parse(std::string_view text);

 private:
  // The characters between "<" and ">".
  void AddTag(std::string_view inner, int32_t pos);
  void AddWords(std::string_view text, int32_t pos);
};

// Underline styles and flags of a format.
inline constexpr uint8_t kHTMLUnderlineNone = 0;
inline constexpr uint8_t kHTMLUnderlineSingle = 1;
inline constexpr uint8_t kHTMLUnderlineDouble = 2;
inline constexpr uint8_t kHTMLUnderlineStrikeOut = 3;
inline constexpr uint8_t kHTMLUnderlineOver = 4;
inline constexpr int32_t kHTMLFlagRoundBack = 1;
inline constexpr int32_t kHTMLFlagSuperscript = 2;
inline constexpr int32_t kHTMLFlagSubscript = 4;

// One level of the format stack. Colours are 8-character colour texts: "##RRGGBB" (hexadecimal RGB) or
// "CCMMYYKK" (hexadecimal CMYK pairs, a pair that is not hexadecimal reads as 0); an empty background is
// none.
struct THTMLStackItem {
  TPDFPainterFont* Font = nullptr;  // not owned
  double Size = 10;
  std::string Color = "##000000";
  std::string Background;
  uint8_t UnderlineStyle = kHTMLUnderlineNone;
  int32_t Flags = 0;
};

// A run of text of one format on the line being built: x is its left edge, y the top of its line, width
// the text's width (points).
struct THTMLTextBlock {
  TPDFPainterFont* Font = nullptr;
  double Size = 0;
  std::string Text;
  double X = 0;
  double Y = 0;
  double Width = 0;
  std::string Color;
  uint8_t UnderlineStyle = kHTMLUnderlineNone;
  std::string Background;
  int32_t Flags = 0;
};

// What the content writer hands the renderer for one call: the four fonts (not owned; a missing bold,
// italic or bold-italic font stands in as the normal font, a missing normal font as the writer's selected
// font), the top y, left x and column width (points) and the extra spacing between lines.
struct THTMLSettings {
  TPDFPainterFont* NormalFont = nullptr;
  TPDFPainterFont* BoldFont = nullptr;
  TPDFPainterFont* ItalicFont = nullptr;
  TPDFPainterFont* BoldItalicFont = nullptr;
  double Top = 0;
  double Left = 0;
  double Width = 0;
  double LineSpacing = 0;
};

// Paragraph alignments: 0 left, 1 centre, 2 right, 3 justified but the last line and lines ended by "br",
// 4 every line justified, 5 justified but lines ended by "br".
inline constexpr uint8_t kHTMLAlignLeft = 0;
inline constexpr uint8_t kHTMLAlignCenter = 1;
inline constexpr uint8_t kHTMLAlignRight = 2;
inline constexpr uint8_t kHTMLAlignJustified = 3;
inline constexpr uint8_t kHTMLAlignForceJustified = 4;
inline constexpr uint8_t kHTMLAlignLastJustified = 5;

// The continuation format: "<stack><!--", the item count as 8 decimal digits, then for each item from
// the bottom: the font's object identifier as 8 upper-case hexadecimal digits, the size as 8 characters
// (3 decimals, cut, zero-filled on the left, at most 9999.999), colour and background as 8 characters each
// (8 blanks for no background), the underline style as one of "NUDSO", the flags as 8 upper-case
// hexadecimal digits; then the alignment as one of "LCRJFT" and "--></stack>".
std::string EncodeHTMLFormatStack(const std::vector<THTMLStackItem>& stack, uint8_t alignment);

// Reads the first stack text of a text into items (appended to stack) and the alignment. Font
// identifiers that name none of the four fonts give the normal font. False, with nothing changed, when
// the text holds no complete stack text.
bool DecodeHTMLFormatStack(std::string_view text, const THTMLSettings& settings, std::vector<THTMLStackItem>& stack,
                           uint8_t& alignment);

// Lays out and draws HTML-styled text with a content writer (not owned). A renderer serves one call.
class THTMLRenderer {
 public:
  explicit THTMLRenderer(TPDFPainter& painter);
  THTMLRenderer(const THTMLRenderer&) = delete;
  THTMLRenderer& operator=(const THTMLRenderer&) = delete;
  ~THTMLRenderer();

  // Lays out the text in the column of the settings from its top y down and, unless measureOnly, draws it.
  // A height limit below 0.1 means none. Answers the height used (points) and sets remaining to the text
  // that did not fit (empty when everything fitted): the format stack text, then the words not placed,
  // then the source from the next element on. The writer's font, colours, spacings, rise and underline
  // state change on the way; callers that must keep them save and restore the writer's state.
  double Render(std::string_view text, const THTMLSettings& settings, std::string& remaining, double heightLimit,
                bool measureOnly);

  const THTMLParser& Parser() const { return *FParser; }

 private:
  struct TLayout;
  TPDFPainter& FPainter;
  std::unique_ptr<THTMLParser> FParser;
};

}  // namespace kavrel
