// The writer of one PDF content stream (a page's content, an appearance stream, a played-back metafile).
//
// The painter keeps the graphics and text state of the stream as ready operator texts, each with a pending
// flag, and writes a state text into the content only when a drawing operation needs it and its flag says
// it changed since it was last written. Drawing operations append their operators as lines and then call
// the change handler, through which the owner (the page tree) stores the content. Coordinates arrive in
// PDF points in the stream's own coordinate system; numbers are always written with "." as separator.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFPainterFont.h"

namespace kavrel {

class TPDFIndRef;
class TPDFPainter;
class TPDFFont;

// A page turned into a Form XObject, placed by the shape operations. Box values are in points (crop box, or
// media box when the page has none).
class TPDFCapturedPage {
 public:
  TPDFIndRef* Reference = nullptr;  // the Form XObject, owned by the document's structure
  std::string ResourceName;
  double Width = 0;
  double Height = 0;
  double Left = 0;
  double Bottom = 0;
};

using TPDFPainterChangeEvent = std::function<void(TPDFPainter* sender)>;

// The state texts that carry a pending flag.
enum class TPDFPainterState : uint8_t {
  TextMode,   // "n Tr"
  Font,       // "/name size Tf"
  TextColor,  // non-stroking colour of text
  FillColor,  // non-stroking colour of fills
  LineColor,  // stroking colour
  LineState,  // "w", "J", "j"
  Dash,       // "d"
  Scaling,    // "Tz"
  Rise,       // "Ts"
  Spacing,    // "Tc", "Tw"
};
inline constexpr int kPDFPainterStateCount = 10;

// Where rise and spacing go when text writes its pending state.
enum class TPDFTextStateOrder : uint8_t { RiseBeforeSpacing, SpacingBeforeRise };

// One wrapped line: its blank-separated parts, whether the break string ended it, and whether it is the
// front part of a word too wide for the column that was cut between characters.
struct TPDFTextBlockFlag {
  int32_t WordCount = 0;
  bool ParagraphEnd = false;
  bool WordCut = false;
};
using TPDFTextBlockFlags = std::vector<TPDFTextBlockFlag>;

class TPDFPainter {
 public:
  // A cleared painter (Clear), path closed, line cap 0, join 0, width 1, kerning off.
  TPDFPainter();
  TPDFPainter(const TPDFPainter&) = delete;
  TPDFPainter& operator=(const TPDFPainter&) = delete;
  ~TPDFPainter() = default;

  // ---- Fields the owner and the styles set directly -------------------------------------------------------

  // Change handler, called with the painter after each drawing operation and by Clear; may be empty.
  TPDFPainterChangeEvent OnChange;
  // Decimals of the numbers written into the content.
  int32_t Precision = 4;
  // 0 left, 1 centre, 2 right, 3 justified but the last line and paragraph ends, 4 all justified,
  // 5 justified but paragraph ends.
  uint8_t TextAlignment = 0;
  // 0 none, 1 underline, 2 double underline, 3 strike-out, 4 over-line.
  uint8_t UnderlineStyle = 0;
  // 0 none, 1 rectangle behind the text, 2 rounded rectangle behind the text.
  uint8_t HighlightStyle = 0;
  // Write text with the font's kerning pairs ("TJ").
  bool Kerning = false;
  // Placement of HTML-styled text.
  double HTMLTop = 0;
  double HTMLLeft = 0;
  double HTMLWidth = 0;
  double HTMLLineSpacing = 0;
  // Where the last text run ended and its baseline.
  double LastTextEndX = 0;
  double LastTextY = 0;

  // ---- Content ------------------------------------------------------------------------------------------

  // Resets the graphics and text state, drops the font (size 0), empties the content, marks every state
  // pending, then notifies.
  void Clear();
  // The content, ending with a line feed (a single line feed when empty).
  std::string GetContent() const;
  // The content exactly as built, without a copy.
  const std::string& ContentText() const { return FContent; }
  // The length of the front of the content that has stayed as it was since MarkContentTaken: behind it
  // the content has only been appended to, so that an owner keeping a copy needs to take only the rest.
  size_t UnchangedContentLength() const { return std::min(FUnchangedLength, FContent.size()); }
  // Tells the painter that its owner has taken the content as it is now.
  void MarkContentTaken() { FUnchangedLength = FContent.size(); }
  // The content becomes the text plus one blank unless it ends with one; "" and " " give an empty
  // content. No notification.
  void SetContent(std::string_view text);
  // Appends the text and a line feed.
  void EmitLine(std::string_view text);
  // Appends the number (FormatNumber) without a line feed.
  void EmitNumber(double x);
  // The number cut to Precision decimals, without trailing fraction zeros or ".", then one blank.
  std::string FormatNumber(double x) const;
  // Appends the text as a PDF literal string, then the operator and a line feed.
  void EmitString(std::string_view text, std::string_view op);

