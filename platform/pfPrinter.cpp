// The printer object over CUPS: the lazily loaded functions of libcups and of cairo's PDF surface, the
// paper sizes of the DMPAPER_ numbers, the settings turned into job options, and the job that streams
// the PDF cairo makes into the print service.
#include "platform/pfPrinter.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/pfCairoFunctions.h"
#include "platform/pfFiles.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// clang-format off
#define KAVREL_CUPS_FUNCTIONS(X) \
  X(cupsAddOption)               \
  X(cupsCancelDestJob)           \
  X(cupsCopyDestInfo)            \
  X(cupsCreateDestJob)           \
  X(cupsEncryption)              \
  X(cupsFindDestDefault)         \
  X(cupsFindDestSupported)       \
  X(cupsFinishDestDocument)      \
  X(cupsFreeDestInfo)            \
  X(cupsFreeDests)               \
  X(cupsFreeOptions)             \
  X(cupsGetDestMediaByName)      \
  X(cupsGetDestMediaDefault)     \
  X(cupsGetDests2)               \
  X(cupsGetNamedDest)            \
  X(cupsGetOption)               \
  X(cupsLastErrorString)         \
  X(cupsLocalizeDestValue)       \
  X(cupsServer)                  \
  X(cupsStartDestDocument)       \
  X(cupsWriteRequestData)        \
  X(httpClose)                   \
  X(httpConnect2)                \
  X(ippGetCount)                 \
  X(ippGetResolution)            \
  X(ippGetString)                \
  X(ippPort)
// clang-format on
KAVREL_LAZY_API(TCupsApi, CupsApi, KAVREL_CUPS_LIBRARY, KAVREL_CUPS_FUNCTIONS)
KAVREL_LAZY_API(TPdfCairoApi, PdfCairoApi, KAVREL_CAIRO_LIBRARY, KAVREL_PDF_CAIRO_FUNCTIONS)
#undef KAVREL_CUPS_FUNCTIONS

// Each raises ELibraryUnavailable without its library.
const TCupsApi& Cups() {
  return *CupsApi();
}

const TPdfCairoApi& PdfCairo() {
  return *PdfCairoApi();
}

// The most bytes of a job name.
constexpr size_t kMaxJobNameBytes = 255;
// Resolutions outside this are not taken from a printer (300 dpi instead).
constexpr int32_t kMinResolution = 72, kMaxResolution = 4800;
// Paper sides in points beyond which a printer's media is not believed (200 inches, the PDF page limit).
constexpr double kMaxPaperPoints = 14400;

