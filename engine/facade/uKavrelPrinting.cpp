// The facade's printing methods: pages of the selected document printed as one job on a printer of the
// print service, the print titles that the options integer names, custom printers with their options,
// and the printer and paper-bin lists.
#include <cstdio>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"
#include "engine/facade/uKavrelText.h"
#include "engine/graphics/uPDFVarnel.h"
#include "engine/object/uPDFDigest.h"
#include "engine/render/uPDFPageRendering.h"
#include "engine/render/uPDFPrinting.h"
#include "platform/pfLibrary.h"
#include "platform/pfPrinter.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

constexpr const char* kDefaultPrintTitle = "Kavrel Document";
constexpr int32_t kFirstTitleNumber = 450;

}  // namespace

TPrinter& TKavrel::Printer() {
  if (!FPrinter) FPrinter = std::make_unique<TPrinter>();
  return *FPrinter;
}

TPDFCustomPrinter* TKavrel::FindCustomPrinter(const std::string& customPrinter) const {
  auto found = FCustomPrinters.find(Upper(customPrinter));
  return found == FCustomPrinters.end() ? nullptr : found->second.get();
}

bool TKavrel::SelectPrinter(TPrinter& printer, const std::string& printerName, bool applyOptions) {
  if (TPDFCustomPrinter* custom = FindCustomPrinter(printerName)) {
    if (!printer.SetPrinter(custom->PrinterName())) return false;
    if (applyOptions) custom->ApplyToPrinter(printer);
    return true;
  }
  return printer.SetPrinter(printerName);
}

int32_t TKavrel::PrintDocument(const std::string& printerName, int32_t firstPage, int32_t lastPage, int32_t options) {
  Document();  // raises without a selected document, as every method of the document does
  TPrinter& printer = Printer();
  // A printer object with a running job refuses to switch printers, so that job is left alone.
  if (!SelectPrinter(printer, printerName, true)) return 0;
  return PrintDocumentToPrinterObject(printer, firstPage, lastPage, options);
}

int32_t TKavrel::PrintDocumentToPrinterObject(TPrinter& printer, int32_t firstPage, int32_t lastPage, int32_t options) {
  TPDFDocument& document = Document();
  if (printer.Printing()) return 0;
  // An encrypted document no password has opened prints nothing: its password error reaches the caller
  // before a job is made.
  document.RequireContentKey();
  const int32_t count = document.PageCount();
  if (firstPage < 1) firstPage = 1;
  if (lastPage < firstPage) lastPage = firstPage;
  if (lastPage > count) lastPage = count;
  // A range that starts beyond the last page prints nothing and answers as a job that was printed. No
  // job goes to the print service: a job there holds at least one page (cairo ends its document with
  // one), which would print a blank sheet.
  if (firstPage > count) return 1;
  const int32_t t = ((options >> 8) & 65535) - kFirstTitleNumber;
  printer.Title = t >= 0 && t < static_cast<int32_t>(FPrintTitles.size()) ? FPrintTitles[static_cast<size_t>(t)]
                                                                          : std::string(kDefaultPrintTitle);
  return WithPageRestored([&]() -> bool {
    try {
      printer.BeginDoc();
      // BeginDoc has opened the first page already, and a blank written on it would draw nothing (a space
      // has no outline): the pages go straight onto it, at the printer's own resolution.
      const int32_t dpi = printer.Geometry().Resolution;
      TPDFPageRendering(document).PrintDocumentToPrinterObject(dpi, firstPage, lastPage, options, RenderingSettings(),
                                                               printer);
      printer.EndDoc();
      return true;
    } catch (const ELibraryUnavailable&) {
      // A library the job needs is missing: the caller learns which.
      printer.Abort();
      throw;
    } catch (const Exception&) {
      // Whatever failed (the print service, cairo, the renderer), nothing of the job is printed.
      printer.Abort();
      return false;
    } catch (...) {
      printer.Abort();
      throw;
    }
  });
}

int32_t TKavrel::PrintOptions(int32_t scaling, int32_t turn, const std::string& title) {
  int32_t result = (scaling & 15) | (turn == 1 ? 16 : 0);
  auto found = FPrintTitleIndex.find(title);
  int32_t index = -1;
  if (found != FPrintTitleIndex.end()) {
    index = found->second;
  } else if (FPrintTitles.size() < kMaxPrintTitles && FPrintTitleBytes + title.size() <= kMaxPrintTitleBytes) {
    index = static_cast<int32_t>(FPrintTitles.size());
    FPrintTitles.push_back(title);
    FPrintTitleIndex.emplace(title, index);
    FPrintTitleBytes += title.size();
  }
  if (index >= 0) result |= (kFirstTitleNumber + index) << 8;
  return result;
}

void TKavrel::NewCustomPrinter(const std::string& printerName, std::string& name) {
  const TDateTimeParts now = DecodeDateTime(NowLocal());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second);
  name = Upper(MD5DigestToHex(MD5String(std::to_string(FCustomPrinters.size()) + stamp)));
  FCustomPrinters[name] = std::make_unique<TPDFCustomPrinter>(printerName);
}

int32_t TKavrel::SetupCustomPrinter(const std::string& customPrinter, int32_t option, int32_t value) {
  TPDFCustomPrinter* custom = FindCustomPrinter(customPrinter);
  return custom ? custom->SetOption(option, value) : 0;
}

void TKavrel::GetPrinterNames(std::string& text) {
  text.clear();
  for (const std::string& name : Printer().Printers()) {
    if (!text.empty()) text += ',';
    text += '"';
    text += name;
    text += '"';
  }
}

void TKavrel::GetPrinterBins(const std::string& printerName, std::string& text) {
  text.clear();
  TPrinter& printer = Printer();
  if (!SelectPrinter(printer, printerName, false)) return;
  TPDFCustomPrinter::GetPrinterBinList(printer, text);
}

void TKavrel::GetDefaultPrinterName(std::string& text) {
  text = Printer().PrinterName();
}

}  // namespace kavrel
