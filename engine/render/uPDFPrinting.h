// Named printer set-ups and the paper-bin query. A TPDFCustomPrinter remembers a printer name and up to
// eleven printer options; when a document is printed with it, the options that were set are written
// into that printer's settings (its DEVMODE, platform/pfPrinter.h) before the job starts.
//
// Options (number, settings field, accepted values, field flag):
//    1 PaperSize      1..68 (DMPAPER_ numbers)                                  DM_PAPERSIZE
//    2 PaperLength    above 0 (tenths of a millimetre)                           DM_PAPERLENGTH
//    3 PaperWidth     above 0 (tenths of a millimetre)                           DM_PAPERWIDTH
//    4 Copies         above 0                                                    DM_COPIES
//    5 PrintQuality   1..4 (1 high, 2 medium, 3 low, 4 draft), written -4..-1    DM_PRINTQUALITY
//    6 Color          1..2 (1 monochrome, 2 colour)                              DM_COLOR
//    7 Duplex         1..3 (1 simplex, 2 vertical, 3 horizontal)                 DM_DUPLEX
//    8 Collate        0..1                                                       DM_COLLATE
//    9 DefaultSource  above 0 (a bin number of GetPrinterBinList)                DM_DEFAULTSOURCE
//   10 MediaType      above 0                                                    DM_MEDIATYPE
//   11 Orientation    1..2 (1 portrait, 2 landscape)                             DM_ORIENTATION
// The 16-bit fields of the settings take a value as a 16-bit integer (its low 16 bits), MediaType all 32.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kavrel {

class TPrinter;

class TPDFCustomPrinter {
 public:
  static constexpr int32_t kOptionCount = 11;

  // All options unset (-1), no field bits.
  explicit TPDFCustomPrinter(std::string printerName);

  // The name under which the printer is known to the print service.
  const std::string& PrinterName() const { return FPrinterName; }
  // The field flags of the options set so far.
  uint32_t FieldBits() const { return FFieldBits; }
  // The value of option 1..11, -1 when unset (or for an unknown option).
  int32_t Option(int32_t option) const;

  // 1 when the value is accepted for the option (stored, its flag added to the field bits); 0 for an
  // unknown option or a value out of the option's range, nothing changed. Never raises.
  int32_t SetOption(int32_t option, int32_t value);
  // Writes the options that are set into the printer's settings and adds their flags to its field
  // bits; options never set are not written. A printer object without a selected printer (no settings)
  // is left as it is.
  void ApplyToPrinter(TPrinter& printer) const;

  // The paper bins of the printer object's selected printer, one line each: the bin number in decimal,
  // a comma, the name (at most 24 characters) in double quotes, CR LF. Empty without a selected printer
  // or when it lists no bins.
  static void GetPrinterBinList(TPrinter& printer, std::string& text);

 private:
  uint32_t FFieldBits = 0;
  std::string FPrinterName;
  std::array<int32_t, kOptionCount> FOptions;
};

}  // namespace kavrel
