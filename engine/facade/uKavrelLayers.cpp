// The facade's layers of the selected page (its content streams) and optional content groups.
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

// ---------------------------------------------------------------------------------------------------
// Helpers

void TKavrel::StoreLayerContent(const std::string& text) {
  // The text replaces the whole content of the selected layer, so callers that wrap a layer must
  // include its old content in what they pass.
  TPDFPageTree& tree = *Document().PageTree();
  tree.SetPageContent(text);
  // The content writer continues the layer: without the new text it would write the old one back.
  tree.Painter().SetContent(text);
}

void TKavrel::ReselectFont() {
  // Selects the same font again through its object id, so that the choice is applied after the
  // layer has changed. With no font selected nothing happens.
  if (FSelectedFont) SelectFont(FSelectedFont->GetFontObjectId());
}

// ---------------------------------------------------------------------------------------------------
// Layers

int32_t TKavrel::NewLayer() {
  // The number is kept before the font is selected again and is what the caller gets.
  const int32_t layer = Document().PageTree()->NewLayer();
  ReselectFont();
  return layer;
}

int32_t TKavrel::SelectLayer(int32_t layerNumber) {
  TPDFPageTree& tree = *Document().PageTree();
  tree.SelectLayer(layerNumber);
  ReselectFont();
  // Success is judged by asking which layer is now selected, not by the call itself. The font is
  // selected again even when the requested layer was not reached.
  return tree.SelectedLayer() == layerNumber ? 1 : 0;
}

int32_t TKavrel::DeleteLayer() {
  TPDFPageTree& tree = *Document().PageTree();
  // The last remaining layer is never deleted through this method, so the page keeps at least one.
  if (tree.LayerCount() < 2) return 0;
  return tree.DeleteLayer() ? 1 : 0;
}

int32_t TKavrel::MoveLayer(int32_t fromLayer, int32_t toLayer) {
  return Document().PageTree()->MoveLayer(fromLayer, toLayer) ? 1 : 0;
}

int32_t TKavrel::CombineLayers() {
  TPDFPageTree& tree = *Document().PageTree();
  const bool combined = tree.CombineLayers();
  // Selecting the page again brings the facade in line with the changed layers. It is done even
  // when nothing was combined, and the result is saved beforehand so that it can be returned.
  SelectPage(tree.SelectedPageNumber());
  return combined ? 1 : 0;
}

int32_t TKavrel::EncapsulateLayer() {
  TPDFPageTree& tree = *Document().PageTree();
  // In PDF content q saves the graphics state and Q restores it, so changes made inside the layer
  // do not reach what follows. The spaces keep the operators apart from the old content and from
  // text added later.
  StoreLayerContent("q " + tree.GetPageContent() + " Q ");
  // The closing Q undoes the state set inside the layer, so the painter is told that the state has
  // changed. This comes after the new content is stored.
  tree.Painter().MarkStateChanged();
  return 1;
}

int32_t TKavrel::EditableLayer() {
  return Document().PageTree()->EditableLayer() ? 1 : 0;
}

int32_t TKavrel::LayerSafe() {
  return Document().PageTree()->IsLayerSafe() ? 1 : 0;
}

int32_t TKavrel::UseUnsafeLayers(int32_t switchOn) {
  // Only 0 and 1 are accepted; other values are refused before the document is touched.
  if (switchOn != 0 && switchOn != 1) return 0;
  TPDFDocument& d = Document();
  d.UseUnsafeLayers(switchOn == 1);
  TPDFPageTree& tree = *d.PageTree();
  // The engine layer that selecting the page appended for writing goes when it is still empty.
  if (tree.LayerCount() > 1 && tree.SelectedLayer() == tree.LayerCount() && tree.GetPageContent().empty())
    DeleteLayer();
  return 1;
}

int32_t TKavrel::RemoveSharedLayers() {
  TPDFDocument& d = Document();
  // Any encryption state other than 0 refuses the operation before the layers are looked at.
  if (d.EncryptionState() != 0) return 0;
  return d.RemoveSharedLayers() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Optional content groups

TPDFIndRef* TKavrel::CheckOptionalContentGroup(TKavrelHandle group) const {
  // Turns a handle into the group's reference for the methods below and for SetImageOptional. Zero
  // and negative handles give null without a search.
  return group > 0 ? Document().FindOptionalContentGroupHandle(group) : nullptr;
}

TKavrelHandle TKavrel::NewOptionalContentGroup(const std::string& groupName) {
  TPDFDocument& d = Document();
  // The version is only raised, never lowered: 1.4 becomes 1.6, while 1.7 stays. It is compared as
  // text, which orders these single-digit versions correctly.
  if (d.Version() < "1.6") d.SetVersion("1.6");
  return d.OptionalContentGroupHandle(d.NewOptionalContentGroup(groupName));
}

int32_t TKavrel::OptionalContentGroupCount() {
  return Document().OptionalContentGroupCount();
}

TKavrelHandle TKavrel::GetOptionalContentGroupID(int32_t groupNumber) {
  TPDFDocument& d = Document();
  return d.OptionalContentGroupHandle(d.GetOptionalContentGroupID(groupNumber));
}

void TKavrel::GetOptionalContentGroupName(TKavrelHandle group, std::string& text) {
  // Cleared first, so an unknown group gives an empty name and not the caller's old text.
  text.clear();
  if (TPDFIndRef* reference = CheckOptionalContentGroup(group))
    text = Document().GetOptionalContentGroupName(reference);
}

int32_t TKavrel::SetOptionalContentGroupVisible(TKavrelHandle group, int32_t visible) {
  TPDFIndRef* reference = CheckOptionalContentGroup(group);
  if (!reference) return 0;
  // Only 1 makes the group visible; other values hide it.
  return Document().SetOptionalContentGroupVisible(reference, visible == 1) ? 1 : 0;
}

int32_t TKavrel::DeleteOptionalContentGroup(TKavrelHandle group) {
  TPDFIndRef* reference = CheckOptionalContentGroup(group);
  if (!reference) return 0;
  return Document().DeleteOptionalContentGroup(reference) ? 1 : 0;
}

int32_t TKavrel::SetLayerOptional(TKavrelHandle group) {
  TPDFIndRef* reference = CheckOptionalContentGroup(group);
  if (!reference) return 0;
  TPDFPageTree& tree = *Document().PageTree();
  // The group must be entered on the page first, since the content below refers to it by the name
  // returned here.
  const std::string name = tree.SetLayerOptional(reference);
  // Without a name nothing was entered on the page, and "/OC /" with none would spoil the content.
  if (name.empty()) return 0;
  // BDC and EMC mark the layer's content as belonging to the group, and q and Q keep its state
  // changes inside. With the name G1 and content X, the layer becomes "q /OC /G1 BDC X EMC Q ".
  StoreLayerContent("q /OC /" + name + " BDC " + tree.GetPageContent() + " EMC Q ");
  tree.Painter().MarkStateChanged();
  return 1;
}

}  // namespace kavrel
