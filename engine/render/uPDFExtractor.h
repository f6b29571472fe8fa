// The direct text extractor: the text of one page's content stream without rendering it. The content is
// cut into tokens, only the text operators are followed, character codes become text through the font
// collection, and positions are estimated from the text matrix, the font size and the glyph widths to
// decide where blanks and line breaks go. The output is plain text or one CSV line per shown string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/fonts/uPDFFontCollection.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

// Extracts the text of page content. One extractor serves any number of extractions over the same
// resources; every extraction starts from the same state. Extraction never raises: an exception while
// one token is handled is swallowed and the next token is taken.
//
// Tokens: after white space (NUL, TAB, LF, FF, CR, blank) and comments ("%" to the end of the line), a
// literal string "( ... )" (nested parentheses counted, the byte after a backslash taken as it is), a hex
// string "< ... >", a dictionary "<< ... >>" (nested dictionaries, and strings inside it, stepped over
// whole), "[" or "]" alone, else a run of bytes up to white space or one of "(", "<", "[", "]", "%"
// ("/" does not end a token). A last single byte is a token of its own; an unterminated string or
// dictionary runs to the end of the content. The binary data of an inline image (after "ID", up to an
// "EI" between white space) is passed over.
//
// Operators followed: strings (the last shown string), "[" ... "]" (the text of a TJ array), "TJ", "Tj",
// "'" and the double-quote operator, "rg" and "g" (fill colour), "BT", "Tf", "TL", "Tw", "Tc", "Tm",
// "Td", "TD", "T*" and "Tz" (horizontal scaling, which scales the widths and TJ moves), the marked-content operators
// "BMC", "BDC" and "EMC", and "Do" of a form XObject, whose content is followed in place with the form's resources
// (else those in force), as a reader shows it: at most kMaxFormDepth forms deep, a form not inside itself, and all
// forms of one extraction together at most kMaxFormBytes of decoded content. Operands are the tokens before the
// operator (a window of the last six tokens). Inside a "/OC /name BDC" ... "EMC" sequence whose entry of the resources'
// Properties ContentHidden finds off, the text operators move the position as elsewhere but give no output (blanks and
// line breaks included); a "EMC" without its "BMC" or "BDC" is passed over.
//
// Bounds: the work is one pass over the content; the result is cut off at ResultLimit (content size):
// codes may stand for long texts and CSV lines carry the font name, so a small content could otherwise
// make a huge text. The text of one TJ array is cut at the same limit.
//
// Codes: a simple font's strings are read a byte a code; a composite (Type0) font's as its encoding reads
// them, each code's text from its ToUnicode map as the renderer's text collection takes it
// (CompositeCodeText), its width from the descendant's widths; in a font written in columns (Identity-V,
// a CMap of WMode 1) every character ends its line of plain text.
class TPDFExtractor {
 public:
  // Output modes of ExtractText.
  static constexpr int32_t kPlainText = 0;
  static constexpr int32_t kCSV = 2;
  // The result of one extraction never grows past kMinResult + kResultFactor x the content's size, and
  // never past kMaxResult.
  static constexpr size_t kMinResult = size_t{1} << 20;
  static constexpr size_t kResultFactor = 32;
  static constexpr size_t kMaxResult = size_t{128} << 20;
  static size_t ResultLimit(size_t contentSize);
  static constexpr int32_t kMaxFormDepth = 12;
  static constexpr size_t kMaxFormBytes = size_t{256} << 20;

  // Keeps the resources (nullptr allowed; their owner becomes Structure) and the font collection (not
  // owned; it must outlive the extractor and may be nullptr: then every font keeps the start state).
  TPDFExtractor(TPDFDictionary* resources, TPDFFontCollection* fontCollection);
  virtual ~TPDFExtractor() = default;
  TPDFExtractor(const TPDFExtractor&) = delete;
  TPDFExtractor& operator=(const TPDFExtractor&) = delete;

