// Multi-line text of the content writer: wrapping a text to a column with an optional break string,
// measuring the wrapped text, drawing lines with alignment and justification, text boxes with vertical
// alignment and truncation, boxes whose font size shrinks until the text fits, rotated boxes and comb
// cells.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/content/uPDFPainter.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// What a run of codes adds up to: glyph width units, characters and blanks.
struct TRun {
  int64_t Units = 0;
  size_t Chars = 0;
  size_t Blanks = 0;
};

// Running widths of text in the painter's font, size and spacing (without kerning, which wrapped lines are
// not written with), so that a line can be measured as it grows and a long word cut where its width passes
// the column, each character measured once. The sums are formed as the painter's text width forms them.
struct TRunMeasure {
  const TPDFPainter* Painter = nullptr;
  const TPDFFont* Font = nullptr;
  double CharSpacing = 0;
  double WordSpacing = 0;
  double Scaling = 100;
  // Widths only grow with more characters: no spacing or scaling below 0 (character widths of a font are
  // taken as not negative). Then a measure may stop as soon as the column is passed.
  bool Growing = true;

  void Add(TRun& run, unsigned char c) const {
    if (Font) run.Units += Font->GetCharWidth(c);
    ++run.Chars;
    if (c == ' ') ++run.Blanks;
  }
  // The advance: widths and spacing, scaled.
  double Width(const TRun& run) const { return Painter->RunWidth(run.Units, run.Chars, run.Blanks); }
  // The visible width: without the spacing after the last character.
  double Visible(const TRun& run) const { return Width(run) - Scaling / 100.0 * CharSpacing; }
  TRun RunOf(std::string_view text) const {
    TRun run;
    for (const char c : text) Add(run, static_cast<unsigned char>(c));
    return run;
  }
  double Visible(std::string_view text) const { return Visible(RunOf(text)); }
};

TRunMeasure RunMeasure(const TPDFPainter& p) {
  TRunMeasure m;
  m.Painter = &p;
  m.Font = p.MetricsFont();
  m.CharSpacing = p.GetTextCharSpacing();
  m.WordSpacing = p.GetTextWordSpacing();
  m.Scaling = p.GetTextScaling();
  m.Growing = m.CharSpacing >= 0 && m.WordSpacing >= 0 && m.Scaling >= 0;
  return m;
}

// The first occurrence of a needle at or after a position, remembered so that a text with few blanks or
// break strings is not searched again for every word. Positions asked for never go back before the one the
// remembered answer was found from (words are put back only to where they were taken).
class TNextFind {
 public:
  TNextFind(std::string_view text, std::string_view needle) : FText(text), FNeedle(needle) {}
  size_t Next(size_t pos) {
    if (FNeedle.empty()) return std::string_view::npos;
    if (!FValid || (FAt != std::string_view::npos && FAt < pos)) {
      FAt = FText.find(FNeedle, pos);
      FValid = true;
    }
    return FAt;
  }

 private:
  std::string_view FText;
  std::string_view FNeedle;
  size_t FAt = std::string_view::npos;
  bool FValid = false;
};

