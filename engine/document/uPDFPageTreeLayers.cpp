// The content layers of the selected page.
#include <algorithm>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/graphics/uPDFContentStreamProcessor.h"
#include "engine/object/uPDFFlate.h"

namespace kavrel {

// Keeps the selected page's content streams as layers, numbered from 1 in FSelectedLayer and held
// in FLayers, which is indexed like the page's Contents array. Adding, deleting and combining
// change both lists and end in SelectLayer, which clamps the number (with three layers, 0 becomes
// 1 and 9 becomes 3) and hands the layer's data to LoadPainter. That happens only for a layer with
// no Filter or with FlateDecode alone; under another filter LoadPainter is not called. Reading and
// writing content go to the selected layer, so the selection must be right before either.
void TPDFPageTree::SelectLayer(int32_t index) {
  if (FLayers.empty()) return;
  FSelectedLayer = std::clamp(index, 1, LayerCount());
  FEditableLayer = false;
  TPDFStream* layer = FLayers[static_cast<size_t>(FSelectedLayer - 1)];
  TPDFObject* filter = layer->Dictionary()->GetValue("Filter", false);
  if (!filter) {
    LoadPainter(layer->GetData());
    return;
  }
  auto* name = PDFCast<TPDFName>(filter);
  auto* list = PDFCast<TPDFArray>(filter);
  if (list && list->Count() == 1) name = PDFCast<TPDFName>(list->GetItem(0));
  if (name && name->Value == "FlateDecode" && (!list || list->Count() == 1))
    LoadPainter(FlateDecodeString(layer->GetData()));
}

// Returns the new layer's number, or 0 when no page is selected or Contents is not an array. The
// new layer is left selected, which SplitPageText relies on.
int32_t TPDFPageTree::NewLayer() {
  if (!FSelectedPage) return 0;
  auto* contents = PDFCast<TPDFArray>(FSelectedPage->GetValue("Contents", true));
  if (!contents) return 0;
  TPDFStream* layer = NewEngineLayer();
  contents->Add(RegisterObject(layer));
  FLayers.push_back(layer);
  SelectLayer(LayerCount());
  return FSelectedLayer;
}

bool TPDFPageTree::MoveLayer(int32_t from, int32_t to) {
  if (!FSelectedPage || from < 1 || from > LayerCount() || to < 1 || to > LayerCount()) return false;
  auto* contents = PDFCast<TPDFArray>(FSelectedPage->GetValue("Contents", false));
  if (!contents) return false;
  contents->Move(from - 1, to - 1);
  // Only Contents has been reordered at this point, not FLayers, so the page is selected again.
  SelectPage(FSelectedPageNumber);
  return true;
}

bool TPDFPageTree::DeleteLayer() {
  if (!FSelectedPage || FSelectedLayer < 1 || FSelectedLayer > LayerCount()) return false;
  auto* contents = PDFCast<TPDFArray>(FSelectedPage->GetValue("Contents", false));
  if (!contents) return false;
  const size_t at = static_cast<size_t>(FSelectedLayer - 1);
  TPDFStream* layer = FLayers[at];
  layer->StoreData(std::string(), false);
  layer->Dictionary()->Clear();
  if (static_cast<int32_t>(at) < contents->Count()) contents->Delete(static_cast<int32_t>(at));
  FLayers.erase(FLayers.begin() + static_cast<std::ptrdiff_t>(at));
  if (FSelectedLayer >= contents->Count()) --FSelectedLayer;
  if (FSelectedLayer < 1) FSelectedLayer = 1;
  SelectLayer(FSelectedLayer);
  return true;
}

bool TPDFPageTree::CombineLayers() {
  if (LayerCount() <= 1) return false;
  FLayersCombined = true;
  auto* contents = PDFCast<TPDFArray>(FSelectedPage->GetValue("Contents", true));
  if (!contents) return false;
  std::string text;
  for (TPDFStream* layer : FLayers) {
    // The space keeps the last token of one stream from running into the first of the next: "Q"
    // and "BT" must not become "QBT".
    text += ' ';
    text += layer->GetDecodedData();
  }
  TPDFStream* combined = NewEngineLayer();
  // The q and Q pair restores the graphics state after the old content, so a layer added later
  // does not inherit its colours or matrix.
  combined->SetData("q\n" + text + "\nQ\n");
  // The combined stream goes in at the end, then entries are deleted from the front until it alone
  // is left: three layers become four entries, then one.
  contents->Add(RegisterObject(combined));
  while (contents->Count() > 1) contents->Delete(0);
  FLayers.assign(1, combined);
  SelectLayer(1);
  return true;
}

bool TPDFPageTree::IsLayerSafe() const {
  if (FSelectedLayer < 1 || FSelectedLayer > LayerCount()) return false;
  return IsEngineLayer(FLayers[static_cast<size_t>(FSelectedLayer - 1)]);
}

std::string TPDFPageTree::GetPageContent() const {
  if (FSelectedLayer < 1 || FSelectedLayer > LayerCount()) return std::string();
  return FLayers[static_cast<size_t>(FSelectedLayer - 1)]->GetDecodedData();
}

void TPDFPageTree::SetPageContent(const std::string& text) {
  if (FSelectedLayer < 1 || FSelectedLayer > LayerCount()) return;
  FLayers[static_cast<size_t>(FSelectedLayer - 1)]->StoreData(text, false);
}

void TPDFPageTree::CompressLayers() {
  for (TPDFStream* layer : FLayers) {
    TPDFObject* filter = layer->Dictionary()->GetValue("Filter", false);
    const std::string text = filter ? filter->WriteToString() : std::string();
    // The filter is compared in its written form. A longer chain matches neither spelling, so such
    // a layer is decoded and stored anew.
    if (filter && (text == "/FlateDecode" || text == "[ /FlateDecode ]")) continue;
    layer->StoreData(layer->GetDecodedData(), true);
  }
}

void TPDFPageTree::SplitPageText() {
  // With a single layer this does nothing and that layer is split as it stands.
  CombineLayers();
  TPDFContentStreamTextSplitter splitter;
  splitter.Process(GetPageContent());
  const std::string withoutText = splitter.GraphicsPart();
  const std::string textOnly = splitter.TextPart();
  SetPageContent(withoutText);
  // NewLayer has moved the selection, so this second write lands in the new layer and the text is
  // painted after the graphics.
  if (NewLayer() > 0) SetPageContent(textOnly);
  CompressLayers();
}

}  // namespace kavrel
