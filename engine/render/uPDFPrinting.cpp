/*
 * Collects printer options checked against a table of ranges, and later copies them into a
 * printer's settings. SetOption stores a value together with its field flag, so ApplyToPrinter can
 * merge the flags in one step and fill the matching fields from the same array. Setting an option
 * touches no printer until ApplyToPrinter runs. The bin query uses none of this state.
 */
#include "engine/render/uPDFPrinting.h"

#include "platform/pfPrinter.h"

namespace kavrel {

namespace {

struct TOptionRule {
  int32_t Low, High;  // accepted values (High INT32_MAX: no upper bound)
  uint32_t Flag;
};

constexpr int32_t kNoBound = INT32_MAX;

// Options 1..11 (index option - 1).
constexpr TOptionRule kRules[TPDFCustomPrinter::kOptionCount] = {
    {1, 68, DM_PAPERSIZE},
    {1, kNoBound, DM_PAPERLENGTH},
    {1, kNoBound, DM_PAPERWIDTH},
    {1, kNoBound, DM_COPIES},
    {1, 4, DM_PRINTQUALITY},
    {1, 2, DM_COLOR},
    {1, 3, DM_DUPLEX},
    {0, 1, DM_COLLATE},
    {1, kNoBound, DM_DEFAULTSOURCE},
    {1, kNoBound, DM_MEDIATYPE},
    {1, 2, DM_ORIENTATION},
};

// A value in a 16-bit settings field: its low 16 bits.
int16_t Short(int32_t value) {
  // The cut keeps the low bit pattern, so 40000 becomes -25536 and 65537 becomes 1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}

}  // namespace

TPDFCustomPrinter::TPDFCustomPrinter(std::string printerName) : FPrinterName(std::move(printerName)) {
  // -1 lies below the Low of each rule, so it cannot be confused with an accepted value, not even
  // Collate's 0.
  FOptions.fill(-1);
}

int32_t TPDFCustomPrinter::Option(int32_t option) const {
  if (option < 1 || option > kOptionCount) return -1;
  return FOptions[static_cast<size_t>(option - 1)];
}

int32_t TPDFCustomPrinter::SetOption(int32_t option, int32_t value) {
  if (option < 1 || option > kOptionCount) return 0;
  const TOptionRule& rule = kRules[option - 1];
  // A refused value leaves an earlier accepted one and its flag in force.
  if (value < rule.Low || value > rule.High) return 0;
  FOptions[static_cast<size_t>(option - 1)] = value;
  FFieldBits |= rule.Flag;
  return 1;
}

void TPDFCustomPrinter::ApplyToPrinter(TPrinter& printer) const {
  if (printer.PrinterName().empty()) return;
  TPrinterSettings& s = printer.Settings();
  // OR keeps the flags the settings already carry.
  s.Fields |= FFieldBits;
  // Testing above 0 fits options whose lowest value is 1; Collate accepts 0, so it is tested with
  // >= 0 instead.
  auto set = [&](int32_t option) { return FOptions[static_cast<size_t>(option - 1)] > 0; };
  auto value = [&](int32_t option) { return FOptions[static_cast<size_t>(option - 1)]; };
  if (set(1)) s.PaperSize = Short(value(1));
  if (set(2)) s.PaperLength = Short(value(2));
  if (set(3)) s.PaperWidth = Short(value(3));
  if (set(4)) s.Copies = Short(value(4));
  if (value(5) >= 1 && value(5) <= 4) s.PrintQuality = Short(value(5) - 5);  // 1 high: -4 ... 4 draft: -1
  if (set(6)) s.Color = Short(value(6));
  if (set(7)) s.Duplex = Short(value(7));
  if (value(8) >= 0) s.Collate = Short(value(8));
  if (set(9)) s.DefaultSource = Short(value(9));
  if (set(10)) s.MediaType = value(10);
  if (set(11)) s.Orientation = Short(value(11));
}

void TPDFCustomPrinter::GetPrinterBinList(TPrinter& printer, std::string& text) {
  text.clear();
  // Without a selected printer there are no bins.
  for (const TPrinterBin& bin : printer.Bins()) {
    text += std::to_string(bin.Number);
    text += ",\"";
    text += bin.Name;
    text += "\"\r\n";
  }
}

}  // namespace kavrel
