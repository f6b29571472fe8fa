/*
 * Builds small PDF files as strings, opens them with the engine's reader, and gathers page orders
 * to compare with what pdftotext and qpdf report. The builders use fixed object numbers and "Page
 * k" texts, which is how the tests recognise a page after it has moved. TOpened ties stream,
 * reader, information and document together; WithUpdate then turns the changes made through it
 * into a new file text. The image page and its list of placements are two descriptions of the same
 * drawing and have to change together.
 */
#include "tests/support/DirectFixtures.h"

#include <cstdlib>
#include <sstream>

#include "engine/images/uPDFJPEG.h"
#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"
#include "tests/support/PdfBuilder.h"

namespace kavrel::test {

// Six pages "Page 1" ... "Page 6" (objects 11 to 16, content 21 to 26): pages 1 to 3 under node 4
// (media box 200 x 250, rotation 90 inherited), pages 4 to 6 under the root (media box 400 x 300
// inherited), page 6 with its own 100 x 150 media box and a crop box.
std::string SixPages(bool xrefStream, int pageGeneration) {
  TPdfBuilder b("%PDF-1.5\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2,
        "<< /Type /Pages /Kids [4 0 R 14 0 R 15 0 R 16 0 R] /Count 6 /MediaBox [0 0 400 300] "
        "/Resources << /Font << /F1 3 0 R >> >> >>");
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Add(4, "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 12 0 R 13 0 R] /Count 3 /MediaBox [0 0 200 250] /Rotate 90 >>");
  for (int k = 1; k <= 6; ++k) {
    const std::string parent = k <= 3 ? "4 0 R" : "2 0 R";
    // Page 6 overrides the box it would inherit from the root; pages 4 and 5 keep the root's 400 x
    // 300.
    const std::string own = k == 6 ? " /MediaBox [0 0 100 150] /CropBox [0 0 100 150]" : "";
    b.Add(10 + k, "<< /Type /Page /Parent " + parent + " /Contents " + std::to_string(20 + k) + " 0 R" + own + " >>",
          k == 2 ? pageGeneration : 0);
    b.AddStream(20 + k, "", "BT /F1 18 Tf 20 60 Td (Page " + std::to_string(k) + ") Tj ET");
  }
  b.Add(9, "<< /Title (Six pages) /Producer (tests) >>");
  // Object number 30 lies above the highest content stream, 26, so the cross-reference stream
  // collides with no other object.
  if (xrefStream) {
    b.EndSectionAsStream(30, "/Root 1 0 R /Info 9 0 R");
  } else {
    b.EndSection("/Root 1 0 R /Info 9 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]");
  }
  std::string text = b.Text();
  // The generation has to be a single digit: "12 0 R" and "12 5 R" are both six characters, while
  // "12 10 R" would push everything behind it one byte past its recorded offset.
  if (pageGeneration != 0) {
    // References to page 2 name its generation.
    const std::string from = "12 0 R", to = "12 " + std::to_string(pageGeneration) + " R";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      // Only the kids entry: same length keeps every offset.
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string DeepPageTree(int levels) {
  TPdfBuilder b("%PDF-1.4\n");
  // The nodes take objects 2 to 1 + levels, so with levels = 3 the page is 5, its content 6 and
  // its font 7. Pass at least 1: with 0 the catalog's /Pages would name the page itself.
  const int page = 2 + levels;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  for (int i = 0; i < levels; ++i) {
    const int node = 2 + i;
    const std::string parent = i == 0 ? "" : "/Parent " + std::to_string(node - 1) + " 0 R ";
    b.Add(node, "<< /Type /Pages " + parent + "/Kids [" + std::to_string(node + 1) + " 0 R] /Count 1 >>");
  }
  b.Add(page, "<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R /MediaBox [0 0 200 200] /Contents " +
                  std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " + std::to_string(page + 2) +
                  " 0 R >> >> >>");
  b.AddStream(page + 1, "", "BT /F1 18 Tf 20 60 Td (Page 1) Tj ET");
  b.Add(page + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

std::string ManyKids(int pages) {
  TPdfBuilder b("%PDF-1.4\n");
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Ten characters hold a reference with a five-digit object number, such as "12345 0 R "; more
  // pages just make the string grow again.
  kids.reserve(static_cast<size_t>(pages) * 10);
  // Pages start at object 10, clear of the catalog, root, font and shared content stream in 1 to
  // 4.
  for (int k = 0; k < pages; ++k) kids += std::to_string(10 + k) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
               " /MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>");
  b.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.AddStream(4, "", "BT /F1 18 Tf 20 60 Td (Page 1) Tj ET");
  for (int k = 0; k < pages; ++k) b.Add(10 + k, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

std::string WithUnreadableSubsection(std::string text) {
  // The last startxref belongs to the newest section, so in a file with updates the older tables
  // stay as they are.
  const size_t start = text.rfind("startxref");
  if (start == std::string::npos) return text;
  // The 9 skips the word "startxref"; atoll then passes over the line break before the offset.
  const size_t table = static_cast<size_t>(std::atoll(text.c_str() + start + 9));
  // A text whose offset points past its end, or at something other than a classic table such as a
  // cross-reference stream, comes back unchanged.
  if (table >= text.size() || text.compare(table, 4, "xref") != 0) return text;
  size_t from = table + 4;
  while (from < text.size() && (text[from] == '\r' || text[from] == '\n' || text[from] == ' ')) ++from;
  const size_t end = text.find_first_of("\r\n", from);
  if (end == std::string::npos) return text;
  // The new header may be longer than the old one, for example "0 6", but the edit lies behind the
  // start of the table, so the startxref offset still finds it.
  text.replace(from, end - from, "0 999999999");
  return text;
}

// A reader, its information and a document over a file held in memory or on disk.
TOpened::TOpened(std::string text) : Memory(std::make_unique<TMemoryStream>(std::move(text))) {
  Open(Memory.get());
}

TOpened::TOpened(const std::filesystem::path& path, const char* password)
    : File(std::make_unique<TFileStream>(path.string())) {
  Open(File.get(), password);
}

void TOpened::Open(TStream* s, const char* password) {
  // Reader, information and document are linked by plain pointers, so they are made in this order
  // over a stream that has to outlive them; the constructors keep that stream in Memory or File.
  Reader = std::make_unique<TSmartPDFReader>(s);
  Info = std::make_unique<TSmartPDFInfo>(Reader.get());
  // A null password skips the call, while an empty one is still handed on.
  if (password) Info->SetPassword(password);
  Document = std::make_unique<TSmartPDFDocument>(Reader.get());
  Document->Info = Info.get();
}

// The original text with the document's changes appended as an update.
std::string WithUpdate(TSmartPDFDocument& d, const std::string& original) {
  TMemoryStream update;
  TSmartPDFWriter w(&update);
  // The objects go out first because this call returns the trailer that WriteTrailer needs. The
  // update's own stream starts empty, so the original's length is passed along: that is where the
  // update's first byte lies in the joined text.
  TPDFDictionary* trailer = d.WriteChangedObjects(w);
  w.WriteTrailer(trailer, static_cast<int64_t>(original.size()), false);
  return original + update.Data();
}

// The object numbers of the pages in order.
std::vector<int32_t> PageOrder(TSmartPDFDocument& d) {
  std::vector<int32_t> out;
  const int32_t count = d.GetPageCount();
  // Page numbers count from 1. The limit of 100 keeps a wrong page count from running the loop for
  // long, so a longer document yields its first 100 pages.
  for (int32_t n = 1; n <= count && n <= 100; ++n) {
    TPDFIndRef* r = d.FindPage(n);
    // A page that is not found leaves a 0 in its place, so the later entries keep their positions.
    out.push_back(r ? r->RefObjectNumber : 0);
  }
  return out;
}

std::vector<int32_t> PageOrderOf(const std::string& text) {
  TOpened o(text);
  return PageOrder(*o.Document);
}

// The page texts as pdftotext shows them, "Page k" giving k (0 for a page without such text).
std::vector<int32_t> PagesAsPdftotext(const std::string& path, const std::string& password) {
  const std::string pw = password.empty() ? "" : "-upw " + ShellQuote(password) + " ";
  const TCommandResult r = RunCommand("pdftotext " + pw + ShellQuote(path) + " - 2>/dev/null");
  std::vector<int32_t> out;
  std::string page;
  std::stringstream in(r.Output);
  // pdftotext ends each page with a form feed, so "Page 1\n\fPage 2\n\f" gives {1, 2} with no
  // extra entry for the end. If the command prints nothing, the list is empty.
  while (std::getline(in, page, '\f')) {
    const size_t at = page.find("Page ");
    out.push_back(at == std::string::npos ? 0 : std::atoi(page.c_str() + at + 5));
  }
  return out;
}

TCommandResult QpdfCheck(const std::string& path, const std::string& password) {
  const std::string pw = password.empty() ? "" : "--password=" + ShellQuote(password) + " ";
  // Standard error is joined to the output so that a failing test can show qpdf's messages.
  return RunCommand("qpdf " + pw + "--check " + ShellQuote(path) + " 2>&1");
}

int32_t QpdfPageCount(const std::string& path) {
  const TCommandResult r = RunCommand("qpdf --show-npages " + ShellQuote(path) + " 2>/dev/null");
  // Every nonzero exit code counts as a refusal, including the 3 qpdf returns when it has only
  // warnings.
  return r.ExitCode == 0 ? std::atoi(r.Output.c_str()) : -1;
}

// ---- A page of images ----------------------------------------------------------------------------------

std::string JpegImageBytes() {
  TBitmap bitmap;
  bitmap.SetPixelFormat(24);
  bitmap.SetSize(64, 48);
  // Each colour term stays within one byte (at most 252, 235 and 255), so none spills into its
  // neighbour when they are combined.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      bitmap.SetPixelColor(x, y, static_cast<TColor>((x * 4) | ((y * 5) << 8) | ((255 - x * 2) << 16)));
  TPDFJPEGImage jpeg;
  jpeg.CompressionQuality = 90;
  jpeg.Assign(bitmap);
  TMemoryStream out;
  jpeg.SaveToStream(out);
  return out.Data();
}

std::string ImagePage(bool rotated) {
  std::string rgb, gray;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) rgb += {char(x * 6), char(y * 8), char(200 - x * 3)};
  // The samples have to match the image dictionaries below: 40 x 30 x 3 = 3600 bytes for RGB and
  // 16 x 8 = 128 for gray.
  for (int i = 0; i < 16 * 8; ++i) gray += char(i * 2);
  std::string content =
      "0.9 0.9 0.2 rg 0 0 200 200 re f "
      "q 80 0 0 60 10 20 cm /Im1 Do Q q 50 0 0 40 100 120 cm /Im2 Do Q q 30 0 0 30 150 10 cm /Im1 Do Q "
      "q /Fm Do Q";
  // This matrix turns the image by 90 degrees. It is drawn last, so the placements of the other
  // images keep their indexes.
  if (rotated) content += " q 0 20 -20 0 60 150 cm /Im1 Do Q";
  return OnePageDocument(
      "/MediaBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R /Im2 6 0 R /Fm 8 0 R >> >> /Contents 4 0 R", "",
      {{4, StreamObject("", content)},
       {5, StreamObject(
               "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb)},
       {6, StreamObject("/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /DCTDecode",
                        JpegImageBytes())},
       {7, StreamObject(
               "/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", gray)},
       {8, StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Matrix [1 0 0 1 20 0] "
                        "/Resources << /XObject << /Im3 7 0 R >> >>",
                        "q 40 0 0 20 100 80 cm /Im3 Do Q")}});
}

std::vector<TPlacedImage> ImagePagePlacements(bool rotated) {
  // Entries follow the drawing order of ImagePage. A matrix "a b c d e f" sends (x, y) to (a x + c
  // y + e, b x + d y + f), so "80 0 0 60 10 20" puts the upper left corner (0, 1) at (10, 80). For
  // the gray image the form's shift of 20 is added to 100, giving 120.
  std::vector<TPlacedImage> out = {
      {"RGB", 40, 30, {10, 80, 90, 80, 10, 20, 90, 20}},
      {"JPEG", 64, 48, {100, 160, 150, 160, 100, 120, 150, 120}},
      {"RGB", 40, 30, {150, 40, 180, 40, 150, 10, 180, 10}},
      {"Gray", 16, 8, {120, 100, 160, 100, 120, 80, 160, 80}},
  };
  // (x, y) -> (60 - 20 y, 150 + 20 x)
  if (rotated) out.push_back({"RGB", 40, 30, {40, 150, 40, 170, 60, 150, 60, 170}});
  return out;
}

}  // namespace kavrel::test
