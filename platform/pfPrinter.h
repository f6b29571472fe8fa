// The class library's printer object, over CUPS: the printers of the print service and its default,
// one printer selected by name, its settings (the DEVMODE of the printer: field bits and values), a job
// title, and the job itself: BeginDoc, NewPage, EndDoc and Abort, with a canvas for each page.
//
// A job's pages are drawn by cairo into a PDF stream that goes into the print job as it is made
// (Create-Job, Send-Document, the bytes as cairo writes them, the end of the document): no temporary
// file holds them. Each page is the paper's physical size; the canvas works in device pixels at the
// printer's resolution (its printer-resolution-default, else 300 dpi), y growing downwards, with the
// origin at the top-left corner of the printable area (OffsetX, OffsetY pixels into the paper), as a
// printer's device context has it.
//
// libcups is loaded on the first call that needs the print service (platform/pfLazyLibrary.h), so a
// process that prints nothing never maps it or what it brings (GnuTLS, Kerberos, Avahi). Without it
// there are no printers, and selecting one or starting a job fails.
//
// Failures: selecting a printer the service does not know answers false; a job that cannot be started
// (no printer selected, a printer unknown by now, stopped or not accepting jobs, the service refusing
// the job), a page or document whose bytes cannot be made or sent, raise EPrinterError. A job that
// fails is cancelled at the print service, so nothing of it is printed; so is a job that is aborted or
// still running when the printer object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pfCanvas.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

// A printer that cannot be used or a job that failed.
class EPrinterError : public Exception {
 public:
  using Exception::Exception;
};

// The DEVMODE field flags (dmFields bits): which values of the settings are set.
constexpr uint32_t DM_ORIENTATION = 1;
constexpr uint32_t DM_PAPERSIZE = 2;
constexpr uint32_t DM_PAPERLENGTH = 4;
constexpr uint32_t DM_PAPERWIDTH = 8;
constexpr uint32_t DM_COPIES = 256;
constexpr uint32_t DM_DEFAULTSOURCE = 512;
constexpr uint32_t DM_PRINTQUALITY = 1024;
constexpr uint32_t DM_COLOR = 2048;
constexpr uint32_t DM_DUPLEX = 4096;
constexpr uint32_t DM_COLLATE = 32768;
constexpr uint32_t DM_MEDIATYPE = 134217728;

// The settings of the selected printer, the DEVMODE's fields. A value counts only when its flag is in
// Fields and it lies in its range; the rest is the printer's own default.
struct TPrinterSettings {
  uint32_t Fields = 0;
  int16_t Orientation = 0;    // 1 portrait, 2 landscape
  int16_t PaperSize = 0;      // a DMPAPER_ number, 1..68
  int16_t PaperLength = 0;    // tenths of a millimetre, above 0
  int16_t PaperWidth = 0;     // tenths of a millimetre, above 0
  int16_t Copies = 0;         // above 0
  int16_t DefaultSource = 0;  // a bin number (PrinterBins), above 0
  int16_t PrintQuality = 0;   // -4 high, -3 medium, -2 low, -1 draft
  int16_t Color = 0;          // 1 monochrome, 2 colour
  int16_t Duplex = 0;         // 1 one-sided, 2 long edge (vertical), 3 short edge (horizontal)
  int16_t Collate = 0;        // 0 uncollated, 1 collated
  int32_t MediaType = 0;      // 1 plain, 2 transparency, 3 glossy; 256 + n the printer's n-th media type
};

// A paper size of the DMPAPER_ numbers: its PWG media name and its size in millimetres (portrait).
struct TPaperSize {
  const char* Media;
  double Width, Height;
};
// The paper size of a DMPAPER_ number; false for the reserved numbers 48 and 49 and those outside 1..68.
bool PaperSizeOf(int32_t paperSize, TPaperSize& paper);
// The PWG self-describing name of a custom size in tenths of a millimetre, the size its own name as
// CUPS writes one: "custom_WxHmm_WxHmm" with at most one decimal ("custom_210.5x297mm_210.5x297mm");
// empty when a side is not above 0.
std::string CustomMediaName(int32_t widthTenths, int32_t lengthTenths);