// The parts of a text between separators; what follows the last separator is the last part. An empty
// separator gives the whole text as one part.
std::vector<std::string_view> SplitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  if (separator.empty()) {
    parts.push_back(text);
    return parts;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Lines separated by carriage return, line feed or both.
std::vector<std::string> SplitLineBreaks(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The line ending in "cm" of a rotation by angle degrees about the origin: cos, sin, -sin, cos, 0, 0.
std::string RotationLine(const TPDFPainter& p, double angle) {
  const double a = angle * std::numbers::pi / 180;
  const double c = std::cos(a);
  const double s = std::sin(a);
  return p.FormatNumber(c) + p.FormatNumber(s) + p.FormatNumber(-s) + p.FormatNumber(c) + " 0 0 cm";
}

// Runs a function when the scope ends, also by an exception.
template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FFunction(std::move(f)) {}
  ~TScopeExit() { FFunction(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FFunction;
};

}  // namespace

// ---- Wrapping --------------------------------------------------------------------------------------------

void TPDFPainter::WrapText(std::string_view text, std::vector<std::string>& lines, double width,
                           std::string_view breakString, TPDFTextBlockFlags& flags) const {
  lines.clear();
  flags.clear();
  const TRunMeasure m = RunMeasure(*this);
  auto addLine = [&](std::string line, bool paragraphEnd, bool wordCut) {
    flags.push_back({CountSpaceSeparatedParts(line), paragraphEnd, wordCut});
    lines.push_back(std::move(line));
  };

  TNextFind blanks(text, " ");
  TNextFind breaks(text, breakString);
  std::string line;
  TRun lineRun;  // what the current line adds up to
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // The next word: the break string itself, or the text up to the next blank or break string.
    if (!breakString.empty() && text.substr(pos, breakString.size()) == breakString) {
      pos += breakString.size();
      addLine(std::move(line), true, false);
      line.clear();
      lineRun = {};
      continue;
    }
    while (pos < n && text[pos] == ' ') ++pos;
    const size_t end = std::min({blanks.Next(pos), breaks.Next(pos), n});
    const std::string_view word = text.substr(pos, end - pos);
    // Blanks before a break string or the end of the text add nothing to the line.
    if (word.empty()) {
      pos = end;
      continue;
    }

    // The candidate is the line, a blank and the word; it is too wide with two characters or more whose
    // visible width passes the column.
    const bool lineEmpty = line.empty();
    const size_t candidateLength = line.size() + (lineEmpty ? 0 : 1) + word.size();
    TRun run = lineRun;
    if (!lineEmpty) m.Add(run, ' ');
    bool tooWide = false;
    for (const char c : word) {
      m.Add(run, static_cast<unsigned char>(c));
      if (m.Growing && candidateLength >= 2 && m.Visible(run) > width) {
        tooWide = true;
        break;
      }
    }
    if (!tooWide) tooWide = candidateLength >= 2 && m.Visible(run) > width;

    if (!tooWide) {
      if (!lineEmpty) line += ' ';
      line.append(word);
      lineRun = run;
      pos = end;
      continue;
    }
    if (!lineEmpty) {
      // The word starts the next line.
      addLine(std::move(line), false, false);
      line.clear();
      lineRun = {};
      continue;
    }
    // One word wider than the column: its longest front part that fits, at least one character. Running
    // widths give the cut in one pass; while widths only grow the first character that passes the column
    // ends the scan.
    size_t keep = 1;
    TRun front;
    m.Add(front, static_cast<unsigned char>(word[0]));
    for (size_t k = 2; k < word.size(); ++k) {
      m.Add(front, static_cast<unsigned char>(word[k - 1]));
      if (m.Visible(front) <= width)
        keep = k;
      else if (m.Growing)
        break;
    }
    addLine(std::string(word.substr(0, keep)), false, true);
    pos += keep;
  }
  if (!line.empty()) addLine(std::move(line), false, false);
}

void TPDFPainter::WrapTextToList(std::string_view text, std::vector<std::string>& lines, std::string_view breakString,
                                 double width) const {
  TPDFTextBlockFlags flags;
  WrapText(text, lines, width, breakString, flags);
}

std::string TPDFPainter::JoinWrappedLines(std::string_view text, std::string_view separator, double width,
                                          std::string_view breakString, TPDFTextBlockFlags& flags) const {
  std::vector<std::string> lines;
  WrapText(text, lines, width, breakString, flags);
  std::string result;
  for (const std::string& line : lines) {
    result += line;
    result += separator;
  }
  return result;
}

std::string TPDFPainter::GetWrappedText(std::string_view text, std::string_view separator, double width,
                                        std::string_view breakString) const {
  TPDFTextBlockFlags flags;
  return JoinWrappedLines(text, separator, width, breakString, flags);
}

std::string TPDFPainter::GetWrappedTextBreakString(std::string_view text, std::string_view separator, double width,
                                                   std::string_view breakString) const {
  std::vector<std::string> lines;
  TPDFTextBlockFlags flags;
  WrapText(text, lines, width, breakString, flags);
  std::string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    result += lines[i];
    if (flags[i].ParagraphEnd) result += breakString;
    result += separator;
  }
  return result;
}

int32_t TPDFPainter::GetWrappedTextLineCount(std::string_view text, std::string_view breakString, double width) const {
  std::vector<std::string> lines;
  WrapTextToList(text, lines, breakString, width);
  return static_cast<int32_t>(lines.size());
}

double TPDFPainter::GetWrappedTextHeight(std::string_view text, std::string_view breakString, double width) const {
  TPDFTextBlockFlags flags;
  return MeasureWrappedTextHeight(text, breakString, flags, width);
}

double TPDFPainter::MeasureWrappedTextHeight(std::string_view text, std::string_view breakString,
                                             TPDFTextBlockFlags& flags, double width) const {
  std::vector<std::string> lines;
  WrapText(text, lines, width, breakString, flags);
  return BlockHeight(lines.size());
}