// The DMPAPER_ sizes 1..68 (0-based by number - 1). A PWG name where the size has one, else a custom one.
const TPaperSize kPaperSizes[68] = {
    {"na_letter_8.5x11in", 215.9, 279.4},                    // 1 letter
    {"na_letter_8.5x11in", 215.9, 279.4},                    // 2 letter small
    {"na_ledger_11x17in", 279.4, 431.8},                     // 3 tabloid
    {"na_ledger_11x17in", 279.4, 431.8},                     // 4 ledger (17 x 11, the same paper)
    {"na_legal_8.5x14in", 215.9, 355.6},                     // 5 legal
    {"na_invoice_5.5x8.5in", 139.7, 215.9},                  // 6 statement
    {"na_executive_7.25x10.5in", 184.15, 266.7},             // 7 executive
    {"iso_a3_297x420mm", 297, 420},                          // 8 A3
    {"iso_a4_210x297mm", 210, 297},                          // 9 A4
    {"iso_a4_210x297mm", 210, 297},                          // 10 A4 small
    {"iso_a5_148x210mm", 148, 210},                          // 11 A5
    {"iso_b4_250x353mm", 250, 353},                          // 12 B4
    {"jis_b5_182x257mm", 182, 257},                          // 13 B5 (JIS)
    {"na_foolscap_8.5x13in", 215.9, 330.2},                  // 14 folio
    {"na_quarto_8.5x10.83in", 215.9, 275.082},               // 15 quarto
    {"na_10x14_10x14in", 254, 355.6},                        // 16 10 x 14 in
    {"na_ledger_11x17in", 279.4, 431.8},                     // 17 11 x 17 in
    {"na_letter_8.5x11in", 215.9, 279.4},                    // 18 note
    {"na_number-9_3.875x8.875in", 98.425, 225.425},          // 19 envelope #9
    {"na_number-10_4.125x9.5in", 104.775, 241.3},            // 20 envelope #10
    {"na_number-11_4.5x10.375in", 114.3, 263.525},           // 21 envelope #11
    {"na_number-12_4.75x11in", 120.65, 279.4},               // 22 envelope #12
    {"na_number-14_5x11.5in", 127, 292.1},                   // 23 envelope #14
    {"na_c_17x22in", 431.8, 558.8},                          // 24 C sheet
    {"na_d_22x34in", 558.8, 863.6},                          // 25 D sheet
    {"na_e_34x44in", 863.6, 1117.6},                         // 26 E sheet
    {"iso_dl_110x220mm", 110, 220},                          // 27 envelope DL
    {"iso_c5_162x229mm", 162, 229},                          // 28 envelope C5
    {"iso_c3_324x458mm", 324, 458},                          // 29 envelope C3
    {"iso_c4_229x324mm", 229, 324},                          // 30 envelope C4
    {"iso_c6_114x162mm", 114, 162},                          // 31 envelope C6
    {"iso_c6c5_114x229mm", 114, 229},                        // 32 envelope C65
    {"iso_b4_250x353mm", 250, 353},                          // 33 envelope B4
    {"iso_b5_176x250mm", 176, 250},                          // 34 envelope B5
    {"iso_b6_125x176mm", 125, 176},                          // 35 envelope B6
    {"om_italian_110x230mm", 110, 230},                      // 36 envelope Italy
    {"na_monarch_3.875x7.5in", 98.425, 190.5},               // 37 envelope Monarch
    {"na_personal_3.625x6.5in", 92.075, 165.1},              // 38 envelope 6 3/4
    {"na_fanfold-us_11x14.875in", 279.4, 377.825},           // 39 US standard fanfold (14 7/8 x 11)
    {"na_fanfold-eur_8.5x12in", 215.9, 304.8},               // 40 German standard fanfold
    {"na_foolscap_8.5x13in", 215.9, 330.2},                  // 41 German legal fanfold
    {"iso_b4_250x353mm", 250, 353},                          // 42 B4 (ISO)
    {"jpn_hagaki_100x148mm", 100, 148},                      // 43 Japanese postcard
    {"na_9x11_9x11in", 228.6, 279.4},                        // 44 9 x 11 in
    {"na_10x11_10x11in", 254, 279.4},                        // 45 10 x 11 in
    {"na_11x15_11x15in", 279.4, 381},                        // 46 15 x 11 in
    {"om_invite_220x220mm", 220, 220},                       // 47 envelope invite
    {nullptr, 0, 0},                                         // 48 reserved
    {nullptr, 0, 0},                                         // 49 reserved
    {"na_letter-extra_9.5x12in", 241.3, 304.8},              // 50 letter extra
    {"na_legal-extra_9.5x15in", 241.3, 381},                 // 51 legal extra
    {"custom_296.9x457.2mm_296.9x457.2mm", 296.926, 457.2},  // 52 tabloid extra (11.69 x 18 in)
    {"iso_a4-extra_235.5x322.3mm", 235.5, 322.3},            // 53 A4 extra
    {"na_letter_8.5x11in", 215.9, 279.4},                    // 54 letter transverse
    {"iso_a4_210x297mm", 210, 297},                          // 55 A4 transverse
    {"na_letter-extra_9.5x12in", 241.3, 304.8},              // 56 letter extra transverse
    {"na_super-a_8.94x14in", 227, 356},                      // 57 SuperA/A4 (227 x 356 mm)
    {"na_b-plus_12x19.17in", 305, 487},                      // 58 SuperB/A3 (305 x 487 mm)
    {"na_letter-plus_8.5x12.69in", 215.9, 322.326},          // 59 letter plus
    {"om_folio_210x330mm", 210, 330},                        // 60 A4 plus
    {"iso_a5_148x210mm", 148, 210},                          // 61 A5 transverse
    {"jis_b5_182x257mm", 182, 257},                          // 62 B5 (JIS) transverse
    {"iso_a3-extra_322x445mm", 322, 445},                    // 63 A3 extra
    {"iso_a5-extra_174x235mm", 174, 235},                    // 64 A5 extra
    {"iso_b5-extra_201x276mm", 201, 276},                    // 65 B5 (ISO) extra
    {"iso_a2_420x594mm", 420, 594},                          // 66 A2
    {"iso_a3_297x420mm", 297, 420},                          // 67 A3 transverse
    {"iso_a3-extra_322x445mm", 322, 445},                    // 68 A3 extra transverse
};

