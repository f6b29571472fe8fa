// Facade methods over the selected document's interactive form: fields by a flat 1-based number, their
// values, flags, looks, pages, actions and appearances, and flattening.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "engine/content/uPDFForm.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

namespace {

// Sub-field numbers: 0x55000000 + field * 256 + sub-entry, the field in bits 8..23, the sub-entry in
// bits 0..7.
constexpr int32_t kSubFieldTag = 0x55000000;
// These two limits are the largest values that fit 16 and 8 bits. Raising either would let one
// part of a sub-field number run into the next.
constexpr int32_t kMaxSubFieldField = 0xFFFF;
constexpr int32_t kMaxSubFieldEntry = 0xFF;
// Annotation flags of a widget that keep it off the screen.
constexpr int32_t kAnnotFlagHidden = 2;
constexpr int32_t kAnnotFlagNoView = 32;

// A plain number would have to reach 0x55000000, over 1.4 billion, before this test could take it
// for a sub-field, so both kinds of number can share one parameter.
bool IsSubFieldNumber(int32_t number) {
  return (number & kSubFieldTag) == kSubFieldTag;
}

// The sub-field number of a field's sub-entry; 0 when either part does not fit its bits.
int32_t PackSubField(int32_t field, int32_t sub) {
  if (field < 1 || field > kMaxSubFieldField || sub < 1 || sub > kMaxSubFieldEntry) return 0;
  // Field 3 with sub-entry 2 gives 0x55000000 + 768 + 2 = 0x55000302. FormFieldByNumber takes it
  // apart again, so the two must change together.
  return kSubFieldTag + field * 256 + sub;
}

// In these tables the position is the number that callers pass, so the order is part of the
// interface. This one is also searched backwards by GetFormFieldBorderStyle.
constexpr std::array<std::string_view, 5> kBorderStyles = {"S", "D", "B", "I", "U"};
constexpr std::array<std::string_view, 3> kIconKinds = {"I", "RI", "IX"};
constexpr std::array<std::string_view, 4> kScaleWhen = {"A", "B", "S", "N"};
constexpr std::array<std::string_view, 2> kScaleTypes = {"A", "P"};
constexpr std::array<std::string_view, 4> kHighlightModes = {"N", "I", "O", "P"};
// Text flag kinds 1..6 and their Ff bits.
constexpr std::array<int32_t, 6> kTextFlagBits = {ffMultiline,       ffPassword,    ffFileSelect,
                                                  ffDoNotSpellCheck, ffDoNotScroll, ffComb};

// The table's name at the index, the first name for an index outside.
template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& table, int32_t index) {
  // A bad index is not an error here: asking kScaleTypes for entry 5, or for entry -1, gives "A".
  return std::string(index >= 0 && static_cast<size_t>(index) < N ? table[static_cast<size_t>(index)] : table[0]);
}

// NaN fails both comparisons, so it is refused along with values outside 0 to 1.
bool InUnitRange(double v) {
  return v >= 0 && v <= 1;
}

// The 1-based position in the array of the first entry that writes the same text; 0 when none.
int32_t PositionOfText(const TPDFArray* array, const std::string& text) {
  // Entries are compared as written text because two reference objects can name the same target.
  // Both write as, say, "12 0 R" although their addresses differ.
  if (!array) return 0;
  for (int32_t i = 0, n = array->Count(); i < n; ++i)
    if (TPDFObject* item = array->GetItem(i); item && item->WriteToString() == text) return i + 1;
  return 0;
}

// The page of a widget: its P entry, else the first page whose Annots hold its reference (the answer is
// kept in the widget); 0 when neither tells.
int32_t WidgetPage(TPDFPageTree& tree, TPDFField& widget) {
  const int32_t page = widget.GetPageNumber();
  // -1 is the sign that the widget does not know its page and starts the search below. Other
  // negative answers are turned into 0, the value for no page.
  if (page != -1) return std::max(page, 0);
  // Annots entries are matched by the widget's reference, so a widget without one cannot be looked
  // up.
  if (!widget.Reference()) return 0;
  const std::string text = widget.Reference()->WriteToString();
  for (int32_t p = 1, n = tree.PageCount(); p <= n; ++p) {
    TPDFDictionary* dictionary = tree.GetPage(p);
    if (dictionary && PositionOfText(PDFCast<TPDFArray>(dictionary->GetValue("Annots", true)), text) > 0) {
      widget.SetCachedPageNumber(p);
      return p;
    }
  }
  return 0;
}

