// Annotations the engine adds to the selected page (links, notes, SVG), the page's JavaScript actions and
// the clean-up of its Annots array.
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/document/uPDFAnnots.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

struct TNoteIcon {
  const char* Name;
  double Width;
  double Height;
};

// The position is the icon code that AddNoteAnnotation takes, so the order is part of the
// interface, and its range check of 0 to 6 must follow the length of this table.
constexpr TNoteIcon kNoteIcons[] = {{"Note", 20, 24},     {"Comment", 22, 24}, {"Help", 22, 24},
                                    {"Insert", 14, 14},   {"Key", 26, 16},     {"NewParagraph", 22, 24},
                                    {"Paragraph", 22, 24}};

}  // namespace

// The gate of the methods that register new indirect objects. They ask it before building
// anything, so a refused call leaves the page as it was.
bool TPDFPageTree::CanAddAnnotations() const {
  return FSelectedPage && FRegistry && FRegistry->OnAddIndirect;
}

// Returns the page's Annots array, whether it is held directly or through a reference; a missing
// entry or one of another type is replaced by a new empty array. FAnnots is told of the new array
// so that it works on the same one as the page. The caller must have checked FSelectedPage and
// FRegistry, which are used here without a test.
TPDFArray* TPDFPageTree::AnnotsForAdding() {
  if (auto* annots = PDFCast<TPDFArray>(FSelectedPage->GetValue("Annots", true))) return annots;
  FSelectedPage->DeleteKey("Annots");
  TPDFArray* annots = FRegistry->NewArray();
  FSelectedPage->SetValue("Annots", annots);
  FAnnots->SetAnnotsArray(annots);
  return annots;
}

TPDFDictionary* TPDFPageTree::NewLinkAnnotation(int32_t border, double x, double y, double w, double h,
                                                TPDFDictionary* action) {
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* link = s.NewDictionary();
  link->SetValue("Type", s.SharedName("Annot"));
  link->SetValue("Subtype", s.NewName("Link"));
  // The point (x, y) is the top left corner and the height runs downwards: x 100, y 700, w 50, h
  // 20 give 100, 700, 150, 680.
  link->SetValue("Rect", s.NewArrayOfDoubles({x, y, x + w, y - h}));
  // Only the lowest bit of border counts: 1 and 3 give a border of width 1, 0 and 2 give none.
  link->SetValue("Border", s.NewArrayOfIntegers({0, 0, (border & 1) ? 1 : 0}));
  link->SetValue("A", action);
  return link;
}

// Makes the JS value of an action: a string held in the action itself, or a stream. PDF streams
// must be indirect objects, so the stream is registered and its reference is returned; that path
// needs the OnAddIndirect hook, which callers check beforehand.
TPDFObject* TPDFPageTree::NewScriptEntry(const std::string& script, bool asString, bool compress) {
  const std::string text = AnsiToPDFText(script);
  if (asString) return FRegistry->NewString(text, skLiteral);
  TPDFStream* stream = FRegistry->NewStream(std::string());
  stream->StoreData(text, compress);
  return RegisterObject(stream);
}

void TPDFPageTree::AddLinkToWeb(const std::string& url, int32_t border, double x, double y, double w, double h) {
  if (!CanAddAnnotations()) return;
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("URI"));
  // The address is stored byte for byte, without the text conversion that titles and scripts go
  // through.
  action->SetValue("URI", s.NewString(url, skLiteral));
  AnnotsForAdding()->Add(RegisterObject(NewLinkAnnotation(border, x, y, w, h, action)));
}

void TPDFPageTree::AddLinkToPage(int32_t targetPage, int32_t border, double x, double y, double w, double h,
                                 double top) {
  if (!CanAddAnnotations()) return;
  TPDFDictionary* target = nullptr;
  // A page number out of range and a page that fails to load are treated alike: the target stays
  // null and no link is added.
  try {
    target = targetPage >= 1 && targetPage <= PageCount() ? GetPage(targetPage) : nullptr;
  } catch (const std::exception&) {
    target = nullptr;
  }
  // The destination names the page by object number and generation, which a direct dictionary does
  // not have.
  if (!target || !target->IsIndirect) return;
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("GoTo"));
  // An XYZ destination holds left, top and zoom; a zoom of 0 keeps the viewer's current one.
  action->SetValue("D", s.NewArrayOfObjects({s.NewIndRef(target->ObjectNumber, target->Generation), s.NewName("XYZ"),
                                             s.NewNumeric(0), s.NewNumeric(top), s.NewNumeric(0)}));
  AnnotsForAdding()->Add(RegisterObject(NewLinkAnnotation(border, x, y, w, h, action)));
}

