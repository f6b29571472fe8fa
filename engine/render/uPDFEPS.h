// The canvas that turns a rendered page into Encapsulated PostScript (EPSF 3.0) text. The renderer starts
// a document with the page's bounding box, writes every path, colour, state change, clip and image through
// it while it interprets the page, and ends the document; the caller saves the text to a file or a stream.
// The body uses short names for the PostScript operators, defined in a prolog, so that it reads almost
// like the PDF content it came from.
//
// Numbers are written with four decimals, cut (not rounded), trailing zeros and a trailing "." removed,
// and one blank after each (2.5 "2.5 ", 3 "3 ", 12.345678 "12.3456 ", 0.00001 "0 "); a number whose
// shortest text needs an exponent, or that is not finite, is written as 0. A line ends with CR LF; one
// trailing blank of a line is dropped. The lines are kept in one text, so a line costs no allocation of
// its own.
//
// Images: DrawImageData writes an image's data once per key (compared without regard to case) and paints
// it each time, into the unit square of the current coordinate system (image row 0 at y = 1). The data
// goes through Flate and ASCII85 into reusable streams; an image's mask is stretched to twice its width
// and height (nearest pixel) while that stays within kMaxImagePixels (a larger one keeps its own size),
// dithered to one bit per pixel there, which keeps masked edges smooth, and painted with the image as an
// ImageType 3 masked image. An image without pixels writes nothing;
// an empty mask counts as none. Every painting sets the DeviceRGB colour space first, so the colour
// written next is always written again.
//
// Procedures (pattern cells): between BeginProcedure and EndProcedure the lines written are the body of a
// procedure that runs later, where PostScript cannot read data from the file: the data and dictionaries
// of images met there are written above the procedure's first line instead, and a Q finds only the q of
// the procedure itself.
//
// Keys and colour texts go into the PostScript as they are given: the caller makes keys of name
// characters and escapes any text it takes from a file (EscapePSString).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFMatrix.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// EPS text that could not be saved: a file that could not be written.
class EEPSError : public Exception {
 public:
  using Exception::Exception;
};

// The bytes as the inside of a PostScript string literal: "(", ")" and "\" get a backslash, bytes below
// 32 or above 126 become three-digit octal escapes, so that no byte can end the string or the line.
std::string EscapePSString(std::string_view bytes);

class TPDFEPSExport : public TPDFGenericCanvas {
 public:
  TPDFEPSExport() = default;

  // ---- The canvas operations (coordinates as given; the current point follows MoveTo to
  // QuadraticCurveTo) -----------------------------------------------------------------------------------
  void NewPath() override;                                                                  // "n"
  void MoveTo(double x, double y) override;                                                 // "x y m"
  void LineTo(double x, double y) override;                                                 // "x y l"
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;  // "... c"
  // The cubic with control points current + 2/3 (c - current) and c + 1/3 (end - c), "c".
  void QuadraticCurveTo(double cx, double cy, double x, double y) override;
  void ClosePath() override;          // "h"
  void Stroke(bool finish) override;  // "s"
  void Fill(bool finish) override;    // "f"
  void FillAndStroke() override;      // "q", "f", "Q", "s"
  void DrawImage(const TBitmap&, double, double, double, double, double, double) override {}

  // ---- The document ---------------------------------------------------------------------------------------
  // Clears the text, the written images, the custom colours and the open saves, forgets the last colour,
  // and writes the header (bounding box rounded to integers, halves to even) and the prolog: 24 lines.
  void BeginDocument(double x1, double y1, double x2, double y2);
  // Puts the custom colour comments above "%%EndComments" (when the budget left that line), writes a "Q"
  // for every "q" still open and "%%EOF".
  void EndDocument();
  // One line; one trailing blank is dropped.
  void AddLine(std::string_view text);
  // Lines split by "\n", all or none: a text the budget cannot take whole writes nothing (so that no
  // string or procedure of it is left open).
  void AddLines(std::string_view text);
  // A complete colour-setting line, written only when it differs from the last colour. One that holds
  // "findcmykcustomcolor" is kept as a custom colour on the first use of its colorant: the line through
  // the first ")" no backslash escapes, compared without regard to case (the tint after it does not count).
  void SetColor(const std::string& text);
  // "q", the last colour pushed; "Q", the last colour popped. A Q with no q of this text open writes
  // nothing, so that the text never restores a state of the document that includes it.
  void SaveState();
  void RestoreState();
  void ConcatMatrix(const TFloatMatrix& m);  // "[ a b c d e f ] cm"
  // "[ a b c d e f ] <name><number>": the procedure of that name called with the matrix on the stack.
  void CallUnderMatrix(const TFloatMatrix& m, std::string_view name, int64_t number);
  void SetLineWidth(double width);  // "w"
  void SetLineCap(uint8_t cap);     // "J"
  void SetLineJoin(uint8_t join);   // "j"
  // Path operators that leave the current point as it is.
  void WriteMoveTo(double x, double y);
  void WriteLineTo(double x, double y);
  void WriteCurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void WriteCurveToV(double x2, double y2, double x3, double y3);  // "cp x2 y2 x3 y3 c"
  void WriteCurveToY(double x1, double y1, double x3, double y3);  // "x1 y1 x3 y3 x3 y3 c"
  void WriteNewPath();
  void WriteClosePath();
  void StrokePath();
  void FillPath(bool evenOdd);  // "f*" or "f"
  void Clip(bool evenOdd);      // "W*" or "W"
  // The image (any pixel format; written as 8-bit RGB) with its mask (the mask's opacity as its gray:
  // white shows; nullptr for none) under the key, which must be made of PostScript name characters.
  // stretchMask false dithers the mask at its own size: a coverage already drawn at the output's
  // resolution, whose seams a stretch would only dither into holes.
  void DrawImageData(const TBitmap& image, const TBitmap* mask, std::string_view key, bool stretchMask = true);
  // Whether the data of the key (compared without regard to case) is written: DrawImageData then only
  // paints it, and looks at no pixel of the image or the mask.
  bool HasImage(std::string_view key) const;
  // The lines that follow are the body of a procedure (they may nest): image data goes above the first
  // line of the outermost one, the last colour is forgotten, and a Q pops only the procedure's own q.
  // EndProcedure closes the q still open inside it, writes the tail (lines split by "\n": what closes
  // the procedure) and gives back the last colour of before; when the budget ran out inside, the
  // outermost procedure is taken back whole with its tail (nothing after it is written anyway), so that
  // no brace is left open.
  void BeginProcedure();
  void EndProcedure(std::string_view tail = {});
  bool InProcedure() const { return !FProcedures.empty(); }