std::string Tenths(int32_t tenths) {
  char text[32];
  if (tenths % 10 == 0)
    std::snprintf(text, sizeof text, "%d", tenths / 10);
  else
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
  return text;
}

// The media of the settings and its size in millimetres (0 when unknown); empty when none is asked.
std::string SettingsMedia(const TPrinterSettings& s, double& width, double& height) {
  width = height = 0;
  TPaperSize paper{};
  const bool sized = (s.Fields & DM_PAPERSIZE) && PaperSizeOf(s.PaperSize, paper);
  int32_t w = (s.Fields & DM_PAPERWIDTH) && s.PaperWidth > 0 ? s.PaperWidth : 0;
  int32_t l = (s.Fields & DM_PAPERLENGTH) && s.PaperLength > 0 ? s.PaperLength : 0;
  if (w > 0 || l > 0) {
    if (w == 0 && sized) w = static_cast<int32_t>(std::lround(paper.Width * 10));
    if (l == 0 && sized) l = static_cast<int32_t>(std::lround(paper.Height * 10));
    if (w > 0 && l > 0) {
      width = w / 10.0;
      height = l / 10.0;
      return CustomMediaName(w, l);
    }
  }
  if (!sized) return std::string();
  width = paper.Width;
  height = paper.Height;
  return paper.Media;
}

bool Landscape(const TPrinterSettings& s) {
  return (s.Fields & DM_ORIENTATION) && s.Orientation == 2;
}

// A destination found by name, freed when it goes.
struct TDest {
  cups_dest_t* Dest = nullptr;
  TDest() = default;
  TDest(const TDest&) = delete;
  TDest& operator=(const TDest&) = delete;
  ~TDest() {
    if (Dest) CupsApiLoaded()->cupsFreeDests(1, Dest);
  }
};

struct TDestInfo {
  cups_dinfo_t* Info = nullptr;
  TDestInfo() = default;
  TDestInfo(const TDestInfo&) = delete;
  TDestInfo& operator=(const TDestInfo&) = delete;
  ~TDestInfo() {
    if (Info) CupsApiLoaded()->cupsFreeDestInfo(Info);
  }
};

// The destination of the name with a fresh state, or nullptr.
bool FindDest(const std::string& name, TDest& dest) {
  if (name.empty()) return false;
  dest.Dest = Cups().cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  return dest.Dest != nullptr;
}

// The printer's bins; without names (only keyword and number, no localising) when a job only needs to
// find the bin its settings ask for.
std::vector<TPrinterBin> BinsOf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, bool named = true) {
  const TCupsApi& c = Cups();
  std::vector<TPrinterBin> bins;
  ipp_attribute_t* sources = info ? c.cupsFindDestSupported(http, dest, info, CUPS_MEDIA_SOURCE) : nullptr;
  const int count = sources ? c.ippGetCount(sources) : 0;
  for (int i = 0; i < count; ++i) {
    const char* keyword = c.ippGetString(sources, i, nullptr);
    if (!keyword || !*keyword) continue;
    TPrinterBin bin;
    bin.Keyword = keyword;
    bin.Number = BinNumberOf(bin.Keyword, static_cast<size_t>(i));
    if (!named) {
      bins.push_back(std::move(bin));
      continue;
    }
    const char* localized = c.cupsLocalizeDestValue(http, dest, info, CUPS_MEDIA_SOURCE, keyword);
    std::string name = localized && *localized ? localized : keyword;
    // The bin lines quote the name: no quote or control character may stand in it.
    for (char& ch : name) {
      if (ch == '"') ch = '\'';
      if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = ' ';
    }
    if (name.size() > 24) name.resize(24);
    bin.Name = std::move(name);
    bins.push_back(std::move(bin));
  }
  return bins;
}