  // The colour of the text last set by "rg" or "g", "#" and six upper-case hex digits of the value
  // B x 65536 + G x 256 + R; "#000000" at the start of each extraction.
  std::string FontColor = "#000000";
  TPDFDictionary* Resources;
  TPDFStructure* Structure;  // the owner of Resources (nullptr without them)
  // Reads an indirect object; when not set, the reference's own resolution is used.
  TPDFResolverEvent OnResolve;
  // Whether an optional content entry (the value of a Properties resource that "/OC" marked content
  // names) is off; when not set, all content shows.
  std::function<bool(TPDFObject* entry)> ContentHidden;
  // The resource font names looked up by GetBaseFontName and their /BaseFont names, same index ("" when
  // none was found).
  std::vector<std::string> BaseFontKeys;
  std::vector<std::string> BaseFontValues;
  TPDFFontCollection* FontCollection;  // not owned
  TPDFDictionary* FontDict = nullptr;  // the resources' /Font of the running extraction, or nullptr
  TGlyphNames GlyphNames;              // the glyph names of the standard encoding
  // Forms shown after the content, each as a "Do" of it at its end after a line break (the page's
  // annotation appearances); not owned.
  std::vector<TPDFStream*> Appearances;

  // Mode 0: plain text; mode 2: CSV lines (x, y, colour, size, "base font", "text"); any other mode
  // gives an empty text. The result is replaced.
  //
  // Plain text: the texts of the shown strings, a blank where the position moves on by at least half a
  // blank, "\r\n" where it moves by at least 0.85 of a line (1.7 x the size), a second one for a move by
  // a whole line upwards (or by Tm); "'" and the double-quote operator start a new line, "T*" always
  // does. At the end every "\r\n \r\n" becomes "\r\n" and every "\r\n\r\n\r\n" "\r\n\r\n" (until none is
  // left), NUL bytes become blanks, and white space and control characters are trimmed from both ends.
  //
  // CSV: one line per "Tj", "'", double quote or "TJ": x and y with two decimals, the colour, the size
  // with two decimals, the base font name and the text (each double quote written as backslash and
  // double quote) in double quotes, separated by ","; each line ends with CR LF (the last one's is
  // trimmed with the rest).
  void ExtractText(std::string_view content, int32_t mode, std::string& result);
  std::string ExtractText(std::string_view content, int32_t mode);

  // Through OnResolve when it is set, else through the reference itself; nullptr for nullptr.
  TPDFObject* Resolve(TPDFIndRef* reference);
  // The object itself unless it is a reference; a reference resolved.
  TPDFObject* Resolved(TPDFObject* object);
  // The /BaseFont of the named font of FontDict (each step resolved), "" when there is none; each name
  // is looked up once per extractor.
  std::string GetBaseFontName(std::string_view fontName);
  // FontDict's value for the name when it is an indirect reference, else nullptr.
  TPDFIndRef* GetFontReference(std::string_view fontName);

  // The token at the position (0-based), which moves past it; empty at the end of the content.
  static std::string_view NextToken(std::string_view content, size_t& position);

  // The width of the codes in text space under the state of the running (or last) extraction:
  // (the sum over the codes c of width[c] x size x scale / 1000 + Tc' + (Tw' when c is the space code))
  // x the horizontal scaling: spacing is in text space units, as the PDF format moves the pen.
  double TextWidth(std::string_view s) const;
  // The concatenated texts of the codes under the state of the running (or last) extraction.
  std::string MapCodes(std::string_view s) const;

 private:
  // What a selected font gives the extraction: its widths and code texts (owned by the font collection
  // or by the extractor), the space code and width, and whether code 255 was made a blank.
  struct TFontState {
    const TGlyphWidths* Widths = nullptr;
    const TCodeTexts* Texts = nullptr;
    int32_t SpaceCode = 32;
    double SpaceWidth = 280;
    bool Blank255 = false;
    // The font's entry when it is composite: codes of one or two bytes or as its CMap reads them.
    const TPDFFontCollectionData* Composite = nullptr;
  };