// A new reference naming the same object as the given one, for a second holder.
TPDFIndRef* CopyReference(TPDFStructure& s, const TPDFIndRef* reference) {
  return reference ? s.NewIndRef(reference->RefObjectNumber, reference->RefGeneration) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Numbering

TPDFForm* TKavrel::SelectedForm() {
  TPDFDocument& d = Document();
  // The form is read only after LoadForm has succeeded; otherwise callers get null and answer 0 or
  // an empty text.
  if (!d.LoadForm()) return nullptr;
  return d.Form();
}

// Turns the 1-based number into the form's 0-based index after checking it against the field
// count. The pointer is borrowed from the form and must not be used once DeleteField has handed
// the field out.
TPDFField* TKavrel::PlainFormField(int32_t field) {
  TPDFForm* form = SelectedForm();
  if (!form || field < 1 || field > form->GetFieldCount()) return nullptr;
  return form->GetField(field - 1);
}

// Resolves either kind of number. For a plain field only Field is set, borrowed from the form. For
// a sub-field, Kid owns a widget object made for this call and Field points into it, so the result
// must stay alive as long as the field is used.
TKavrel::TFormFieldRef TKavrel::FormFieldByNumber(int32_t field) {
  TFormFieldRef result;
  if (!IsSubFieldNumber(field)) {
    result.Field = PlainFormField(field);
    return result;
  }
  // With 0x55000302, the low 24 bits are 0x302: shifting by 8 leaves field 3, and the low byte
  // leaves sub-entry 2, which is passed on as index 1.
  TPDFField* parent = PlainFormField((field & 0xFFFFFF) >> 8);
  if (!parent) return result;
  // "Off" carries -1 and names no widget; a sub-entry outside the list names the first kid.
  const int32_t kid = parent->GetSubKidIndex((field & 0xFF) - 1);
  // GetSubKidIndex counts from 0 and GetKid from 1, hence the added one.
  result.Kid = parent->GetKid(kid + 1);
  result.Field = result.Kid.get();
  return result;
}

// The base of most setters that also accept sub-field numbers. The change runs before this
// returns, so lambdas may capture their parameters by reference, and f keeps a kid widget alive
// meanwhile. The answer 1 says that the field was found and the change was called, not that it had
// an effect.
int32_t TKavrel::ChangeFormField(int32_t field, const std::function<void(TPDFField&)>& change) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  change(*f.Field);
  return 1;
}

// As ChangeFormField, but for settings of the whole field: a sub-field number is beyond the field
// count and answers 0.
int32_t TKavrel::ChangePlainFormField(int32_t field, const std::function<void(TPDFField&)>& change) {
  TPDFField* f = PlainFormField(field);
  if (!f) return 0;
  change(*f);
  return 1;
}

// Compares full titles in list order, so when several fields share one title the lowest number is
// answered.
int32_t TKavrel::FindFormFieldByTitle(const std::string& title) {
  TPDFForm* form = SelectedForm();
  if (!form) return 0;
  for (int32_t i = 0, n = form->GetFieldCount(); i < n; ++i)
    if (form->GetField(i)->FullTitleEquals(title)) return i + 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Titles, types and values

void TKavrel::GetFormFieldTitle(int32_t field, std::string& text) {
  // The output is cleared first, here and in the other text getters, so that an unknown field
  // gives an empty text and not the caller's old content.
  text.clear();
  if (TPDFField* f = PlainFormField(field)) text = f->GetFullTitle();
}

// Gives the field's own title, where GetFormFieldTitle gives the full one. SetFormFieldChildTitle
// writes this same part.
void TKavrel::GetFormFieldChildTitle(int32_t field, std::string& text) {
  text.clear();
  if (TPDFField* f = PlainFormField(field)) text = f->Title();
}

int32_t TKavrel::SetFormFieldChildTitle(int32_t field, const std::string& title) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetTitle(title); });
}

int32_t TKavrel::GetFormFieldType(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetFieldType() : 0;
}

int32_t TKavrel::GetFormFieldChoiceType(int32_t field) {
  TPDFField* f = PlainFormField(field);
  if (!f) return 0;
  // ffCombo is a bit number counted from 1, so the mask is shifted by one less. The answer is 2
  // when that bit is set and 1 otherwise. The field type is not looked at, so call
  // GetFormFieldType first to know that this is a choice field.
  return (static_cast<uint32_t>(f->GetFlags()) & (1u << (ffCombo - 1))) != 0 ? 2 : 1;
}

void TKavrel::GetFormFieldValue(int32_t field, std::string& text) {
  text.clear();
  if (TPDFField* f = PlainFormField(field)) text = f->GetValue();
}

int32_t TKavrel::SetFormFieldValue(int32_t field, const std::string& value) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetValue(value); });
}

void TKavrel::GetFormFieldValueByTitle(const std::string& title, std::string& text) {
  text.clear();
  if (TPDFForm* form = SelectedForm()) text = form->GetFieldValueByTitle(title);
}

int32_t TKavrel::SetFormFieldValueByTitle(const std::string& title, const std::string& value) {
  TPDFForm* form = SelectedForm();
  return form && form->SetFieldValueByTitle(title, value) ? 1 : 0;
}

void TKavrel::GetFormFieldDefaultValue(int32_t field, std::string& text) {
  text.clear();
  // Declaring f in the condition keeps a sub-field's widget alive until its text has been copied
  // out.
  if (TFormFieldRef f = FormFieldByNumber(field)) text = f->GetDefaultValue();
}

int32_t TKavrel::SetFormFieldDefaultValue(int32_t field, const std::string& value) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetDefaultValue(value); });
}

// ---------------------------------------------------------------------------------------------------
// Sub-entries and kids

int32_t TKavrel::GetFormFieldSubCount(int32_t field) {
  TPDFField* f = PlainFormField(field);
  return f ? f->GetSubCount() : 0;
}

void TKavrel::GetFormFieldSubName(int32_t field, int32_t sub, std::string& text) {
  text.clear();
  // Callers count sub-entries from 1 and the field counts them from 0.
  if (TPDFField* f = PlainFormField(field)) text = f->GetSubName(sub - 1);
}