  // ---- State setters (nothing is written until a drawing operation needs it) ----------------------------

  // Colour components are clamped to 0..1; tints are taken as they are.
  void SetFillColor(double r, double g, double b);
  void SetFillColorCMYK(double c, double m, double y, double k);
  void SetFillColorSep(std::string_view name, double tint);
  void SetFillColorOperator(std::string_view text);
  void SetLineColor(double r, double g, double b);
  void SetLineColorCMYK(double c, double m, double y, double k);
  void SetLineColorSep(std::string_view name, double tint);
  void SetLineColorOperator(std::string_view text);
  void SetLineWidth(double w);
  void SetLineCap(int32_t n);
  void SetLineJoin(int32_t n);
  // A dash or gap below 0.1 gives the solid "[] 0 d".
  void SetLineDash(double on, double off);
  // The pattern is the text before " d", e.g. "[3 1] 0".
  void SetCustomLineDash(std::string_view pattern);
  void SetLineDashOperator(std::string_view text);
  // The text colour also sets the underline colour.
  void SetTextColor(double r, double g, double b);
  void SetTextColorCMYK(double c, double m, double y, double k);
  void SetTextColorSep(std::string_view name, double tint);
  void SetTextColorOperator(std::string_view text);
  void SetTextHighlightColor(double r, double g, double b);
  void SetTextHighlightColorCMYK(double c, double m, double y, double k);
  void SetTextHighlightColorSep(std::string_view name, double tint);
  void SetTextHighlightColorOperator(std::string_view text);
  void SetTextUnderlineColor(double r, double g, double b);
  void SetTextUnderlineColorCMYK(double c, double m, double y, double k);
  void SetTextUnderlineColorSep(std::string_view name, double tint);
  void SetTextUnderlineColorOperator(std::string_view text);
  void SetTextScaling(double percent);
  void SetTextRise(double x);
  void SetTextWordSpacing(double spacing);
  void SetTextCharSpacing(double spacing);
  // Modes outside 0..7 become 0.
  void SetTextMode(int32_t n);
  // Extra space between the lines of multi-line text.
  void SetTextSpacing(double x);
  // In multiples of the underline width; 0 gives solid underlines.
  void SetTextUnderlineDash(double on, double off);
  void SetTextUnderlineWidth(double w);
  void SetTextUnderlineDistance(double d);
  // Selects the font (not owned; nullptr selects none and leaves the font state empty) at the size (not
  // above 0 becomes 1); the underline width becomes 6.25 % of the size and its distance 0.
  void SelectFont(TPDFPainterFont* font, double size);
  // The fonts of HTML-styled text (not owned).
  void SetHTMLNormalFont(TPDFPainterFont* font) { FHTMLFonts[0] = font; }
  void SetHTMLBoldFont(TPDFPainterFont* font) { FHTMLFonts[1] = font; }
  void SetHTMLItalicFont(TPDFPainterFont* font) { FHTMLFonts[2] = font; }
  void SetHTMLBoldItalicFont(TPDFPainterFont* font) { FHTMLFonts[3] = font; }

  // ---- Queries ------------------------------------------------------------------------------------------

