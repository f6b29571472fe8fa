// The facade's outline (bookmark) and destination methods: handles checked against the selected
// document's registries, coordinates converted between the document's units and origin and points.
#include <array>
#include <cmath>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

namespace {

// Turns the caller's outline and destination handles into the document's own objects, calls the
// document and turns the results back into handles. OutlineItem and Destination do the checking,
// and a bad handle gives 0 or an empty text. Destinations are PDF arrays holding a page, a type
// name and then the type's values. This table fixes the type numbers by position, counted from 1,
// and GetDestValue relies on them, so its order must stay.
constexpr std::array<const char*, 8> kDestinationTypes = {"XYZ",  "Fit",  "FitH",  "FitV",
                                                          "FitR", "FitB", "FitBH", "FitBV"};

int32_t DestinationType(const TPDFArray* dest) {
  // A type name sits in the second item, so an array with fewer than two has no type; 0 stands for
  // that and for unknown names.
  if (!dest || dest->Count() < 2) return 0;
  const auto* name = PDFCast<TPDFName>(dest->GetItem(1));
  if (!name) return 0;
  for (size_t i = 0; i < kDestinationTypes.size(); ++i)
    if (name->Value == kDestinationTypes[i]) return static_cast<int32_t>(i + 1);
  return 0;
}

// The page number (from 1) of a destination array, 0 when it names no page of the document. A page
// given by its index (as destinations into other documents give it) is turned into a reference to the
// page when the document has that page.
int32_t DestinationPage(TPDFDocument& document, TPDFArray* dest) {
  if (!dest || dest->Count() == 0) return 0;
  int32_t answer = 0;
  if (const auto* index = PDFCast<TPDFNumeric>(PDFResolved(dest->GetItem(0)))) {
    // Rounds to the nearest whole number, so 2.0 stored as 1.9999 still gives index 2, which is
    // page 3.
    const double n = std::floor(index->Value + 0.5);
    // Checked while still a double, so a huge value is refused before the cast to int32_t.
    if (n < 0 || n >= static_cast<double>(document.PageCount())) return 0;
    answer = static_cast<int32_t>(n) + 1;
    TPDFDictionary* page = document.PageTree()->GetPage(answer);
    // Only an indirect page has an object number to refer to. The replacement changes the
    // document's own array, so even a plain query for the page can alter it.
    if (page && page->IsIndirect)
      dest->Replace(0, document.Structure().NewIndRef(page->ObjectNumber, page->Generation));
  }
  // Also sees a reference put in just above, so a converted index is confirmed by the same lookup.
  // The item is read unresolved, as resolving would lose the reference.
  if (auto* ref = PDFCast<TPDFIndRef>(dest->GetItem(0))) {
    const int32_t index = document.PageIndexOfReference(ref);
    return index < 0 ? 0 : index + 1;
  }
  // Reached with the page number when the index could not be replaced, or with 0 when the first
  // item is neither a number nor a reference.
  return answer;
}

}  // namespace

TPDFIndRef* TKavrel::OutlineItem(TKavrelHandle outline) const {
  if (!FSelectedDocument || outline <= 0) return nullptr;
  TPDFIndRef* item = FSelectedDocument->OutlineFromHandle(outline);
  // A handle can lead to a reference that is no longer valid, so it is checked here, and callers
  // need only test for null.
  return TPDFDocument::IsValidReference(item) ? item : nullptr;
}

TPDFArray* TKavrel::Destination(TKavrelHandle destination) const {
  if (!FSelectedDocument || destination <= 0) return nullptr;
  // The handle leads to a stored destination, which GetNamedDestination then turns into the array.
  return FSelectedDocument->GetNamedDestination(FSelectedDocument->DestinationFromHandle(destination));
}

TKavrelHandle TKavrel::NewOutline(TKavrelHandle parent, const std::string& title, int32_t pageNumber, double y) {
  TPDFIndRef* parentItem = nullptr;
  // Parent 0 means no parent. Any other parent must be a valid outline, so a wrong handle fails
  // instead of making an item without one.
  if (parent != 0 && !(parentItem = OutlineItem(parent))) return 0;
  TPDFDocument& d = Document();
  return d.OutlineHandle(d.NewOutline(parentItem, title, pageNumber, YToPoints(y)));
}