// Gives the number by which a single button of a check box or radio group can be passed to the
// methods that resolve through FormFieldByNumber. Other field types, and sub-entries the field
// does not have, answer 0.
int32_t TKavrel::GetFormFieldSubTempIndex(int32_t field, int32_t sub) {
  TPDFField* f = PlainFormField(field);
  if (!f) return 0;
  const uint8_t type = f->GetFieldType();
  if (type != ftCheckBox && type != ftRadioGroup) return 0;
  if (sub < 1 || sub > f->GetSubCount()) return 0;
  return PackSubField(field, sub);
}

// Adds a button to a radio group and puts it on the selected page, so the wanted page must be
// selected before the call. The answer is the button's sub-field number.
int32_t TKavrel::AddFormFieldSub(int32_t field, const std::string& stateName) {
  // A widget of a group (a sub-field number) takes no buttons of its own.
  TPDFField* f = IsSubFieldNumber(field) ? nullptr : PlainFormField(field);
  if (!f || f->GetFieldType() != ftRadioGroup) return 0;
  // A group whose next button could not be numbered gets none.
  if (field > kMaxSubFieldField || f->GetSubCount() >= kMaxSubFieldEntry) return 0;
  const int32_t count = f->AddSub(stateName);
  // A position outside the group's present sub-entries is treated as a failure, before a number is
  // built from it.
  if (count <= 0 || count > f->GetSubCount()) return 0;
  const int32_t number = PackSubField(field, count);
  if (number == 0) return 0;
  // The new button is the last kid. (A state name the group has already adds no sub-entry, and the
  // number then names the older button, which stays where it is.)
  if (std::unique_ptr<TPDFField> widget = f->GetKid(f->GetKidCount())) {
    TPDFPageTree& tree = *Document().PageTree();
    // Both sides are linked: the page gets the widget, and the widget is told its page number and
    // page reference, which WidgetPage later relies on.
    tree.AddFormFieldToPage(widget.get());
    widget->SetPage(tree.SelectedPageNumber(), tree.CurrentPageReference());
  }
  return number;
}

int32_t TKavrel::GetFormFieldKidCount(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetKidCount() : 0;
}

