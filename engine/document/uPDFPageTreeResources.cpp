// Resources and attributes of the selected page: entering fonts, XObjects, colour spaces and graphics
// states in the page's resource dictionary; the page boxes with their inheritance and fallbacks, the page
// size, crop box, thumbnail and transparency group; copying inherited attributes onto the page; the
// page's rotation.
#include <unordered_set>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFStructureTrees.h"

namespace kavrel {

// ---- Resources -------------------------------------------------------------------------------------------

void TPDFPageTree::AddResource(std::string_view category, const std::string& name, const TPDFIndRef* reference) {
  if (!reference || name.empty() || !FSelectedPage) return;
  TPDFDictionary* resources = GetPageResources();
  if (!resources) return;
  TPDFObject* entry = resources->GetValue(category, false);
  // The category may be a reference to a dictionary that other pages use too; it is then extended
  // in place, and they see the new name as well.
  auto* dict = PDFCast<TPDFDictionary>(PDFResolved(entry));
  if (!dict) {
    // Missing, or not a dictionary (the old value is left to its other holders).
    if (entry) resources->RemoveKey(category);
    dict = FRegistry->NewDictionary();
    resources->SetValue(category, dict);
  }
  // A name already bound to another object is rebound: if F1 refers to object 12 and the caller
  // passes object 15, F1 refers to 15 afterwards.
  TPDFObject* existing = dict->GetValue(name, false);
  if (existing) {
    auto* ref = PDFCast<TPDFIndRef>(existing);
    // A direct value, or the same reference, stays.
    if (!ref || (ref->RefObjectNumber == reference->RefObjectNumber && ref->RefGeneration == reference->RefGeneration))
      return;
  }
  // A reference of the page's own: sharing the caller's object would tie two containers to one value.
  dict->SetValue(name, FRegistry->NewIndRef(reference->RefObjectNumber, reference->RefGeneration));
}

void TPDFPageTree::AddFontResource(const TPDFFont* font) {
  if (font) AddResource("Font", font->ResourceName, font->FontReference);
}

void TPDFPageTree::AddXObjectResource(const std::string& name, const TPDFIndRef* reference) {
  AddResource("XObject", name, reference);
}

void TPDFPageTree::AddColorSpaceResource(const std::string& name, const TPDFIndRef* reference) {
  AddResource("ColorSpace", name, reference);
}

void TPDFPageTree::AddExtGStateResource(const std::string& name, const TPDFIndRef* reference) {
  AddResource("ExtGState", name, reference);
}

void TPDFPageTree::AddImageResource(const TPDFImage* image) {
  // Images share the XObject category with forms, so their names must differ from the form names
  // of the page.
  if (image) AddResource("XObject", image->ResourceName, image->ImageReference);
}

bool TPDFPageTree::ReplaceImage(const TPDFImage* oldImage, TPDFImage* newImage) {
  if (!oldImage || !newImage || !oldImage->ImageReference || !newImage->ImageReference || !FSelectedPage) return false;
  TPDFDictionary* resources = GetPageResources();
  if (!resources) return false;
  auto* xobjects = PDFCast<TPDFDictionary>(resources->GetValue("XObject", true));
  if (!xobjects) return false;
  // The match is by written reference, so an entry holding the image as a direct value is not
  // found. The search runs from the end and takes one entry; another name for the same image keeps
  // the old one.
  const std::string target = oldImage->ImageReference->WriteToString();
  int32_t found = -1;
  for (int32_t i = xobjects->Count() - 1; i >= 0 && found < 0; --i) {
    TPDFObject* value = xobjects->GetPair(i).second;
    if (value && value->WriteToString() == target) found = i;
  }
  if (found < 0) return false;
  // The name is copied out first, because the pair it is read from is deleted next.
  const std::string key = xobjects->GetPair(found).first->Value;
  xobjects->DeletePair(found);
  const TPDFIndRef* ref = newImage->ImageReference;
  // The new image takes over the old key, so page content that draws that name shows it without
  // being rewritten.
  xobjects->SetValue(key, FRegistry->NewIndRef(ref->RefObjectNumber, ref->RefGeneration));
  newImage->SetResourceName(key);
  AddImageResource(newImage);
  return true;
}

// ---- Boxes -----------------------------------------------------------------------------------------------

TPDFObject* TPDFPageTree::FindInheritedBox(std::string_view key) {
  // The visited set ends the climb when Parent links form a loop. The climb also ends at the first
  // dictionary that has the key, even if its reference resolves to nothing, and at a Parent that
  // is not a reference.
  std::unordered_set<const TPDFDictionary*> visited;
  for (TPDFDictionary* d = FSelectedPage; d && visited.insert(d).second;) {
    if (TPDFObject* value = d->GetValue(key, false)) return PDFResolved(value);
    auto* parent = PDFCast<TPDFIndRef>(d->GetValue("Parent", false));
    if (!parent) return nullptr;
    d = PDFCast<TPDFDictionary>(parent->Resolve());
  }
  return nullptr;
}

TPDFObject* TPDFPageTree::FindInheritedEntry(std::string_view key) {
  std::unordered_set<const TPDFDictionary*> visited;
  // Unlike FindInheritedBox, this tests the resolved value, so a key that resolves to nothing is
  // passed over and the climb goes on. It also accepts a Parent given as a direct dictionary.
  for (TPDFDictionary* d = FSelectedPage; d && visited.insert(d).second;
       d = PDFCast<TPDFDictionary>(d->GetValue("Parent", true))) {
    if (TPDFObject* value = d->GetValue(key, true)) return value;
  }
  return nullptr;
}

// Returns 1 for a box on the page itself, 2 for one found on an ancestor and 0 for none. An own
// entry that is not an array gives 0 without a look at the ancestors.
int32_t TPDFPageTree::HasPageBox(std::string_view boxName) {
  if (!FSelectedPage) return 0;
  if (TPDFObject* own = FSelectedPage->GetValue(boxName, false)) return PDFCast<TPDFArray>(PDFResolved(own)) ? 1 : 0;
  return PDFCast<TPDFArray>(FindInheritedBox(boxName)) ? 2 : 0;
}

double TPDFPageTree::GetPageBox(std::string_view boxName, int32_t kind) {
  // Coordinate kinds run from 0 to 5; another kind gives 0, the same result as a missing or
  // invalid box.
  if (!FSelectedPage || kind < 0 || kind > 5) return 0;
  TPDFObject* box = nullptr;
  if (boxName == "MediaBox") {
    box = FindInheritedBox("MediaBox");
  } else {
    // Each box is sought on the page and all its ancestors before the next one is tried: TrimBox,
    // then CropBox, then MediaBox. The fallback is for a box that is not found; one that is found
    // but invalid gives 0 in the end.
    if (boxName != "CropBox") box = FindInheritedBox(boxName);
    if (!box) box = FindInheritedBox("CropBox");
    if (!box) box = FindInheritedBox("MediaBox");
  }
  TPDFRectangle rect(box);
  return rect.IsValid() ? rect.GetCoordinate(static_cast<uint8_t>(kind)) : 0;
}

void TPDFPageTree::SetPageWidth(double width) {
  if (!FSelectedPage) return;
  // The height is read before the boxes are deleted, since it has to go into the new ones. With a
  // height of 300, setting the width to 400 writes [0 0 400 300] to both boxes, so an earlier
  // offset origin or smaller crop is dropped.
  const double height = PageHeight();
  FWidthCache = width;
  FWidthCached = true;
  FSelectedPage->DeleteKey("MediaBox");
  FSelectedPage->DeleteKey("CropBox");
  FSelectedPage->SetValue("MediaBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
  FSelectedPage->SetValue("CropBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
}

void TPDFPageTree::SetPageHeight(double height) {
  if (!FSelectedPage) return;
  // The mirror of SetPageWidth: the width is read while the old boxes are still there, and both
  // boxes start at 0, 0 again.
  const double width = PageWidth();
  FHeightCache = height;
  FHeightCached = true;
  FSelectedPage->DeleteKey("MediaBox");
  FSelectedPage->DeleteKey("CropBox");
  FSelectedPage->SetValue("MediaBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
  FSelectedPage->SetValue("CropBox", FRegistry->NewArrayOfDoubles({0, 0, width, height}));
}

void TPDFPageTree::SetCropBox(double x, double y, double width, double height) {
  if (!FSelectedPage) return;
  // The y given is the top edge, while the array wants the lower left corner first: x 10, y 800,
  // width 200 and height 300 give [10 500 210 800].
  FSelectedPage->SetValue("CropBox", FRegistry->NewArrayOfDoubles({x, y - height, x + width, y}));
}

// ---- Other attributes ------------------------------------------------------------------------------------

void TPDFPageTree::SetPageThumbnail(TPDFObject* object) {
  if (!FSelectedPage) return;
  // The old thumbnail goes in either case, so passing null just removes it.
  FSelectedPage->DeleteKey("Thumb");
  if (object) FSelectedPage->SetValue("Thumb", object);
}

void TPDFPageTree::SetPageTransparencyGroup(const std::string& colorSpace, bool isolated, bool knockout) {
  if (!FSelectedPage) return;
  TPDFDictionary* group = FRegistry->NewDictionary();
  group->SetValue("Type", FRegistry->SharedName("Group"));
  group->SetValue("S", FRegistry->SharedName("Transparency"));
  // The colour space is written as a name, so it has to be given by name, such as DeviceRGB, and
  // not as an array in text form.
  group->SetValue("CS", FRegistry->NewName(colorSpace));
  group->SetValue("I", FRegistry->NewBoolean(isolated));
  group->SetValue("K", FRegistry->NewBoolean(knockout));
  FSelectedPage->SetValue("Group", group);
}

void TPDFPageTree::MaterializeInheritedAttributes() {
  if (!FSelectedPage) return;
  for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate"}) {
    // The page's own entry wins, as it does in inheritance, so running this a second time changes
    // nothing.
    if (FSelectedPage->IndexOf(key) >= 0) continue;
    // The value comes back resolved, so a Resources dictionary held by reference on an ancestor
    // becomes a direct copy on the page, and later changes to the copy's own entries do not reach
    // the ancestor.
    TPDFObject* value = FindInheritedEntry(key);
    if (!value) continue;
    // A copy of the value: what it reached through references stays referenced.
    if (TPDFObject* copy = FRegistry->ParseObject(value->WriteToString())) FSelectedPage->SetValue(key, copy);
  }
}

// ---- Rotation --------------------------------------------------------------------------------------------

bool TPDFDocument::RotatePage(int32_t angle) {
  // The angle replaces the page's rotation and is not added to it. It is stored as given, so -90
  // and 450 are accepted and not brought into the range 0 to 270.
  if (angle % 90 != 0) return false;
  TPDFDictionary* page = FPageTree ? FPageTree->GetPage(FPageTree->SelectedPageNumber()) : nullptr;
  if (!page) return false;
  try {
    page->DeleteKey("Rotate");
    page->SetValue("Rotate", FStructure->NewNumeric(angle));
  } catch (const std::exception&) {
    // The rotation is a request; a failure of the object model does not make it fail.
  }
  return true;
}

int32_t TPDFDocument::PageRotation() {
  TPDFDictionary* page = FPageTree ? FPageTree->SelectedPage() : nullptr;
  // Rotate may come from an ancestor. The number is returned as stored, so a caller can meet -90
  // or 450; without a page or a numeric value the result is 0.
  auto* rotate = PDFCast<TPDFNumeric>(page ? FindInheritedValue(page, "Rotate") : nullptr);
  return rotate ? rotate->GetAsInteger() : 0;
}

}  // namespace kavrel
