// Facade methods over the selected document's interactive form: fields by a flat 1-based number, their
// values, flags, looks, pages, actions and appearances, and flattening.
#include "engine/content/uPDFForm.h"
#include "engine/core/document/uPDFDocument.h"
#include "engine/core/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"

namespace kavrel {

int32_t TKavrel::FindFormFieldByTitle(const std::string& title) {
  TPDFDocument& d = Document();
  if (!d.LoadForm() || !d.Form()) return 0;
  TPDFForm& form = *d.Form();
  for (int32_t i = 0, n = form.GetFieldCount(); i < n; ++i)
    if (form.GetField(i)->FullTitleEquals(title)) return i + 1;
  return 0;
}

int32_t TKavrel::DeleteFormField(int32_t field) {
  TPDFDocument& d = Document();
  if (!d.LoadForm() || !d.Form()) return 0;
  TPDFForm& form = *d.Form();
  if (field < 1 || field > form.GetFieldCount()) return 0;
  const int32_t selected = d.PageTree()->SelectedPageNumber();
  const int32_t page = form.GetField(field - 1)->GetPageNumber();
  std::unique_ptr<TPDFField> removed = form.DeleteField(field - 1);
  if (!removed) return 0;
  if (page > 0 && SelectPage(page)) d.PageTree()->RemoveFormFieldFromPage(removed.get());
  SelectPage(selected);
  return 1;
}

}  // namespace kavrel