int32_t TKavrel::FormFieldHasParent(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && f->HasParent() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// New, deleted and flattened fields

int32_t TKavrel::NewFormField(const std::string& title, int32_t type) {
  // A document without a form gets one here. The new field and its widget then go on the selected
  // page, and the answer is the field's plain number.
  TPDFDocument& d = Document();
  TPDFForm* form = SelectedForm();
  if (!form) {
    d.CreateAcroForm();
    form = SelectedForm();
    if (form) {
      // A new form starts with one font for its fields to use: the document's first font if there
      // is one, else standard font 4, added for the purpose.
      TPDFFont* font = d.FontCount() > 0 ? FindFont(FontID(1)) : FindFont(AddStandardFont(4));
      if (font) form->AddFont(*font);
    }
  }
  if (!form || type < 1 || type > 6) return 0;
  std::string shortened = title;
  // In PDF the period separates the levels of a full field name, so it may not stand in a single
  // title. "a.b" becomes "ab".
  std::erase(shortened, '.');
  TPDFField* f = form->NewField(shortened, static_cast<uint8_t>(type), d.NewDictionaryObject());
  if (!f) return 0;
  // The new field is the last of the list; its number is answered even when an older field has the
  // same title.
  const int32_t number = form->GetFieldCount();
  // A radio group has no widget of its own at this point; its buttons reach their pages one by one
  // through AddFormFieldSub.
  if (type != ftRadioGroup) {
    TPDFPageTree& tree = *d.PageTree();
    tree.AddFormFieldToPage(f);
    f->SetPage(tree.SelectedPageNumber(), tree.CurrentPageReference());
  }
  f->SetTextSize(10);
  return number;
}

// Takes the field off each page that shows it, then out of the form. Only plain numbers are
// accepted, so a single button of a group cannot be deleted this way.
int32_t TKavrel::DeleteFormField(int32_t field) {
  TPDFField* f = PlainFormField(field);
  if (!f) return 0;
  TPDFDocument& d = Document();
  TPDFPageTree& tree = *d.PageTree();
  // Cleaning the pages changes the selection, so the caller's page is remembered here and selected
  // again at the end.
  const int32_t selected = tree.SelectedPageNumber();
  // The pages that show the field: its own and those of its widget kids (a radio group's buttons may
  // sit on other pages). They are cleaned while the dictionary still lists the kids.
  std::vector<int32_t> pages;
  const auto notePage = [&pages](int32_t page) {
    // Page 0 means that the widget's page is unknown. Repeats are dropped so that a group with
    // three buttons on page 2 has that page cleaned once.
    if (page > 0 && std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
  };
  notePage(WidgetPage(tree, *f));
  for (int32_t k = 1, n = f->GetKidCount(); k <= n; ++k)
    if (std::unique_ptr<TPDFField> kid = f->GetKid(k)) notePage(WidgetPage(tree, *kid));
  // Removal works on the selected page, so each page is selected first, and one that cannot be
  // selected is skipped.
  for (int32_t page : pages)
    if (SelectPage(page)) tree.RemoveFormFieldFromPage(f);
  // The form hands over ownership, so the field object is destroyed when this method returns.
  // Pointers to it that a caller still holds are dangling from then on.
  std::unique_ptr<TPDFField> removed = d.Form()->DeleteField(field - 1);
  if (selected > 0) SelectPage(selected);
  return removed ? 1 : 0;
}

// Draws a widget's appearance into the content of its page at the widget's rectangle. When
// something needed is missing it returns without drawing and reports nothing, and FlattenFormField
// goes on regardless. It leaves the widget's page selected, so the caller has to restore the
// selection.
void TKavrel::PlaceFlattenedAppearance(TPDFField& widget, TPDFIndRef* appearance) {
  if (!appearance) return;
  // A widget that viewers do not show (Hidden or NoView) leaves nothing on the page.
  if (widget.GetAnnotFlags() & (kAnnotFlagHidden | kAnnotFlagNoView)) return;
  TPDFDocument& d = Document();
  const int32_t page = WidgetPage(*d.PageTree(), widget);
  // Without a known page or a real area there is nowhere to draw, so such a widget adds nothing.
  if (page <= 0 || widget.Width() <= 0 || widget.Height() <= 0) return;
  auto* stream = PDFCast<TPDFStream>(appearance->Resolve());
  if (!stream) return;
  // PDF requires the Form subtype on a stream painted as a form XObject, so it is set before the
  // stream is used as one.
  stream->Dictionary()->SetValue("Subtype", d.Structure().NewName("Form"));
  // Resources and painter below are those of the selected page, so this selection must come first.
  if (!SelectPage(page)) return;
  TPDFPageTree& tree = *d.PageTree();
  // A fresh name each time: one the page's XObject resources do not hold yet.
  TPDFDictionary* resources = tree.GetPageResources();
  // Null when the page has no XObject dictionary yet; the first generated name is then taken
  // without a search.
  auto* xobjects = resources ? PDFCast<TPDFDictionary>(resources->GetValue("XObject", true)) : nullptr;
  std::string name = d.NewResourceName("cKVLField");
  while (xobjects && xobjects->IndexOf(name) >= 0) name = d.NewResourceName("cKVLField");
  // A temporary captured page lets the appearance go through the ordinary captured page drawing.
  // Its size is set equal to the target size, so a 100 by 20 widget is drawn as 100 by 20.
  TPDFCapturedPage captured;
  captured.Reference = appearance;
  captured.ResourceName = name;
  captured.Width = widget.Width();
  captured.Height = widget.Height();
  // The page content refers to the appearance by this name, so the name has to be in the page's
  // resources.
  tree.AddXObjectResource(name, appearance);
  tree.Painter().DrawCapturedPage(captured, widget.Left(), widget.Top(), widget.Width(), widget.Height());
}

// Turns the field's look into page content and then deletes the field. The drawing has to come
// first, because deletion removes the widgets that supply position, size and page.
int32_t TKavrel::FlattenFormField(int32_t field) {
  TPDFPageTree& tree = *Document().PageTree();
  const int32_t selected = tree.SelectedPageNumber();
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  switch (f->GetFieldType()) {
    case ftText:
    // These types have a single current look, while check boxes and radio buttons below take the
    // appearance that belongs to their present state.
    case ftPushButton:
    case ftChoice:
      PlaceFlattenedAppearance(*f.Field, f->GetFlattenAppearance());
      break;
    case ftCheckBox:
      PlaceFlattenedAppearance(*f.Field, f->GetStateFlattenAppearance());
      break;
    case ftRadioGroup:
      // A radio field may be its own single widget, without kids.
      if (f->GetKidCount() == 0) PlaceFlattenedAppearance(*f.Field, f->GetStateFlattenAppearance());
      // Each button is drawn separately and on its own page, since the buttons of one group may be
      // spread over several.
      for (int32_t k = 1, n = f->GetKidCount(); k <= n; ++k)
        if (std::unique_ptr<TPDFField> kid = f->GetKid(k))
          PlaceFlattenedAppearance(*kid, kid->GetStateFlattenAppearance());
      break;
    default:
      // An unknown type is left untouched: nothing is drawn and the field is not deleted.
      return 0;
  }
  // The deletion below destroys field objects, so the kid widget and the borrowed pointer are let
  // go first, and f must not be used after this.
  f.Kid.reset();
  f.Field = nullptr;
  DeleteFormField(field);
  // DeleteFormField restores the page that was selected when it was entered, which by then may be
  // the last widget's page. The caller's own page is therefore restored here.
  if (selected > 0) SelectPage(selected);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Flags

int32_t TKavrel::GetFormFieldFlags(int32_t field) {
  TPDFField* f = PlainFormField(field);
  return f ? f->GetFlags() : 0;
}

int32_t TKavrel::SetFormFieldFlags(int32_t field, int32_t flags) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetFlags(flags); });
}

int32_t TKavrel::GetFormFieldReadOnly(int32_t field) {
  TPDFField* f = PlainFormField(field);
  return f && f->GetReadOnly() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldReadOnly(int32_t field, int32_t readOnly) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetReadOnly(readOnly != 0); });
}

int32_t TKavrel::GetFormFieldRequired(int32_t field) {
  TPDFField* f = PlainFormField(field);
  return f && f->GetRequired() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldRequired(int32_t field, int32_t required) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetRequired(required != 0); });
}

