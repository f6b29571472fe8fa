// The facade's page methods: adding, deleting, moving, hiding and cloning pages, copying pages between
// documents, merging documents, page sizes and boxes, page content, thumbnails, file lists and captured
// pages.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/images/uPDFImage.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

struct TPaper {
  const char* Name;
  double Width;  // millimetres
  double Height;
};

// Names are in upper case because SetPageSize upper-cases its input and compares it exactly. Every
// size is listed upright except LEDGER, which is already wider than tall.
constexpr TPaper kPapers[] = {
    {"LETTER", 215.9, 279.4},
    {"LEGAL", 215.9, 355.6},
    {"STATEMENT", 139.7, 215.9},
    {"TABLOID", 279.4, 431.8},
    {"LEDGER", 431.8, 279.4},
    {"EXECUTIVE", 190.5, 254},
    {"FOLIO", 210, 330},
    {"A0", 841, 1189},
    {"A1", 594, 841},
    {"A2", 420, 594},
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"A7", 74, 105},
    {"A8", 52, 74},
    {"A9", 37, 52},
    {"A10", 26, 37},
    {"B0", 1030, 1456},
    {"B1", 728, 1030},
    {"B2", 515, 728},
    {"B3", 364, 515},
    {"B4", 257, 364},
    {"B5", 182, 257},
    {"B6", 128, 182},
    {"B7", 91, 128},
    {"B8", 64, 91},
    {"B9", 45, 64},
    {"B10", 32, 45},
    {"ISOB0", 1000, 1414},
    {"ISOB1", 707, 1000},
    {"ISOB2", 500, 707},
    {"ISOB3", 353, 500},
    {"ISOB4", 250, 353},
    {"ISOB5", 176, 250},
    {"ISOB6", 125, 176},
    {"ISOB7", 88, 125},
    {"ISOB8", 62, 88},
    {"ISOB9", 44, 62},
    {"ISOB10", 31, 44},
    {"C0", 917, 1297},
    {"C1", 648, 917},
    {"C2", 458, 648},
    {"C3", 324, 458},
    {"C4", 229, 324},
    {"C5", 162, 229},
    {"C6", 114, 162},
    {"C7", 81, 114},
    {"DL", 110, 220},
};

// Indexed by box - 1, so this order fixes the box numbers 1 to 5 that GetPageBox and HasPageBox
// accept.
constexpr const char* kBoxNames[] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"};

double MillimetresToPoints(double mm) {
  // An inch is 25.4 mm or 72 points, so the 210 mm width of A4 becomes about 595.28 points.
  return mm / 25.4 * 72;
}

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  // Text made only of white space has no first character to keep, and the substr below would raise
  // on npos.
  if (b == std::string::npos) return std::string();
  const size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

}  // namespace

// ---- Adding, deleting, moving and hiding pages --------------------------------------------------------

int32_t TKavrel::InsertPages(int32_t position, int32_t count) {
  if (count < 1 || count > 9999) return 0;
  TPDFPageTree& tree = *Document().PageTree();
  const int32_t before = tree.PageCount();
  // A position one past the last page is valid and appends. The sums are made in 64 bits, so the
  // check itself cannot overflow near INT32_MAX.
  if (position < 1 || position > int64_t{before} + 1 || int64_t{before} + count > INT32_MAX) return 0;
  const double width = tree.PageWidth();
  const double height = tree.PageHeight();
  tree.InsertPages(position, count, width, height);
  // Success is judged by the page count alone. On a mismatch the selection is left as it was;
  // otherwise the first new page is selected and the new total, not the position, is answered.
  if (tree.PageCount() != before + count) return 0;
  SelectPage(position);
  return tree.PageCount();
}

int32_t TKavrel::NewPages(int32_t count) {
  if (count < 1 || count > 99999) return 0;
  TPDFDocument& d = Document();
  d.ReserveObjectNumbers(2 * count);
  TPDFPageTree& tree = *d.PageTree();
  const int32_t before = tree.PageCount();
  if (int64_t{before} + count > INT32_MAX) return 0;
  tree.InsertPages(before + 1, count, tree.PageWidth(), tree.PageHeight());
  if (tree.PageCount() != before + count) return 0;
  // The first of the appended pages is selected: with 3 pages and a count of 2, page 4 is selected
  // and 5 is answered.
  SelectPage(before + 1);
  return tree.PageCount();
}

int32_t TKavrel::NewPage() {
  return NewPages(1);
}