void TPDFPageTree::AddLinkToFile(const std::string& fileName, int32_t pageNumber, double x, double y, double w,
                                 double h, double top, bool newWindow, int32_t border) {
  if (!CanAddAnnotations()) return;
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("GoToR"));
  action->SetValue("F", s.NewString(fileName, skLiteral));
  action->SetValue("NewWindow", s.NewBoolean(newWindow));
  // A page of another file cannot be named by a reference, so the destination holds its number
  // counted from zero: page 1 is written as 0. Subtracting after the conversion to double keeps
  // the smallest int32_t from overflowing.
  action->SetValue("D", s.NewArrayOfObjects({s.NewNumeric(static_cast<double>(pageNumber) - 1), s.NewName("XYZ"),
                                             s.NewNumeric(0), s.NewNumeric(top), s.NewNumeric(0)}));
  AnnotsForAdding()->Add(RegisterObject(NewLinkAnnotation(border, x, y, w, h, action)));
}

void TPDFPageTree::AddLinkToJavaScript(const std::string& script, int32_t border, double x, double y, double w,
                                       double h, bool asString, bool compress) {
  if (!CanAddAnnotations()) return;
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("JavaScript"));
  // In stream form the script becomes an indirect object of its own, registered before the link
  // that leads to it.
  action->SetValue("JS", NewScriptEntry(script, asString, compress));
  AnnotsForAdding()->Add(RegisterObject(NewLinkAnnotation(border, x, y, w, h, action)));
}

void TPDFPageTree::AddNoteAnnotation(int32_t icon, const std::string& title, double x, double y, double popupX,
                                     double popupY, double popupW, double popupH, const std::string& contents,
                                     double c1, double c2, double c3, bool open) {
  if (!CanAddAnnotations()) return;
  // Codes from 100 up choose the same icons but leave out the modification date M: 3 is a dated
  // Insert note, 103 an undated one.
  const bool dated = icon < 100;
  int32_t index = dated ? icon : icon - 100;
  // Any other code falls back to the first icon: 7 gives a dated Note, 150 an undated one. This
  // keeps the table index in bounds.
  if (index < 0 || index > 6) index = 0;
  const TNoteIcon& shape = kNoteIcons[index];
  TPDFStructure& s = *FRegistry;
  TPDFDictionary* note = s.NewDictionary();
  note->SetValue("Type", s.SharedName("Annot"));
  note->SetValue("Subtype", s.NewName("Text"));
  if (dated) note->SetValue("M", s.NewString(FormatPDFDateNow(), skLiteral));
  note->SetValue("Name", s.NewName(shape.Name));
  // The icon hangs down from its top left corner (x, y): a Key icon (26 by 16) at 100, 700 gets
  // 100, 684, 126, 700.
  note->SetValue("Rect", s.NewArrayOfDoubles({x, y - shape.Height, x + shape.Width, y}));
  note->SetValue("C", s.NewArrayOfDoubles({c1, c2, c3}));
  note->SetValue("T", s.NewString(AnsiToPDFText(title), skLiteral));
  note->SetValue("Contents", s.NewString(AnsiToPDFText(contents), skLiteral));
  note->SetValue("F", s.NewNumeric(28));
  // Note and popup refer to each other, so the note is registered first to give the popup's Parent
  // a number, and the note's Popup entry is set once the popup has one too. Both entries get
  // references made for them; noteRef and popupRef themselves go into the Annots array.
  TPDFIndRef* noteRef = RegisterObject(note);

  TPDFDictionary* popup = s.NewDictionary();
  popup->SetValue("Type", s.SharedName("Annot"));
  popup->SetValue("Subtype", s.NewName("Popup"));
  popup->SetValue("Parent", s.NewIndRef(noteRef->RefObjectNumber, noteRef->RefGeneration));
  popup->SetValue("Rect", s.NewArrayOfDoubles({popupX, popupY - popupH, popupX + popupW, popupY}));
  popup->SetValue("F", s.NewNumeric(25));
  popup->SetValue("Open", s.NewBoolean(open));
  TPDFIndRef* popupRef = RegisterObject(popup);
  note->SetValue("Popup", s.NewIndRef(popupRef->RefObjectNumber, popupRef->RefGeneration));

  TPDFArray* annots = AnnotsForAdding();
  annots->Add(noteRef);
  annots->Add(popupRef);
}

