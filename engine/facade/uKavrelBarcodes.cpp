// Barcodes and Data Matrix symbols of the facade: the text checks, check digits, orientation suffixes and
// the content writer's state kept around the drawing.
#include <algorithm>
#include <string>

#include "engine/content/uPDFBarcode.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string DigitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (IsDigit(c)) digits += c;
  return digits;
}

// The digit that makes the weighted sum a multiple of 10; the first digit weighs firstWeight, the next
// the other of 1 and 3, and so on.
char WeightedCheckDigit(std::string_view digits, int firstWeight) {
  // The digits must already be checked, as other characters would distort the sum. For
  // "400638133393" with first weight 1 the sum is 89, so the check digit is 1.
  int sum = 0;
  int weight = firstWeight;
  for (char c : digits) {
    sum += (c - '0') * weight;
    weight = weight == 1 ? 3 : 1;
  }
  // The outer remainder turns 10 into 0 when the sum is already a multiple of 10.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The orientation a suffix asks for (removed from the text); 0 for none.
int32_t TakeOrientation(std::string& text) {
  // Keeps the subtraction below from wrapping around on short texts.
  if (text.size() < 3) return 0;
  const std::string_view suffix = std::string_view(text).substr(text.size() - 3);
  int32_t orientation = 0;
  if (suffix == "/RC")
    orientation = 1;
  else if (suffix == "/RA")
    orientation = 2;
  else if (suffix == "/RU")
    orientation = 3;
  // One suffix is taken per call: "12/RA/RC" gives 1 and leaves "12/RA". The view into the text is
  // not used after this resize.
  if (orientation != 0) text.resize(text.size() - 3);
  return orientation;
}

}  // namespace

// Changes the text in place into what the encoders receive. Only type 2 sets an error code, so
// other refusals leave FLastErrorCode as the caller had it.
bool TKavrel::PrepareBarcodeText(std::string& text, int32_t barcodeType, int32_t option, bool forWidth) {
  switch (barcodeType) {
    case 1:
      return true;
    case 2: {
      if (text.size() != 13) return false;
      // Must come before the check digit test, whose arithmetic holds for digits only.
      if (!std::all_of(text.begin(), text.end(), IsDigit)) {
        FLastErrorCode = 302;
        return false;
      }
      if (WeightedCheckDigit(std::string_view(text).substr(0, 12), 1) != text[12]) {
        FLastErrorCode = 303;
        return false;
      }
      return true;
    }
    case 3:
      // Printable ASCII only; an empty text passes.
      return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 32 && u <= 126;
      });
    case 4: {
      // Separators are dropped before counting, so "12345-6789" passes as nine digits.
      text = DigitsOnly(text);
      return text.size() == 5 || text.size() == 9 || text.size() == 11;
    }
    case 5: {
      text = DigitsOnly(text);
      const bool odd = text.size() % 2 != 0;
      // This type needs an even number of digits. Drawing adds a check digit when option 1 or 3
      // asks for it; measuring ignores the option and adds one whenever the count is odd.
      const bool wantsCheck = forWidth ? odd : option == 1 || option == 3;
      if (wantsCheck) {
        if (!odd) return false;
        // Starting with weight 3 on an odd count makes the last digit weigh 3 too: "12345" sums to
        // 33 and becomes "123457".
        text += WeightedCheckDigit(text, 3);
        return true;
      }
      return !odd && text.size() >= 2;
    }
    default:
      return false;
  }
}

int32_t TKavrel::DrawBarcode(const std::string& text, int32_t barcodeType, double x, double y, double width,
                             double height, int32_t options) {
  if (!FSelectedFont) AddStandardFont(4);
  TPDFDocument& document = Document();
  TPDFPainter& painter = PagePainter();
  // Taken before the fill colour is set below, so that the change stays within this drawing.
  const TPDFPainterStateKeeper keep(painter);
  std::string checked = text;
  // The suffix has to go before the text is checked, or its letters would fail the length and
  // character tests.
  const int32_t orientation = TakeOrientation(checked);
  // Black bars unless the document was given a fill colour; the remembered flag stays as it was.
  if (!document.FillColorSet) painter.SetFillColor(0, 0, 0);
  FLastErrorCode = 0;
  int32_t option = options;
  const bool narrow = option >= 10;
  // Ten on top of the option means narrow: 12 is option 2 with narrow set, while 20 leaves 10 and
  // is refused below.
  if (narrow) option -= 10;
  // An unknown type fits no option and so ends with error 301 as well.
  const bool optionFits = barcodeType == 1 || barcodeType == 3 || barcodeType == 4 ? option == 0
                          : barcodeType == 2 || barcodeType == 5                   ? option >= 0 && option <= 3
                                                                                   : false;
  if (!optionFits) {
    FLastErrorCode = 301;
    return 0;
  }
  if (!PrepareBarcodeText(checked, barcodeType, option, false)) return 0;
  FLastErrorCode = 0;
  painter.DrawBarcode(checked, barcodeType, XToPoints(x), YToPoints(y), UnitsToPoints(width), UnitsToPoints(height),
                      option, orientation, narrow);
  return 1;
}

double TKavrel::GetBarcodeWidth(const std::string& text, int32_t barcodeType, double narrowWidth) {
  if (barcodeType < 1 || barcodeType > 5) return 0;
  std::string checked = text;
  // The orientation is discarded, as it plays no part in the width; the caller's text stays
  // untouched because this is a copy.
  TakeOrientation(checked);
  if (!PrepareBarcodeText(checked, barcodeType, 0, true)) return 0;
  TBarArray bars;
  double total = 0;
  switch (barcodeType) {
    case 1:
      // The total is multiplied by narrowWidth at the end, so it has to count narrow bars; this
      // encoder's sum is divided by 4 and that of type 5 by 2 to get there.
      total = EncodeCode39(checked, bars) / 4.0;
      break;
    case 2:
      total = EncodeEAN13(checked, bars);
      break;
    case 3:
      total = EncodeCode128(checked, bars);
      break;
    case 4:
      total = EncodePostnet(checked, bars);
      break;
    default:
      total = EncodeInterleaved2of5(checked, bars) / 2.0;
      break;
  }
  return UnitsToPoints(narrowWidth * total);
}

int32_t TKavrel::DrawDataMatrixSymbol(const std::string& text, double x, double y, double moduleWidth, int32_t encoding,
                                      int32_t symbolSize, int32_t reserved) {
  // Comes before the argument checks, so a refused call may still have added the font.
  if (!FSelectedFont) AddStandardFont(4);
  if (encoding != 1 || symbolSize < 0 || symbolSize > 29 || reserved != 0) return 0;
  TPDFPainter& painter = PagePainter();
  const TPDFPainterStateKeeper keep(painter);
  return painter.DrawDataMatrixSymbol(text, symbolSize, XToPoints(x), YToPoints(y), UnitsToPoints(moduleWidth)) ? 1 : 0;
}

}  // namespace kavrel