double TPDFPainter::BlockHeight(size_t lineCount) const {
  // No lines take no room (rather than minus one line spacing).
  if (lineCount == 0) return 0;
  const double count = static_cast<double>(lineCount);
  return count * GetTextHeight() + (count - 1) * FLineSpacing;
}

// ---- Drawing lines ---------------------------------------------------------------------------------------

void TPDFPainter::DrawMultiLineText(std::string_view separator, std::string_view text, double x, double y,
                                    double width) {
  TPDFTextBlockFlags flags;
  DrawTextLines(separator, text, width, flags, y, x);
}

void TPDFPainter::DrawTextLines(std::string_view separator, std::string_view text, double width,
                                TPDFTextBlockFlags& flags, double y, double x) {
  const std::vector<std::string_view> lines = SplitAt(text, separator);
  if (flags.size() < lines.size()) flags.resize(lines.size());
  DrawLineBlock(lines, flags, width, x, y, false);
}

void TPDFPainter::DrawWrappedText(std::string_view text, std::string_view breakString, double x, double y,
                                  double width) {
  std::vector<std::string> wrapped;
  TPDFTextBlockFlags flags;
  WrapText(text, wrapped, width, breakString, flags);
  const std::vector<std::string_view> lines(wrapped.begin(), wrapped.end());
  DrawLineBlock(lines, flags, width, x, y, true);
}

void TPDFPainter::DrawLineBlock(const std::vector<std::string_view>& lines, const TPDFTextBlockFlags& flags,
                                double width, double x, double y, bool column) {
  const size_t count = lines.size();
  const uint8_t align = TextAlignment;
  const double scale = FTextScaling / 100;
  const double lh = GetTextHeight();
  const double step = lh + FLineSpacing;
  const TRunMeasure measure = RunMeasure(*this);

  // Spreading divides by the scaling: a scaling of 0 shows nothing to spread.
  auto justified = [&](size_t i) {
    if (scale == 0) return false;
    const bool last = i + 1 == count;
    switch (align) {
      case 3:
        return !last && !flags[i].ParagraphEnd;
      case 4:
        return true;
      case 5:
        return !flags[i].ParagraphEnd;
      default:
        return false;
    }
  };
  struct TPlacedLine {
    double StartX;
    double Baseline;
    double Decoration;  // width of highlight box and underline
  };
  std::vector<TPlacedLine> placed(count);
  for (size_t i = 0; i < count; ++i) {
    const double visible = measure.Visible(lines[i]);
    double startX = x;
    if (align == 1)
      startX = column ? x + (width - visible) / 2 : x - visible / 2;
    else if (align == 2)
      startX = column ? x + width - visible : x - visible;
    placed[i] = {startX, y - static_cast<double>(i) * step, justified(i) ? width : visible};
  }

  // Highlight boxes behind the non-empty lines.
  if (HighlightStyle == 1 || HighlightStyle == 2) {
    const std::string kept = GetFillColorOperator();
    SetFillColorOperator(FHighlightColor);
    const double h = GetTextHeight();
    for (size_t i = 0; i < count; ++i) {
      if (lines[i].empty()) continue;
      const double left = placed[i].StartX - 0.5;
      const double top = placed[i].Baseline + GetTextBound(2) + FTextRise;
      if (HighlightStyle == 1)
        DrawBox(true, false, left, top, placed[i].Decoration + 1, h);
      else
        DrawRoundedBox(true, false, left, top, placed[i].Decoration + 1, h, h / 4);
    }
    SetFillColorOperator(kept);
  }

  WritePendingTextState(column ? TPDFTextStateOrder::RiseBeforeSpacing : TPDFTextStateOrder::SpacingBeforeRise);
  OpenTextObject();

  const bool flowing = align == 0 || align >= 3;
  if (flowing) {
    EmitLine("1 0 0 1 " + FormatNumber(x) + FormatNumber(y + step) + "Tm");
    EmitLine(FormatNumber(step) + "TL");
  }
  double writtenTw = FWordSpacing;
  double writtenTc = FCharSpacing;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view line = lines[i];
    if (!flowing) {
      EmitLine("1 0 0 1 " + FormatNumber(placed[i].StartX) + FormatNumber(placed[i].Baseline) + "Tm");
      EmitString(line, "Tj");
      continue;
    }
    double tw = FWordSpacing;
    double tc = FCharSpacing;
    // A wrapped column spreads its justified lines whatever the width; lines split at a separator only
    // for a width above 0.
    if (justified(i) && (column || width > 0)) {
      const double extra = width - measure.Visible(line);
      const int32_t words = column ? flags[i].WordCount : CountSpaceSeparatedParts(line);
      if (words > 1)
        tw += extra / (words - 1) / scale;
      else if (line.size() > 1)
        tc += extra / static_cast<double>(line.size() - 1) / scale;
    }
    if (tw != writtenTw) {
      EmitLine(FormatNumber(tw) + "Tw");
      writtenTw = tw;
      FPending[Index(TPDFPainterState::Spacing)] = true;
    }
    if (tc != writtenTc) {
      EmitLine(FormatNumber(tc) + "Tc");
      writtenTc = tc;
      FPending[Index(TPDFPainterState::Spacing)] = true;
    }
    EmitString(line, "'");
  }
  EmitLine("ET");
  LowerTextStateFlags();
  // The last line of these alignments may carry spread spacing, which the spacing state must undo.
  FPending[Index(TPDFPainterState::Spacing)] = align == 4 || align == 5;

  if (UnderlineStyle >= 1 && UnderlineStyle <= 4) {
    const std::string keptColor = GetLineColorOperator();
    const std::string keptDash = GetLineDashOperator();
    const double keptWidth = FLineWidth;
    SetLineColorOperator(FUnderlineColor);
    SetLineWidth(FUnderlineWidth);
    if (FUnderlineDashOn != 0 && FUnderlineDashOff != 0)
      SetLineDash(FUnderlineDashOn * FLineWidth, FUnderlineDashOff * FLineWidth);
    else
      SetLineDashOperator("[] 0 d");
    const double size = FFontSize;
    const double d = FUnderlineDistance;
    for (size_t i = 0; i < count; ++i) {
      if (lines[i].empty()) continue;
      const double x0 = placed[i].StartX;
      const double x1 = x0 + placed[i].Decoration;
      const double base = placed[i].Baseline;
      switch (UnderlineStyle) {
        case 1:
          DrawLine(x0, base - size * 12.5 / 100 - d, x1, base - size * 12.5 / 100 - d);
          break;
        case 2:
          DrawLine(x0, base - size * 12.5 / 100 - d, x1, base - size * 12.5 / 100 - d);
          DrawLine(x0, base - size * 25 / 100 - 2 * d, x1, base - size * 25 / 100 - 2 * d);
          break;
        case 3:
          DrawLine(x0, base + size * 0.3 + d, x1, base + size * 0.3 + d);
          break;
        default:
          DrawLine(x0, base + GetTextAscent() + size * 12.5 / 100 + d, x1,
                   base + GetTextAscent() + size * 12.5 / 100 + d);
          break;
      }
    }
    SetLineWidth(keptWidth);
    SetLineDashOperator(keptDash);
    SetLineColorOperator(keptColor);
  }
  NotifyChange();
}

