// Fixtures of the direct-access tests: a six-page file with a two-level page tree, a reader with its
// information and document over a file in memory or on disk, the document's update appended to a text,
// the page order as the reader, pdftotext and qpdf see it, and files encrypted by qpdf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel::test {

// Six pages "Page 1" ... "Page 6" (objects 11 to 16, content 21 to 26): pages 1 to 3 under node 4
// (media box 200 x 250, rotation 90 inherited), pages 4 to 6 under the root (media box 400 x 300
// inherited), page 6 with its own 100 x 150 media box and a crop box. Info 9 has the Title "Six pages".
std::string SixPages(bool xrefStream = false, int pageGeneration = 0);

// One page "Page 1" (object 2 + levels) below a chain of `levels` page-tree nodes (objects 2 to 1 +
// levels, each with /Count 1), catalog 1: a tree deeper than most readers expect.
std::string DeepPageTree(int levels);
// `pages` pages under the root node alone (objects 10 .. 9 + pages, all drawing stream 4 "Page 1"),
// catalog 1, root 2, font 3, no info dictionary: a root node of many kids.
std::string ManyKids(int pages);
// The text with the first subsection header of its newest classic table replaced by "0 999999999": a
// table no reader can use as it stands.
std::string WithUnreadableSubsection(std::string text);

// One page of 200 x 200 points drawing image XObjects of known sizes and places, each a
// TPlacedImage in drawing order: "RGB" 40 x 30 (object 5) at 80 x 60 from (10, 20), "JPEG" 64 x 48
// (object 6, DCTDecode, its bytes JpegImageBytes()) at 50 x 40 from (100, 120), "RGB" again at 30 x 30
// from (150, 10), and through a form XObject (object 8, Matrix [1 0 0 1 20 0]) "Gray" 16 x 8 (object 7)
// at 40 x 20 from (100 + 20, 80). A rotated drawing of "RGB" follows when rotated is set. No inline images.
struct TPlacedImage {
  const char* Name;
  int32_t Width, Height;
  // Where the unit square's corners land: upper left, upper right, lower left, lower right (x, y).
  double Corners[8];
};
std::string ImagePage(bool rotated = false);
std::vector<TPlacedImage> ImagePagePlacements(bool rotated = false);
// The JPEG file the page's "JPEG" image holds (64 x 48, colour gradients).
std::string JpegImageBytes();

// A reader, its information and a document over a file held in memory or on disk.
struct TOpened {
  explicit TOpened(std::string text);
  // The password is given before the document reads anything (object streams are decrypted once, when
  // they are first loaded).
  explicit TOpened(const std::filesystem::path& path, const char* password = nullptr);
  void Open(TStream* s, const char* password = nullptr);
  std::unique_ptr<TMemoryStream> Memory;
  std::unique_ptr<TFileStream> File;
  std::unique_ptr<TSmartPDFReader> Reader;
  std::unique_ptr<TSmartPDFInfo> Info;
  std::unique_ptr<TSmartPDFDocument> Document;
};

// The original text with the document's changes appended as an update.
std::string WithUpdate(TSmartPDFDocument& d, const std::string& original);
// The object numbers of the pages in order (as FindPage finds them).
std::vector<int32_t> PageOrder(TSmartPDFDocument& d);
std::vector<int32_t> PageOrderOf(const std::string& text);
// The page texts as pdftotext shows them, "Page k" giving k (0 for a page without such text).
std::vector<int32_t> PagesAsPdftotext(const std::string& path, const std::string& password = "");
// qpdf --check with its output (exit code 0: sound).
TCommandResult QpdfCheck(const std::string& path, const std::string& password = "");
// qpdf --show-npages; -1 when qpdf refuses the file.
int32_t QpdfPageCount(const std::string& path);

}  // namespace kavrel::test