void TPDFPageTree::AddSVGAnnotationFromFile(TStream& stream, const std::string& name, double x, double y, double w,
                                            double h) {
  if (!CanAddAnnotations()) return;
  TPDFStructure& s = *FRegistry;
  // The bytes from the stream's position to its end.
  const int64_t position = stream.GetPosition();
  const int64_t size = stream.GetSize();
  // A negative position, or one at or past the end, gives an empty file rather than a negative
  // length.
  const int64_t wanted = position >= 0 && size > position ? size - position : 0;
  std::string bytes(static_cast<size_t>(wanted), '\0');
  int64_t got = 0;
  // A read may deliver less than was asked for, so reading goes on until everything has arrived or
  // a call delivers nothing. If 100 bytes are wanted and only 60 arrive, the resize below cuts the
  // zero-filled rest.
  while (got < wanted) {
    const int64_t n = stream.Read(bytes.data() + got, wanted - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<size_t>(got));

  TPDFDictionary* annot = s.NewDictionary();
  annot->SetValue("Type", s.SharedName("Annot"));
  annot->SetValue("Subtype", s.NewName("SVG"));
  annot->SetValue("Rect", s.NewArrayOfDoubles({x, y - h, x + w, y}));
  const std::string title = AnsiToPDFText(name);
  annot->SetValue("T", s.NewString(title, skLiteral));
  annot->SetValue("TU", s.NewString(title, skLiteral));
  // The raw name, not the converted title, is used here because it must match the key in the Names
  // array of Resources below, which leads to the embedded file.
  annot->SetValue("StartResource", s.NewString(name, skLiteral));

  // The file is built from the inside out, since each holder needs the reference of what it holds:
  // first the stream, then the file specification whose EF entry points to it, then the Resources
  // that name the specification.
  TPDFStream* file = s.NewStream(std::string());
  file->StoreData(bytes, true);
  file->Dictionary()->SetValue("Type", s.SharedName("EmbeddedFile"));
  file->Dictionary()->SetValue("Subtype", s.NewName("image/svg+xml"));
  TPDFIndRef* fileRef = RegisterObject(file);

  TPDFDictionary* spec = s.NewDictionary();
  spec->SetValue("Type", s.SharedName("Filespec"));
  spec->SetValue("F", s.NewString(name, skLiteral));
  TPDFDictionary* ef = s.NewDictionary();
  ef->SetValue("F", fileRef);
  spec->SetValue("EF", ef);
  TPDFIndRef* specRef = RegisterObject(spec);

  TPDFDictionary* resources = s.NewDictionary();
  // Names is a flat list of keys and values; here it has one pair, the name and the file
  // specification.
  resources->SetValue("Names", s.NewArrayOfObjects({s.NewString(name, skLiteral), specRef}));
  annot->SetValue("Resources", resources);
  annot->SetValue("F", s.NewNumeric(4));
  annot->SetValue("H", s.NewName("P"));
  annot->SetValue("FT", s.NewName("Btn"));
  annot->SetValue("Ff", s.NewNumeric(65536));
  AnnotsForAdding()->Add(RegisterObject(annot));
}

void TPDFPageTree::SetPageJavaScriptAction(const std::string& key, const std::string& script, bool compress,
                                           bool asString) {
  // The selected page must still be the very dictionary the tree gives for its number; after a
  // change that put another page there, nothing is written.
  if (!FSelectedPage || !FRegistry || GetPage(FSelectedPageNumber) != FSelectedPage) return;
  // Only a script kept as a stream has to be registered, so the string form works without the
  // hook.
  if (!asString && !FRegistry->OnAddIndirect) return;
  TPDFStructure& s = *FRegistry;
  auto* aa = PDFCast<TPDFDictionary>(FSelectedPage->GetValue("AA", true));
  if (!aa) {
    aa = s.NewDictionary();
    FSelectedPage->SetValue("AA", aa);
  }
  // An existing AA dictionary and an existing action are reused: actions under other keys stay,
  // and so do entries of this action other than the three set below. A value that is not a
  // dictionary is replaced.
  auto* action = PDFCast<TPDFDictionary>(aa->GetValue(key, true));
  if (!action) {
    action = s.NewDictionary();
    aa->SetValue(key, action);
  }
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("JavaScript"));
  action->SetValue("JS", NewScriptEntry(script, asString, compress));
}