// ---- Text boxes ------------------------------------------------------------------------------------------

int32_t TPDFPainter::DrawTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                                 std::string_view breakString) {
  const bool single = code > 2;
  if (single) code -= 3;

  TPDFTextBlockFlags flags;
  std::vector<std::string> lines = SplitLineBreaks(JoinWrappedLines(text, "\r", width, breakString, flags));

  const double th = GetTextHeight();
  if (single) {
    if (lines.size() > 1) lines.resize(1);
  } else if (BlockHeight(flags.size()) > height) {
    const double lh = th + FLineSpacing;
    double fit = 0;
    if (lh > 0) {
      fit = std::trunc(height / lh);
      if (fit * lh + th <= height) fit += 1;
    }
    // At least one line goes, never more than there are (a box of negative height keeps nothing).
    const double count = static_cast<double>(lines.size());
    const double remove = std::clamp(count - fit, std::min(1.0, count), count);
    lines.resize(lines.size() - static_cast<size_t>(remove));
  }
  while (lines.size() >= 2 && lines.back().empty()) lines.pop_back();

  std::string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += kCRLF;
    result += lines[i];
  }
  if (result.empty()) return 0;

  const double bh = BlockHeight(lines.size());
  const double top = GetTextBound(2);
  double baseline = y - (height - bh) / 2 - top;
  if (code == 1)
    baseline = y - top;
  else if (code == 2)
    baseline = y - height + bh - top;
  double startX = x;
  if (TextAlignment == 1)
    startX = x + width / 2;
  else if (TextAlignment == 2)
    startX = x + width;
  DrawTextLines(kCRLF, result, width, flags, baseline, startX);
  return static_cast<int32_t>(lines.size());
}

