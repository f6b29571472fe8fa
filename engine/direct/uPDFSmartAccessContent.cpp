// What a directly accessed page shows: its decoded content and its text, through the direct text
// extractor or the renderer's text collection.
#include <algorithm>

#include "engine/content/uPDFAnnotationLook.h"
#include "engine/direct/uPDFSmartAccess.h"
#include "engine/object/uPDFFlate.h"
#include "engine/render/uPDFExtractor.h"
#include "engine/render/uPDFRenderer.h"
#include "engine/render/uPDFRendererMath.h"
#include "engine/render/uPDFTextFunnel.h"

namespace kavrel {

namespace {

// The joined content of one page stops growing at max(64 MiB, 16 x the file's size), and never grows
// past 256 MiB: a page whose content array names one stream (or one decompression bomb) thousands of
// times cannot claim memory without end.
constexpr size_t kMinPageContent = size_t{64} << 20;
constexpr size_t kMaxPageContent = size_t{256} << 20;

size_t PageContentLimit(int64_t fileSize) {
  if (fileSize <= 0) return kMinPageContent;
  const uint64_t grown =
      static_cast<uint64_t>(fileSize) > kMaxPageContent / 16 ? kMaxPageContent : static_cast<uint64_t>(fileSize) * 16;
  return std::clamp<size_t>(static_cast<size_t>(grown), kMinPageContent, kMaxPageContent);
}

}  // namespace

std::string TSmartPDFDocument::GetPageContent(TPDFIndRef* page, TPDFStructure* structure) {
  if (!page) return std::string();
  TPDFStructure& owner = structure ? *structure : *Structure;
  // The page is read into the caller's owner too: repeated calls leave the document's structure alone.
  auto* dictionary = PDFCast<TPDFDictionary>(GetObject(page->RefObjectNumber, &owner));
  if (!dictionary) return std::string();
  std::vector<TPDFIndRef*> streams;
  TPDFObject* contents = dictionary->GetValue("Contents", false);
  if (auto* ref = PDFCast<TPDFIndRef>(contents)) {
    TPDFObject* target = Reader->ReadObject(ref->RefObjectNumber, &owner);
    if (PDFCast<TPDFStream>(target)) {
      streams.push_back(ref);
    } else {
      contents = target;
    }
  }
  if (auto* list = PDFCast<TPDFArray>(contents)) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (auto* item = PDFCast<TPDFIndRef>(list->GetItem(i))) streams.push_back(item);
  }
  const bool decrypt = Info && Info->Crypt && Info->Crypt->State == 1;
  const size_t limit = PageContentLimit(Reader->FileSize());
  std::string result;
  for (TPDFIndRef* ref : streams) {
    // Each stream is parsed anew into a structure of this call, so decrypting it in place leaves every
    // kept object with the bytes the file holds.
    TPDFStructure temporary;
    // A filter or its parameters given by reference are read into the same owner, deciphered as the
    // operation's objects are.
    temporary.OnResolve = [this, &temporary, decrypt](TPDFObject*, int32_t number, int32_t generation,
                                                      TPDFObject*& object) {
      object = Reader->ReadObject(number, &temporary);
      if (object && decrypt && !Reader->IsInObjectStream(number)) Info->DecryptObject(object, number, generation);
    };
    auto* stream = PDFCast<TPDFStream>(Reader->ReadObject(ref->RefObjectNumber, &temporary));
    if (!stream) continue;
    if (decrypt && !Reader->IsInObjectStream(ref->RefObjectNumber))
      Info->DecryptObject(stream, ref->RefObjectNumber, ref->RefGeneration);
    const std::string data = stream->GetDecodedData();
    if (result.size() + data.size() > limit) break;
    result += data;
  }
  return result;
}

namespace {

// Points RenderStructure at the temporary owner of one operation and back to nullptr when the operation
// ends, on every path.
class TRenderStructureScope {
 public:
  TRenderStructureScope(TPDFStructure*& slot, TPDFStructure* structure) : FSlot(slot) { FSlot = structure; }
  ~TRenderStructureScope() { FSlot = nullptr; }
  TRenderStructureScope(const TRenderStructureScope&) = delete;
  TRenderStructureScope& operator=(const TRenderStructureScope&) = delete;

 private:
  TPDFStructure*& FSlot;
};

}  // namespace

TPDFFontCollection& TSmartPDFDocument::ContentFonts() {
  if (!Fonts) {
    // Text needs widths and code texts only: no rasterizers are built, so no cached font keeps pointers
    // into the temporary owner of the operation that loaded it; embedded Type 1 and CFF programs are read
    // for their built-in encodings, which give the codes their texts.
    Fonts = std::make_unique<TPDFFontCollection>();
    Fonts->BuildRasterizers = false;
    Fonts->ReadProgramEncodings = true;
    Fonts->TextOnly = true;
    Fonts->OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  }
  return *Fonts;
}

