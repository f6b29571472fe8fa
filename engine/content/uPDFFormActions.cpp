// The JavaScript and web-link actions of a form field: its A entry (trigger "U", mouse up) and its
// additional-actions dictionary AA (every other trigger).
#include "engine/content/uPDFForm.h"
#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

namespace {

// AA of the field's own dictionary, made a new dictionary when it is not one.
TPDFDictionary* OwnAdditionalActions(TPDFStructure& s, TPDFDictionary* field) {
  auto* aa = PDFCast<TPDFDictionary>(field->GetValue("AA", true));
  if (!aa) {
    aa = s.NewDictionary();
    field->SetValue("AA", aa);
  }
  return aa;
}

// The action's entry under the key (resolved), read from a string or from a stream's decoded data.
// Empty when the action or the entry is missing or of another kind.
bool ActionText(const TPDFObject* action, std::string_view key, std::string& text) {
  auto* d = PDFCast<TPDFDictionary>(PDFResolved(const_cast<TPDFObject*>(action)));
  if (!d) return false;
  TPDFObject* value = d->GetValue(key, true);
  if (auto* s = PDFCast<TPDFString>(value)) {
    text = s->Value;
    return true;
  }
  if (auto* st = PDFCast<TPDFStream>(value)) {
    text = st->GetDecodedData();
    return true;
  }
  return false;
}

// The text under the key of the action that the trigger names: AA/trigger first, and for "U" then A.
std::string TriggerText(const TPDFDictionary* field, const std::string& trigger, std::string_view key) {
  std::string text;
  if (auto* aa = PDFCast<TPDFDictionary>(field->GetValue("AA", true)))
    if (ActionText(aa->GetValue(trigger, true), key, text)) return text;
  if (trigger == "U") ActionText(field->GetValue("A", true), key, text);
  return text;
}

// The action under A for the trigger "U", else under AA/trigger; AA is made a dictionary either way.
void StoreAction(TPDFField& field, const std::string& trigger, TPDFDictionary* action) {
  TPDFDictionary* aa = OwnAdditionalActions(*field.Structure(), field.Dictionary());
  if (trigger == "U")
    field.Dictionary()->SetValue("A", action);
  else
    aa->SetValue(trigger, action);
}

}  // namespace

void TPDFField::SetJavaScriptAction(const std::string& trigger, const std::string& script, bool asString,
                                    bool compress) {
  TPDFStructure& s = *FStructure;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("JavaScript"));
  const std::string text = AnsiToPDFText(script);
  TPDFObject* js = nullptr;
  if (!asString) {
    TPDFStream* stream = s.NewStream(std::string());
    stream->StoreData(text, compress);
    js = MakeIndirect(stream);
    // Without a way to make the stream indirect the script is kept as a string.
    if (!js) s.RemoveObject(stream);
  }
  if (!js) js = s.NewString(text, skLiteral);
  action->SetValue("JS", js);
  StoreAction(*this, trigger, action);
}

std::string TPDFField::GetJavaScript(const std::string& trigger) {
  return PDFTextToAnsi(TriggerText(FDictionary, trigger, "JS"));
}

void TPDFField::SetWebLinkAction(const std::string& trigger, const std::string& uri) {
  TPDFStructure& s = *FStructure;
  TPDFDictionary* action = s.NewDictionary();
  action->SetValue("Type", s.SharedName("Action"));
  action->SetValue("S", s.NewName("URI"));
  action->SetValue("URI", s.NewString(uri, skLiteral));
  StoreAction(*this, trigger, action);
}

std::string TPDFField::GetWebLink(const std::string& trigger) {
  return TriggerText(FDictionary, trigger, "URI");
}

}  // namespace kavrel