void TPDFPainter::FitTextBox(std::string_view text, int32_t code, double x, double y, double width, double height,
                             std::string_view breakString) {
  TPDFPainterFont* font = FFont;
  const double entrySize = FFontSize;
  // Selecting sizes resets the underline width and distance; the caller's come back with the entry size.
  const double underlineWidth = FUnderlineWidth;
  const double underlineDistance = FUnderlineDistance;
  TScopeExit restore([&] {
    SelectFont(font, entrySize);
    FUnderlineWidth = underlineWidth;
    FUnderlineDistance = underlineDistance;
  });
  bool noCut = false;
  if (code >= 100) {
    noCut = true;
    code -= 100;
  }
  const bool single = code > 2;
  if (single) code -= 3;

  double q = entrySize;
  // One search: shrink by the step while the measure is over the limit, then step back up once by the
  // step and go on with a tenth of it; at most 30 rounds; never growing above the cap.
  // When the rounds run out on a size not known to fit, the last size that fitted is taken back.
  auto search = [&](const std::function<bool()>& over, double cap) {
    double stepSize = 10;
    int rounds = 0;
    double fitted = -1;  // the last size measured within the limit
    for (;;) {
      bool isOver = false;
      do {
        ++rounds;
        isOver = over();
        if (isOver) {
          if (q - stepSize < 0) stepSize = q / 4;
          q -= stepSize;
          SelectFont(font, q);
        } else {
          fitted = q;
        }
      } while (isOver && rounds <= 30);
      if (isOver || stepSize / 10 < 0.009) break;  // out of rounds, or nothing finer to try
      q = std::min(q + stepSize, cap);
      SelectFont(font, q);
      stepSize /= 10;
      if (stepSize < 0.009 || rounds > 30) break;
    }
    if (fitted >= 0 && q != fitted) {
      q = fitted;
      SelectFont(font, q);
    }
  };

  // A single line first fits its width; the height search then grows no further than that size, which
  // would undo the width fit (and never above the entry size).
  double cap = entrySize;
  if (single) {
    // The line is written without kerning pairs; so it is measured.
    search(
        [&] {
          const TRunMeasure m = RunMeasure(*this);
          return m.Width(m.RunOf(text)) > width;
        },
        std::numeric_limits<double>::infinity());
    cap = std::min(cap, q);
  }
  TPDFTextBlockFlags flags;
  search(
      [&] {
        if (single) return GetTextHeight() > height;
        const double th = MeasureWrappedTextHeight(text, breakString, flags, width);
        bool cut = false;
        if (noCut)
          for (size_t i = 0; i + 1 < flags.size() && !cut; ++i) cut = flags[i].WordCut;
        return th > height || cut;
      },
      cap);

  DrawTextBox(text, single ? code + 3 : code, x, y, width, height, breakString);
}

int32_t TPDFPainter::DrawRotatedTextBox(std::string_view text, int32_t code, double x, double y, double width,
                                        double height, double angle, std::string_view breakString) {
  int32_t lines = 0;
  RotatedBox(x, y, angle, [&] { lines = DrawTextBox(text, code, 0, 0, width, height, breakString); });
  return lines;
}

void TPDFPainter::FitRotatedTextBox(std::string_view text, int32_t code, double x, double y, double width,
                                    double height, double angle, std::string_view breakString) {
  RotatedBox(x, y, angle, [&] { FitTextBox(text, code, 0, 0, width, height, breakString); });
}

void TPDFPainter::RotatedBox(double x, double y, double angle, const std::function<void()>& draw) {
  const int32_t keptPrecision = Precision;
  TScopeExit restorePrecision([&] { Precision = keptPrecision; });
  Precision = 8;
  EmitLine("1 0 0 1 " + FormatNumber(x) + FormatNumber(y) + "cm");
  EmitLine(RotationLine(*this, angle));
  auto back = [&] {
    EmitLine(RotationLine(*this, -angle));
    EmitLine("1 0 0 1 " + FormatNumber(-x) + FormatNumber(-y) + "cm");
    NotifyChange();
  };
  try {
    draw();
  } catch (...) {
    back();
    throw;
  }
  back();
}

void TPDFPainter::DrawCombText(std::string_view text, int32_t cells, double x, double y, double width, double height) {
  // No cells hold no characters.
  if (cells <= 0) return;
  const uint8_t keptAlignment = TextAlignment;
  TScopeExit restore([&] { TextAlignment = keptAlignment; });
  TextAlignment = 1;
  const double cell = width / cells;
  const size_t count = std::min(text.size(), static_cast<size_t>(cells));
  for (size_t i = 0; i < count; ++i)
    FitTextBox(text.substr(i, 1), 0, x + cell * static_cast<double>(i), y, cell, height, kCRLF);
}

}  // namespace kavrel