  int32_t GetTextMode() const { return FTextMode; }
  double GetLineWidth() const { return FLineWidth; }
  // The line width in thousandths, rounded (halves to even).
  int32_t GetLineWidthThousandths() const;
  int32_t GetLineCap() const { return FLineCap; }
  int32_t GetLineJoin() const { return FLineJoin; }
  TPDFPainterFont* GetFont() const { return FFont; }
  double GetFontSize() const { return FFontSize; }
  double GetTextScaling() const { return FTextScaling; }
  double GetTextRise() const { return FTextRise; }
  double GetTextWordSpacing() const { return FWordSpacing; }
  double GetTextCharSpacing() const { return FCharSpacing; }
  double GetTextSpacing() const { return FLineSpacing; }
  double GetTextUnderlineDashOn() const { return FUnderlineDashOn; }
  double GetTextUnderlineDashOff() const { return FUnderlineDashOff; }
  double GetTextUnderlineWidth() const { return FUnderlineWidth; }
  double GetTextUnderlineDistance() const { return FUnderlineDistance; }
  TPDFPainterFont* GetHTMLNormalFont() const { return FHTMLFonts[0]; }
  TPDFPainterFont* GetHTMLBoldFont() const { return FHTMLFonts[1]; }
  TPDFPainterFont* GetHTMLItalicFont() const { return FHTMLFonts[2]; }
  TPDFPainterFont* GetHTMLBoldItalicFont() const { return FHTMLFonts[3]; }
  // The state texts as they will be written.
  const std::string& GetStateText(TPDFPainterState state) const { return FStates[Index(state)]; }
  const std::string& GetFontState() const { return GetStateText(TPDFPainterState::Font); }
  const std::string& GetTextColorOperator() const { return GetStateText(TPDFPainterState::TextColor); }
  const std::string& GetFillColorOperator() const { return GetStateText(TPDFPainterState::FillColor); }
  const std::string& GetLineColorOperator() const { return GetStateText(TPDFPainterState::LineColor); }
  const std::string& GetLineState() const { return GetStateText(TPDFPainterState::LineState); }
  const std::string& GetLineDashOperator() const { return GetStateText(TPDFPainterState::Dash); }
  const std::string& GetScalingState() const { return GetStateText(TPDFPainterState::Scaling); }
  const std::string& GetRiseState() const { return GetStateText(TPDFPainterState::Rise); }
  const std::string& GetSpacingState() const { return GetStateText(TPDFPainterState::Spacing); }
  const std::string& GetTextHighlightColorOperator() const { return FHighlightColor; }
  const std::string& GetTextUnderlineColorOperator() const { return FUnderlineColor; }
  bool IsStatePending(TPDFPainterState state) const { return FPending[Index(state)]; }
  void SetStatePending(TPDFPainterState state, bool pending) { FPending[Index(state)] = pending; }
  // End point of the last path segment and whether a path is being built.
  double GetCurrentPointX() const { return FCurrentX; }
  double GetCurrentPointY() const { return FCurrentY; }
  bool IsPathOpen() const { return FPathOpen; }

  // ---- Paths --------------------------------------------------------------------------------------------

  // Starts a new path at (x, y), dropping segments not yet painted.
  void StartPath(double x, double y);
  // Starts a sub-path at (x, y); on a closed path it starts a new path.
  void MovePath(double x, double y);
  void AddLineToPath(double x, double y);
  void AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3);
  // Closes the current sub-path ("h") when a path is open.
  void ClosePath();
  // Paints the open path (nonzero winding for fills): pending shape state, the segments, then "f", "S",
  // "B", or "n" with neither; notifies. Without an open path nothing is written. In both cases the fill,
  // line colour, line state and dash flags go down and the text colour flag goes up.
  void DrawPath(bool fill, bool stroke);
  // As DrawPath with the even-odd rule ("f*", "B*").
  void DrawPathEvenOdd(bool fill, bool stroke);
  // Intersects the clip with the open path ("W n"; no pending state is written) and notifies; nothing
  // without an open path.
  void SetClippingPath();
  void SetClippingPathEvenOdd();

  // ---- Graphics state -----------------------------------------------------------------------------------

  // "q", then notifies.
  void SaveState();
  // "Q", marks every state pending (the restored state is unknown here), then notifies.
  void LoadState();
  // "/name gs" (no notification).
  void SetExtGState(std::string_view name);
  // "/name Do", then notifies.
  void DrawXObject(std::string_view name);

  // Placed images
  // Places an image XObject under its resource name: x, y is the top left corner, w x h the size in
  // points. Wrapped in "q" ... "Q"; a stencil mask (GetMaskKind 1) first gets the pending fill colour
  // (its flag stays up, as "Q" follows). Notifies once. Nothing without an image.
  void DrawImage(const class TPDFImage* image, double x, double y, double w, double h);
  // As DrawImage, rotated by angle degrees (counter-clockwise) about (x, y), which becomes the image's
  // lower left corner before the turn.
  void DrawRotatedImage(const class TPDFImage* image, double x, double y, double w, double h, double angle);