TKavrelHandle TKavrel::NewStaticOutline(TKavrelHandle parent, const std::string& title) {
  TPDFIndRef* parentItem = nullptr;
  if (parent != 0 && !(parentItem = OutlineItem(parent))) return 0;
  TPDFDocument& d = Document();
  return d.OutlineHandle(d.NewStaticOutline(parentItem, title));
}

TKavrelHandle TKavrel::OutlineID(int32_t number) {
  TPDFDocument& d = Document();
  return d.OutlineHandle(d.GetOutlineReference(number));
}

TKavrelHandle TKavrel::GetFirstOutline() {
  TPDFDocument& d = Document();
  return d.OutlineHandle(d.GetFirstOutline());
}

TKavrelHandle TKavrel::GetFirstChildOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  // An invalid outline gives 0 at once. The four methods for moving around the tree follow this
  // pattern.
  return item ? Document().OutlineHandle(Document().GetFirstChildOutline(item)) : 0;
}

TKavrelHandle TKavrel::GetNextOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  return item ? Document().OutlineHandle(Document().GetNextOutline(item)) : 0;
}

TKavrelHandle TKavrel::GetPrevOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  return item ? Document().OutlineHandle(Document().GetPrevOutline(item)) : 0;
}

TKavrelHandle TKavrel::GetParentOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  return item ? Document().OutlineHandle(Document().GetParentOutline(item)) : 0;
}

void TKavrel::OutlineTitle(TKavrelHandle outline, std::string& title) {
  TPDFIndRef* item = OutlineItem(outline);
  // The title is always overwritten, and is empty for an invalid handle, so old text never
  // remains.
  title = item ? Document().GetOutlineTitle(item) : std::string();
}

int32_t TKavrel::SetOutlineTitle(TKavrelHandle outline, const std::string& title) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().SetOutlineTitle(item, title);
  return 1;
}

int32_t TKavrel::SetOutlineColor(TKavrelHandle outline, double red, double green, double blue) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().SetOutlineColor(item, red, green, blue);
  return 1;
}

int32_t TKavrel::SetOutlineStyle(TKavrelHandle outline, int32_t italic, int32_t bold) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  // Both styles are set together, each on only for the value 1, so a caller changing one must also
  // pass the other.
  Document().SetOutlineStyle(item, italic == 1, bold == 1);
  return 1;
}

int32_t TKavrel::SetOutlineDestination(TKavrelHandle outline, int32_t pageNumber, double y) {
  // Uses zoom 0, which the range check in the zoom variant accepts.
  return SetOutlineDestinationZoom(outline, pageNumber, y, 0);
}

int32_t TKavrel::SetOutlineDestinationZoom(TKavrelHandle outline, int32_t pageNumber, double y, int32_t zoom) {
  TPDFIndRef* item = OutlineItem(outline);
  // Zoom values from -2 to 1600 are accepted, both ends included. The check comes before the
  // document is changed.
  if (!item || zoom < -2 || zoom > 1600) return 0;
  Document().SetOutlineDestination(item, pageNumber, YToPoints(y), zoom);
  return 1;
}

int32_t TKavrel::SetOutlineJavaScript(TKavrelHandle outline, const std::string& script) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().SetOutlineJavaScript(item, script);
  return 1;
}

int32_t TKavrel::SetOutlineWebLink(TKavrelHandle outline, const std::string& uri) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().SetOutlineWebLink(item, uri);
  return 1;
}

int32_t TKavrel::SetOutlineOpenFile(TKavrelHandle outline, const std::string& fileName) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().SetOutlineOpenFile(item, fileName);
  return 1;
}

void TKavrel::GetOutlineWebLink(TKavrelHandle outline, std::string& uri) {
  TPDFIndRef* item = OutlineItem(outline);
  uri = item ? Document().GetOutlineWebLink(item) : std::string();
}

void TKavrel::GetOutlineOpenFile(TKavrelHandle outline, std::string& fileName) {
  TPDFIndRef* item = OutlineItem(outline);
  fileName = item ? Document().GetOutlineOpenFile(item) : std::string();
}

int32_t TKavrel::OpenOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().OpenOutline(item);
  return 1;
}

