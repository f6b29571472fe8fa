// The document's actions: the open action, the selected page's open action, the document's additional
// actions and the named scripts of the Names/JavaScript tree.
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFStructureTrees.h"

namespace kavrel {

namespace {

// The script of an action's JS entry: a string's bytes or a stream's decoded data, as 8-bit text.
std::string ScriptOf(TPDFObject* action) {
  // PDFResolved comes first so that an action held through an indirect reference, as
  // AddGlobalJavaScript stores it, is read like one held in place.
  auto* d = PDFCast<TPDFDictionary>(PDFResolved(action));
  if (!d) return std::string();
  TPDFObject* js = d->GetValue("JS", true);
  // Both branches turn the stored PDF text back into 8-bit text, undoing the AnsiToPDFText of
  // NewScriptValue. An action without JS, such as a Named one, falls through to the empty string.
  if (auto* s = PDFCast<TPDFString>(js)) return PDFTextToAnsi(s->Value);
  if (auto* st = PDFCast<TPDFStream>(js)) return PDFTextToAnsi(st->GetDecodedData());
  return std::string();
}

}  // namespace

// JavaScriptMode picks the form: 0 gives a literal string placed directly in the action, other
// values give a stream, and 2 also passes true to StoreData.
TPDFObject* TPDFDocument::NewScriptValue(const std::string& script) {
  const std::string text = AnsiToPDFText(script);
  if (JavaScriptMode == 0) return FStructure->NewString(text, skLiteral);
  TPDFStream* stream = FStructure->NewStream(std::string());
  stream->StoreData(text, JavaScriptMode == 2);
  // PDF requires streams to be indirect objects, so the action must hold a reference here and not
  // the stream itself.
  return AddObjectReference(stream);
}

// The typed flag only decides whether the optional Type entry is written; S and JS are set either
// way.
TPDFDictionary* TPDFDocument::NewJavaScriptAction(const std::string& script, bool typed) {
  TPDFDictionary* action = FStructure->NewDictionary();
  if (typed) action->SetValue("Type", FStructure->SharedName("Action"));
  action->SetValue("S", FStructure->NewName("JavaScript"));
  action->SetValue("JS", NewScriptValue(script));
  return action;
}

// Finds the root of the tree stored under key in the catalog's Names dictionary. With create false
// a missing level gives nullptr and adds nothing, so callers that only read must test the result.
TPDFDictionary* TPDFDocument::NamesTreeRoot(std::string_view key, bool create) {
  TPDFDictionary* catalog = GetCatalog();
  // In an encrypted document the trees and what they refer to are deciphered (once) before they are read.
  if (EncryptionState() != 0 && GateCatalog()) DecryptReferencedObjects(catalog->GetValue("Names", false));
  auto* names = PDFCast<TPDFDictionary>(catalog->GetValue("Names", true));
  if (!names) {
    if (!create) return nullptr;
    names = FStructure->NewDictionary();
    catalog->SetValue("Names", names);
  }
  auto* root = PDFCast<TPDFDictionary>(names->GetValue(key, true));
  if (!root && create) {
    root = FStructure->NewDictionary();
    // The empty Names array makes the new root a valid name tree with no entries, ready for
    // TPDFNameTree to add to.
    root->SetValue("Names", FStructure->NewArray());
    names->SetValue(key, root);
  }
  return root;
}

bool TPDFDocument::SetOpenActionMenu(const std::string& name) {
  TPDFDictionary* action = FStructure->NewDictionary();
  action->SetValue("Type", FStructure->SharedName("Action"));
  action->SetValue("S", FStructure->NewName("Named"));
  action->SetValue("N", FStructure->NewName(name));
  // SetValue puts this action in the single OpenAction slot, which SetOpenActionJavaScript also
  // uses, so the later call wins. After this one GetOpenActionJavaScript returns an empty string,
  // since a Named action has no JS.
  GetCatalog()->SetValue("OpenAction", action);
  return true;
}

bool TPDFDocument::SetPageActionMenu(const std::string& name) {
  // Without a page tree or a selected page nothing is built and the result is false.
  TPDFDictionary* page = FPageTree ? FPageTree->SelectedPage() : nullptr;
  if (!page) return false;
  TPDFDictionary* action = FStructure->NewDictionary();
  action->SetValue("S", FStructure->NewName("Named"));
  action->SetValue("N", FStructure->NewName(name));
  TPDFDictionary* aa = FStructure->NewDictionary();
  // In a page's AA dictionary, O is the action run when the page is opened.
  aa->SetValue("O", action);
  page->SetValue("AA", aa);
  return true;
}

bool TPDFDocument::SetOpenActionJavaScript(const std::string& script) {
  GetCatalog()->SetValue("OpenAction", NewJavaScriptAction(script, true));
  return true;
}

std::string TPDFDocument::GetOpenActionJavaScript() {
  return ScriptOf(GetCatalog()->GetValue("OpenAction", true));
}

bool TPDFDocument::SetDocJavaScriptAction(std::string_view trigger, const std::string& script) {
  TPDFDictionary* catalog = GetCatalog();
  // An existing AA dictionary is reused, so setting one trigger leaves the others in place:
  // storing WC keeps an earlier WS.
  auto* aa = PDFCast<TPDFDictionary>(catalog->GetValue("AA", true));
  if (!aa) {
    aa = FStructure->NewDictionary();
    catalog->SetValue("AA", aa);
  }
  aa->SetValue(trigger, NewJavaScriptAction(script, true));
  return true;
}

std::string TPDFDocument::GetDocJavaScript(std::string_view trigger) {
  auto* aa = PDFCast<TPDFDictionary>(GetCatalog()->GetValue("AA", true));
  return aa ? ScriptOf(aa->GetValue(trigger, true)) : std::string();
}

bool TPDFDocument::AddGlobalJavaScript(const std::string& name, const std::string& script) {
  // Keys are stored as PDF text, so GetGlobalJavaScript must convert its name the same way to find
  // the entry.
  const std::string key = AnsiToPDFText(name);
  TPDFNameTree tree(FStructure.get(), NamesTreeRoot("JavaScript", true));
  if (tree.Contains(key)) {
    // The stored kind of the script stays as it is; only its text changes.
    if (auto* action = PDFCast<TPDFDictionary>(PDFResolved(tree.Get(key)))) {
      const std::string text = AnsiToPDFText(script);
      TPDFObject* js = action->GetValue("JS", true);
      if (auto* s = PDFCast<TPDFString>(js))
        s->Value = text;
      else if (auto* st = PDFCast<TPDFStream>(js))
        st->StoreData(text, JavaScriptMode == 2);
    }
    return true;
  }
  // The new action becomes an indirect object and the tree holds only the reference to it.
  TPDFIndRef* reference = AddObjectReference(NewJavaScriptAction(script, false));
  tree.Add(key, reference);
  return true;
}

std::string TPDFDocument::GetGlobalJavaScript(const std::string& name) {
  TPDFDictionary* root = NamesTreeRoot("JavaScript", false);
  if (!root) return std::string();
  TPDFNameTree tree(FStructure.get(), root);
  return ScriptOf(tree.Get(AnsiToPDFText(name)));
}

int32_t TPDFDocument::GlobalJavaScriptCount() {
  // Passing false keeps a mere count from creating an empty tree in the catalog.
  TPDFDictionary* root = NamesTreeRoot("JavaScript", false);
  return root ? TPDFNameTree(FStructure.get(), root).Count() : 0;
}

std::string TPDFDocument::GlobalJavaScriptPackageName(int32_t n) {
  TPDFDictionary* root = NamesTreeRoot("JavaScript", false);
  // The key is converted back to 8-bit text, the reverse of what AddGlobalJavaScript did when
  // storing it.
  return root ? PDFTextToAnsi(TPDFNameTree(FStructure.get(), root).NameAt(n)) : std::string();
}

}  // namespace kavrel
