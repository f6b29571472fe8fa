// How a viewer presents the document (page mode, page layout, viewer preferences, the open action's
// destination) and the lookup of named destinations.
#include <array>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFNameTree.h"

namespace kavrel {

namespace {

constexpr std::array<const char*, 4> kPageModes = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen"};
constexpr std::array<const char*, 4> kPageLayouts = {"SinglePage", "OneColumn", "TwoColumnLeft", "TwoColumnRight"};

// The code of the catalog entry's name in the table; 0 for another name or none.
template <size_t N>
int32_t CodeOfName(const TPDFDictionary* catalog, std::string_view key, const std::array<const char*, N>& names) {
  const auto* name = PDFCast<TPDFName>(catalog->GetValue(key, false));
  if (!name) return 0;
  for (size_t i = 1; i < N; ++i)
    if (name->Value == names[i]) return static_cast<int32_t>(i);
  return 0;
}

}  // namespace

bool TPDFDocument::SetPageMode(int32_t code) {
  if (code < 0 || code > 3) code = 0;
  TPDFDictionary* catalog = GetCatalog();
  catalog->DeleteKey("PageMode");
  catalog->SetValue("PageMode", FStructure->NewName(kPageModes[static_cast<size_t>(code)]));
  return true;
}

int32_t TPDFDocument::GetPageMode() {
  return CodeOfName(GetCatalog(), "PageMode", kPageModes);
}

bool TPDFDocument::SetPageLayout(int32_t code) {
  if (code < 0 || code > 3) code = 0;
  TPDFDictionary* catalog = GetCatalog();
  catalog->DeleteKey("PageLayout");
  catalog->SetValue("PageLayout", FStructure->NewName(kPageLayouts[static_cast<size_t>(code)]));
  return true;
}

int32_t TPDFDocument::GetPageLayout() {
  return CodeOfName(GetCatalog(), "PageLayout", kPageLayouts);
}

namespace {

// The catalog's ViewerPreferences as a direct dictionary without the key: an indirect or missing one is
// replaced by a new empty dictionary.
TPDFDictionary* PreferencesFor(TPDFStructure& s, TPDFDictionary* catalog, std::string_view key) {
  if (auto* d = PDFCast<TPDFDictionary>(catalog->GetValue("ViewerPreferences", false))) {
    d->DeleteKey(key);
    return d;
  }
  TPDFDictionary* d = s.NewDictionary();
  catalog->DeleteKey("ViewerPreferences");
  catalog->SetValue("ViewerPreferences", d);
  return d;
}

}  // namespace

bool TPDFDocument::SetViewerPreferenceFlag(std::string_view key, bool value) {
  PreferencesFor(*FStructure, GetCatalog(), key)->SetValue(key, FStructure->NewBoolean(value));
  return true;
}

bool TPDFDocument::SetViewerPreferenceName(std::string_view key, std::string_view name) {
  PreferencesFor(*FStructure, GetCatalog(), key)->SetValue(key, FStructure->NewName(std::string(name)));
  return true;
}

TPDFObject* TPDFDocument::GetViewerPreferences(std::string_view key) {
  auto* preferences = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("ViewerPreferences", true));
  return preferences ? preferences->GetValue(key, true) : nullptr;
}

TPDFDictionary* TPDFDocument::GetDestsDictionary() {
  return PDFCast<TPDFDictionary>(GetCatalog()->GetValue("Dests", true));
}

TPDFDictionary* TPDFDocument::GetNameTreeRoot(std::string_view key) {
  // The trees of an encrypted document are deciphered before they are read: their keys are strings.
  return NamesTreeRoot(key, false);
}

TPDFArray* TPDFDocument::GetNamedDestination(TPDFObject* value) {
  if (!value) return nullptr;
  if (auto* array = PDFCast<TPDFArray>(value)) return array;
  TPDFObject* found = nullptr;
  if (auto* s = PDFCast<TPDFString>(value)) {
    if (TPDFDictionary* root = GetNameTreeRoot("Dests")) found = PDFResolved(NameTreeLookup(root, s->Value));
  } else if (auto* n = PDFCast<TPDFName>(value)) {
    if (TPDFDictionary* dests = GetDestsDictionary()) found = dests->GetValue(n->Value, true);
  } else {
    return nullptr;
  }
  if (auto* d = PDFCast<TPDFDictionary>(found)) found = d->GetValue("D", true);
  return PDFCast<TPDFArray>(found);
}

bool TPDFDocument::SetOpenActionDestination(int32_t pageNumber, int32_t zoom) {
  if (!FPageTree || pageNumber < 1 || pageNumber > FPageTree->PageCount()) return false;
  FPageTree->SelectPage(pageNumber);
  const double height = FPageTree->PageHeight();
  TPDFDictionary* action = FStructure->NewDictionary();
  action->SetValue("Type", FStructure->NewName("Action"));
  action->SetValue("S", FStructure->NewName("GoTo"));
  action->SetValue("D", NewDestinationArray(pageNumber, height, zoom));
  TPDFDictionary* catalog = GetCatalog();
  catalog->DeleteKey("OpenAction");
  catalog->SetValue("OpenAction", action);
  return true;
}

TPDFArray* TPDFDocument::GetOpenActionDestination() {
  auto* action = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("OpenAction", true));
  if (!action) return nullptr;
  const std::string type = action->GetType();
  if ((!type.empty() && type != "Action") || action->GetName("S", true, "") != "GoTo") return nullptr;
  // A go-to action may name its destination; the name stands for the array it names.
  return GetNamedDestination(action->GetValue("D", true));
}

}  // namespace kavrel