std::vector<std::string> MediaTypesOf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  const TCupsApi& c = Cups();
  std::vector<std::string> types;
  ipp_attribute_t* supported = info ? c.cupsFindDestSupported(http, dest, info, CUPS_MEDIA_TYPE) : nullptr;
  const int count = supported ? c.ippGetCount(supported) : 0;
  for (int i = 0; i < count; ++i) {
    const char* keyword = c.ippGetString(supported, i, nullptr);
    types.push_back(keyword ? keyword : "");
  }
  return types;
}

// The queue's default media (its media-default keyword); empty when it names none.
std::string DefaultMediaOf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  const TCupsApi& c = Cups();
  ipp_attribute_t* media = c.cupsFindDestDefault(http, dest, info, CUPS_MEDIA);
  const char* name = media && c.ippGetCount(media) > 0 ? c.ippGetString(media, 0, nullptr) : nullptr;
  return name ? name : "";
}

int32_t Pixels(double points, int32_t resolution) {
  return static_cast<int32_t>(std::nearbyint(points * resolution / 72));
}

TPrinterGeometry GeometryOf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const TPrinterSettings& settings) {
  // Without a printer's information the page comes from the settings alone.
  const TCupsApi* api = info ? &Cups() : nullptr;
  TPrinterGeometry g;
  if (ipp_attribute_t* res = info ? api->cupsFindDestDefault(http, dest, info, "printer-resolution") : nullptr) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int y = 0;
    int x = api->ippGetResolution(res, 0, &y, &units);
    if (units == IPP_RES_PER_CM) x = static_cast<int>(std::lround(x * 2.54));
    if (x >= kMinResolution && x <= kMaxResolution) g.Resolution = x;
  }
  double mmWidth = 0, mmHeight = 0;
  const std::string media = SettingsMedia(settings, mmWidth, mmHeight);
  cups_size_t size{};
  bool known = false;
  if (info) {
    if (!media.empty()) {
      known = api->cupsGetDestMediaByName(http, dest, info, media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    } else {
      // A job without a paper size is printed on the user's default media for the printer (lpoptions,
      // which the destination carries; the job takes it too), else on the queue's media-default (for a
      // queue with a PPD, the scheduler's name for its DefaultPageSize). CUPS's own default media answers
      // Letter, and else the first size listed, for a queue whose options do not name a media, whatever
      // the queue's default.
      const char* userMedia = api->cupsGetOption("media", dest->num_options, dest->options);
      known = userMedia && *userMedia &&
              api->cupsGetDestMediaByName(http, dest, info, userMedia, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
      const std::string queueDefault = known ? std::string() : DefaultMediaOf(http, dest, info);
      if (!known)
        known = !queueDefault.empty() && api->cupsGetDestMediaByName(http, dest, info, queueDefault.c_str(),
                                                                     CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
      if (!known) known = api->cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    }
  }
  // Hundredths of a millimetre to points.
  auto points = [](double hmm) { return hmm * 72 / 2540; };
  double w, h, left = 0, right = 0, top = 0, bottom = 0;
  if (known && size.width > 0 && size.length > 0 && points(size.width) <= kMaxPaperPoints &&
      points(size.length) <= kMaxPaperPoints) {
    w = points(size.width);
    h = points(size.length);
    left = points(std::max(size.left, 0));
    right = points(std::max(size.right, 0));
    top = points(std::max(size.top, 0));
    bottom = points(std::max(size.bottom, 0));
    // Margins that leave nothing are not believed.
    if (left + right >= w || top + bottom >= h) left = right = top = bottom = 0;
  } else if (mmWidth > 0 && mmHeight > 0) {
    w = std::min(mmWidth * 72 / 25.4, kMaxPaperPoints);
    h = std::min(mmHeight * 72 / 25.4, kMaxPaperPoints);
  } else {
    w = 612;
    h = 792;
  }
  if (Landscape(settings)) {
    // The page turned a quarter counter-clockwise on the paper, as the print service's landscape has it:
    // the paper's left edge is the page's top one, its bottom edge the page's left one.
    std::swap(w, h);
    const double l = left, t = top, r = right, b = bottom;
    top = l;
    left = b;
    bottom = r;
    right = t;
  }
  const int32_t R = g.Resolution;
  g.WidthPoints = w;
  g.HeightPoints = h;
  g.PhysicalWidth = std::max(Pixels(w, R), 1);
  g.PhysicalHeight = std::max(Pixels(h, R), 1);
  g.OffsetX = Pixels(left, R);
  g.OffsetY = Pixels(top, R);
  g.PrintableWidth = std::max(g.PhysicalWidth - g.OffsetX - Pixels(right, R), 1);
  g.PrintableHeight = std::max(g.PhysicalHeight - g.OffsetY - Pixels(bottom, R), 1);
  return g;
}

// The title as a job name: UTF-8 of the Windows-1252 text, cut to whole characters within the limit.
std::string JobName(const std::string& title) {
  std::string name = WideToUtf8(AnsiToWide(title));
  if (name.size() > kMaxJobNameBytes) {
    size_t end = kMaxJobNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

bool IppSuccess(ipp_status_t status) {
  return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

}  // namespace

bool PaperSizeOf(int32_t paperSize, TPaperSize& paper) {
  if (paperSize < 1 || paperSize > 68) return false;
  const TPaperSize& p = kPaperSizes[paperSize - 1];
  if (!p.Media) return false;
  paper = p;
  return true;
}

std::string CustomMediaName(int32_t widthTenths, int32_t lengthTenths) {
  if (widthTenths <= 0 || lengthTenths <= 0) return std::string();
  const std::string size = Tenths(widthTenths) + "x" + Tenths(lengthTenths) + "mm";
  return "custom_" + size + "_" + size;
}

int32_t BinNumberOf(const std::string& keyword, size_t index) {
  static const std::pair<const char*, int32_t> kStandard[] = {
      {"auto", 7},   {"top", 1},    {"upper", 1},    {"bottom", 2},          {"lower", 2},
      {"middle", 3}, {"manual", 4}, {"envelope", 5}, {"large-capacity", 11},
  };
  for (const auto& [name, number] : kStandard)
    if (keyword == name) return number;
  return 256 + static_cast<int32_t>(std::min<size_t>(index, 65535 - 256));
}

TPrinterOptions PrinterJobOptions(const TPrinterSettings& s, const std::vector<TPrinterBin>& bins,
                                  const std::vector<std::string>& mediaTypes) {
  TPrinterOptions options;
  double width, height;
  const std::string media = SettingsMedia(s, width, height);
  if (!media.empty()) options.emplace_back("media", media);
  if ((s.Fields & DM_COPIES) && s.Copies > 0) options.emplace_back("copies", std::to_string(s.Copies));
  if ((s.Fields & DM_PRINTQUALITY) && s.PrintQuality >= -4 && s.PrintQuality <= -1) {
    static const char* const kQuality[4] = {"5", "4", "3", "3"};  // high, medium, low, draft
    options.emplace_back("print-quality", kQuality[s.PrintQuality + 4]);
  }
  if ((s.Fields & DM_COLOR) && (s.Color == 1 || s.Color == 2))
    options.emplace_back("print-color-mode", s.Color == 1 ? "monochrome" : "color");
  if ((s.Fields & DM_DUPLEX) && s.Duplex >= 1 && s.Duplex <= 3) {
    static const char* const kSides[3] = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
    options.emplace_back("sides", kSides[s.Duplex - 1]);
  }
  if ((s.Fields & DM_COLLATE) && (s.Collate == 0 || s.Collate == 1))
    options.emplace_back("multiple-document-handling", s.Collate == 1 ? "separate-documents-collated-copies"
                                                                      : "separate-documents-uncollated-copies");
  if ((s.Fields & DM_DEFAULTSOURCE) && s.DefaultSource > 0) {
    for (const TPrinterBin& bin : bins) {
      if (bin.Number == s.DefaultSource) {
        options.emplace_back("media-source", bin.Keyword);
        break;
      }
    }
  }
  if ((s.Fields & DM_MEDIATYPE) && s.MediaType > 0) {
    static const char* const kTypes[3] = {"stationery", "transparency", "photographic-glossy"};
    if (s.MediaType <= 3) {
      options.emplace_back("media-type", kTypes[s.MediaType - 1]);
    } else if (s.MediaType >= 256 && static_cast<size_t>(s.MediaType - 256) < mediaTypes.size() &&
               !mediaTypes[static_cast<size_t>(s.MediaType - 256)].empty()) {
      options.emplace_back("media-type", mediaTypes[static_cast<size_t>(s.MediaType - 256)]);
    }
  }
  if ((s.Fields & DM_ORIENTATION) && (s.Orientation == 1 || s.Orientation == 2))
    options.emplace_back("orientation-requested", s.Orientation == 1 ? "3" : "4");
  return options;
}

// ---- The job ---------------------------------------------------------------------------------------------

struct TPrinter::TJob {
  TDest Dest;
  TDestInfo Info;
  http_t* Http = nullptr;
  int JobId = 0;
  TPrinterGeometry Geometry;
  cairo_surface_t* Surface = nullptr;
  cairo_t* Context = nullptr;
  std::unique_ptr<TCanvas> Canvas;
  int32_t Page = 0;
  bool Discard = false;      // the job is being given up: cairo's bytes go nowhere
  std::string WriteFailure;  // why the print service took no more bytes

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* job = static_cast<TJob*>(closure);
    if (job->Discard) return CAIRO_STATUS_SUCCESS;
    if (!job->WriteFailure.empty()) return CAIRO_STATUS_WRITE_ERROR;
    if (length == 0) return CAIRO_STATUS_SUCCESS;
    if (Cups().cupsWriteRequestData(job->Http, reinterpret_cast<const char*>(data), length) != HTTP_STATUS_CONTINUE) {
      job->WriteFailure = Cups().cupsLastErrorString();
      if (job->WriteFailure.empty()) job->WriteFailure = "the print service took no more data";
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  // cairo's status after drawing or ending a page; an error names why.
  std::string DrawingFailure() const {
    if (!WriteFailure.empty()) return WriteFailure;
    const TPdfCairoApi& p = PdfCairo();
    cairo_status_t status = Context ? p.cairo_status(Context) : CAIRO_STATUS_SUCCESS;
    if (status == CAIRO_STATUS_SUCCESS && Surface) status = p.cairo_surface_status(Surface);
    if (status != CAIRO_STATUS_SUCCESS) return p.cairo_status_to_string(status);
    if (Canvas && !Canvas->Healthy()) return Canvas->LastError();
    return std::string();
  }

  void OpenCanvas() {
    Canvas = std::make_unique<TCanvas>(Context);
    ++Page;
  }

  // Lets the drawing go without sending more, closes the connection and cancels the job.
  void Cancel() {
    Discard = true;
    Canvas.reset();
    // Also run by the destructor: what is held was made by the libraries, which are there.
    const TPdfCairoApi* p = PdfCairoApiLoaded();
    if (Context && p) p->cairo_destroy(Context);
    Context = nullptr;
    if (Surface && p) p->cairo_surface_destroy(Surface);
    Surface = nullptr;
    const TCupsApi* c = CupsApiLoaded();
    if (Http && c) c->httpClose(Http);
    Http = nullptr;
    if (JobId > 0 && Dest.Dest && c) c->cupsCancelDestJob(CUPS_HTTP_DEFAULT, Dest.Dest, JobId);
    JobId = 0;
  }

  ~TJob() {
    if (Http || Context || Surface) Cancel();
  }
};

TPrinter::TPrinter() {
  FName = DefaultPrinter();
}

TPrinter::~TPrinter() {
  try {
    Abort();
  } catch (...) {
    // Nothing can be answered from a destructor.
  }
}

std::vector<std::string> TPrinter::Printers() const {
  std::vector<std::string> names;
  const TCupsApi& c = Cups();
  cups_dest_t* dests = nullptr;
  const int count = c.cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < count; ++i) {
    // Instances (name/instance) are settings of a printer, not printers of their own.
    if (dests[i].instance || !dests[i].name) continue;
    names.emplace_back(dests[i].name);
  }
  if (dests) c.cupsFreeDests(count, dests);
  return names;
}

std::string TPrinter::DefaultPrinter() const {
  TDest dest;
  // cupsGetNamedDest without a name answers the default destination.
  dest.Dest = Cups().cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  return dest.Dest && dest.Dest->name ? std::string(dest.Dest->name) : std::string();
}

bool TPrinter::SetPrinter(const std::string& name) {
  if (FJob) return false;
  TDest dest;
  if (!FindDest(name, dest) || !dest.Dest->name) return false;
  FName = dest.Dest->name;
  FSettings = TPrinterSettings();
  return true;
}

std::vector<TPrinterBin> TPrinter::Bins() const {
  if (FJob) return BinsOf(FJob->Http, FJob->Dest.Dest, FJob->Info.Info);
  TDest dest;
  if (!FindDest(FName, dest)) return {};
  TDestInfo info;
  info.Info = Cups().cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.Dest);
  return BinsOf(CUPS_HTTP_DEFAULT, dest.Dest, info.Info);
}

TPrinterGeometry TPrinter::Geometry() const {
  if (FJob) return FJob->Geometry;
  TDest dest;
  if (!FindDest(FName, dest)) return GeometryOf(CUPS_HTTP_DEFAULT, nullptr, nullptr, FSettings);
  TDestInfo info;
  info.Info = Cups().cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.Dest);
  return GeometryOf(CUPS_HTTP_DEFAULT, dest.Dest, info.Info, FSettings);
}

int32_t TPrinter::PageNumber() const {
  return FJob ? FJob->Page : 0;
}

TCanvas& TPrinter::Canvas() {
  if (!FJob || !FJob->Canvas) throw EPrinterError("Printing failure: no print job is running");
  return *FJob->Canvas;
}

void TPrinter::Drop() {
  if (FJob) {
    FJob->Cancel();
    FJob.reset();
  }
}

void TPrinter::Fail(const std::string& message) {
  Drop();
  throw EPrinterError("Printing failure: " + message);
}

void TPrinter::BeginDoc() {
  if (FJob) throw EPrinterError("Printing failure: a print job is running already");
  if (FName.empty()) throw EPrinterError("Printing failure: no printer is selected");
  const TCupsApi& c = Cups();
  const TPdfCairoApi& p = PdfCairo();
  FJob = std::make_unique<TJob>();
  TJob& job = *FJob;
  // A fresh look at the printer: it may have gone, stopped or closed its queue since it was selected.
  if (!FindDest(FName, job.Dest)) Fail("the printer \"" + FName + "\" is not known to the print service");
  cups_dest_t* dest = job.Dest.Dest;
  const char* state = c.cupsGetOption("printer-state", dest->num_options, dest->options);
  if (state && std::strcmp(state, "5") == 0) Fail("the printer \"" + FName + "\" is stopped");
  const char* accepting = c.cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  if (accepting && std::strcmp(accepting, "false") == 0) Fail("the printer \"" + FName + "\" does not accept jobs");

  job.Http = c.httpConnect2(c.cupsServer(), c.ippPort(), nullptr, AF_UNSPEC, c.cupsEncryption(), 1, 30000, nullptr);
  if (!job.Http) Fail("the print service cannot be reached: " + std::string(c.cupsLastErrorString()));
  job.Info.Info = c.cupsCopyDestInfo(job.Http, dest);
  if (!job.Info.Info) Fail("the printer \"" + FName + "\" does not answer: " + c.cupsLastErrorString());
  job.Geometry = GeometryOf(job.Http, dest, job.Info.Info, FSettings);

  // The bins and media types are asked of the printer only when the settings name one.
  const std::vector<TPrinterBin> bins =
      (FSettings.Fields & DM_DEFAULTSOURCE) ? BinsOf(job.Http, dest, job.Info.Info, false) : std::vector<TPrinterBin>();
  const std::vector<std::string> mediaTypes =
      (FSettings.Fields & DM_MEDIATYPE) ? MediaTypesOf(job.Http, dest, job.Info.Info) : std::vector<std::string>();
  const TPrinterOptions wanted = PrinterJobOptions(FSettings, bins, mediaTypes);
  int count = 0;
  cups_option_t* options = nullptr;
  for (const auto& [name, value] : wanted) count = c.cupsAddOption(name.c_str(), value.c_str(), count, &options);
  // What the settings leave open the user's own defaults for the printer decide (lpoptions, which the
  // destination carries), as CUPS's lp sends them: only options the printer takes for jobs, not the
  // printer's own attributes the destination lists beside them.
  for (int i = 0; i < dest->num_options; ++i) {
    const cups_option_t& o = dest->options[i];
    if (!o.name || !o.value || c.cupsGetOption(o.name, count, options)) continue;
    if (!c.cupsFindDestSupported(job.Http, dest, job.Info.Info, o.name)) continue;
    count = c.cupsAddOption(o.name, o.value, count, &options);
  }
  const std::string name = JobName(Title);
  // Without a title the print service names the job itself.
  const char* title = name.empty() ? nullptr : name.c_str();
  const ipp_status_t created = c.cupsCreateDestJob(job.Http, dest, job.Info.Info, &job.JobId, title, count, options);
  c.cupsFreeOptions(count, options);
  if (!IppSuccess(created) || job.JobId <= 0) {
    job.JobId = 0;
    Fail("the printer \"" + FName + "\" refused the job: " + c.cupsLastErrorString());
  }
  FJobId = job.JobId;
  if (c.cupsStartDestDocument(job.Http, dest, job.Info.Info, job.JobId, title, CUPS_FORMAT_PDF, 0, nullptr, 1) !=
      HTTP_STATUS_CONTINUE)
    Fail("the document cannot be sent to \"" + FName + "\": " + c.cupsLastErrorString());

  job.Surface =
      p.cairo_pdf_surface_create_for_stream(&TJob::Write, &job, job.Geometry.WidthPoints, job.Geometry.HeightPoints);
  if (p.cairo_surface_status(job.Surface) != CAIRO_STATUS_SUCCESS)
    Fail(std::string("the page cannot be made: ") + p.cairo_status_to_string(p.cairo_surface_status(job.Surface)));
  job.Context = p.cairo_create(job.Surface);
  if (p.cairo_status(job.Context) != CAIRO_STATUS_SUCCESS)
    Fail(std::string("the page cannot be made: ") + p.cairo_status_to_string(p.cairo_status(job.Context)));
  // Device pixels at the printer's resolution onto the page's points, the origin at the printable
  // area's corner.
  p.cairo_scale(job.Context, 72.0 / job.Geometry.Resolution, 72.0 / job.Geometry.Resolution);
  p.cairo_translate(job.Context, job.Geometry.OffsetX, job.Geometry.OffsetY);
  try {
    job.OpenCanvas();
  } catch (const ELibraryUnavailable&) {
    Drop();
    throw;
  } catch (const Exception& e) {
    Fail(e.Message());
  }
}

void TPrinter::NewPage() {
  if (!FJob) throw EPrinterError("Printing failure: no print job is running");
  TJob& job = *FJob;
  const TPdfCairoApi& p = PdfCairo();
  job.Canvas.reset();  // the context's state as the page found it
  std::string failure = job.DrawingFailure();
  if (!failure.empty()) Fail("page " + std::to_string(job.Page) + " cannot be printed: " + failure);
  p.cairo_show_page(job.Context);
  failure = job.DrawingFailure();
  if (!failure.empty()) Fail("page " + std::to_string(job.Page) + " cannot be printed: " + failure);
  try {
    job.OpenCanvas();
  } catch (const ELibraryUnavailable&) {
    Drop();
    throw;
  } catch (const Exception& e) {
    Fail(e.Message());
  }
}

void TPrinter::EndDoc() {
  if (!FJob) throw EPrinterError("Printing failure: no print job is running");
  TJob& job = *FJob;
  const TPdfCairoApi& p = PdfCairo();
  const TCupsApi& c = Cups();
  job.Canvas.reset();
  std::string failure = job.DrawingFailure();
  if (!failure.empty()) Fail("page " + std::to_string(job.Page) + " cannot be printed: " + failure);
  p.cairo_show_page(job.Context);
  p.cairo_destroy(job.Context);
  job.Context = nullptr;
  // Finishing writes the rest of the document (fonts, images, the cross-reference table).
  p.cairo_surface_finish(job.Surface);
  failure = job.DrawingFailure();
  if (!failure.empty()) Fail("the document cannot be completed: " + failure);
  p.cairo_surface_destroy(job.Surface);
  job.Surface = nullptr;
  if (!IppSuccess(c.cupsFinishDestDocument(job.Http, job.Dest.Dest, job.Info.Info)))
    Fail("the printer \"" + FName + "\" did not take the document: " + c.cupsLastErrorString());
  c.httpClose(job.Http);
  job.Http = nullptr;
  FJob.reset();
}

void TPrinter::Abort() {
  if (!FJob) return;
  FJob->Cancel();
  FJob.reset();
}

}  // namespace kavrel