int32_t TKavrel::DeletePages(int32_t first, int32_t count) {
  TPDFPageTree& tree = *Document().PageTree();
  const int32_t total = tree.PageCount();
  if (count <= 0 || first < 1 || first > total) return 0;
  // A count that runs past the end is cut to the pages that exist: with 5 pages, first 4 and count
  // 10, it becomes 2. The sum is 64-bit because a caller may pass a count close to INT32_MAX.
  if (static_cast<int64_t>(first) + count - 1 > total) count = total - first + 1;
  // On a document of one page this brings the count to 0, and the next line answers 0 with nothing
  // deleted.
  if (first == 1 && count == total) --count;  // the last page always stays
  if (count == 0) return 0;
  tree.DeletePages(first, count);
  tree.ClearKnownPages();
  const int32_t after = tree.PageCount();
  SelectPage(1);
  // Page 1 is selected even when the count does not come out as expected; only the answer tells
  // the two cases apart.
  return after == total - count ? after : 0;
}

int32_t TKavrel::MovePage(int32_t position) {
  TPDFPageTree& tree = *Document().PageTree();
  const int32_t selected = tree.SelectedPageNumber();
  if (position == selected || position < 1 || position > tree.PageCount()) return 0;
  if (!tree.MovePage(selected, position)) return 0;
  // The selection follows the moved page to its new number.
  SelectPage(position);
  return 1;
}

int32_t TKavrel::HidePage() {
  TPDFPageTree& tree = *Document().PageTree();
  if (tree.PageCount() < 2) return 0;
  int32_t page = tree.SelectedPageNumber();
  // The tree's HidePage takes no page number and works on the selection, so the page is selected
  // afresh first.
  SelectPage(page);
  if (!tree.HidePage()) return 0;
  // The same number now names the page that followed the hidden one. If the hidden page was the
  // last, as with page 5 of 5, the selection falls back to page 4.
  if (page > tree.PageCount()) page = tree.PageCount();
  SelectPage(std::max(page, 1));
  return 1;
}

int32_t TKavrel::ClonePages(int32_t first, int32_t last, int32_t times) {
  TPDFPageTree& tree = *Document().PageTree();
  if (first < 1 || first > last || last > tree.PageCount() || times < 1) return 0;
  tree.ClonePages(first, last, times);
  SelectPage(tree.SelectedPageNumber());
  return 1;
}

// ---- Copying pages between documents and merging ------------------------------------------------------

int32_t TKavrel::ExtractRanges(const std::string& ranges) {
  // Both the pointer and the handle are taken before NewDocument, which makes the new document the
  // selected one. From then on Document() is the target of the copy, and the handle is the way
  // back to the source.
  TPDFDocument* source = &Document();
  const TKavrelHandle sourceHandle = SelectedDocument();
  const TKavrelHandle handle = NewDocument();
  if (handle == 0) return 0;
  // The copies are made in a new document, which is saved and loaded again as the extract.
  int32_t answer = 0;
  try {
    Document().CopyPageRanges(*source, ranges);
    std::string text;
    SaveToString(text);
    if (!text.empty()) answer = LoadFromString(text);
  } catch (const std::exception&) {
    // The failure is swallowed here so that the steps below still remove the intermediate document
    // and restore a selection.
    answer = 0;
  }
  // LoadFromString leaves the extract selected, so its handle is read before the intermediate
  // document goes. On success the extract stays selected with its page 1; on failure the source
  // document is selected again.
  const TKavrelHandle extract = answer == 1 ? SelectedDocument() : 0;
  RemoveDocument(handle);
  SelectDocument(extract != 0 ? extract : sourceHandle);
  if (extract != 0) SelectPage(1);
  return answer;
}

int32_t TKavrel::ExtractPages(int32_t first, int32_t count) {
  TPDFPageTree& tree = *Document().PageTree();
  const int32_t total = tree.PageCount();
  // A start beyond the end means the last page. With 10 pages, first 8 and count 5, the count is
  // then cut to 3 and the range text becomes "8-10".
  if (first > total) first = total;
  if (static_cast<int64_t>(first) + count - 1 > total) count = total - first + 1;
  return ExtractRanges(std::to_string(first) + "-" + std::to_string(static_cast<int64_t>(first) + count - 1));
}

int32_t TKavrel::ExtractPageRanges(const std::string& ranges) {
  return ExtractRanges(ranges);
}

