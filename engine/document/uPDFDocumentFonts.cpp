// The document's registry of font and image resources: generated resource names, the standard fonts,
// the fonts a loaded document already holds, the fonts of HTML-styled text and of form defaults.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFont.h"
#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFDigest.h"
#include "platform/pfFiles.h"
#include "platform/pfRandom.h"
#include "platform/pfTime.h"

namespace kavrel {

namespace {

// The registries of fonts and images: an item by 0-based index (nullptr outside), and membership.
template <typename T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& items, int32_t index) {
  // The sign is tested before the cast, since a negative index turned into size_t would become a
  // huge number.
  return index >= 0 && static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)].get() : nullptr;
}

template <typename T>
bool Owns(const std::vector<std::unique_ptr<T>>& items, const void* object) {
  // Addresses are compared and nothing is read through the pointer, so a pointer to an item
  // already freed, or to something of another type, can be asked about.
  if (!object) return false;
  return std::any_of(items.begin(), items.end(), [object](const auto& item) { return item.get() == object; });
}

// The fixed resource names of the form default fonts, by standard font index.
constexpr const char* kFormFontNames[14] = {"Cour", "CoBo", "CoBO", "CoOb", "Helv", "HeBo", "HeBO",
                                            "HeOb", "Time", "TiBo", "TiIt", "TiBI", "Symb", "ZaDb"};

// Packs both numbers of a reference into one set key: object 5, generation 1 gives
// 0x0000000500000001. The casts through uint32_t keep a negative generation from spreading its
// sign bits over the object number's half.
uint64_t ReferenceKey(int32_t number, int32_t generation) {
  return static_cast<uint64_t>(static_cast<uint32_t>(number)) << 32 | static_cast<uint32_t>(generation);
}

bool IsNamed(const TPDFDictionary* d, std::string_view key, std::string_view value) {
  auto* n = PDFCast<TPDFName>(d->GetValue(key, true));
  return n && n->Value == value;
}