// Reads back either form that NewScriptEntry writes. An empty answer can mean no valid selected
// page, no action under the key, a JS entry of another type, or a script that is itself empty.
std::string TPDFPageTree::GetPageJavaScript(const std::string& key) {
  if (!FSelectedPage || GetPage(FSelectedPageNumber) != FSelectedPage) return std::string();
  auto* aa = PDFCast<TPDFDictionary>(FSelectedPage->GetValue("AA", true));
  auto* action = aa ? PDFCast<TPDFDictionary>(aa->GetValue(key, true)) : nullptr;
  if (!action) return std::string();
  TPDFObject* js = action->GetValue("JS", true);
  if (auto* str = PDFCast<TPDFString>(js)) return PDFTextToAnsi(str->Value);
  if (auto* st = PDFCast<TPDFStream>(js)) return PDFTextToAnsi(st->GetDecodedData());
  return std::string();
}

void TPDFPageTree::AddFormFieldToPage(const TPDFField* field) {
  if (!field || !field->Reference() || !FSelectedPage || !FRegistry) return;
  TPDFArray* annots = AnnotsForAdding();
  // The search compares by text, so a field whose reference is already listed is not added twice,
  // even when the array holds a different reference object.
  if (annots->IndexOfText(field->Reference()) < 0) annots->Add(field->Reference());
}

// Takes the field's own reference and those of its direct kids out of the page, since a field
// shown by several widgets lists them in Kids. Neither the field nor its Kids array is changed,
// and a page without an Annots array does not get one.
void TPDFPageTree::RemoveFormFieldFromPage(const TPDFField* field) {
  if (!field || !FSelectedPage) return;
  auto* annots = PDFCast<TPDFArray>(FSelectedPage->GetValue("Annots", true));
  if (!annots) return;
  if (field->Reference()) annots->Remove(field->Reference(), true);
  auto* kids = field->Dictionary() ? PDFCast<TPDFArray>(field->Dictionary()->GetValue("Kids", true)) : nullptr;
  if (!kids) return;
  for (int32_t i = 0, n = kids->Count(); i < n; ++i)
    if (auto* kid = PDFCast<TPDFIndRef>(kids->GetItem(i))) annots->Remove(kid, true);
}

bool TPDFPageTree::CheckPageAnnots() {
  if (!CanAddAnnotations()) return false;
  auto* annots = PDFCast<TPDFArray>(FSelectedPage->GetValue("Annots", true));
  if (!annots) return false;
  // Entries are only noted during the walk, because removing them there would shift the indexes
  // still to be visited.
  std::vector<TPDFObject*> noted;
  for (int32_t i = 0, n = annots->Count(); i < n; ++i) {
    auto* ref = PDFCast<TPDFIndRef>(annots->GetItem(i));
    auto* d = ref ? PDFCast<TPDFDictionary>(ref->Resolve()) : nullptr;
    // Direct entries and references that do not lead to a dictionary are left in the array.
    if (!d) continue;
    auto* type = PDFCast<TPDFName>(d->GetValue("Type", true));
    // A missing Type is accepted, but a Type name other than Annot, or a Rect that is not an
    // array, marks the entry for removal.
    if ((type && type->Value != "Annot") || !PDFCast<TPDFArray>(d->GetValue("Rect", true))) noted.push_back(ref);
  }
  // Removing by text at the end takes each noted reference out once; the annotation list keeps the
  // array, whose count follows.
  for (TPDFObject* item : noted) annots->Remove(item, true);
  // The answer never tells whether anything was removed: callers have always been given False.
  return false;
}

}  // namespace kavrel
