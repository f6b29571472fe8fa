// The document's outline (bookmark) tree: its root and the count of its items.
#include <unordered_set>
#include <vector>

#include "engine/core/document/uPDFDocument.h"

namespace kavrel {

TPDFDictionary* TPDFDocument::GetOutlinesRoot() {
  TPDFDictionary* catalog = GetCatalog();
  TPDFObject* value = catalog->GetValue("Outlines", false);
  if (auto* ref = PDFCast<TPDFIndRef>(value)) return PDFCast<TPDFDictionary>(ref->Resolve());
  // A direct dictionary or no entry at all: the root becomes an indirect object of its own.
  catalog->SetValue("Outlines", AddObjectReference(FStructure->NewDictionary()));
  return PDFCast<TPDFDictionary>(catalog->GetValue("Outlines", true));
}

int32_t TPDFDocument::OutlineCount() {
  TPDFDictionary* root = GetOutlinesRoot();
  if (!root) return 0;
  // Each dictionary reached counts once and is followed through First and Next; a reference to anything
  // else counts once and ends that branch. Items met again through a damaged (cyclic) tree are not
  // counted twice, so the walk ends on every file.
  int32_t count = 0;
  std::unordered_set<const TPDFDictionary*> seen;
  std::vector<TPDFDictionary*> pending{root};
  seen.insert(root);
  auto follow = [&](TPDFDictionary* item, const char* key) {
    auto* ref = PDFCast<TPDFIndRef>(item->GetValue(key, false));
    if (!ref) return;
    auto* next = PDFCast<TPDFDictionary>(ref->Resolve());
    if (!next) {
      ++count;
      return;
    }
    if (seen.insert(next).second) pending.push_back(next);
  };
  while (!pending.empty()) {
    TPDFDictionary* item = pending.back();
    pending.pop_back();
    ++count;
    // Next is pushed first so that the children are walked before the siblings.
    follow(item, "Next");
    follow(item, "First");
  }
  return count - 1;
}

}  // namespace kavrel
