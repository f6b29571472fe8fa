// The facade's viewer settings: viewer preferences, page layout, page mode and the open action's
// destination of the selected document.
#include <array>

#include "engine/document/uPDFDocument.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

namespace {

// Reads and writes viewer settings by translating the facade's option numbers into PDF names and
// passing them to the selected document. Option n is entry n - 1 of this table: 1 to 6 are flags,
// 7 holds a name from the table below. Preferences refuse a bad option or value, while page layout
// and page mode fall back to 0.
constexpr std::array<const char*, 7> kViewerPreferences = {
    "HideToolbar",  "HideMenubar",     "HideWindowUI",         "FitWindow",
    "CenterWindow", "DisplayDocTitle", "NonFullScreenPageMode"};
// The position is the facade's value for option 7, in both directions, so the order must stay.
constexpr std::array<const char*, 3> kNonFullScreenModes = {"UseNone", "UseOutlines", "UseThumbs"};

}  // namespace

int32_t TKavrel::SetViewerPreferences(int32_t option, int32_t value) {
  if (option >= 1 && option <= 6) {
    if (value != 0 && value != 1) return 0;
    return Document().SetViewerPreferenceFlag(kViewerPreferences[static_cast<size_t>(option - 1)], value == 1) ? 1 : 0;
  }
  if (option == 7) {
    if (value < 0 || value > 2) return 0;
    return Document().SetViewerPreferenceName(kViewerPreferences[6], kNonFullScreenModes[static_cast<size_t>(value)])
               ? 1
               : 0;
  }
  return 0;
}

int32_t TKavrel::GetViewerPreferences(int32_t option) {
  if (option < 1 || option > 7) return 0;
  TPDFObject* value = Document().GetViewerPreferences(kViewerPreferences[static_cast<size_t>(option - 1)]);
  if (const auto* flag = PDFCast<TPDFBoolean>(value)) return flag->Value ? 1 : 0;
  if (const auto* name = PDFCast<TPDFName>(value)) {
    // The search starts at 1 because UseNone, an unknown name and a value of another type all
    // answer 0 below.
    for (size_t i = 1; i < kNonFullScreenModes.size(); ++i)
      if (name->Value == kNonFullScreenModes[i]) return static_cast<int32_t>(i);
  }
  return 0;
}

int32_t TKavrel::SetPageLayout(int32_t layout) {
  // A layout outside 0 to 3 is set as 0, not refused: 7 and -1 both store layout 0.
  return Document().SetPageLayout(layout < 0 || layout > 3 ? 0 : layout) ? 1 : 0;
}

int32_t TKavrel::GetPageLayout() {
  return Document().GetPageLayout();
}

int32_t TKavrel::SetPageMode(int32_t mode) {
  return Document().SetPageMode(mode < 0 || mode > 3 ? 0 : mode) ? 1 : 0;
}

int32_t TKavrel::GetPageMode() {
  return Document().GetPageMode();
}

int32_t TKavrel::SetOpenActionDestination(int32_t pageNumber, int32_t zoom) {
  // Only the zoom is checked here; the page number goes to the document as given.
  if (zoom < -2 || zoom > 1600) return 0;
  return Document().SetOpenActionDestination(pageNumber, zoom) ? 1 : 0;
}

TKavrelHandle TKavrel::GetOpenActionDestination() {
  TPDFDocument& d = Document();
  return d.DestinationHandle(d.GetOpenActionDestination());
}

}  // namespace kavrel
