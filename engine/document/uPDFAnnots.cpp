/*
 * Reads the annotations of one page and caches the properties of the selected one under numeric
 * codes. SetAnnotsArray binds the array, SelectAnnot resolves an item and fills the three lists
 * through ReadProperties and ReadLinkTarget, and the getters then only search those lists. The
 * same code may stand in more than one list with different meanings, so the getter's type matters.
 * SetAnnotContents works on the array directly, apart from the selection and the cache.
 */
#include "engine/document/uPDFAnnots.h"

#include <string_view>
#include <utility>

#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

namespace {

// Subtypes whose T entry is not a title of the annotation, between and after "*".
constexpr std::string_view kUntitledSubtypes = "*Link*Popup*Movie*Widget*Screen*PrinterMark*TrapNet";

}  // namespace

// Dropping the selection makes the next SelectAnnot read from the new array even when it asks for
// the same index as before.
void TPDFAnnots::SetAnnotsArray(TPDFArray* annots) {
  FAnnots = annots;
  FSelected = -1;
}

void TPDFAnnots::Reset() {
  FAnnots = nullptr;
  FSelected = -1;
  ClearProperties();
}

int32_t TPDFAnnots::AnnotationCount() const {
  return FAnnots ? FAnnots->Count() : 0;
}

// FSelected stays as it is, so selecting the same index afterwards does not fill the lists again.
void TPDFAnnots::ClearProperties() {
  FIntProperties.clear();
  FDblProperties.clear();
  FStrProperties.clear();
}

// Searches from the newest entry back. ReadProperties records a code at most once in each list, so
// the forward search for reals finds the same kind of answer. A result of 0 can mean a stored 0 or
// no entry.
int32_t TPDFAnnots::GetIntProperty(int32_t code) const {
  for (auto it = FIntProperties.rbegin(); it != FIntProperties.rend(); ++it)
    if (it->Code == code) return it->Value;
  return 0;
}

double TPDFAnnots::GetDblProperty(int32_t code) const {
  for (const TDblProperty& p : FDblProperties)
    if (p.Code == code) return p.Value;
  return 0;
}

std::string TPDFAnnots::GetStrProperty(int32_t code) const {
  for (auto it = FStrProperties.rbegin(); it != FStrProperties.rend(); ++it)
    if (it->Tag == code) return it->Text;
  return std::string();
}

// With OnObjectHandle set, the event alone decides the handle and the lists here stay untouched.
// Otherwise an object keeps its first handle: two objects get 1 and 2, and asking for the first
// again gives 1.
int32_t TPDFAnnots::ObjectHandle(TPDFObject* object) {
  if (!object) return 0;
  if (OnObjectHandle) return OnObjectHandle(object);
  auto [it, added] = FHandles.try_emplace(object, static_cast<int32_t>(FHandleObjects.size()) + 1);
  if (added) FHandleObjects.push_back(object);
  return it->second;
}

// Handle h lies at index h - 1, since 0 is reserved for no object.
TPDFObject* TPDFAnnots::ObjectFromHandle(int32_t handle) const {
  if (handle <= 0 || handle > static_cast<int32_t>(FHandleObjects.size())) return nullptr;
  return FHandleObjects[static_cast<size_t>(handle) - 1];
}

TPDFObject* TPDFAnnots::GetValue(const TPDFDictionary* dictionary, std::string_view key) {
  return dictionary ? dictionary->GetValue(key, true) : nullptr;
}

void TPDFAnnots::SelectAnnot(int32_t index) {
  if (index == FSelected) return;
  // The index is stored before the range check, so an index out of range also counts as selected,
  // with empty lists.
  FSelected = index;
  ClearProperties();
  if (index < 0 || index >= AnnotationCount()) return;
  TPDFObject* item = FAnnots->GetItem(index);
  if (auto* ref = PDFCast<TPDFIndRef>(item)) item = ref->Resolve();
  ReadProperties(item);
}