  // The text, CR LF after every line, written through a temporary file beside the target and renamed
  // over it when complete (EEPSError when that fails; the target then stays as it was).
  void SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream& stream) const;

  // A number as the lines write it (with its trailing blank) appended to the text.
  static void AppendNumber(std::string& text, double value);

  const std::string& Text() const { return FText; }
  size_t LineCount() const { return FLines; }
  const std::vector<std::string>& CustomColors() const { return FCustomColors; }
  const std::string& LastColor() const { return FLastColor; }
  // The colour next set is written whatever it is (after what changed the colour behind SetColor).
  void ForgetColor() { FLastColor.clear(); }
  // The image data written so far, in bytes of text (what the data lines take).
  size_t ImageBytes() const { return FImageBytes; }

  double CurrentX = 0, CurrentY = 0;
  // The text a document may take; lines beyond it (and images whose data could pass it) are left out,
  // "%%EOF" is always written. Full() tells that something was left out.
  static constexpr size_t kMaxTextBytes = size_t{512} << 20;
  // The most pixels of one image or mask written (the renderer shrinks larger ones to it).
  static constexpr int64_t kMaxImagePixels = int64_t{1} << 24;
  size_t MaxTextBytes = kMaxTextBytes;
  static constexpr size_t kReservedBytes = size_t{4} << 20;
  bool Full() const { return FFull; }

 private:
  // Each line of the text (split at line feeds), without the budget check of AddLines.
  void AddSplitLines(std::string_view text);
  void Number(double value) { AppendNumber(FText, value); }
  void Integer(int64_t value);
  void Matrix(const TFloatMatrix& m);  // "[ a b c d e f ] "
  void Raw(std::string_view text) { FText.append(text); }
  // Ends the line being built: one trailing blank dropped, CR LF.
  void EndLine();
  void Line(std::string_view text) {
    Raw(text);
    EndLine();
  }
  void WriteData(const std::string& rows, std::string_view name, std::string_view key);
  void ImageDictionary(std::string_view kind, std::string_view key, int32_t width, int32_t height, int32_t bits,
                       std::string_view source, std::string_view decode);

  std::string FText;
  size_t FLineStart = 0;                    // where the line being built begins
  size_t FEndComments = std::string::npos;  // where BeginDocument wrote "%%EndComments"
  bool FFull = false;
  size_t FLines = 0;
  size_t FImageBytes = 0;
  std::unordered_set<std::string> FWrittenImages;  // lower-cased keys
  std::vector<std::string> FCustomColors;
  std::unordered_set<std::string> FCustomColorKeys;  // lower-cased
  std::vector<std::string> FColorStack;              // one a q written and still open
  std::string FLastColor;
  std::string FRows;  // reused for image rows
  // The open procedures: where the outermost began, the colour stack's depth and the last colour at
  // each BeginProcedure.
  struct TProcedure {
    size_t Floor;
    std::string Color;
  };
  std::vector<TProcedure> FProcedures;
  size_t FProcedureStart = 0;
  std::string FHoisted;  // image data of the procedures, written above them at the end
  // Writes what follows into FHoisted (true) or back into the text (false).
  void Hoist(bool on);
  bool FHoisting = false;
  size_t FTextLineStart = 0;  // the text's FLineStart while FHoisted is written
};

}  // namespace kavrel