  // Shapes
  // Lines, boxes, circles, ellipses and arcs: x, y of boxes is the top left corner, circles and ellipses
  // are placed by their centre; arc angles are degrees clockwise from the top. Each writes the pending
  // state it needs, its operators and the paint operator ("f", "S", "B"; "n", ending the path unpainted,
  // when neither is asked for), then notifies once.
  // One stroked line "x1 y1 m x2 y2 l S" after the pending line colour, line state and dash.
  void DrawLine(double x1, double y1, double x2, double y2);
  // "x y-h w h re" after the pending shape state.
  void DrawBox(bool fill, bool stroke, double x, double y, double w, double h);
  // Corners of radius r; the line colour, fill colour and line state are written whether pending or not.
  void DrawRoundedBox(bool fill, bool stroke, double x, double y, double w, double h, double r);
  // Only the state the chosen painting uses is written.
  void DrawCircle(bool fill, bool stroke, double cx, double cy, double r);
  void DrawEllipse(bool fill, bool stroke, double cx, double cy, double w, double h);
  // An arc from start to end (pie: from the centre and back), painted through DrawPath, in pieces of at
  // most a quarter turn either way; a sweep beyond a full turn keeps one full turn and the rest. Nothing
  // at all (no state, no notification) for equal angles, a radius of 0 or values that are not finite.
  // True when something was drawn.
  bool DrawArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double r, double start, double end);
  // The same on the ellipse of width w and height h: each angle becomes the parametric angle of the
  // ellipse point on its ray. Nothing for a width or height of 0.
  bool DrawEllipticArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double w, double h,
                       double start, double end);
  // Adds curves turning about (cx, cy) from the current point by angle degrees (positive clockwise on the
  // page), at most one full turn plus the rest; nothing is painted. False, with nothing added, for an
  // angle of 0 or one that is not finite, or a current point on the centre.
  bool AddArcToPath(double cx, double cy, double angle);
  // Places a captured page into the box with top left (x, y), wrapped in "q" ... "Q". False, with nothing
  // written, for a page whose width or height is not above 0.
  bool DrawCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h);
  // Places the Form XObject of a page of pageWidth x pageHeight points into the w x h box turned by angle
  // degrees (counter-clockwise) about (x, y), its lower left corner. False for a page size not above 0.
  bool DrawRotatedCapturedPage(std::string_view resourceName, double x, double y, double w, double h, double pageWidth,
                               double pageHeight, double angle);
  // As above for a captured page, whose box may start away from the origin: its left and bottom edges
  // are moved onto (x, y) before the turn, as DrawCapturedPage does. False for a page size not above 0.
  bool DrawRotatedCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h, double angle);
  // The rotation by angle degrees (counter-clockwise) about (x, y) as one line, then "cm" on its own line;
  // no notification.
  void RotateCoordinates(double x, double y, double angle);
  // The pieces of that rotation without the operator: cos, sin, -sin, cos, one more blank, x, y (every
  // number followed by a blank).
  std::string RotationText(double x, double y, double angle) const;

  // Text runs
  // Text arrives as 8-bit codes of the selected font. Measures are points; without a font they are 0.
  // The selected font as a font resource with metrics, nullptr when none (or another kind) is selected.
  const TPDFFont* MetricsFont() const;
  // The advance of the text: widths, character and word spacing, scaled by the horizontal scaling.
  double GetTextWidth(std::string_view text) const;
  // The advance of a run of chars codes, blanks of them blanks, whose widths add up to units thousandths of
  // the size: what GetTextWidth gives for such a run, for measures that add up runs as they grow.
  double RunWidth(int64_t units, size_t chars, size_t blanks) const;
  // The advance without the character spacing after the last character: what alignment, highlight boxes,
  // underlines and wrapping measure.
  double GetVisibleTextWidth(std::string_view text) const;
  double GetTextAscent() const;
  double GetTextDescent() const;
  // Height of the font bounding box at the size.
  double GetTextHeight() const;
  // 1 left, 2 top, 3 right, 4 bottom of the font bounding box at the size; 0 for another n.
  double GetTextBound(int32_t n) const;
  // The number of blanks + 1.
  static int32_t CountSpaceSeparatedParts(std::string_view text);
  // One run with its baseline starting at (x, y), aligned, highlighted, kerned and underlined as the
  // state says; a run right after another joins its text object.
  void DrawText(std::string_view text, double x, double y);
  // DrawText where the last run ended, left aligned.
  void AppendText(std::string_view text);
  void AdvanceTextPosition(double dx);
  void DrawRotatedText(std::string_view text, double x, double y, double angle);
  // The text character by character along the circle, mode 0 outside reading clockwise, 1 inside. False,
  // with nothing drawn, for a radius that is not above 0 (or not finite).
  bool DrawTextArc(std::string_view text, int32_t mode, double cx, double cy, double r, double start);

  // Wrapped text
  // Texts are 8-bit codes of the selected font; widths and heights are points. A word is the break string,
  // or the text up to the next blank or break string (leading blanks dropped). Lines hold words joined by
  // single blanks while their visible width stays within the width; a word wider than the width alone is
  // cut after its longest front part that fits (at least one character), the line marked WordCut. The
  // break string ends a line marked ParagraphEnd (an empty break string breaks nothing).
  void WrapText(std::string_view text, std::vector<std::string>& lines, double width, std::string_view breakString,
                TPDFTextBlockFlags& flags) const;
  void WrapTextToList(std::string_view text, std::vector<std::string>& lines, std::string_view breakString,
                      double width) const;
  // Every wrapped line followed by the separator, the last one too.
  std::string JoinWrappedLines(std::string_view text, std::string_view separator, double width,
                               std::string_view breakString, TPDFTextBlockFlags& flags) const;
  std::string GetWrappedText(std::string_view text, std::string_view separator, double width,
                             std::string_view breakString) const;
  // As GetWrappedText, a line that ended at the break string followed by it before the separator.
  std::string GetWrappedTextBreakString(std::string_view text, std::string_view separator, double width,
                                        std::string_view breakString) const;
  int32_t GetWrappedTextLineCount(std::string_view text, std::string_view breakString, double width) const;
  // lines x GetTextHeight + (lines - 1) x line spacing; 0 without lines.
  double GetWrappedTextHeight(std::string_view text, std::string_view breakString, double width) const;
  double MeasureWrappedTextHeight(std::string_view text, std::string_view breakString, TPDFTextBlockFlags& flags,
                                  double width) const;
  // DrawTextLines without flags.
  void DrawMultiLineText(std::string_view separator, std::string_view text, double x, double y, double width);
  // The text split at the separator, one line a baseline from y down by text height + line spacing,
  // aligned about x (centre, right) or starting at x; the justified alignments spread a line to the width
  // (when above 0) with "Tw" over its blanks, or "Tc" over the characters of a single word. A scaling of 0
  // spreads nothing. The flags are extended to the line count.
  void DrawTextLines(std::string_view separator, std::string_view text, double width, TPDFTextBlockFlags& flags,
                     double y, double x);
  // Wraps and draws, lines aligned inside the column x .. x + width.
  void DrawWrappedText(std::string_view text, std::string_view breakString, double x, double y, double width);
  // The wrapped text in the box with top left (x, y): code 0 centred vertically, 1 top, 2 bottom; 3..5 the
  // same with the first line only. Lines that do not fit are dropped from the end (never more than there
  // are), then empty lines at the end. The number of lines drawn (0 when nothing is drawn).
  int32_t DrawTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                      std::string_view breakString);
  // Shrinks the font size from the entry size in steps (10, then tenths, at most 30 rounds a search, never
  // above the entry size) until the text fits the box, then DrawTextBox. Codes as DrawTextBox, 3..5 fitting
  // the whole text to the width on one line; 100 added: no line but the last may be cut inside a word. The
  // entry font and size are selected again afterwards.
  void FitTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                  std::string_view breakString);
  // The box operations turned by angle degrees about the box's top left corner, at 8 decimals.
  int32_t DrawRotatedTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                             double angle, std::string_view breakString);
  void FitRotatedTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                         double angle, std::string_view breakString);
  // One character a cell of width / cells, each centred and fitted (FitTextBox code 0); nothing for cells
  // not above 0. The alignment is put back afterwards.
  void DrawCombText(std::string_view text, int32_t cells, double x, double y, double width, double height);

 private:
  // The height of lines of the font: lines x text height + (lines - 1) x line spacing; 0 for none.
  double BlockHeight(size_t lineCount) const;
  // Draws lines with the alignment, justification, highlight and underline of the state. A column
  // (wrapped text) aligns its lines inside x .. x + width, takes the word counts of the flags and writes
  // rise before spacing; otherwise lines align about x, words are counted in each line and spacing goes
  // before rise. The flags hold at least one element per line.
  void DrawLineBlock(const std::vector<std::string_view>& lines, const TPDFTextBlockFlags& flags, double width,
                     double x, double y, bool column);
  // Moves the origin to (x, y) and turns it by angle degrees at 8 decimals, runs draw and turns back,
  // also when draw raises; then notifies.
  void RotatedBox(double x, double y, double angle, const std::function<void()>& draw);

 public:
  // HTML text
  void DrawHTMLText(std::string_view text, double x, double y, double width);
  double GetHTMLTextHeight(std::string_view text, double width);
  // rest receives the text that did not fit, with its format stack in front.
  void DrawHTMLTextBox(std::string_view text, double x, double y, double width, double height, std::string& rest);

  // Barcodes
  // kind 1 Code 39, 2 EAN-13, 3 Code 128, 4 Postnet, 5 Interleaved 2 of 5; orientation 1 turned clockwise,
  // 2 counter-clockwise, 3 upside down, else upright. The text is one the kind accepts; an unknown kind or
  // a text the encoder refuses draws nothing. The bars fill the box (Postnet: fixed 1.44 x 9 point bars
  // centred in it) inside "q" ... "Q" in the current fill colour. Options: EAN-13 1 longer guard bars, 2
  // also the digits in the selected font (left out when the font cannot measure them), 3 also the ">"
  // mark; Interleaved 2 of 5 2 and 3 bearer bars. narrow: bars 10 % narrower, centred on their modules.
  // The digits leave the font size changed and the alignment at 0; every state is pending afterwards.
  void DrawBarcode(std::string_view text, int32_t kind, double x, double y, double w, double h, int32_t option,
                   int32_t orientation, bool narrow);
  // The Data Matrix symbol with its top left corner at (x, y), modules of side module, on a white square
  // (its light border included); size code 0 chooses the size, 1..30 a row of the size table. False, with
  // nothing drawn, for another size code or when the text needs more codewords than the size holds.
  // The symbol's black is left as the stream's non-stroking colour: the fill and text colours are pending
  // afterwards.
  bool DrawDataMatrixSymbol(std::string_view text, int32_t sizeCode, double x, double y, double module);

  // The font, size and text, colour, line and dash state as one tab-separated text.
  std::string SaveStateToString() const;
  // Puts back a text of SaveStateToString; missing fields read as empty or 0. Every state becomes pending.
  void RestoreStateFromString(std::string_view text);
  // The default state texts and values; raises no flag.
  void ResetGraphicsState();
  // Raises every pending flag.
  void MarkStateChanged();
  // Lowers every pending flag, for streams whose state the owner vouches for or that must not set
  // colours at all (the glyph procedures of Type 3 fonts declared with "d1").
  void ClearPendingState();
  // Back to plain black text: colour, scaling, spacing, rise and mode reset (their flags raised), underline
  // dash, highlight and underline colours, alignment, line spacing and the two styles reset.
  void ClearTextFormatting();

  // ---- Pending state emission (used by the drawing operations) -----------------------------------------

  // Calls the change handler when one is set.
  void NotifyChange();
  // Stroked lines: pending line colour, line state, dash; their flags go down.
  void WritePendingLineState();
  // Filled or stroked shapes: pending line colour, fill colour, line state, dash whatever is painted; the
  // four flags go down and the text colour flag goes up.
  void WritePendingShapeState();
  // Circles: the line colour, line state and dash only when stroking, the fill colour only when filling;
  // the flags of what was used go down, and filling raises the text colour flag.
  void WritePendingCircleState(bool fill, bool stroke);
  // Rounded boxes: line colour, fill colour and line state always, the dash when pending; the dash flag
  // goes down and the text colour flag goes up.
  void WriteRoundedBoxState();
  // Text: "n Tr" when pending; for the stroking modes 1, 2, 5, 6 the pending line colour, line state and
  // dash (flags down); then the pending font, text colour, scaling and rise and spacing in the given order.
  // The text flags stay up until LowerTextStateFlags. Writing the text colour raises the fill colour flag,
  // as text and fills share the non-stroking colour.
  void WritePendingTextState(TPDFTextStateOrder order = TPDFTextStateOrder::RiseBeforeSpacing);
  // After text: the font, text colour, scaling, rise and spacing flags go down.
  void LowerTextStateFlags();
  // What every path painting does to the flags afterwards: fill, line colour, line state and dash down,
  // text colour up.
  void FinishShapeState();

 private:
  static constexpr size_t Index(TPDFPainterState state) { return static_cast<size_t>(state); }
  // Appends the number as FormatNumber gives it.
  void AppendNumber(std::string& out, double x) const;
  std::string& State(TPDFPainterState state) { return FStates[Index(state)]; }
  // Sets the state text and raises its flag.
  void SetState(TPDFPainterState state, std::string text);
  // Writes the state text as a line (nothing for an empty text).
  void WriteState(TPDFPainterState state);
  // Writes the state text when its flag is up and lowers the flag.
  void WriteStateIfPending(TPDFPainterState state);
  void RebuildLineState();
  // The start of a placed image: "q" and, for a stencil mask, the pending fill colour.
  void BeginPlacedImage(const class TPDFImage* image);
  // The rotation by angle degrees about (x, y): the four rotation numbers, a blank, x, y and "cm" on one
  // line.
  void WriteRotationLine(double x, double y, double angle);
  // The "1 0 0 1 x y Tm" line.
  void WriteTextMatrixLine(double x, double y);
  // The text object the next run writes into: "BT", or the previous run's object reopened when the
  // content ends with its "ET".
  void OpenTextObject();
  // Drops the content's last bytes when it ends with the text (and then true).
  bool CutContentEnd(std::string_view text);
  // Draws one underline (style 1..4) of visible width p under, through or over the run at (x, y) with the
  // line colour, width and dash the underline settings give; the caller keeps and restores the line state.
  void DrawUnderlineOfRun(double x, double y, double p);
  // The "cm" line of a matrix and the "Do" line of the image, then "Q".
  void EndPlacedImage(const class TPDFImage* image, double a, double d, double e, double f);
  void RebuildSpacingState();
  std::string ColorText(double a, double b, double c, std::string_view op) const;
  std::string ColorText(double c, double m, double y, double k, std::string_view op) const;
  std::string SepColorText(std::string_view name, double tint, std::string_view spaceOp, std::string_view op) const;
  void SetNonStrokingColor(TPDFPainterState state, std::string text);
  void PaintPath(bool fill, bool stroke, std::string_view fillOp, std::string_view strokeOp, std::string_view bothOp);
  void ClipPath(std::string_view op);
  // Reads width, cap and join back from a line state text of our own making.
  void TakeLineStateValues();

  std::string FContent;
  size_t FUnchangedLength = 0;
  TPDFPainterFont* FFont = nullptr;
  double FFontSize = 0;
  double FLineSpacing = 0;
  double FWordSpacing = 0;
  double FCharSpacing = 0;
  double FTextScaling = 100;
  double FTextRise = 0;
  std::array<TPDFPainterFont*, 4> FHTMLFonts{};
  double FCurrentX = 0;
  double FCurrentY = 0;
  // The segment lines of the path being built, each ending with a line feed.
  std::string FPath;
  bool FPathOpen = false;
  int32_t FLineCap = 0;
  int32_t FLineJoin = 0;
  double FLineWidth = 1.0;
  std::array<std::string, kPDFPainterStateCount> FStates;
  std::string FHighlightColor;
  std::string FUnderlineColor;
  double FUnderlineDashOn = 0;
  double FUnderlineDashOff = 0;
  double FUnderlineWidth = 0;
  double FUnderlineDistance = 0;
  int32_t FTextMode = 0;
  std::array<bool, kPDFPainterStateCount> FPending{};
};

// Keeps the painter's whole state (SaveStateToString) for the length of a scope and puts it back at its
// end (RestoreStateFromString), also when drawing raises: what the facade does around barcodes, Data
// Matrix symbols and HTML-styled text.
class TPDFPainterStateKeeper {
 public:
  explicit TPDFPainterStateKeeper(TPDFPainter& painter) : FPainter(painter), FSaved(painter.SaveStateToString()) {}
  ~TPDFPainterStateKeeper() { FPainter.RestoreStateFromString(FSaved); }
  TPDFPainterStateKeeper(const TPDFPainterStateKeeper&) = delete;
  TPDFPainterStateKeeper& operator=(const TPDFPainterStateKeeper&) = delete;

 private:
  TPDFPainter& FPainter;
  std::string FSaved;
};

}  // namespace kavrel