// Hands the Font dictionary of every page's resources (inherited from the tree when the page has none of
// its own) to the visitor until it answers true; true when it did. A broken page is skipped.
template <typename TVisitor>
bool ForEachPageFonts(TPDFDocument& document, TVisitor visit) {
  const int32_t count = document.PageCount();
  for (int32_t page = 1; page <= count; ++page) {
    // The try stands inside the loop so that a failure costs one page and not the rest. It covers
    // the visitor too: a standard exception thrown there ends the work on that page, and the walk
    // goes on.
    try {
      TPDFDictionary* p = document.PageTree()->GetPage(page);
      if (!p) continue;
      auto* resources = PDFCast<TPDFDictionary>(document.FindInheritedValue(p, "Resources"));
      auto* fonts = resources ? PDFCast<TPDFDictionary>(resources->GetValue("Font", true)) : nullptr;
      if (fonts && visit(fonts)) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

// Returns the prefix followed by the first eight hex digits of an MD5 over local time, a random
// byte, the counter and the document's address. The counter makes the hashed text change between
// calls within one clock tick, and the address separates documents alive at the same time. The
// name differs from run to run, so callers keep it with the resource and don't compute it again.
std::string TPDFDocument::NewResourceName(std::string_view prefix) {
  ++FResourceCounter;
  uint8_t random = 0;
  try {
    RandomBytes(&random, 1);
  } catch (const ERandomError&) {
    // Without a random source the low byte of the tick count stands in, so making a name doesn't
    // fail for that reason.
    random = static_cast<uint8_t>(GetTickCountMs());
  }
  char time[48];
  std::snprintf(time, sizeof time, "%.15g", NowLocal());
  std::string text = time;
  text.push_back(static_cast<char>(random));
  text += std::to_string(FResourceCounter);
  text += std::to_string(reinterpret_cast<uintptr_t>(this));
  return std::string(prefix) + MD5DigestToHex(MD5String(text)).substr(0, 8);
}

// Takes ownership and returns a plain pointer. The pointer stays good when FFonts grows, because
// the vector moves its unique_ptrs and not the fonts themselves.
TPDFFont* TPDFDocument::RegisterFont(std::unique_ptr<TPDFFont> font) {
  FFonts.push_back(std::move(font));
  return FFonts.back().get();
}

TPDFFont* TPDFDocument::AddStandardFont(int32_t index) {
  if (index < 0 || index > 13) return nullptr;
  auto font = std::make_unique<TPDFFont>(*FStructure, NewResourceName("cKVLF"));
  // The table is read with the 0-based index, while the font is given the number counted from 1:
  // index 4 passes 5.
  font->CreateStandardFont(StandardFontNames[static_cast<size_t>(index)], index + 1);
  return RegisterFont(std::move(font));
}

// Common path of the fonts whose creation can fail. The font enters FFonts after the callback has
// succeeded, so a failed build leaves the registry as it was and the caller gets nullptr.
TPDFFont* TPDFDocument::AddBuiltFont(const std::function<bool(TPDFFont&)>& build) {
  auto font = std::make_unique<TPDFFont>(*FStructure, NewResourceName("cKVLF"));
  // Set before the callback runs, so that the setting is already there while the font is being
  // built.
  font->CompressEmbedded = FCompressFonts == 1;
  if (!build(*font)) return nullptr;  // an exception frees the font on its way as well
  return RegisterFont(std::move(font));
}

TPDFFont* TPDFDocument::AddTrueTypeFont(const std::string& name, bool embed, bool forceEmbed, bool kerning) {
  return AddBuiltFont([&](TPDFFont& f) { return f.CreateTrueTypeFont(name, embed, forceEmbed, kerning); });
}

TPDFFont* TPDFDocument::AddTrueTypeFontFromFile(const std::string& path, bool embed, bool forceEmbed, bool kerning) {
  return AddBuiltFont([&](TPDFFont& f) { return f.CreateTrueTypeFontFromFile(path, embed, forceEmbed, kerning); });
}

TPDFFont* TPDFDocument::AddPackagedFont(const std::string& fileName) {
  return AddBuiltFont([&](TPDFFont& f) { return f.LoadPackagedFont(Utf8ToWide(fileName)) == 1; });
}

TPDFFont* TPDFDocument::AddType1Font(const std::string& metricsFileName) {
  return AddBuiltFont([&](TPDFFont& f) { return f.LoadType1Font(metricsFileName) == 1; });
}

TPDFFont* TPDFDocument::AddSubsettedFont(const std::string& faceName, uint8_t charSet, std::u16string_view characters) {
  return AddBuiltFont([&](TPDFFont& f) { return f.CreateSubsettedFont(faceName, charSet, characters); });
}

// Unlike AddStandardFont, an index outside 0..13 falls back to 4, Helv, so the result isn't
// nullptr; AddFormStandardFont dereferences it unchecked on that ground. The font carries its
// fixed name from kFormFontNames in place of a generated one, and the form is told of it under
// that same name when there is a form.
TPDFFont* TPDFDocument::AddFormFont(int32_t index) {
  if (index < 0 || index > 13) index = 4;
  auto font = std::make_unique<TPDFFont>(*FStructure, kFormFontNames[index]);
  font->CreateStandardFont(StandardFontNames[static_cast<size_t>(index)], index + 1);
  TPDFFont* added = RegisterFont(std::move(font));
  if (FForm) FForm->AddFont(added->ResourceName, added->FontReference);
  return added;
}

TPDFIndRef* TPDFDocument::AddFormStandardFont(int32_t index) {
  return AddFormFont(index)->FontReference;
}

TPDFFont* TPDFDocument::GetFont(int32_t index) const {
  return ItemAt(FFonts, index);
}

bool TPDFDocument::IsFont(const void* object) const {
  return Owns(FFonts, object);
}

// Scans the document's objects for dictionaries of Type Font and registers those that no font in
// FFonts refers to yet. The return value counts the dictionaries met, also those already bound, so
// it can exceed the number of fonts added. With 3 font dictionaries, one of them registered
// before, it returns 3 and adds 2.
int32_t TPDFDocument::FindFonts() {
  CheckAllPlaces();
  std::unordered_set<uint64_t> bound;
  for (const auto& f : FFonts)
    if (f->FontReference)
      bound.insert(ReferenceKey(f->FontReference->RefObjectNumber, f->FontReference->RefGeneration));
  int32_t found = 0;
  for (int32_t i = 0; i < FObjects.Count(); ++i) {
    TPDFIndObj* object = FObjects.GetItem(i);
    auto* dict = PDFCast<TPDFDictionary>(object->GetObject());
    if (!dict || !IsNamed(dict, "Type", "Font")) continue;
    ++found;
    const int32_t number = object->ObjectNumber, generation = object->Generation;
    // The insert both tests and marks: it reports false for a reference already in the set,
    // whether from FFonts or from earlier in this scan.
    if (!bound.insert(ReferenceKey(number, generation)).second) continue;
    // The font's streams (ToUnicode) are read in clear text.
    GetObjectDecrypted(number, generation);
    auto font = std::make_unique<TPDFFont>(*FStructure, NewResourceName("cKVLF"));
    font->LoadFromObject(FStructure->NewIndRef(number, generation));
    RegisterFont(std::move(font));
  }
  return found;
}

// Turns the TrueType fonts of the pages into unembedded Type1 fonts. The visitor answers false so
// that the walk reaches the remaining pages; a font shared by several pages is changed once, as
// its Subtype is no longer TrueType at the next meeting.
void TPDFDocument::ReplaceFonts() {
  ForEachPageFonts(*this, [this](TPDFDictionary* fonts) {
    for (int32_t i = 0; i < fonts->Count(); ++i) {
      auto* font = PDFCast<TPDFDictionary>(PDFResolved(fonts->GetPair(i).second));
      if (!font || !IsNamed(font, "Type", "Font") || !IsNamed(font, "Subtype", "TrueType")) continue;
      // The font program is reached through FontDescriptor, so its data must be emptied before
      // that key is deleted below.
      if (auto* descriptor = PDFCast<TPDFDictionary>(font->GetValue("FontDescriptor", true)))
        if (auto* program = PDFCast<TPDFStream>(descriptor->GetValue("FontFile2", true)))
          program->StoreData(std::string(), false);
      for (const char* key : {"FirstChar", "LastChar", "Widths", "FontDescriptor", "Subtype"}) font->DeleteKey(key);
      font->SetValue("Subtype", FStructure->SharedName("Type1"));
      auto* base = PDFCast<TPDFName>(font->GetValue("BaseFont", true));
      // A name containing Courier becomes one of two standard names: CourierNew,Bold gives
      // Courier-Bold and CourierNew gives Courier. An italic part is dropped, and other base names
      // stay as they are.
      if (base && base->Value.find("Courier") != std::string::npos) {
        const bool bold = base->Value.find("Bold") != std::string::npos;
        font->SetValue("BaseFont", FStructure->SharedName(bold ? "Courier-Bold" : "Courier"));
      }
    }
    return false;
  });
}

bool TPDFDocument::HasFontResources() {
  // The visitor accepts the first Font dictionary it is handed, so the walk stops there; an empty
  // dictionary counts as well.
  return ForEachPageFonts(*this, [](TPDFDictionary*) { return true; });
}

// ---- Fonts of HTML-styled text ---------------------------------------------------------------------------

TPDFFont* TPDFDocument::HTMLFont(int32_t kind) const {
  if (kind < 1 || kind > 4) return nullptr;
  // The slots hold object ids and not pointers, so a font freed in the meantime is not reached
  // through a dangling address. The IsFont test then refuses a font that belongs to another
  // document.
  auto* font = dynamic_cast<TPDFFont*>(TPDFPainterFont::FindFontObject(FHTMLFonts[static_cast<size_t>(kind - 1)]));
  return IsFont(font) ? font : nullptr;
}

// Set once all four fonts were given; fonts dropped with the document's content no longer count.
bool TPDFDocument::HTMLFontsSet() const {
  if (!FHTMLFontsSet) return false;
  for (int32_t kind = 1; kind <= 4; ++kind)
    if (!HTMLFont(kind)) return false;
  return true;
}

// Does nothing while all four fonts are alive. When one is missing it replaces the whole set,
// including fonts given through SetHTMLFont.
void TPDFDocument::AddDefaultHTMLFonts() {
  if (HTMLFontsSet()) return;
  // Helvetica, Helvetica-Bold, Helvetica-Oblique, Helvetica-BoldOblique.
  constexpr int32_t kIndexes[4] = {4, 5, 7, 6};
  for (size_t k = 0; k < 4; ++k) {
    // The slots run normal, bold, italic, bold italic, while the standard table has bold oblique
    // before oblique; hence slot 2 takes index 7 and slot 3 index 6.
    TPDFFont* font = AddStandardFont(kIndexes[k]);
    FHTMLFonts[k] = font->GetFontObjectId();
    if (FPageTree) FPageTree->AddFontResource(font);
  }
  FHTMLFontsSet = true;
}

void TPDFDocument::PrepareHTMLFonts() {
  AddDefaultHTMLFonts();  // when one of the four is missing
  if (!FPageTree) return;
  TPDFPainter& painter = FPageTree->Painter();
  painter.SetHTMLNormalFont(HTMLFont(1));
  painter.SetHTMLBoldFont(HTMLFont(2));
  painter.SetHTMLItalicFont(HTMLFont(3));
  painter.SetHTMLBoldItalicFont(HTMLFont(4));
  // Needed although AddDefaultHTMLFonts adds resources too: that method returns early when the
  // fonts already exist.
  for (int32_t kind = 1; kind <= 4; ++kind) FPageTree->AddFontResource(HTMLFont(kind));
}

// The first font given fills all four slots, so that each style has a font at once; later calls
// change one slot. On a new document kind 2 with font f puts f everywhere, then kind 3 with font g
// replaces just the italic. The same filling happens again once one of the four fonts is gone.
void TPDFDocument::SetHTMLFont(int32_t kind, TPDFFont* font) {
  if (kind < 1 || kind > 4) return;
  const int32_t id = font ? font->GetFontObjectId() : 0;
  if (!HTMLFontsSet()) {
    FHTMLFonts.fill(id);
    FHTMLFontsSet = true;
  } else {
    FHTMLFonts[static_cast<size_t>(kind - 1)] = id;
  }
}

// ---- Images ----------------------------------------------------------------------------------------------

TPDFImage* TPDFDocument::GetImage(int32_t index) const {
  return ItemAt(FImages, index);
}

bool TPDFDocument::IsImage(const void* object) const {
  return Owns(FImages, object);
}

}  // namespace kavrel