// Answers the no-export setting: 1 means that the field is left out of an export and 0 that it is
// included. The setter takes its value in the same sense.
int32_t TKavrel::GetFormFieldExportable(int32_t field) {
  TPDFField* f = PlainFormField(field);
  return f && f->GetNoExport() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldExportable(int32_t field, int32_t noExport) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetNoExport(noExport != 0); });
}

int32_t TKavrel::GetFormFieldTextFlags(int32_t field, int32_t kind) {
  TFormFieldRef f = FormFieldByNumber(field);
  // Kinds count from 1 in the order of kTextFlagBits, so kind 1 asks for ffMultiline and kind 6
  // for ffComb.
  if (!f || kind < 1 || kind > static_cast<int32_t>(kTextFlagBits.size())) return 0;
  return f->GetTextFlag(kTextFlagBits[static_cast<size_t>(kind - 1)]) ? 1 : 0;
}

int32_t TKavrel::SetFormFieldTextFlags(int32_t field, int32_t multiline, int32_t password, int32_t fileSelect,
                                       int32_t doNotSpellCheck, int32_t doNotScroll) {
  return ChangeFormField(field, [&](TPDFField& f) {
    // Only the value 1 turns a flag on; 2 or -1 count as off. All five go in one call, so to
    // change one, pass the present state of the others, which GetFormFieldTextFlags reads.
    f.SetTextFlags(multiline == 1, password == 1, fileSelect == 1, doNotSpellCheck == 1, doNotScroll == 1, false);
  });
}

int32_t TKavrel::GetFormFieldComb(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && f->GetComb() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldComb(int32_t field, int32_t comb) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetComb(comb == 1); });
}

int32_t TKavrel::GetFormFieldAnnotFlags(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetAnnotFlags() : 0;
}

int32_t TKavrel::SetFormFieldAnnotFlags(int32_t field, int32_t flags) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetAnnotFlags(flags); });
}

int32_t TKavrel::GetFormFieldVisible(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && f->GetVisible() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldVisible(int32_t field, int32_t visible) {
  // Set for the whole field by its plain number, although GetFormFieldVisible can also be asked
  // about a single button. The printable pair works the same way.
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetVisible(visible == 1); });
}

int32_t TKavrel::GetFormFieldPrintable(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && f->GetPrintable() ? 1 : 0;
}

int32_t TKavrel::SetFormFieldPrintable(int32_t field, int32_t printable) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetPrintable(printable == 1); });
}

// ---------------------------------------------------------------------------------------------------
// Bounds, pages and orders

double TKavrel::GetFormFieldBound(int32_t field, int32_t kind) {
  // Kinds 0 to 3 are left, top, width and height, answered in the document's current units; any
  // other kind gives 0.
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0.0;
  TPDFDocument& d = Document();
  switch (kind) {
    case 0: {
      const double left = f->Left();
      // Origins 2 and 3 measure from the right edge: on a page 612 points wide, a left of 72
      // becomes 540 before the unit factor is applied.
      return (d.Origin == 2 || d.Origin == 3 ? d.PageTree()->PageWidth() - left : left) * d.UnitFactor;
    }
    case 1: {
      const double top = f->Top();
      // Origins 1 and 2 measure from the bottom: on a page 792 points high, a top of 100 becomes
      // 692 before scaling.
      return (d.Origin == 1 || d.Origin == 2 ? d.PageTree()->PageHeight() - top : top) * d.UnitFactor;
    }
    case 2:
      return f->Width() * d.UnitFactor;
    case 3:
      return f->Height() * d.UnitFactor;
    default:
      return 0.0;
  }
}

int32_t TKavrel::SetFormFieldBounds(int32_t field, double left, double top, double width, double height) {
  return ChangeFormField(field, [&](TPDFField& f) {
    // Positions go through the origin-aware conversions, sizes only through the unit conversion,
    // because a width or height does not depend on where the origin lies.
    f.SetBounds(XToPoints(left), YToPoints(top), UnitsToPoints(width), UnitsToPoints(height));
  });
}

int32_t TKavrel::GetFormFieldPage(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? WidgetPage(*Document().PageTree(), *f.Field) : 0;
}

int32_t TKavrel::SetFormFieldPage(int32_t field, int32_t page) {
  TFormFieldRef f = FormFieldByNumber(field);
  TPDFPageTree& tree = *Document().PageTree();
  // A page that does not exist leaves the widget where it is (rather than on no page at all).
  if (!f || page < 1 || page > tree.PageCount()) return 0;
  const int32_t selected = tree.SelectedPageNumber();
  // The old page has to be found before SetPage below replaces the widget's page entry; afterwards
  // the widget could not be taken off it.
  const int32_t old = GetFormFieldPage(field);
  // An unknown old page is no obstacle: there is nothing to remove, and the widget is simply added
  // to the new page.
  if (old > 0 && SelectPage(old)) tree.RemoveFormFieldFromPage(f.Field);
  int32_t result = 0;
  if (SelectPage(page)) {
    f->SetPage(tree.SelectedPageNumber(), tree.CurrentPageReference());
    tree.AddFormFieldToPage(f.Field);
    result = 1;
  }
  // Both steps above select pages of their own, so the caller's selection is put back whether or
  // not the move succeeded.
  if (selected > 0) SelectPage(selected);
  return result;
}