int32_t TKavrel::CloseOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  if (!item) return 0;
  Document().CloseOutline(item);
  return 1;
}

int32_t TKavrel::MoveOutline(TKavrelHandle outline, TKavrelHandle other, bool before) {
  TPDFIndRef* item = OutlineItem(outline);
  TPDFIndRef* target = OutlineItem(other);
  // An outline cannot be placed next to itself, so equal handles are refused along with invalid
  // ones.
  if (!item || !target || outline == other) return 0;
  return Document().MoveOutline(item, target, before) ? 1 : 0;
}

int32_t TKavrel::MoveOutlineAfter(TKavrelHandle outline, TKavrelHandle other) {
  return MoveOutline(outline, other, false);
}

int32_t TKavrel::MoveOutlineBefore(TKavrelHandle outline, TKavrelHandle other) {
  return MoveOutline(outline, other, true);
}

int32_t TKavrel::RemoveOutline(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  // An invalid handle stops the test before the document is asked to remove anything.
  return item && Document().RemoveOutline(item) ? 1 : 0;
}

TKavrelHandle TKavrel::GetOutlineDest(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  // The destination gets a handle of its own, which GetDestPage, GetDestType and GetDestValue
  // accept.
  return item ? Document().DestinationHandle(Document().GetOutlineDest(item)) : 0;
}

int32_t TKavrel::GetOutlinePage(TKavrelHandle outline) {
  TPDFIndRef* item = OutlineItem(outline);
  // DestinationPage accepts a null array, so an outline without a destination gives 0.
  return item ? DestinationPage(Document(), Document().GetOutlineDest(item)) : 0;
}

int32_t TKavrel::GetDestPage(TKavrelHandle destination) {
  TPDFArray* dest = Destination(destination);
  return dest ? DestinationPage(Document(), dest) : 0;
}

int32_t TKavrel::GetDestType(TKavrelHandle destination) {
  // A bad handle gives a null array, which DestinationType answers with 0.
  return DestinationType(Destination(destination));
}

double TKavrel::GetDestValue(TKavrelHandle destination, int32_t kind) {
  TPDFArray* dest = Destination(destination);
  if (!dest) return 0;
  const int32_t type = DestinationType(dest);
  // The item of the array that holds the value, by kind and type; -1 when the type has none.
  int32_t index = -1;
  switch (kind) {
    case 1:
      // Kind 1 is the left edge, held right after the type name by XYZ, FitV, FitR and FitBV.
      index = type == 1 || type == 4 || type == 5 || type == 8 ? 2 : -1;
      break;
    case 2:
      // Kind 2 is the top edge. FitH and FitBH hold it as their only value, XYZ after the left
      // edge, and FitR last, since its order is left, bottom, right, top.
      index = type == 3 || type == 7 ? 2 : type == 1 ? 3 : type == 5 ? 5 : -1;
      break;
    case 3:
      index = type == 5 ? 3 : -1;
      break;
    case 4:
      index = type == 5 ? 4 : -1;
      break;
    case 5:
      // Kind 5 is the zoom, which only XYZ has.
      index = type == 1 ? 4 : -1;
      break;
    default:
      return 0;
  }
  // An item that is absent or not a number gives 0, so callers cannot tell it from a stored 0.
  const TPDFNumeric* number = index < 0 ? nullptr : PDFNumberItem(dest, index);
  if (!number) return 0;
  const TPDFDocument& d = Document();
  const double value = number->Value;
  // PDF stores zoom as a factor, so 1.5 is returned as 150. It is not a length and must skip the
  // unit conversion below.
  if (kind == 5) return value * 100;
  const double length = value * d.UnitFactor;
  // Left and right edges are measured from the right side of the page when the origin is 2 or 3:
  // on a page 600 units wide, 100 becomes 500.
  if (kind == 1 || kind == 4) return d.Origin == 2 || d.Origin == 3 ? PageWidth() - length : length;
  // PDF counts heights from the bottom, so origins 1 and 2, which count from the top, need the
  // difference: 700 on a page 800 high becomes 100.
  return d.Origin == 1 || d.Origin == 2 ? PageHeight() - length : length;
}

}  // namespace kavrel