std::string TSmartPDFDocument::ExtractPageText(TPDFIndRef* page, int32_t mode) {
  if (!page) return std::string();
  TPDFStructure temporary;
  // References inside what this operation reads (a stream's indirect parameters, say) are read into
  // the same owner, decrypted as ResolveForRendering decrypts.
  temporary.OnResolve = [this](TPDFObject*, int32_t number, int32_t generation, TPDFObject*& object) {
    object = ReadForOperation(number, generation);
  };
  TRenderStructureScope scope(RenderStructure, &temporary);
  if (mode == 1) mode = TPDFExtractor::kCSV;
  // Empty as well for a reference that names no page dictionary.
  const std::string content = GetPageContent(page, &temporary);
  // A page without content may still show annotations (a form's fields, say).
  TPDFDictionary* dictionary = PageForOperation(page);
  if (content.empty() && (!dictionary || !dictionary->GetValue("Annots", false))) return std::string();
  if (mode == kRendererCSV || mode == kRendererWords) return CollectPageText(page, mode == kRendererWords);
  // The page's own resources, else the nearest ancestor's.
  auto* resources = PDFCast<TPDFDictionary>(GetInheritedAttribute(page, "Resources", &temporary));
  TPDFExtractor extractor(resources, &ContentFonts());
  extractor.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  // Optional content that is off gives no text, as it gives none in the renderer's text collection.
  TPDFRenderer visibility(&ContentFonts());
  visibility.OnResolve = extractor.OnResolve;
  visibility.OptionalContent = visibility.CatalogOptionalContent(Root);
  if (visibility.OptionalContent)
    extractor.ContentHidden = [&visibility](TPDFObject* entry) { return visibility.ContentHidden(entry); };
  // The appearances of the annotations the page shows follow its content, as readers give their text.
  TPDFAnnotationLook look(FormForOperation(), extractor.OnResolve);
  if (dictionary) {
    if (auto* annots = PDFCast<TPDFArray>(extractor.Resolved(dictionary->GetValue("Annots", false)))) {
      for (int32_t i = 0; i < annots->Count(); ++i) {
        auto* annotation = PDFCast<TPDFDictionary>(extractor.Resolved(annots->GetItem(i)));
        if (!annotation || annotation == dictionary) continue;
        int32_t flags = 0;
        if (auto* f = PDFCast<TPDFNumeric>(extractor.Resolved(annotation->GetValue("F", false))))
          flags = ClampedRound(f->Value);
        if (!TPDFRenderer::AnnotationShown(flags, false) || visibility.ContentHidden(annotation->GetValue("OC", false)))
          continue;
        if (TPDFStream* appearance = look.NormalAppearance(annotation)) extractor.Appearances.push_back(appearance);
      }
    }
  }
  return extractor.ExtractText(content, mode);
}

std::string TSmartPDFDocument::CollectPageText(TPDFIndRef* page, bool words) {
  // The renderer builds glyph rasterizers, which keep pointers into the objects they were made from: its
  // fonts live as long as the operation's owner, in a collection of their own (Fonts keeps widths and
  // code texts only).
  TPDFFontCollection fonts;
  fonts.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  // As the page tree's text does: Type 3 fonts measured through their matrix, programs' encodings read.
  fonts.BuildRasterizers = true;
  fonts.TextOnly = true;
  TPDFTextFunnel funnel;
  funnel.WordMode = words;
  TPDFRenderer renderer(&fonts);
  renderer.Destination = TPDFRenderer::rdText;
  renderer.SetTextFunnel(&funnel);
  renderer.OnResolve = [this](TPDFIndRef* reference) { return ResolveForRendering(reference); };
  renderer.OptionalContent = renderer.CatalogOptionalContent(Root);
  renderer.AcroForm = FormForOperation();
  renderer.Page = PageForOperation(page);
  renderer.RenderPage();
  std::string text;
  funnel.GetCSVText(text);
  return text;
}

TPDFDictionary* TSmartPDFDocument::FormForOperation() {
  if (AcroForm) return AcroForm;
  if (!Root) return nullptr;
  TPDFObject* form = Root->GetValue("AcroForm", false);
  if (auto* reference = PDFCast<TPDFIndRef>(form)) return PDFCast<TPDFDictionary>(ResolveForRendering(reference));
  return PDFCast<TPDFDictionary>(form);
}

TPDFObject* TSmartPDFDocument::ResolveObject(TPDFIndRef* reference) {
  return reference ? Reader->ReadObject(reference->RefObjectNumber) : nullptr;
}

TPDFObject* TSmartPDFDocument::ResolveForRendering(TPDFIndRef* reference) {
  return reference ? ReadForOperation(reference->RefObjectNumber, reference->RefGeneration) : nullptr;
}

TPDFObject* TSmartPDFDocument::ReadForOperation(int32_t number, int32_t generation) {
  if (!RenderStructure) return nullptr;
  TPDFObject* object = Reader->ReadObject(number, RenderStructure);
  // Objects of object streams came out of a stream decrypted as a whole; the others hold what the file
  // holds. Each read parses anew, so the object is decrypted once.
  if (object && Info && Info->Crypt && Info->Crypt->State == 1 && !Reader->IsInObjectStream(number))
    Info->DecryptObject(object, number, generation);
  return object;
}

}  // namespace kavrel