int32_t TKavrel::GetFormFieldTabOrder(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f || !f->Reference()) return 0;
  TPDFPageTree& tree = *Document().PageTree();
  TPDFDictionary* dictionary = tree.GetPage(WidgetPage(tree, *f.Field));
  if (!dictionary) return 0;
  // The order is the widget's 1-based place among all the page's annotations. Links and notes in
  // the same array count too, so the first field may well answer 3.
  return PositionOfText(PDFCast<TPDFArray>(dictionary->GetValue("Annots", true)), f->Reference()->WriteToString());
}

int32_t TKavrel::SetFormFieldTabOrder(int32_t field, int32_t position) {
  const int32_t current = GetFormFieldTabOrder(field);
  // A widget not found in its page's Annots has no place to move from, so it is refused with 0.
  if (current <= 0 || position < 1) return 0;
  TFormFieldRef f = FormFieldByNumber(field);
  TPDFPageTree& tree = *Document().PageTree();
  TPDFDictionary* dictionary = f ? tree.GetPage(WidgetPage(tree, *f.Field)) : nullptr;
  // The order is that of the page's own Annots array (an array held through a reference is left).
  auto* annots = dictionary ? PDFCast<TPDFArray>(dictionary->GetValue("Annots", false)) : nullptr;
  // The position may not lie past the end of the array, so with five annotations 5 is the last one
  // accepted.
  if (!annots || annots->Count() < position) return 0;
  // Move counts from 0: bringing the fourth annotation to the front calls Move(3, 0).
  annots->Move(current - 1, position - 1);
  return 1;
}

int32_t TKavrel::SetFormFieldCalcOrder(int32_t field, int32_t position) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f || !f->Reference()) return 0;
  // The form can be used directly, because finding the field above has already loaded it.
  Document().Form()->SetCalcOrder(f->Reference(), position);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Texts and text settings

void TKavrel::GetFormFieldDescription(int32_t field, std::string& text) {
  text.clear();
  if (TPDFField* f = PlainFormField(field)) text = f->GetDescription();
}

int32_t TKavrel::SetFormFieldDescription(int32_t field, const std::string& description) {
  return ChangePlainFormField(field, [&](TPDFField& f) { f.SetDescription(description); });
}

void TKavrel::GetFormFieldCaption(int32_t field, std::string& text) {
  text.clear();
  if (TFormFieldRef f = FormFieldByNumber(field)) text = f->GetCaption();
}

int32_t TKavrel::SetFormFieldCaption(int32_t field, const std::string& caption) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetCaption(caption); });
}

int32_t TKavrel::GetFormFieldAlignment(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetAlignment() : 0;
}

int32_t TKavrel::SetFormFieldAlignment(int32_t field, int32_t alignment) {
  if (alignment < 0 || alignment > 3) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetAlignment(alignment); });
}

int32_t TKavrel::GetFormFieldMaxLen(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetMaxLen() : 0;
}

int32_t TKavrel::SetFormFieldMaxLen(int32_t field, int32_t maxLen) {
  if (maxLen < 0) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetMaxLen(maxLen); });
}

int32_t TKavrel::GetFormFieldRotation(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetRotation() : 0;
}

int32_t TKavrel::SetFormFieldRotation(int32_t field, int32_t angle) {
  // Any multiple of 90 passes, negative ones and those of 360 or more included: -90 and 450 are
  // accepted, 45 is not.
  if (angle % 90 != 0) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetRotation(angle); });
}

// ---------------------------------------------------------------------------------------------------
// Fonts

int32_t TKavrel::GetFormFontCount() {
  TPDFForm* form = SelectedForm();
  return form ? form->GetFontCount() : 0;
}

void TKavrel::GetFormFontName(int32_t n, std::string& text) {
  text.clear();
  if (TPDFForm* form = SelectedForm()) text = form->GetFontName(n);
}

int32_t TKavrel::AddFormFont(TKavrelHandle font) {
  TPDFForm* form = SelectedForm();
  TPDFFont* f = form ? FindFont(font) : nullptr;
  // The font must belong to the selected document, since the form can only refer to objects of its
  // own file.
  if (!f || !Document().IsFont(f)) return 0;
  return form->AddFont(*f);
}

void TKavrel::GetFormFieldFontName(int32_t field, std::string& text) {
  text.clear();
  if (TFormFieldRef f = FormFieldByNumber(field)) text = f->GetFontName();
}

int32_t TKavrel::SetFormFieldFont(int32_t field, int32_t n) {
  TPDFForm* form = SelectedForm();
  // n is the font's 1-based place in the form's own font list, not a font handle. AddFormFont puts
  // a font on that list.
  if (!form || n < 1 || n > form->GetFontCount()) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetFont(n); });
}

int32_t TKavrel::SetFormFieldStandardFont(int32_t field, int32_t standardFont) {
  // Numbers 0 to 13 stand for the fourteen standard PDF fonts.
  if (standardFont < 0 || standardFont > 13) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetStandardFont(standardFont); });
}

double TKavrel::GetFormFieldTextSize(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f ? f->GetTextSize() : 0.0;
}