void TPDFAnnots::ReadProperties(TPDFObject* item) {
  // Recorded before the type check, so even an item that is not a dictionary can be reached by its
  // handle.
  SetInt(114, ObjectHandle(item));
  auto* annot = PDFCast<TPDFDictionary>(item);
  if (!annot) return;

  std::string subtype;
  bool hasSubtype = false;
  TPDFObject* type = GetValue(annot, "Type");
  auto* typeName = PDFCast<TPDFName>(type);
  // A missing Type is accepted as Annot. With any other Type the subtype, texts, parent and colour
  // are skipped, while the rectangle, flags and link target below are still read.
  if (!type || (typeName && typeName->Value == "Annot")) {
    if (auto* s = PDFCast<TPDFName>(GetValue(annot, "Subtype"))) {
      subtype = s->Value;
      hasSubtype = true;
      SetStr(101, subtype);
    }
    if (auto* s = PDFCast<TPDFString>(GetValue(annot, "Contents"))) SetStr(102, PDFTextToAnsi(s->Value));
    if (auto* s = PDFCast<TPDFString>(GetValue(annot, "NM"))) SetStr(103, PDFTextToAnsi(s->Value));
    if (auto* s = PDFCast<TPDFString>(GetValue(annot, "M"))) SetStr(104, s->Value);
    if (auto* s = PDFCast<TPDFName>(GetValue(annot, "Name"))) SetStr(105, s->Value);
    if (TPDFObject* parent = GetValue(annot, "Parent")) SetInt(113, ObjectHandle(parent));
    double colour[3] = {0.5, 0.5, 0.5};
    if (auto* c = PDFCast<TPDFArray>(GetValue(annot, "C"))) {
      // A component that gives no number keeps its 0.5.
      for (int32_t k = 0; k < 3; ++k)
        if (auto* n = PDFNumberItem(c, k)) colour[k] = n->Value;
    }
    for (int32_t k = 0; k < 3; ++k) SetDbl(115 + k, colour[k]);
  }

  if (auto* rect = PDFCast<TPDFArray>(GetValue(annot, "Rect"))) {
    double v[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < 4; ++k)
      if (auto* n = PDFNumberItem(rect, k)) v[k] = n->Value;
    // The corners may come in any order: 200 50 100 80 becomes left 100, bottom 50, width 100 and
    // height 30.
    if (v[0] > v[2]) std::swap(v[0], v[2]);
    if (v[1] > v[3]) std::swap(v[1], v[3]);
    SetDbl(105, v[0]);
    SetDbl(106, v[1]);
    SetDbl(107, v[2] - v[0]);
    SetDbl(108, v[3] - v[1]);
  }

  if (auto* f = PDFCast<TPDFNumeric>(GetValue(annot, "F"))) SetInt(109, f->GetAsInteger());

  // A subtype that is one of the listed names, or the beginning of one, or no subtype at all, has no title.
  std::string marker = "*";
  if (hasSubtype) marker += subtype;
  // The leading "*" ties the match to the start of a listed name: "*Link" and "*Pop" are found and
  // get no title, "*Text" is not found and gets one. Without a subtype the marker is a bare "*",
  // which is found too.
  if (kUntitledSubtypes.find(marker) == std::string_view::npos) {
    if (auto* t = PDFCast<TPDFString>(GetValue(annot, "T"))) SetStr(110, PDFTextToAnsi(t->Value));
  }

  ReadLinkTarget(annot);
}

// An A entry takes precedence: once it is present, Dest is not consulted, even if the action turns
// out to be unusable. Kinds of action other than the four below record nothing.
void TPDFAnnots::ReadLinkTarget(const TPDFDictionary* annot) {
  TPDFObject* action = GetValue(annot, "A");
  if (!action) {
    if (TPDFObject* dest = GetValue(annot, "Dest")) {
      // A stored 0 reads the same as no link target; the handle under 112 tells the two apart.
      SetInt(111, 0);
      SetInt(112, ObjectHandle(dest));
    }
    return;
  }
  auto* a = PDFCast<TPDFDictionary>(action);
  if (!a) return;
  auto* s = PDFCast<TPDFName>(GetValue(a, "S"));
  if (!s) return;

  // The file of a GoToR or Launch action: a string, or a file specification's F (else DOS) string.
  auto readFile = [&]() {
    TPDFObject* file = GetValue(a, "F");
    if (auto* str = PDFCast<TPDFString>(file)) {
      SetStr(112, str->Value);
    } else if (auto* spec = PDFCast<TPDFDictionary>(file)) {
      auto* name = PDFCast<TPDFString>(GetValue(spec, "F"));
      if (!name) name = PDFCast<TPDFString>(GetValue(spec, "DOS"));
      if (name) SetStr(112, name->Value);
    }
  };

  const std::string& kind = s->Value;
  if (kind == "GoTo") {
    SetInt(111, 1);
    if (TPDFObject* d = GetValue(a, "D")) SetInt(112, ObjectHandle(d));
  } else if (kind == "GoToR") {
    SetInt(111, 2);
    // The file goes to the text list and the destination below to the integer list, so both can
    // use code 112.
    readFile();
    if (TPDFObject* d = GetValue(a, "D")) SetInt(112, ObjectHandle(d));
  } else if (kind == "Launch") {
    SetInt(111, 4);
    readFile();
  } else if (kind == "URI") {
    SetInt(111, 6);
    if (auto* uri = PDFCast<TPDFString>(GetValue(a, "URI"))) SetStr(112, uri->Value);
  }
}

bool TPDFAnnots::SetAnnotContents(int32_t index, const std::string& text) {
  // This also covers an unbound array, whose count is 0.
  if (index < 0 || index >= AnnotationCount()) return false;
  TPDFObject* item = FAnnots->GetItem(index);
  if (auto* ref = PDFCast<TPDFIndRef>(item)) item = ref->Resolve();
  auto* annot = PDFCast<TPDFDictionary>(item);
  if (!annot) return false;

  // Stored as a PDF text string, so that reading Contents (property 102) gives the text back.
  std::string value = AnsiToPDFText(text);
  // An existing string is changed in place, so a Contents held as a separate object keeps its
  // reference; a missing entry or one of another type is replaced by a new string.
  if (auto* contents = PDFCast<TPDFString>(GetValue(annot, "Contents")))
    contents->SetValue(std::move(value));
  else
    annot->SetValue("Contents", annot->Owner->NewString(std::move(value), skLiteral));

  // The rich-text contents would otherwise be shown in place of the new text.
  const int32_t rc = annot->IndexOf("RC");
  if (rc >= 0) {
    // Fetched before the pair is deleted, because afterwards the index no longer leads to this
    // value.
    TPDFObject* old = annot->GetPair(rc).second;
    annot->DeletePair(rc);
    if (old) old->Release();
  }
  return true;
}

}  // namespace kavrel
