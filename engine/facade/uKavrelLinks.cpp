// Facade methods that add links, notes and SVG annotations to the selected page, its page actions and the
// clean-up of its annotation list.
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {}  // namespace

// Puts links, notes and SVG annotations on the selected page by converting the caller's measures
// to points and passing them to the page tree. Positions go through XToPoints and YToPoints, and
// sizes through UnitsToPoints, since a position depends on the document's origin and a size does
// not. Script links and page actions also take the document's JavaScript mode into account. Most
// of the add methods return 1 once the call is made, without a result from the page tree.
int32_t TKavrel::AddLinkToPage(int32_t targetPage, int32_t border, double left, double top, double width, double height,
                               double destinationTop) {
  Document().PageTree()->AddLinkToPage(targetPage, border, XToPoints(left), YToPoints(top), UnitsToPoints(width),
                                       UnitsToPoints(height), YToPoints(destinationTop));
  return 1;
}

int32_t TKavrel::AddLinkToWeb(const std::string& uri, int32_t border, double left, double top, double width,
                              double height) {
  // The address is passed on as given; no check of its form is made here.
  Document().PageTree()->AddLinkToWeb(uri, border, XToPoints(left), YToPoints(top), UnitsToPoints(width),
                                      UnitsToPoints(height));
  return 1;
}

int32_t TKavrel::AddLinkToJavaScript(const std::string& script, int32_t border, double left, double top, double width,
                                     double height) {
  TPDFDocument& d = Document();
  // The mode becomes two flags: 0 sets the first, 2 sets the second, and 1 sets neither. They can
  // never both be set.
  d.PageTree()->AddLinkToJavaScript(script, border, XToPoints(left), YToPoints(top), UnitsToPoints(width),
                                    UnitsToPoints(height), d.JavaScriptMode == 0, d.JavaScriptMode == 2);
  return 1;
}

int32_t TKavrel::AddLinkToFile(const std::string& fileName, int32_t pageNumber, double left, double top, double width,
                               double height, double destinationTop, int32_t newWindow, int32_t border) {
  // Pages of the target file count from 1. The number is not compared with this document's page
  // count, because it belongs to another file.
  if (pageNumber <= 0) return 0;
  Document().PageTree()->AddLinkToFile(fileName, pageNumber, XToPoints(left), YToPoints(top), UnitsToPoints(width),
                                       UnitsToPoints(height), YToPoints(destinationTop), newWindow == 1, border);
  return 1;
}

int32_t TKavrel::AddNoteAnnotation(int32_t icon, const std::string& title, double left, double top, double popupLeft,
                                   double popupTop, double popupWidth, double popupHeight, const std::string& contents,
                                   double red, double green, double blue, int32_t open) {
  // The note and its popup have separate positions, and both are converted; only the popup has a
  // size. The colour parts are passed on unchanged, and only an open value of 1 opens the note.
  Document().PageTree()->AddNoteAnnotation(icon, title, XToPoints(left), YToPoints(top), XToPoints(popupLeft),
                                           YToPoints(popupTop), UnitsToPoints(popupWidth), UnitsToPoints(popupHeight),
                                           contents, red, green, blue, open == 1);
  return 1;
}

int32_t TKavrel::AddSVGAnnotationFromFile(const std::u16string& fileName, int32_t unused, double left, double top,
                                          double width, double height) {
  try {
    // A missing file is refused before opening, so it changes nothing on the page.
    if (!FileExistsWide(fileName)) return 0;
    TZeltFileStream file(fileName, fmZeltReadDenyWrite);
    // A negative handle means that the file could not be opened.
    if (file.Handle() < 0) return 0;
    // Both kinds of separator are searched for, so C:\art\logo.svg and art/logo.svg both give
    // logo.svg. Without a separator the whole name is used.
    const size_t slash = fileName.find_last_of(u"/\\");
    const std::string name = WideToAnsi(slash == std::u16string::npos ? fileName : fileName.substr(slash + 1));
    // The stream is a local object that ends with this block, so it is available to the page tree
    // only during this call.
    Document().PageTree()->AddSVGAnnotationFromFile(file, name, XToPoints(left), YToPoints(top), UnitsToPoints(width),
                                                    UnitsToPoints(height));
    return 1;
  } catch (const std::exception&) {
    // Failures that throw an exception derived from std::exception end here as 0; other exception
    // types pass on to the caller.
    return 0;
  }
}

int32_t TKavrel::CheckPageAnnots() {
  Document().PageTree()->CheckPageAnnots();
  // The result is 0 in every case, so callers cannot learn from it whether anything was changed.
  return 0;
}

int32_t TKavrel::PageJavaScriptAction(const std::string& actionName, const std::string& script) {
  // PDF names a page's open action O and its close action C. The comparison is exact, so lower
  // case letters are refused.
  if (actionName != "O" && actionName != "C") return 0;
  TPDFDocument& d = Document();
  d.PageTree()->SetPageJavaScriptAction(actionName, script, d.JavaScriptMode == 2, d.JavaScriptMode == 0);
  return 1;
}

void TKavrel::GetPageJavaScript(const std::string& actionName, std::string& text) {
  // The action name is not checked here, unlike when setting; the caller's text is replaced by
  // whatever the page tree returns.
  text = Document().PageTree()->GetPageJavaScript(actionName);
}

}  // namespace kavrel