int32_t TKavrel::SetFormFieldTextSize(int32_t field, double size) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  // PDF text settings give a size together with a font name, so a form without fonts gets standard
  // font 4 before the size is set.
  if (Document().Form()->GetFontCount() == 0) AddFormFont(AddStandardFont(4));
  f->SetTextSize(size);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Colours

bool TKavrel::RegisterFormSeparation(const std::string& colorName, std::string& resourceName) {
  // Makes one of the document's separation colours usable in the form and hands back the name by
  // which fields refer to it. The three ...ColorSep setters call this first, since a field stores
  // only that resource name and the tint.
  TPDFDocument& d = Document();
  const TPDFDocument::TPDFSeparationColor color = d.FindSeparationColor(colorName);
  // An empty name means no match, and a name that differs from the one asked for is refused as
  // well. resourceName is then left as it was.
  if (color.Name.empty() || color.Name != colorName) return false;
  TPDFForm* form = SelectedForm();
  if (!form) return false;
  // The form gets its own copy of the reference, because the document's colour entry keeps the one
  // it holds.
  form->AddColorSpace(color.ResourceName, CopyReference(d.Structure(), color.Reference));
  resourceName = color.ResourceName;
  return true;
}

double TKavrel::GetFormFieldColor(int32_t field, int32_t component) {
  TFormFieldRef f = FormFieldByNumber(field);
  // Components count from 1 to 3. The answer 0.0 can be a real value as well as a sign of a
  // missing field or a bad component.
  return f && component >= 1 && component <= 3 ? f->GetColor(component) : 0.0;
}

int32_t TKavrel::SetFormFieldColor(int32_t field, double red, double green, double blue) {
  // All components are checked before the field is touched, so one bad value leaves the old colour
  // whole.
  if (!InUnitRange(red) || !InUnitRange(green) || !InUnitRange(blue)) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetColor(red, green, blue); });
}

int32_t TKavrel::SetFormFieldColorCMYK(int32_t field, double cyan, double magenta, double yellow, double black) {
  if (!InUnitRange(cyan) || !InUnitRange(magenta) || !InUnitRange(yellow) || !InUnitRange(black)) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetColorCMYK(cyan, magenta, yellow, black); });
}

int32_t TKavrel::SetFormFieldColorSep(int32_t field, const std::string& colorName, double tint) {
  std::string resourceName;
  if (!RegisterFormSeparation(colorName, resourceName)) return 0;
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  f->SetColorSep(resourceName, tint);
  return 1;
}

int32_t TKavrel::SetFormFieldBackgroundColor(int32_t field, double red, double green, double blue) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetBackgroundColor(red, green, blue); });
}

int32_t TKavrel::SetFormFieldBackgroundColorCMYK(int32_t field, double cyan, double magenta, double yellow,
                                                 double black) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetBackgroundColorCMYK(cyan, magenta, yellow, black); });
}

int32_t TKavrel::SetFormFieldBackgroundColorSep(int32_t field, const std::string& colorName, double tint) {
  std::string resourceName;
  if (!RegisterFormSeparation(colorName, resourceName)) return 0;
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  f->SetBackgroundColorSep(resourceName, tint);
  return 1;
}

double TKavrel::GetFormFieldBackgroundColor(int32_t field, int32_t component) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && component >= 1 && component <= 3 ? f->GetBackgroundColor(component) : 0.0;
}

int32_t TKavrel::SetFormFieldBorderColor(int32_t field, double red, double green, double blue) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetBorderColor(red, green, blue); });
}

int32_t TKavrel::SetFormFieldBorderColorCMYK(int32_t field, double cyan, double magenta, double yellow, double black) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetBorderColorCMYK(cyan, magenta, yellow, black); });
}

int32_t TKavrel::SetFormFieldBorderColorSep(int32_t field, const std::string& colorName, double tint) {
  std::string resourceName;
  if (!RegisterFormSeparation(colorName, resourceName)) return 0;
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  f->SetBorderColorSep(resourceName, tint);
  return 1;
}

double TKavrel::GetFormFieldBorderColor(int32_t field, int32_t component) {
  TFormFieldRef f = FormFieldByNumber(field);
  return f && component >= 1 && component <= 3 ? f->GetBorderColor(component) : 0.0;
}

// ---------------------------------------------------------------------------------------------------
// Borders, highlight, icons, check styles, optional content

int32_t TKavrel::SetFormFieldBorderStyle(int32_t field, int32_t style, double width, double dash, double gap) {
  return ChangeFormField(field, [&](TPDFField& f) {
    // An unknown style number falls back to "S" and does not fail. The three lengths come in the
    // caller's units and are stored in points.
    f.SetBorderStyle(NameOf(kBorderStyles, style), UnitsToPoints(width), UnitsToPoints(dash), UnitsToPoints(gap));
  });
}

int32_t TKavrel::GetFormFieldBorderStyle(int32_t field) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  const std::string style = f->GetBorderStyle();
  const auto* it = std::find(kBorderStyles.begin(), kBorderStyles.end(), style);
  // The table position is the style number, so "B" gives 2. A style the table does not know
  // answers 0, the same as "S" and as a missing field.
  return it == kBorderStyles.end() ? 0 : static_cast<int32_t>(it - kBorderStyles.begin());
}