int32_t TKavrel::CopyPageRanges(TKavrelHandle document, const std::string& ranges) {
  try {
    TPDFDocument* source = FindDocument(document);
    // A document cannot be copied into itself, and an unknown handle is answered with 0 as well.
    // The pages go from the given document into the selected one.
    if (!source || source == FSelectedDocument) return 0;
    Document().CopyPageRanges(*source, ranges);
    SelectPage(Document().PageTree()->SelectedPageNumber());
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::MergeDocument(TKavrelHandle document, uint8_t flag) {
  FLastErrorCode = 0;
  try {
    TPDFDocument* source = FindDocument(document);
    // Up to the end of this block a failure answers 0 and leaves the source document open under
    // its handle.
    if (!source || source == FSelectedDocument) return 0;
    if (!Document().MergeDocument(*source, flag != 0)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  try {
    // A merge uses up its source: after success the caller's handle no longer names a document.
    // MergeFileListFast allows for this when it cleans up.
    RemoveDocument(document);
    Document().SetInformation("Producer", kDefaultProducerText);
    Document().ReloadForm();
    SelectPage(Document().PageTree()->SelectedPageNumber());
  } catch (const std::exception&) {
    // The pages are merged; what follows only refreshes the selection.
  }
  return 1;
}

// ---- Page size, boxes and rotation ----------------------------------------------------------------------

int32_t TKavrel::SetPageSize(const std::string& paperName) {
  std::string name = paperName;
  // The character is taken as unsigned because toupper is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  bool landscape = false;
  // The word may stand on either side of the paper name. "a4 landscape" becomes "A4 LANDSCAPE",
  // loses these 9 characters, is trimmed to "A4" and gives about 841.89 by 595.28 points.
  if (const size_t at = name.find("LANDSCAPE"); at != std::string::npos) {
    landscape = true;
    name.erase(at, 9);
  }
  name = Trimmed(name);
  // LEDGER is wide already, so a swap would turn it upright.
  if (name == "LEDGER") landscape = false;
  for (const TPaper& paper : kPapers) {
    if (name != paper.Name) continue;
    double w = MillimetresToPoints(paper.Width), h = MillimetresToPoints(paper.Height);
    if (landscape) std::swap(w, h);
    TPDFPageTree& tree = *Document().PageTree();
    tree.SetPageWidth(w);
    tree.SetPageHeight(h);
    return 1;
  }
  return 0;
}

int32_t TKavrel::SetPageDimensions(double width, double height) {
  TPDFDocument& d = Document();
  TPDFPageTree& tree = *d.PageTree();
  const double oldWidth = tree.PageWidth(), oldHeight = tree.PageHeight();
  // UnitFactor is the number of document units in a point, so dividing gives points: with a factor
  // of 0.5, a width of 100 units is 200 points.
  const double w = width / d.UnitFactor, h = height / d.UnitFactor;
  tree.SetPageWidth(w);
  tree.SetPageHeight(h);
  // Reading the values back shows whether the tree took both. If either differs, both old sizes
  // are restored, so a refused width never leaves a new height behind.
  if (tree.PageWidth() == w && tree.PageHeight() == h) return 1;
  tree.SetPageWidth(oldWidth);
  tree.SetPageHeight(oldHeight);
  return 0;
}

int32_t TKavrel::SetCropBox(double x, double y, double width, double height) {
  Document().PageTree()->SetCropBox(XToPoints(x), YToPoints(y), UnitsToPoints(width), UnitsToPoints(height));
  return 1;
}

double TKavrel::GetPageBox(int32_t box, int32_t coordinate) {
  if (box < 1 || box > 5 || coordinate < 0 || coordinate > 5) return 0;
  TPDFDocument& d = Document();
  const double value = d.PageTree()->GetPageBox(kBoxNames[box - 1], coordinate) * d.UnitFactor;
  // Coordinates 0 and 4 are horizontal positions, mirrored when the origin lies on the right (2 or
  // 3). Coordinates 1 and 5 are vertical ones, mirrored when it lies at the top (1 or 2).
  // Coordinates 2 and 3 are only scaled. With origin 1 and a page 800 units high, a vertical value
  // of 100 is answered as 700.
  if ((coordinate == 0 || coordinate == 4) && (d.Origin == 2 || d.Origin == 3)) return PageWidth() - value;
  if ((coordinate == 1 || coordinate == 5) && (d.Origin == 1 || d.Origin == 2)) return PageHeight() - value;
  return value;
}

int32_t TKavrel::HasPageBox(int32_t box) {
  if (box < 1 || box > 5) return 0;
  return Document().PageTree()->HasPageBox(kBoxNames[box - 1]) != 0 ? 1 : 0;
}

int32_t TKavrel::PageRotation() {
  return Document().PageRotation();
}

int32_t TKavrel::RotatePage(int32_t angle) {
  return Document().RotatePage(angle) ? 1 : 0;
}

int32_t TKavrel::SetScale(double factor) {
  if (factor == 0) return 0;
  // The factor counts points per unit while UnitFactor holds units per point, hence the inverse;
  // zero is refused above because of this division.
  Document().UnitFactor = 1 / factor;
  return 1;
}

int32_t TKavrel::MultiplyScale(double factor) {
  if (factor == 0) return 0;
  // Dividing makes the factors multiply: SetScale(2) followed by MultiplyScale(3) leaves 1/6, the
  // same as SetScale(6).
  Document().UnitFactor /= factor;
  return 1;
}

// ---- Page content ------------------------------------------------------------------------------------

void TKavrel::GetPageContent(std::string& text) {
  FLastErrorCode = 0;
  text = Document().PageTree()->GetPageContent();
}

int32_t TKavrel::SetPageContent(const std::string& text) {
  TPDFPageTree& tree = *Document().PageTree();
  tree.SetPageContent(text);
  // The page tree and the painter each hold the content. Both must get the new text, or later
  // drawing would go on from what the painter held before. ReplaceTag relies on this as well.
  tree.Painter().SetContent(text);
  return 1;
}

int32_t TKavrel::CompressContent() {
  Document().CompressContent();
  return 1;
}

int32_t TKavrel::CompressPage() {
  TPDFDocument& d = Document();
  d.CompressPage(d.PageTree()->SelectedPageNumber());
  return 1;
}

int32_t TKavrel::SetPageTransparencyGroup(int32_t colorSpace, int32_t isolated, int32_t knockout) {
  if (colorSpace != 1 && colorSpace != 2) return 0;
  // Only the value 1 switches a flag on; any other number counts as off.
  Document().PageTree()->SetPageTransparencyGroup(colorSpace == 1 ? "DeviceRGB" : "DeviceCMYK", isolated == 1,
                                                  knockout == 1);
  return 1;
}

int32_t TKavrel::SetPageThumbnail() {
  TPDFImage* image = CurrentImage();
  if (!image || !image->ImageReference || !image->ImageDict) return 0;
  if (image->ImageDict->GetName("Subtype", true, "") != "Image") return 0;
  TPDFDocument& d = Document();
  const TPDFIndRef* ref = image->ImageReference;
  // The page gets a new reference with the same object and generation number. It thus shares the
  // image's stream, and the image keeps its own reference object.
  d.PageTree()->SetPageThumbnail(d.Structure().NewIndRef(ref->RefObjectNumber, ref->RefGeneration));
  return 1;
}

// ---- File lists ----------------------------------------------------------------------------------------

const TKavrel::TFileList* TKavrel::FindFileList(const std::u16string& name) const {
  // Names must match exactly, including case. The pointer leads into FFileLists, so it must not be
  // used after a list is added or erased.
  for (const TFileList& list : FFileLists)
    if (list.Name == name) return &list;
  return nullptr;
}

int32_t TKavrel::AddToFileList(const std::u16string& listName, const std::u16string& fileName) {
  for (TFileList& list : FFileLists) {
    if (list.Name != listName) continue;
    // A file name already in the list is added again, so a merge takes that file twice.
    list.Files.push_back(fileName);
    return 1;
  }
  FFileLists.push_back({listName, {fileName}});
  return 1;
}

int32_t TKavrel::ClearFileList(const std::u16string& listName) {
  auto it =
      std::find_if(FFileLists.begin(), FFileLists.end(), [&](const TFileList& list) { return list.Name == listName; });
  if (it == FFileLists.end()) return 0;
  // The list goes together with its name, and the next AddToFileList with that name starts a new
  // one. A list that exists therefore holds at least one entry.
  FFileLists.erase(it);
  return 1;
}

int32_t TKavrel::FileListCount(const std::u16string& listName) const {
  const TFileList* list = FindFileList(listName);
  return list ? static_cast<int32_t>(list->Files.size()) : 0;
}

void TKavrel::FileListItem(const std::u16string& listName, int32_t index, std::u16string& fileName) const {
  fileName.clear();
  const TFileList* list = FindFileList(listName);
  // The index counts from 1. An index out of range and an unknown list both give an empty name,
  // which is also what a report list holds for a file that loaded.
  if (list && index >= 1 && static_cast<size_t>(index) <= list->Files.size())
    fileName = list->Files[static_cast<size_t>(index - 1)];
}

int32_t TKavrel::MergeFileListFast(const std::u16string& listName, const std::u16string& outputName) {
  const TFileList* list = FindFileList(listName);
  if (!list) return 0;
  // A copy, because clearing and filling the report list below changes FFileLists and could leave
  // the list pointer dangling.
  const std::vector<std::u16string> files = list->Files;
  const std::u16string reportName = listName + u"Result";
  // The report of an earlier run is dropped first. The new one gets one entry for each input file
  // in the same order, empty where the file loaded.
  ClearFileList(reportName);
  const TKavrelHandle remembered = SelectedDocument();
  std::vector<TKavrelHandle> loaded;
  for (const std::u16string& file : files) {
    if (::access(WideToUtf8(file).c_str(), F_OK) != 0) {
      AddToFileList(reportName, u"File does not exist");
    } else if (LoadFromFile(file) != 1) {
      AddToFileList(reportName, u"File could not be opened");
    } else {
      // A successful load leaves the new document selected, which is how its handle is learned
      // here.
      loaded.push_back(SelectedDocument());
      AddToFileList(reportName, u"");
    }
  }
  int32_t answer = 0;
  // With fewer than two loaded documents nothing is merged or written, and the answer stays 0.
  if (loaded.size() > 1) {
    FLastErrorCode = 0;
    try {
      // The first loaded document receives all the others. The answer counts it and each merge
      // that succeeds, so three files that all merge give 3; one that fails to merge is passed
      // over.
      SelectDocument(loaded[0]);
      answer = 1;
      for (size_t i = 1; i < loaded.size(); ++i)
        if (MergeDocument(loaded[i], i == 1 ? 0 : 1) == 1) ++answer;
      // The output is replaced only by a complete file.
      if (SaveToFile(outputName) != 1) {
        FLastErrorCode = 403;
        answer = 0;
      }
    } catch (const std::exception&) {
      FLastErrorCode = 403;
      answer = 0;
    }
  }
  // Merged documents are already gone, so each handle is looked up before removal. What remains is
  // the first document and those whose merge failed.
  for (TKavrelHandle handle : loaded)
    if (FindDocument(handle)) RemoveDocument(handle);
  SelectDocument(remembered);
  return answer;
}

// ---- Captured pages ------------------------------------------------------------------------------------

TKavrelHandle TKavrel::CapturePageEx(int32_t pageNumber, int32_t box) {
  try {
    TPDFDocument& d = Document();
    const int32_t count = d.PageTree()->PageCount();
    // Capturing takes the page out of the page tree, so a document with a single page is refused.
    if (pageNumber < 1 || pageNumber > count || count < 2) return 0;
    // The capture is told only the box, and HidePage likewise works on the selected page, so the
    // selection decides which page both act on.
    SelectPage(pageNumber);
    const int32_t handle = d.CapturePage(box);
    // A page that could not be captured stays in the page tree.
    if (handle == 0) return 0;
    HidePage();
    return handle;
  } catch (const std::exception&) {
    return 0;
  }
}

TKavrelHandle TKavrel::CapturePage(int32_t pageNumber) {
  return CapturePageEx(pageNumber, 0);
}

int32_t TKavrel::SetCapturedPageOptional(TKavrelHandle capturedPage, TKavrelHandle group) {
  try {
    TPDFDocument& d = Document();
    const TPDFCapturedPage* page = d.FindCapturedPage(capturedPage);
    TPDFIndRef* reference = CheckOptionalContentGroup(group);
    if (!page || !page->Reference || !reference) return 0;
    auto* form = PDFCast<TPDFStream>(page->Reference->Resolve());
    if (!form) return 0;
    // The OC entry makes the form's visibility depend on the optional content group. It is set on
    // the form itself, so it applies wherever the captured page is drawn.
    form->Dictionary()->SetValue("OC", d.Structure().NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TKavrel::DeleteCapturedPage(TKavrelHandle capturedPage) {
  try {
    return Document().DeleteCapturedPage(capturedPage) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace kavrel
