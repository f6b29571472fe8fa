// Barcodes and Data Matrix symbols of the content writer: the bar lists and module matrices of
// engine/content/uPDFBarcode.h placed on the page as filled rectangles.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/content/uPDFBarcode.h"
#include "engine/content/uPDFPainter.h"

namespace kavrel {

namespace {

// The bar list of a barcode kind and its total width in units; 0 for an unknown kind.
int32_t EncodeBarcode(int32_t kind, std::string_view text, TBarArray& bars) {
  switch (kind) {
    case 1:
      return EncodeCode39(text, bars);
    case 2:
      return EncodeEAN13(text, bars);
    case 3:
      return EncodeCode128(text, bars);
    case 4:
      return EncodePostnet(text, bars);
    case 5:
      return EncodeInterleaved2of5(text, bars);
    default:
      bars.clear();
      return 0;
  }
}

bool IsEANGuardBar(size_t index) {
  return index == 0 || index == 2 || index == 28 || index == 30 || index == 56 || index == 58;
}

}  // namespace

void TPDFPainter::DrawBarcode(std::string_view text, int32_t kind, double x, double y, double w, double h,
                              int32_t option, int32_t orientation, bool narrow) {
  TBarArray bars;
  const int32_t total = EncodeBarcode(kind, text, bars);
  // Nothing to scale: an unknown kind or a text the encoder refused.
  if (total <= 0 || bars.empty()) return;

  double length = w, thickness = h, angle = 0, tx = x, ty = y - h;
  switch (orientation) {
    case 1:
      length = h, thickness = w, angle = -90, tx = x, ty = y;
      break;
    case 2:
      length = h, thickness = w, angle = 90, tx = x + w, ty = y - h;
      break;
    case 3:
      angle = 180, tx = x + w, ty = y;
      break;
    default:
      break;
  }
  const double u = length / total;

  EmitLine("q");
  // The fill colour is written whatever its flag says; "Q" takes it back, so the flag stays as it is.
  WriteState(TPDFPainterState::FillColor);
  const double rad = angle * std::numbers::pi / 180.0;
  // Adding 0 turns a negative zero into 0, which the number format would otherwise write as "-0".
  const double c = std::cos(rad) + 0.0, s = std::sin(rad) + 0.0;
  std::string line = FormatNumber(c) + FormatNumber(s) + FormatNumber(-s + 0.0) + FormatNumber(c) + " " +
                     FormatNumber(tx) + FormatNumber(ty) + "cm";
  EmitLine(line);

  const bool eanDigits = kind == 2 && (option == 2 || option == 3);
  bool digitsFit = false;
  if (eanDigits && FFont) {
    // Six digits span 42 units: measure them at size 10 and scale the size to that. Digits that measure
    // nothing (a font without their widths) cannot be scaled and are left out.
    SelectFont(FFont, 10);
    const double width = GetTextWidth(text.substr(1, 6));
    digitsFit = width > 0 && std::isfinite(width);
    if (digitsFit) SelectFont(FFont, 42 * u / width * 10);
  }

  if (kind == 4) {
    double bx = (length - (static_cast<double>(bars.size()) * 3.6 - 2.16)) / 2;
    const double bottom = thickness - (thickness - 9) / 2 - 9;
    for (const TBarElement& e : bars) {
      EmitLine(FormatNumber(bx) + FormatNumber(bottom) + FormatNumber(1.44) + FormatNumber(e.IsBar ? 9 : 3.6) + "re");
      bx += 3.6;
    }
  } else {
    const bool longGuards = kind == 2 && option >= 1 && option <= 3;
    double bx = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
      const double width = bars[i].Width * u;
      if (bars[i].IsBar) {
        const double left = narrow ? bx + 0.05 * width : bx;
        const double barWidth = narrow ? width * 0.9 : width;
        const double height = longGuards && IsEANGuardBar(i) ? -thickness - 5 * u : -thickness;
        EmitLine(FormatNumber(left) + FormatNumber(thickness) + FormatNumber(barWidth) + FormatNumber(height) + "re");
      }
      bx += width;
    }
  }
  EmitLine("f");

  if (kind == 5 && (option == 2 || option == 3)) {
    // Bearer bars along the top and bottom, three first-element units thick (in points, not scaled).
    const double e = bars.front().Width;
    EmitLine("0 " + FormatNumber(thickness - 3 * e) + FormatNumber(length) + FormatNumber(3 * e) + "re f");
    EmitLine("0 0 " + FormatNumber(length) + FormatNumber(3 * e) + "re f");
  }

  if (digitsFit) {
    // The digits' tops one unit below the bars.
    const double yt = -GetTextAscent() - u;
    TextAlignment = 0;
    DrawText(text.substr(0, 1), -11 * u, yt);
    TextAlignment = 1;
    DrawText(text.substr(1, 6), 24.5 * u, yt);
    DrawText(text.substr(7, 6), 70.5 * u, yt);
    if (option == 3) {
      TextAlignment = 2;
      const double d = std::max(7 * u, GetTextWidth(">") + u);
      DrawText(">", length + d, yt);
    }
    TextAlignment = 0;
  }
  // "Q" puts the stream's state back to what it was before "q": everything is written again before its
  // next use.
  LoadState();
}

bool TPDFPainter::DrawDataMatrixSymbol(std::string_view text, int32_t sizeCode, double x, double y, double module) {
  if (sizeCode < 0 || sizeCode > kDataMatrixSizeCount) return false;
  TPDFDataMatrix matrix;
  matrix.SizeIndex = static_cast<uint8_t>(sizeCode);
  matrix.Encode(text);
  // A symbol that lost part of its text would read back as another text.
  if (matrix.CodewordsCut()) return false;
  const int32_t rows = matrix.RowCount;
  const int32_t cols = matrix.ColCount;
  EmitLine("1 1 1 rg");
  EmitLine(FormatNumber(x) + FormatNumber(y - module * rows) + FormatNumber(module * cols) +
           FormatNumber(module * rows) + "re");
  EmitLine("f");
  EmitLine("0 0 0 rg");
  std::string line;
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= cols; ++c) {
      if (!matrix.GetModule(r, c)) continue;
      line.clear();
      line += FormatNumber(x + module * (c - 1));
      line += FormatNumber(y - module * r);
      line += FormatNumber(module);
      line += FormatNumber(module);
      line += "re";
      EmitLine(line);
    }
  EmitLine("f");
  // The symbol's black is now the stream's non-stroking colour: fills and text write theirs again.
  SetStatePending(TPDFPainterState::FillColor, true);
  SetStatePending(TPDFPainterState::TextColor, true);
  NotifyChange();
  return true;
}

}  // namespace kavrel