double TKavrel::GetFormFieldBorderProperty(int32_t field, int32_t kind) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f || kind < 1 || kind > 3) return 0.0;
  // Kinds 1 to 3 become indexes 0 to 2, and the factor turns stored points back into the caller's
  // units, reversing what SetFormFieldBorderStyle did.
  return f->GetBorderProperty(kind - 1) * Document().UnitFactor;
}

int32_t TKavrel::SetFormFieldHighlightMode(int32_t field, int32_t mode) {
  return ChangeFormField(field, [&](TPDFField& f) { f.SetHighlightMode(NameOf(kHighlightModes, mode)); });
}

int32_t TKavrel::SetFormFieldIcon(int32_t field, int32_t iconKind, TKavrelHandle capturedPage) {
  TFormFieldRef f = FormFieldByNumber(field);
  // The icon kind is refused when out of range, so the fallback of NameOf does not come into play
  // here as it does for border styles.
  if (!f || iconKind < 0 || iconKind >= static_cast<int32_t>(kIconKinds.size())) return 0;
  TPDFDocument& d = Document();
  const TPDFCapturedPage* page = capturedPage > 0 ? d.FindCapturedPage(capturedPage) : nullptr;
  // The icon is a captured page, which must still be known to the document and have a reference
  // for the field to point to.
  if (!page || !page->Reference) return 0;
  f->SetIcon(NameOf(kIconKinds, iconKind), CopyReference(d.Structure(), page->Reference));
  return 1;
}

int32_t TKavrel::SetFormFieldIconStyle(int32_t field, int32_t captionPosition, int32_t scaleWhen, int32_t scaleType,
                                       int32_t xPercent, int32_t yPercent) {
  if (captionPosition < 0 || captionPosition > 6) return 0;
  return ChangeFormField(field, [&](TPDFField& f) {
    // The percentages are clamped and then scaled to fractions: 25 becomes 0.25, 150 becomes 1.0
    // and -5 becomes 0. Unknown scale numbers take the first name of their table.
    f.SetIconStyle(captionPosition, NameOf(kScaleWhen, scaleWhen), NameOf(kScaleTypes, scaleType),
                   std::clamp(xPercent, 0, 100) / 100.0, std::clamp(yPercent, 0, 100) / 100.0);
  });
}

int32_t TKavrel::SetFormFieldCheckStyle(int32_t field, int32_t checkStyle, int32_t alignment) {
  if (checkStyle < 0 || checkStyle > 4 || alignment < 0 || alignment > 2) return 0;
  return ChangeFormField(field, [&](TPDFField& f) { f.SetCheckStyle(checkStyle, alignment); });
}

int32_t TKavrel::SetFormFieldOptional(int32_t field, TKavrelHandle group) {
  TFormFieldRef f = FormFieldByNumber(field);
  if (!f) return 0;
  TPDFIndRef* reference = CheckOptionalContentGroup(group);
  // The handle must lead to an existing dictionary before anything is written, so that a bad group
  // leaves the field's present setting alone.
  if (!reference || !PDFCast<TPDFDictionary>(reference->Resolve())) return 0;
  // The widget refers to the group itself, so that the document's optional content settings govern it.
  f->Dictionary()->SetValue("OC", CopyReference(Document().Structure(), reference));
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Actions and appearances

int32_t TKavrel::FormFieldJavaScriptAction(int32_t field, const std::string& trigger, const std::string& script) {
  TPDFField* f = PlainFormField(field);
  if (!f) return 0;
  const uint8_t mode = Document().JavaScriptMode;
  // The document-wide mode decides how the script is stored: mode 0 turns on the third argument,
  // mode 2 the fourth, and any other mode neither.
  f->SetJavaScriptAction(trigger, script, mode == 0, mode == 2);
  return 1;
}

void TKavrel::GetFormFieldJavaScript(int32_t field, const std::string& trigger, std::string& text) {
  text.clear();
  if (TPDFField* f = PlainFormField(field)) text = f->GetJavaScript(trigger);
}

int32_t TKavrel::FormFieldWebLinkAction(int32_t field, const std::string& trigger, const std::string& uri) {
  // Takes sub-field numbers too, so each button of a group can have its own link, while script
  // actions are set on plain fields only.
  return ChangeFormField(field, [&](TPDFField& f) { f.SetWebLinkAction(trigger, uri); });
}

void TKavrel::GetFormFieldWebLink(int32_t field, const std::string& trigger, std::string& text) {
  text.clear();
  if (TFormFieldRef f = FormFieldByNumber(field)) text = f->GetWebLink(trigger);
}

int32_t TKavrel::SetNeedAppearances(int32_t flag) {
  TPDFForm* form = SelectedForm();
  if (!form) return 0;
  // This is one switch for the whole form, not for a field. In PDF it asks the viewer to build the
  // field appearances itself when it opens the file.
  form->SetNeedAppearances(flag != 0);
  return 1;
}

// Works on the one widget when given a sub-field number, so the buttons of a group can be
// refreshed separately.
int32_t TKavrel::UpdateAppearanceStream(int32_t field) {
  return ChangeFormField(field, [&](TPDFField& f) { f.UpdateAppearanceStream(); });
}

int32_t TKavrel::RemoveAppearanceStream(int32_t field) {
  return ChangeFormField(field, [&](TPDFField& f) { f.RemoveAppearanceStream(); });
}

}  // namespace kavrel