// One paper bin (a media-source keyword of the printer): its DMBIN_-style number, its name (at most 24
// characters, no quotes or control characters) and the keyword.
struct TPrinterBin {
  int32_t Number = 0;
  std::string Name;
  std::string Keyword;
};
// The number of the bin with the keyword, the index-th of the printer's list: the DMBIN_ numbers of the
// standard keywords (auto 7, top 1, bottom 2, middle 3, manual 4, envelope 5, large-capacity 11; "upper"
// and "lower" as top and bottom), 256 + index for any other (at most 65535).
int32_t BinNumberOf(const std::string& keyword, size_t index);

// The job options of CUPS for the settings, as name and value: media (the paper size, or a custom size
// from PaperWidth and PaperLength, a side missing taken from the paper size when one is set), copies,
// print-quality (3 draft, 4 normal, 5 high), print-color-mode, sides, multiple-document-handling,
// media-source (the keyword of the bin with that number among the bins), media-type (plain, transparency,
// glossy, or the printer's own by 256 + index) and orientation-requested (3 portrait, 4 landscape).
// Values unset or out of range give no option.
using TPrinterOptions = std::vector<std::pair<std::string, std::string>>;
TPrinterOptions PrinterJobOptions(const TPrinterSettings& settings, const std::vector<TPrinterBin>& bins,
                                  const std::vector<std::string>& mediaTypes);

// The page of a printer in device pixels: the paper and the printable area within it.
struct TPrinterGeometry {
  int32_t Resolution = 300;                         // dots per inch
  int32_t PhysicalWidth = 0, PhysicalHeight = 0;    // the paper
  int32_t PrintableWidth = 0, PrintableHeight = 0;  // the area the printer reaches
  int32_t OffsetX = 0, OffsetY = 0;                 // its top-left corner on the paper
  double WidthPoints = 612, HeightPoints = 792;     // the paper in points, as the job's pages are made
};

class TPrinter {
 public:
  // The print service's default printer selected (none when it has none).
  TPrinter();
  // A job still running is cancelled.
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The names of the printers of the print service, as it lists them; empty without one.
  std::vector<std::string> Printers() const;
  // The service's default printer; empty when it has none.
  std::string DefaultPrinter() const;

  // Selects the printer of the name (compared without regard to case), with its default settings
  // (Fields 0); false, the selection unchanged, when the print service does not know it. Refused while
  // a job runs.
  bool SetPrinter(const std::string& name);
  // The selected printer's name as the service spells it; empty when none is selected.
  const std::string& PrinterName() const { return FName; }
  TPrinterSettings& Settings() { return FSettings; }
  const TPrinterSettings& Settings() const { return FSettings; }
  // The job title ("job-name"); cut to 255 bytes when the job is made.
  std::string Title;

  // The selected printer's paper bins (media-source-supported), in its order; empty when none is
  // selected or it declares none.
  std::vector<TPrinterBin> Bins() const;
  // The page the settings give on the selected printer: the media asked for (else the printer's
  // default), its margins, landscape turning it; the paper's own size without margins when the printer
  // does not list that media. The running job's page while one runs.
  TPrinterGeometry Geometry() const;

  // ---- The job -----------------------------------------------------------------------------------------
  // Starts a job on the selected printer with the settings and the title, and its first page.
  void BeginDoc();
  // Ends the page and starts the next.
  void NewPage();
  // Ends the last page and the document; the job is then the print service's.
  void EndDoc();
  // Cancels the running job (nothing when none runs).
  void Abort();
  bool Printing() const { return FJob != nullptr; }
  // The page being drawn, 1 for the first; 0 outside a job.
  int32_t PageNumber() const;
  // The print service's number of the running or last job; 0 when none was made.
  int32_t JobId() const { return FJobId; }
  // The canvas of the page being drawn; EPrinterError outside a job.
  TCanvas& Canvas();

 private:
  struct TJob;
  // Cancels and forgets the running job, if any.
  void Drop();
  // Drops the job and raises EPrinterError with the message.
  void Fail(const std::string& message);
  std::string FName;
  TPrinterSettings FSettings;
  std::unique_ptr<TJob> FJob;
  int32_t FJobId = 0;
};

}  // namespace kavrel