  // FontDict's value for the name (the last entry of that name), through an index built on first use.
  TPDFObject* FontEntry(std::string_view fontName);
  void Reset(int32_t mode);
  void HandleToken(std::string_view token);
  // Whether the properties operand of "/OC ... BDC" (a name of the Properties resources) names optional
  // content that is off.
  bool OptionalContentHidden(std::string_view properties);
  bool Hidden() const { return FHiddenFrom != 0; }
  void ReadArray();
  // Handles the tokens of FContent from FPosition to its end (or until the result is full).
  void Run();
  // Follows the content of a form XObject (or appearance stream) in place; number: its object number,
  // -1 when it has none.
  void RunForm(TPDFStream* form, int32_t number);
  void DoXObject(std::string_view name);
  // Appends the texts of the codes to out; spaced: the text of the space code between every two codes.
  void MapInto(std::string_view s, std::string& out, bool spaced) const;
  // The text of a blank the extraction inserts: the space code's.
  std::string_view BlankText() const;
  void SelectFont(std::string_view operand);
  TFontState StateOf(const TGlyphWidths* widths, const TCodeTexts* texts, int32_t lastChar) const;
  void ShowString(std::string_view bytes, double x, double y);
  // Character spacing wider than the font's blank: the characters of a shown string stand apart as words.
  bool WideCharSpacing() const;
  // Half the font's blank, at most the word gap of the renderer's text collection (a wide blank, as a
  // monospaced font's, would hide the gaps readers see): in thousandths of the size, and in text space,
  // where a move at least this far is a word gap.
  double HalfBlankUnits() const;
  double HalfBlank() const;
  // TextWidth of the space code alone.
  double SpaceCodeWidth() const;
  // Appends mapped text (quotes escaped when asked) as far as it fits within the limit; false when not
  // all of it did.
  bool AppendMapped(std::string_view text, std::string& out, bool escapeQuotes) const;
  void ShowMapped(std::string_view text, double x, double y);
  const std::string& CodeText(unsigned char code) const;
  // Appends to the result within the limit; past it the extraction ends.
  void Append(std::string_view text);
  bool EndsWithLineBreak() const;
  void LineBreakTests(double dy, bool secondWhenUpOnly);
  std::string_view Operand(int32_t i) const { return FWindow[static_cast<size_t>(i - 1)]; }
  double Number(int32_t i) const;
  static void CleanUp(std::string& text);

  // Start state.
  TGlyphWidths FStartWidths{};
  TCodeTexts FStartTexts;
  // Scratch arrays the font collection copies into.
  TGlyphWidths FScratchWidths{};
  TCodeTexts FScratchTexts;
  // The name lookups of GetBaseFontName: name -> index in BaseFontKeys.
  std::unordered_map<std::string, size_t> FBaseFontIndex;

  // Extraction state.
  std::string_view FContent;
  size_t FPosition = 0;
  std::string* FResult = nullptr;
  size_t FLimit = 0;
  bool FFull = false;
  int32_t FMode = 0;
  std::string_view FWindow[6];
  double FX = 0, FY = 0, FLineX = 0, FLineY = 0, FPrevX = 0, FPrevY = 0, FArrayX = 0;
  double FFontSize = 12, FScale = 1, FCharSpacing = 0, FWordSpacing = 0, FLeading = 0;
  double FHorizontalScaling = 1;  // of "Tz", 1 for 100 percent
  // The character spacing after the last glyph shown since the last move: the gap to the next text is
  // measured from the glyph's end, before it.
  double FTrailing = 0;
  TFontState FFont;
  // The state of each font selected in the running extraction, by object number (-1: the start state).
  std::unordered_map<int32_t, TFontState> FFonts;
  std::unordered_map<std::string_view, TPDFObject*> FFontIndex;  // FontDict by name (names owned by it)
  bool FFontIndexBuilt = false;
  std::string FBaseFont;
  std::string FArrayText;  // the mapped text of the running TJ array
  std::string FLastShown;
  std::string FPiece;        // scratch of one string of a TJ array
  int64_t FMarkedDepth = 0;  // of the open marked-content sequences
  int64_t FHiddenFrom = 0;   // the depth of the sequence that hides its content; 0 when none does
  // The forms being followed, outermost first: object number (-1 when none) and stream.
  std::vector<std::pair<int32_t, const TPDFStream*>> FForms;
  size_t FFormBytes = 0;            // decoded content of the forms followed so far
  std::string FMapped;              // scratch of a shown string's text
  mutable std::u16string FUnicode;  // scratch of the composite codes' texts
  mutable std::string FCharacter;
};

}  // namespace kavrel
