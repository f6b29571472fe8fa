// The interactive form and its fields.
#include "engine/content/uPDFForm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFFontConst.h"
#include "platform/pfCollation.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

namespace {

// The Parent chain of a field is followed at most this far: real forms nest a few levels, and a damaged
// file whose Parent entries form a loop still ends quickly.
constexpr int kMaxParentDepth = 256;

// Names are compared with case, since "CoBo" and "CoBO" are two fonts. The position in the list is
// the index that StandardFontIndex answers and FindFontReference hands to OnStandardFont, so the
// order must not change.
constexpr std::array<std::string_view, 14> kStandardFormFonts = {
    "Cour", "CoBo", "CoBO", "CoOb", "Helv", "HeBo", "HeBO", "HeOb", "Time", "TiBo", "TiIt", "TiBI", "Symb", "ZaDb"};

// The normal, rollover and down entries of an AP dictionary. LoadSubEntries walks them in this
// order, and the first spelling of a state name is the one kept.
constexpr std::array<std::string_view, 3> kAppearanceKinds = {"N", "R", "D"};

// The value of flag bit n (1..32); 0 for another n.
uint32_t FlagBit(int32_t bit) {
  // The shift is done unsigned so that bit 32 gives 0x80000000 instead of overflowing a signed
  // value. Bit 17, for example, gives 65536.
  return bit >= 1 && bit <= 32 ? uint32_t{1} << (bit - 1) : 0;
}

// Tested on the unsigned form because bit 32 is the sign bit of the stored integer. A bit number
// outside 1..32 has the mask 0 and so answers false.
bool HasBit(int32_t flags, int32_t bit) {
  return (static_cast<uint32_t>(flags) & FlagBit(bit)) != 0;
}

// Flags are stored as signed integers; a set with bit 32 in it is written as a negative number.
int32_t AsFlags(uint32_t bits) {
  return static_cast<int32_t>(bits);
}

// A number read as an integer, 0 when the object is not a number.
int32_t IntegerOf(const TPDFObject* object) {
  // The object is taken as it is: a reference is not followed here, so callers pass a value that
  // is already resolved.
  const auto* n = PDFCast<TPDFNumeric>(object);
  return n ? n->GetAsInteger() : 0;
}

// Unlike IntegerOf this follows a reference first, since the items of a Rect array may be
// indirect. Anything that is not a number counts as 0.
double NumberOf(const TPDFObject* object) {
  const auto* n = PDFCast<TPDFNumeric>(PDFResolved(const_cast<TPDFObject*>(object)));
  return n ? n->GetValue() : 0.0;
}

// References are equal by object and generation number, not by address. Two null pointers are not
// equal, so a missing reference matches nothing.
bool SameReference(const TPDFIndRef* a, const TPDFIndRef* b) {
  return a && b && a->RefObjectNumber == b->RefObjectNumber && a->RefGeneration == b->RefGeneration;
}

// A fresh reference with the same numbers, so that containers never share one reference object.
TPDFObject* CopyReference(TPDFStructure& s, const TPDFObject* object) {
  // Anything other than a reference is handed back unchanged and is then shared with its former
  // holder.
  if (const auto* ref = PDFCast<TPDFIndRef>(object)) return s.NewIndRef(ref->RefObjectNumber, ref->RefGeneration);
  return const_cast<TPDFObject*>(object);
}

// A null dictionary gives null, which lets lookups be nested, as in DR and then Font, without a
// check at each level.
TPDFDictionary* DictionaryValue(const TPDFDictionary* d, std::string_view key) {
  return d ? PDFCast<TPDFDictionary>(d->GetValue(key, true)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TPDFFieldSubEntries

std::string TPDFFieldSubEntries::Fold(std::string_view name) {
  // Each char goes through unsigned char, or codes above 127 would reach the folding as negative
  // numbers. The folded text serves only as the key of FIndex; FItems keeps the spelling given.
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(FoldAnsiChar(static_cast<unsigned char>(c)));
  return folded;
}

// The index stored is the count before the append, which is the place the new item then takes.
// Names that differ only in case are duplicates: after "Yes", adding "YES" answers false and
// leaves the first name and number in force.
bool TPDFFieldSubEntries::Add(const std::string& name, int32_t number) {
  auto [it, added] = FIndex.emplace(Fold(name), Count());
  if (!added) return false;
  FItems.emplace_back(name, number);
  return true;
}

// Finds a name whatever its case; -1 when it is not listed.
int32_t TPDFFieldSubEntries::IndexOf(std::string_view name) const {
  auto it = FIndex.find(Fold(name));
  return it == FIndex.end() ? -1 : it->second;
}

std::string TPDFFieldSubEntries::Name(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].first : std::string();
}

// The 0 for an index out of range is also a valid number (the first kid), so a caller that needs
// to tell them apart checks the index against Count first.
int32_t TPDFFieldSubEntries::Number(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].second : 0;
}

void TPDFFieldSubEntries::Clear() {
  FItems.clear();
  FIndex.clear();
}

// ---------------------------------------------------------------------------------------------------
// TPDFField

TPDFField::TPDFField(TPDFDictionary* dictionary, TPDFForm* form)
    : FStructure(dictionary ? dictionary->Owner : nullptr), FDictionary(dictionary), FForm(form) {
  // The initializers above already allow for a null dictionary, so the throw comes before any
  // member is used through it.
  if (!dictionary) throw Exception("A form field needs a field dictionary");
  // Called for its side effects: it caches the type and may set FHasKids. With an FT not yet
  // written the type stays unknown and a later call tries again.
  GetFieldType();
  if (auto* rect = PDFCast<TPDFArray>(FDictionary->GetValue("Rect", true))) {
    const double x1 = NumberOf(rect->GetItem(0)), y1 = NumberOf(rect->GetItem(1));
    const double x2 = NumberOf(rect->GetItem(2)), y2 = NumberOf(rect->GetItem(3));
    // Any two opposite corners span the box (readers take [x2 y2 x1 y1] as [x1 y1 x2 y2]).
    FLeft = std::min(x1, x2);
    // The y axis points up, so the top is the larger y. [100 50 20 80] gives left 20, width 80,
    // top 80 and height 30.
    FWidth = std::fabs(x2 - x1);
    FHeight = std::fabs(y2 - y1);
    FTop = std::max(y1, y2);
  }
  if (auto* t = PDFCast<TPDFString>(FDictionary->GetValue("T", true))) FTitle = PDFTextToAnsi(t->Value);
}

TPDFField::~TPDFField() = default;

TPDFName* TPDFField::Name(const std::string& text) const {
  return FStructure->NewName(text);
}

// The nearest dictionary wins. The walk uses the Parent entries of the dictionaries and not
// FParent, so it also works for objects from GetKid, which have no FParent.
TPDFObject* TPDFField::GetInheritedValue(std::string_view key) const {
  const TPDFDictionary* d = FDictionary;
  for (int depth = 0; d && depth < kMaxParentDepth; ++depth) {
    // Presence decides, not usefulness: a key that is there with a value of the wrong kind still
    // ends the search and hides the entry of a parent.
    if (d->IndexOf(key) >= 0) return d->GetValue(key, true);
    d = PDFCast<TPDFDictionary>(d->GetValue("Parent", true));
  }
  return nullptr;
}

// Works out the type from FT, which may come from a parent, and for buttons from the flags as
// well. Once known, the type is cached and later changes to FT or Ff no longer affect it.
uint8_t TPDFField::GetFieldType() {
  // 0 is "not known yet": a field whose entries are written after it was made finds its type later.
  if (FFieldType != ftUnknown) return FFieldType;
  uint8_t type = ftUnknown;
  if (auto* ft = PDFCast<TPDFName>(GetInheritedValue("FT"))) {
    if (ft->Value == "Tx") {
      type = ftText;
    } else if (ft->Value == "Ch") {
      type = ftChoice;
    } else if (ft->Value == "Sig") {
      type = ftSignature;
    } else if (ft->Value == "Btn") {
      const int32_t flags = GetFlags();
      // The push button bit is tested first, so a field with both bits set is a push button; with
      // neither it is a check box.
      type = HasBit(flags, ffPushButton) ? ftPushButton : HasBit(flags, ffRadio) ? ftRadioGroup : ftCheckBox;
      // A check box whose own dictionary has Kids is handled as a radio group, so that its states
      // are gathered from the kid widgets and not from its own AP.
      if (type == ftCheckBox && FDictionary->IndexOf("Kids") >= 0) {
        type = ftRadioGroup;
        FHasKids = true;
      }
    }
  }
  FFieldType = type;
  return type;
}

// Collects the partial names from this field up to the root and joins them in reverse order with
// dots: "city" below "address" gives "address.city". A field without a title still adds its dot,
// and FullTitleEquals counts the same way.
std::string TPDFField::GetFullTitle() const {
  std::vector<const TPDFField*> chain;
  size_t size = 0;
  for (const TPDFField* f = this; f; f = f->FParent) {
    chain.push_back(f);
    size += f->FTitle.size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) out += '.';
    out += (*it)->FTitle;
  }
  return out;
}

bool TPDFField::FullTitleEquals(std::string_view title) const {
  // Matched from the end, one partial name at a time; every step above the first consumes a ".", so the
  // walk is never longer than the text.
  std::string_view rest = title;
  // For the field "b" below "a" and the text "a.b": "b" is cut off, then the dot, then "a", and at
  // the root nothing may be left. The text "x.a.b" fails there because "x." remains.
  for (const TPDFField* f = this; f; f = f->FParent) {
    const std::string& own = f->FTitle;
    if (rest.size() < own.size() || rest.substr(rest.size() - own.size()) != own) return false;
    rest.remove_suffix(own.size());
    if (!f->FParent) return rest.empty();
    if (rest.empty() || rest.back() != '.') return false;
    rest.remove_suffix(1);
  }
  return false;
}

void TPDFField::SetTitle(const std::string& title) {
  // A missing T is first created empty so that the step below always finds a string to fill. If T
  // exists but is not a string, both the entry and FTitle stay as they were.
  if (FDictionary->IndexOf("T") < 0) FDictionary->SetValue("T", FStructure->NewString(std::string(), skLiteral));
  if (auto* t = PDFCast<TPDFString>(FDictionary->GetValue("T", true))) {
    t->SetValue(title);
    FTitle = title;
  }
  RefreshAppearance();
}

// Reads V or DV, own or inherited, as text. A value of a kind not handled here, such as the array
// of a multiple selection, gives an empty string.
std::string TPDFField::ValueOfKey(std::string_view key) {
  const uint8_t type = GetFieldType();
  TPDFObject* value = GetInheritedValue(key);
  std::string text;
  if (auto* s = PDFCast<TPDFString>(value)) {
    text = s->Value;
  } else if (auto* b = PDFCast<TPDFBoolean>(value)) {
    text = b->Value ? "true" : "false";
  } else if (auto* n = PDFCast<TPDFName>(value)) {
    text = n->Value;
  } else if (key == "V" && type == ftSignature && PDFCast<TPDFDictionary>(value)) {
    text = value->WriteToString();
  }
  // Only text and choice values are decoded; button states are names that must keep their exact
  // bytes to match the keys of the appearance dictionaries.
  if (type == ftText || type == ftChoice) text = PDFTextToAnsi(text);
  return text;
}

std::string TPDFField::GetValue() {
  return ValueOfKey("V");
}

std::string TPDFField::GetDefaultValue() {
  return ValueOfKey("DV");
}

// The value is written first, because the appearance is rebuilt from what the dictionary then
// holds.
void TPDFField::SetValue(const std::string& value) {
  SetValueOfKey("V", value);
  RefreshAppearance();
}

void TPDFField::SetDefaultValue(const std::string& value) {
  SetValueOfKey("DV", value);
}

// Writes into the field's own dictionary, so a value inherited from a parent is overridden here
// and not changed there. Push buttons, signatures and fields of unknown type ignore the call.
void TPDFField::SetValueOfKey(std::string_view key, const std::string& text) {
  switch (GetFieldType()) {
    case ftText:
      FDictionary->RemoveKey(key);
      FDictionary->SetValue(key, FStructure->NewString(AnsiToPDFText(text), skLiteral));
      break;
    case ftCheckBox:
    case ftRadioGroup:
      SetButtonValue(key, text);
      break;
    case ftChoice:
      SetChoiceValue(key, text);
      break;
    default:
      break;
  }
}

void TPDFField::SetButtonValue(std::string_view key, const std::string& text) {
  // Every widget shows the state when it has an appearance for it, else Off.
  if (auto* kids = PDFCast<TPDFArray>(FDictionary->GetValue("Kids", true))) {
    for (int32_t i = 0; i < kids->Count(); ++i) {
      auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
      auto* kid = ref ? PDFCast<TPDFDictionary>(ref->Resolve()) : nullptr;
      if (!kid) continue;
      // With kids that have the states "A" and "B", setting "B" gives the first kid Off and the
      // second B, so only the matching widgets appear selected.
      kid->SetValue("AS", Name(HasAppearanceState(kid, text) ? text : std::string("Off")));
    }
  }
  // The own entry (and for V the own AS) becomes the name; an entry of another kind stays as it is. A new
  // name object is stored rather than the old one changed, since a name object may be held elsewhere.
  auto setOwn = [this, &text](std::string_view k) {
    if (FDictionary->IndexOf(k) < 0 || PDFCast<TPDFName>(FDictionary->GetValue(k, true)))
      FDictionary->SetValue(k, Name(text));
  };
  setOwn(key);
  // AS is the state currently shown, so the field's own AS follows V and is left alone for DV.
  if (key == "V") setOwn("AS");
}

// Sets an option of a list or combo box. The text is encoded before the lookup because the loaded
// options are held encoded, and the options are loaded on first use.
void TPDFField::SetChoiceValue(std::string_view key, const std::string& text) {
  if (!FSubEntriesLoaded) LoadSubEntries();
  const std::string encoded = AnsiToPDFText(text);
  const int32_t index = FSubEntries.IndexOf(encoded);
  const int32_t flags = GetFlags();
  if (index < 0) {
    FDictionary->RemoveKey(key);
    FDictionary->RemoveKey("I");
    if (key == "V" && HasBit(flags, ffEdit)) FDictionary->SetValue("V", FStructure->NewString(encoded, skLiteral));
    return;
  }
  // With multiple selection a call adds to the selection instead of replacing it. If V is the
  // string "Red", adding "Blue" at index 2 first turns V into an array with Red, then appends
  // Blue, and appends 2 to I.
  if (HasBit(flags, ffMultiSelect)) {
    TPDFObject* current = FDictionary->GetValue(key, true);
    if (auto* s = PDFCast<TPDFString>(current)) {
      // The array gets a new string with the same bytes and the same kind, so the string object
      // that was the value is not held in two places.
      TPDFArray* list = FStructure->NewArrayOfObjects({FStructure->NewString(s->Value, s->StrKind)});
      FDictionary->SetValue(key, list);
      current = list;
    }
    if (auto* list = PDFCast<TPDFArray>(current))
      list->Add(FStructure->NewString(encoded, skLiteral));
    else
      FDictionary->SetValue(key, FStructure->NewArrayOfObjects({FStructure->NewString(encoded, skLiteral)}));
    if (key == "V") {
      if (auto* selected = PDFCast<TPDFArray>(FDictionary->GetValue("I", true)))
        selected->Add(FStructure->NewNumeric(index));
      else
        FDictionary->SetValue("I", FStructure->NewArrayOfObjects({FStructure->NewNumeric(index)}));
    }
    return;
  }
  if (FDictionary->IndexOf(key) < 0)
    FDictionary->SetValue(key, FStructure->NewString(encoded, skLiteral));
  else if (auto* s = PDFCast<TPDFString>(FDictionary->GetValue(key, true)))
    s->SetValue(encoded);
  if (key == "V") FDictionary->SetValue("I", FStructure->NewArrayOfObjects({FStructure->NewNumeric(index)}));
}

// The flags in force, with those of a parent when the field has no Ff of its own; 0 when there is
// none or it is not a number.
int32_t TPDFField::GetFlags() const {
  return IntegerOf(GetInheritedValue("Ff"));
}

// The flags of this dictionary alone. GetTextFlag tests these, while GetReadOnly, GetRequired,
// GetNoExport and GetComb test the inherited ones.
int32_t TPDFField::OwnFlags() const {
  return IntegerOf(FDictionary->GetValue("Ff", true));
}

// Replaces the whole set on this field, after which flags of a parent no longer count for it.
void TPDFField::SetFlags(int32_t flags) {
  FDictionary->SetValue("Ff", FStructure->NewNumeric(flags));
  RefreshAppearance();
}

bool TPDFField::GetReadOnly() const {
  return HasBit(GetFlags(), ffReadOnly);
}

bool TPDFField::GetRequired() const {
  return HasBit(GetFlags(), ffRequired);
}

bool TPDFField::GetNoExport() const {
  return HasBit(GetFlags(), ffNoExport);
}

void TPDFField::SetReadOnly(bool on) {
  SetFlagBit(ffReadOnly, on);
}

void TPDFField::SetRequired(bool on) {
  SetFlagBit(ffRequired, on);
}

void TPDFField::SetNoExport(bool on) {
  SetFlagBit(ffNoExport, on);
}

bool TPDFField::GetTextFlag(int32_t bit) const {
  return HasBit(OwnFlags(), bit);
}

// Changes one bit of the own Ff and keeps the other bits of that entry: with Ff 1, setting bit 2
// gives 3. It does not refresh the appearance, which lets SetTextFlags change six bits and refresh
// once.
void TPDFField::SetFlagBit(int32_t bit, bool on) {
  const uint32_t mask = FlagBit(bit);
  // A bit number outside 1..32 has no mask; leaving here avoids writing an Ff entry for it.
  if (mask == 0) return;
  if (FDictionary->IndexOf("Ff") < 0) {
    FDictionary->SetValue("Ff", FStructure->NewNumeric(on ? AsFlags(mask) : 0));
    return;
  }
  auto* ff = PDFCast<TPDFNumeric>(FDictionary->GetValue("Ff", true));
  if (!ff) return;  // an Ff of another kind stays as it is
  uint32_t bits = static_cast<uint32_t>(ff->GetAsInteger());
  bits = on ? bits | mask : bits & ~mask;
  FDictionary->SetValue("Ff", FStructure->NewNumeric(AsFlags(bits)));
}

void TPDFField::SetTextFlags(bool multiline, bool password, bool fileSelect, bool doNotSpellCheck, bool doNotScroll,
                             bool comb) {
  // These bits mean other things for buttons and choices, so the flags of other field types are
  // left untouched.
  if (GetFieldType() == ftText) {
    SetFlagBit(ffMultiline, multiline);
    SetFlagBit(ffPassword, password);
    SetFlagBit(ffFileSelect, fileSelect);
    SetFlagBit(ffDoNotSpellCheck, doNotSpellCheck);
    SetFlagBit(ffDoNotScroll, doNotScroll);
    SetFlagBit(ffComb, comb);
  }
  RefreshAppearance();
}

bool TPDFField::GetComb() const {
  return HasBit(GetFlags(), ffComb);
}

void TPDFField::SetComb(bool on) {
  // Starts from the flags in force, so inherited bits are copied into the own Ff along with the
  // change. Switching off also clears bit 32, the sign bit, so the number stored then is not
  // negative.
  const uint32_t flags = static_cast<uint32_t>(GetFlags());
  SetFlags(AsFlags(on ? flags | FlagBit(ffComb) : flags & ~(FlagBit(ffComb) | FlagBit(32))));
}

// The Q entry, which may come from a parent: 0 is left, 1 centred and 2 right; a missing entry
// reads as 0.
int32_t TPDFField::GetAlignment() const {
  return IntegerOf(GetInheritedValue("Q"));
}

void TPDFField::SetAlignment(int32_t alignment) {
  FDictionary->SetValue("Q", FStructure->NewNumeric(alignment));
  RefreshAppearance();
}

int32_t TPDFField::GetMaxLen() const {
  return IntegerOf(GetInheritedValue("MaxLen"));
}

void TPDFField::SetMaxLen(int32_t maxLen) {
  FDictionary->SetValue("MaxLen", FStructure->NewNumeric(maxLen));
  // The present value is cut to the new limit, counted in decoded characters: with limit 3,
  // "abcdef" becomes "abc". A limit of 0 or less empties it. SetValue then also refreshes the
  // appearance.
  const std::string value = GetValue();
  SetValue(value.substr(0, static_cast<size_t>(std::max(maxLen, 0))));
}

// TU is the name readers show to the user, often as a tooltip. It is read from this dictionary
// only, without a look at the parents.
std::string TPDFField::GetDescription() const {
  auto* tu = PDFCast<TPDFString>(FDictionary->GetValue("TU", true));
  return tu ? PDFTextToAnsi(tu->Value) : std::string();
}

void TPDFField::SetDescription(const std::string& description) {
  const std::string encoded = AnsiToPDFText(description);
  if (auto* tu = PDFCast<TPDFString>(FDictionary->GetValue("TU", true)))
    tu->SetValue(encoded);
  else
    FDictionary->SetValue("TU", FStructure->NewString(encoded, skLiteral));
  RefreshAppearance();
}

// F belongs to the widget itself and is not inherited, so parents are not asked.
int32_t TPDFField::GetAnnotFlags() const {
  return IntegerOf(FDictionary->GetValue("F", true));
}

void TPDFField::SetAnnotFlags(int32_t flags) {
  FDictionary->SetValue("F", FStructure->NewNumeric(flags));
  RefreshAppearance();
}

bool TPDFField::GetVisible() const {
  if (FDictionary->IndexOf("F") < 0) return true;
  // The mask 0x26 keeps hidden (2), print (4) and no view (32). The field is on screen when
  // neither hidden nor no view is set, which leaves 0 and 4.
  const int32_t shown = GetAnnotFlags() & 0x26;
  return shown == 0 || shown == 4;
}

bool TPDFField::GetPrintable() const {
  if (FDictionary->IndexOf("F") < 0) return false;
  // Print must be set and hidden must not; no view does not matter, so 4 and 0x24 count and 6 does
  // not. A missing F answers as F 0 would: visible but not printed.
  const int32_t shown = GetAnnotFlags() & 0x26;
  return shown == 4 || shown == 0x24;
}

void TPDFField::SetVisible(bool visible) {
  // Passes the other property as it now reads, because both are encoded together in F and setting
  // one alone could leave a contradictory combination.
  SetDisplayFlags(visible, GetPrintable());
}

void TPDFField::SetPrintable(bool printable) {
  SetDisplayFlags(GetVisible(), printable);
}

// Turns the two properties into three bits: visible and printed is 4, visible only 0, printed only
// 36 (4 + 32), neither 34 (2 + 32). GetVisible and GetPrintable read the same pairs back.
void TPDFField::SetDisplayFlags(bool visible, bool printable) {
  const bool hidden = !visible && !printable;
  if (FDictionary->IndexOf("F") < 0) {
    FDictionary->SetValue("F", FStructure->NewNumeric((printable ? 4 : 0) + (hidden ? 2 : 0) + (visible ? 0 : 32)));
    return;
  }
  auto* f = PDFCast<TPDFNumeric>(FDictionary->GetValue("F", true));
  if (!f) return;  // an F of another kind stays as it is
  uint32_t bits = static_cast<uint32_t>(f->GetAsInteger());
  // Only the three display bits change and the rest of F is kept: 132 (128 + 4) made invisible but
  // still printed becomes 164.
  auto put = [&bits](uint32_t mask, bool on) { bits = on ? bits | mask : bits & ~mask; };
  put(2, hidden);
  put(4, printable);
  put(32, !visible);
  FDictionary->SetValue("F", FStructure->NewNumeric(AsFlags(bits)));
}

// Finds the 1-based page number by climbing the page tree from the P entry. The result is cached
// until SetPage; without a usable P the number stays below 0 and the next call tries again.
int32_t TPDFField::GetPageNumber() {
  if (FPageNumber >= 0) return FPageNumber;
  // Read without resolving, because the numbers of the reference are needed to find the page among
  // its parent's Kids.
  auto* pageRef = PDFCast<TPDFIndRef>(FDictionary->GetValue("P", false));
  auto* node = pageRef ? PDFCast<TPDFDictionary>(pageRef->Resolve()) : nullptr;
  if (!node) return FPageNumber;
  // Pages before this one: at every level the pages of the earlier siblings, up to the root.
  int64_t before = 0;
  const TPDFIndRef* current = pageRef;
  // Nodes already passed are remembered so that a Parent chain that forms a loop ends the climb.
  std::unordered_set<const TPDFDictionary*> visited{node};
  for (;;) {
    auto* parentRef = PDFCast<TPDFIndRef>(node->GetValue("Parent", false));
    auto* parent = parentRef ? PDFCast<TPDFDictionary>(parentRef->Resolve()) : nullptr;
    if (!parent || !visited.insert(parent).second) break;
    if (auto* kids = PDFCast<TPDFArray>(parent->GetValue("Kids", false))) {
      for (int32_t i = 0; i < kids->Count(); ++i) {
        auto* kidRef = PDFCast<TPDFIndRef>(kids->GetItem(i));
        // Only siblings before the node count, so the scan stops at the node's own reference.
        if (SameReference(kidRef, current)) break;
        auto* kid = kidRef ? PDFCast<TPDFDictionary>(kidRef->Resolve()) : nullptr;
        if (!kid) continue;
        const std::string type = kid->GetType();
        // A whole subtree is skipped by its Count, and a negative Count adds nothing. For the
        // second page of a node that follows a node with Count 3, the first level adds 1 and the
        // next adds 3, so the page number is 5.
        if (type == "Pages")
          before += std::max(0, IntegerOf(kid->GetValue("Count", true)));
        else if (type == "Page")
          ++before;
      }
    }
    // The reference and the node move up together, since the next round looks for this reference
    // in the Kids of the next parent.
    current = parentRef;
    node = parent;
  }
  // The sum is kept in 64 bits and limited here, so that huge Count entries cannot overflow the
  // page number.
  FPageNumber = static_cast<int32_t>(std::min<int64_t>(before + 1, INT32_MAX));
  return FPageNumber;
}

// The number is taken as given and not compared with P. A negative one makes the next
// GetPageNumber work it out from the page tree; a null reference keeps the old P.
void TPDFField::SetPage(int32_t pageNumber, TPDFObject* pageReference) {
  if (pageReference) FDictionary->SetValue("P", pageReference);
  FPageNumber = pageNumber;
}

void TPDFField::SetBounds(double left, double top, double width, double height) {
  auto* rect = PDFCast<TPDFArray>(FDictionary->GetValue("Rect", true));
  // An array of another length is replaced by one of four items, because the loop below replaces
  // the positions 0 to 3 and adds none.
  if (!rect || rect->Count() != 4) {
    rect = FStructure->NewArrayOfIntegers({0, 0, 0, 0});
    FDictionary->SetValue("Rect", rect);
  }
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  // Lower left and then upper right corner, the reverse of what the constructor reads: left 20,
  // top 80, width 80 and height 30 give [20 50 100 80].
  const double values[4] = {left, top - height, left + width, top};
  for (int32_t i = 0; i < 4; ++i) rect->Replace(i, FStructure->NewNumeric(values[i]));
  RefreshAppearance();
}

TPDFDictionary* TPDFField::OwnAppearance() const {
  return DictionaryValue(FDictionary, "AP");
}

// One of the three appearance kinds having the state is enough. SetButtonValue relies on this to
// choose between the state and Off for each kid widget.
bool TPDFField::HasAppearanceState(const TPDFDictionary* widget, std::string_view state) {
  const TPDFDictionary* ap = DictionaryValue(widget, "AP");
  if (!ap) return false;
  for (std::string_view kind : kAppearanceKinds) {
    const TPDFDictionary* states = DictionaryValue(ap, kind);
    if (states && states->IndexOf(state) >= 0) return true;
  }
  return false;
}

// Rebuilds the list of states or options from the dictionaries. It can be run again at any time,
// since it clears first; AddSub does so after adding a widget, while the getters run it only once.
void TPDFField::LoadSubEntries() {
  FSubEntries.Clear();
  FSubEntriesLoaded = true;
  auto addStates = [this](const TPDFDictionary* ap, int32_t number) {
    if (!ap) return;
    for (std::string_view kind : kAppearanceKinds) {
      const TPDFDictionary* states = DictionaryValue(ap, kind);
      if (!states) continue;
      for (int32_t i = 0; i < states->Count(); ++i) {
        TPDFName* key = states->GetPair(i).first;
        // Off belongs to no particular widget and gets -1. A state that several kids share keeps
        // the number of the first one, because Add refuses repeated names.
        if (key) FSubEntries.Add(key->Value, key->Value == "Off" ? -1 : number);
      }
    }
  };
  switch (GetFieldType()) {
    case ftCheckBox:
      FSubEntries.Add("Off", -1);
      addStates(OwnAppearance(), -1);
      break;
    case ftRadioGroup:
      // Off comes first even if no widget has it. Kids with the states A and Off, then B and Off,
      // give Off with -1, A with 0 and B with 1.
      FSubEntries.Add("Off", -1);
      if (auto* kids = PDFCast<TPDFArray>(FDictionary->GetValue("Kids", true))) {
        for (int32_t i = 0; i < kids->Count(); ++i) {
          auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
          auto* kid = ref ? PDFCast<TPDFDictionary>(ref->Resolve()) : nullptr;
          if (kid) addStates(DictionaryValue(kid, "AP"), i);
        }
      }
      break;
    case ftChoice:
      if (auto* options = PDFCast<TPDFArray>(FDictionary->GetValue("Opt", true))) {
        for (int32_t i = 0; i < options->Count(); ++i) {
          TPDFObject* option = PDFResolved(options->GetItem(i));
          // An option may be a pair of export value and shown text; the export value is the one
          // listed, as that is what V holds.
          if (auto* pair = PDFCast<TPDFArray>(option)) option = PDFResolved(pair->GetItem(0));
          if (auto* s = PDFCast<TPDFString>(option)) FSubEntries.Add(AnsiToPDFText(s->Value), 0);
        }
      }
      break;
    default:
      break;
  }
}

int32_t TPDFField::GetSubCount() {
  if (!FSubEntriesLoaded) LoadSubEntries();
  return FSubEntries.Count();
}

std::string TPDFField::GetSubName(int32_t index) {
  if (!FSubEntriesLoaded) LoadSubEntries();
  return FSubEntries.Name(index);
}

// For a radio group the place of the widget in Kids counted from 0, or -1 for Off; GetKid counts
// from 1, so add 1 before passing it on. Check box states give -1 and choice options 0.
int32_t TPDFField::GetSubKidIndex(int32_t index) {
  if (!FSubEntriesLoaded) LoadSubEntries();
  return FSubEntries.Number(index);
}

// Adds a widget with the given state to a radio group and answers the number of states, not the
// index of the new one. The first state added to an empty group gives 2, as Off counts too.
int32_t TPDFField::AddSub(const std::string& stateName) {
  TPDFArray* kids = PDFCast<TPDFArray>(FDictionary->GetValue("Kids", true));
  // Kids is created only when the entry is missing; one that is not an array is left alone and no
  // widget is added.
  if (!kids && FDictionary->IndexOf("Kids") < 0) {
    kids = FStructure->NewArray();
    FDictionary->SetValue("Kids", kids);
  }
  if (kids && FForm) {
    TPDFStructure& s = *FStructure;
    TPDFDictionary* widget = s.NewDictionary();
    widget->SetValue("Type", s.SharedName("Annot"));
    widget->SetValue("Subtype", s.SharedName("Widget"));
    widget->SetValue("FT", s.SharedName("Btn"));
    widget->SetValue("F", s.NewNumeric(4));
    if (FReference) widget->SetValue("Parent", CopyReference(s, FReference));
    widget->SetValue("AS", s.NewName("Off"));
    // The widget needs an object number before it can enter Kids, which must hold references. If
    // none can be had, Kids stays unchanged.
    if (TPDFIndRef* ref = FForm->MakeIndirect(widget)) {
      kids->Add(ref);
      // The appearances start as empty streams under their own object numbers, so the state names
      // exist and can be selected before anything is drawn.
      TPDFIndRef* on = FForm->MakeIndirect(s.NewStream(std::string()));
      TPDFIndRef* off = FForm->MakeIndirect(s.NewStream(std::string()));
      TPDFDictionary* normal = s.NewDictionary();
      normal->SetValue(stateName, on);
      normal->SetValue("Off", off);
      TPDFDictionary* ap = s.NewDictionary();
      ap->SetValue("N", normal);
      widget->SetValue("AP", ap);
    }
  }
  // The cached list does not know the new widget, so it is read again even if it was loaded
  // before.
  LoadSubEntries();
  return FSubEntries.Count();
}

int32_t TPDFField::GetKidCount() const {
  auto* kids = PDFCast<TPDFArray>(FDictionary->GetValue("Kids", true));
  return kids ? kids->Count() : 0;
}

// Takes n from 1. Each call makes a new object that the caller owns and that is not in the form's
// list, but it works on the kid's real dictionary, so changes reach the document. It has no
// FParent, so its full title is only its own T.
std::unique_ptr<TPDFField> TPDFField::GetKid(int32_t n) const {
  auto* kids = PDFCast<TPDFArray>(FDictionary->GetValue("Kids", true));
  auto* ref = kids ? PDFCast<TPDFIndRef>(kids->GetItem(n - 1)) : nullptr;
  auto* kid = ref ? PDFCast<TPDFDictionary>(ref->Resolve()) : nullptr;
  if (!kid) return nullptr;
  auto field = std::make_unique<TPDFField>(kid, FForm);
  field->FIsKidObject = true;
  field->FReference = ref;
  return field;
}

void TPDFField::SetOptional(TPDFDictionary* optionalContent) {
  if (optionalContent) FDictionary->SetValue("OC", optionalContent);
}

// ---------------------------------------------------------------------------------------------------
// TPDFForm

TPDFForm::TPDFForm(TPDFDictionary* acroForm) : FStructure(acroForm ? acroForm->Owner : nullptr), FAcroForm(acroForm) {
  // Brings the dictionary into the shape the other methods expect: lists the fields, then creates
  // CO and DR where they are missing. Entries of another kind are kept, and then FCalcOrder or
  // FDefaultResources is null.
  if (!acroForm) throw Exception("A form needs an AcroForm dictionary");
  if (auto* fields = PDFCast<TPDFArray>(FAcroForm->GetValue("Fields", true))) {
    FFieldsArray = fields;
    FFields.clear();
    AddFieldTree();
  }
  TPDFObject* co = FAcroForm->GetValue("CO", true);
  if (!co) {
    co = FStructure->NewArray();
    FAcroForm->SetValue("CO", co);
  }
  FCalcOrder = PDFCast<TPDFArray>(co);
  TPDFObject* dr = FAcroForm->GetValue("DR", true);
  if (!dr) {
    dr = FStructure->NewDictionary();
    FAcroForm->SetValue("DR", dr);
  }
  FDefaultResources = PDFCast<TPDFDictionary>(dr);
}

TPDFForm::~TPDFForm() = default;

void TPDFForm::AddFieldTree() {
  // Depth-first, parent before its kids, kids in array order. An explicit stack keeps deep trees off the
  // call stack; a dictionary is listed once, so kids that lead back to an ancestor end the walk.
  struct TPending {
    TPDFIndRef* Reference;
    TPDFField* Parent;
  };
  std::vector<TPending> pending;
  std::unordered_set<const TPDFDictionary*> listed;
  auto pushKids = [&pending](TPDFArray* kids, TPDFField* parent) {
    // Pushed from last to first so that they are popped in array order: Kids [A B C] go on as C,
    // B, A, and A with all its descendants is listed before B.
    for (int32_t i = kids->Count(); i-- > 0;)
      if (auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i))) pending.push_back({ref, parent});
  };
  pushKids(FFieldsArray, nullptr);
  while (!pending.empty()) {
    TPending next = pending.back();
    pending.pop_back();
    auto* dictionary = PDFCast<TPDFDictionary>(next.Reference->Resolve());
    if (!dictionary || !listed.insert(dictionary).second) continue;
    auto field = std::make_unique<TPDFField>(dictionary, this);
    TPDFField* f = field.get();
    f->FReference = next.Reference;
    f->FParent = next.Parent;
    // The list owns the field; the plain pointers kept as FParent stay valid when the vector
    // grows, because only the owning pointers move.
    FFields.push_back(std::move(field));
    const uint8_t type = f->GetFieldType();
    if (type == ftCheckBox || type == ftRadioGroup) continue;  // their kids are widgets, not fields
    if (auto* kids = PDFCast<TPDFArray>(dictionary->GetValue("Kids", true))) {
      // Each reference in Kids is listed, including plain widgets without a T, whose partial name
      // is then empty.
      f->FHasKids = true;
      pushKids(kids, f);
    }
  }
}

// The form keeps ownership; the pointer holds until DeleteField takes the field out. An index out
// of range gives null.
TPDFField* TPDFForm::GetField(int32_t index) const {
  return index >= 0 && index < GetFieldCount() ? FFields[static_cast<size_t>(index)].get() : nullptr;
}

TPDFField* TPDFForm::FindFieldByReference(const TPDFObject* reference) const {
  // Only a reference writes the text "n g R", so comparing the numbers compares the texts.
  const auto* ref = PDFCast<TPDFIndRef>(reference);
  if (!ref) return nullptr;
  for (const auto& f : FFields)
    if (SameReference(f->FReference, ref)) return f.get();
  return nullptr;
}

// Takes the field out of the form and hands it to the caller. Its dictionary object stays in the
// document but is emptied, and the fields behind it move down by one index.
std::unique_ptr<TPDFField> TPDFForm::DeleteField(int32_t index) {
  if (index < 0 || index >= GetFieldCount()) return nullptr;
  std::unique_ptr<TPDFField> field = std::move(FFields[static_cast<size_t>(index)]);
  FFields.erase(FFields.begin() + index);
  // Emptied in place and not replaced, because other objects may still refer to this dictionary by
  // number.
  field->FDictionary->Clear();
  // Listed kids of the deleted field lose their parent: their dictionaries' Parent now names an empty
  // dictionary, so neither a title nor inherited entries come from above any more.
  for (const auto& f : FFields)
    if (f->FParent == field.get()) f->FParent = nullptr;
  // The remaining places that name the field are its entries in Fields, CO and the parent's Kids;
  // each may lack it, for instance a kid field is normally not in Fields.
  if (TPDFIndRef* ref = field->FReference) {
    if (FFieldsArray) FFieldsArray->Remove(ref, true);
    if (FCalcOrder) FCalcOrder->Remove(ref, true);
    // A kid field is also taken out of its parent's Kids, so that no empty dictionary is left there.
    if (TPDFField* parent = field->FParent)
      if (auto* kids = PDFCast<TPDFArray>(parent->FDictionary->GetValue("Kids", true))) kids->Remove(ref, true);
  }
  // The caller may keep the field longer than the form keeps the parent, so the pointer is
  // dropped.
  field->FParent = nullptr;
  return field;
}

// Turns the dictionary behind the reference into a field of the given type and lists it at the top
// level. The caller must have registered the dictionary first; a reference that leads to no
// dictionary gives null. The form owns the result.
TPDFField* TPDFForm::NewField(const std::string& title, uint8_t type, TPDFIndRef* reference) {
  auto* dictionary = reference ? PDFCast<TPDFDictionary>(reference->Resolve()) : nullptr;
  if (!dictionary) return nullptr;
  TPDFStructure& s = *FStructure;
  // The constructor runs before FT and T are written. In an empty dictionary the type therefore
  // stays unknown until it is next asked for, and FTitle has to be set by hand below.
  auto field = std::make_unique<TPDFField>(dictionary, this);
  TPDFField* f = field.get();
  FFields.push_back(std::move(field));
  if (!FFieldsArray) {
    // A loaded form without a Fields array gets one, or the new field would be unreachable.
    FFieldsArray = s.NewArray();
    FAcroForm->SetValue("Fields", FFieldsArray);
  }
  FFieldsArray->Add(reference);
  f->FReference = reference;
  f->FTitle = title;
  f->FParent = nullptr;
  f->FHasKids = false;
  // A radio group is only the holder of its kid widgets, which AddSub creates, so it is not an
  // annotation itself.
  if (type != ftRadioGroup) {
    dictionary->SetValue("Type", s.SharedName("Annot"));
    dictionary->SetValue("Subtype", s.SharedName("Widget"));
  }
  auto setTitle = [&] { dictionary->SetValue("T", s.NewString(AnsiToPDFText(title), skLiteral)); };
  switch (type) {
    case ftText:
      dictionary->SetValue("FT", s.SharedName("Tx"));
      dictionary->SetValue("F", s.NewNumeric(4));
      setTitle();
      break;
    case ftPushButton:
      dictionary->SetValue("FT", s.SharedName("Btn"));
      // 65536 is bit 17, the push button flag. F 4 marks the widget as printed.
      dictionary->SetValue("Ff", s.NewNumeric(65536));
      dictionary->SetValue("F", s.NewNumeric(4));
      setTitle();
      break;
    case ftCheckBox: {
      dictionary->SetValue("FT", s.SharedName("Btn"));
      dictionary->SetValue("Ff", s.NewNumeric(0));
      dictionary->SetValue("F", s.NewNumeric(4));
      setTitle();
      dictionary->SetValue("AS", s.NewName("Off"));
      dictionary->SetValue("V", s.NewName("Off"));
      TPDFIndRef* yes = MakeIndirect(s.NewStream(std::string()));
      TPDFIndRef* off = MakeIndirect(s.NewStream(std::string()));
      // Without a handler that gives out object numbers there is no AP, but the check box is still
      // created, in the state Off.
      if (yes && off) {
        TPDFDictionary* normal = s.NewDictionary();
        normal->SetValue("Yes", yes);
        normal->SetValue("Off", off);
        TPDFDictionary* ap = s.NewDictionary();
        ap->SetValue("N", normal);
        dictionary->SetValue("AP", ap);
      }
      break;
    }
    case ftRadioGroup:
      dictionary->SetValue("FT", s.SharedName("Btn"));
      // 32768 is bit 16, the radio flag. The empty Kids array is what AddSub fills.
      dictionary->SetValue("Ff", s.NewNumeric(32768));
      setTitle();
      dictionary->SetValue("AS", s.NewName("Off"));
      dictionary->SetValue("V", s.NewName("Off"));
      dictionary->SetValue("Kids", s.NewArray());
      break;
    case ftChoice:
      // Like the other types, so that the new field is a choice field and keeps its title.
      dictionary->SetValue("FT", s.SharedName("Ch"));
      dictionary->SetValue("F", s.NewNumeric(4));
      setTitle();
      break;
    case ftSignature:
      // 3 joins the two SigFlags bits: the document has signatures (1) and must be saved by
      // appending only (2).
      FAcroForm->SetValue("SigFlags", s.NewNumeric(3));
      dictionary->SetValue("FT", s.SharedName("Sig"));
      setTitle();
      dictionary->SetValue("F", s.NewNumeric(4));
      break;
    default:
      break;
  }
  return f;
}

// The first field with this title answers. An empty result means either an empty value or no such
// field.
std::string TPDFForm::GetFieldValueByTitle(std::string_view fullTitle) const {
  for (const auto& f : FFields)
    if (f->FullTitleEquals(fullTitle)) return f->GetValue();
  return std::string();
}

// Several fields can share one full title, so the loop goes on after a match and keeps them all at
// the same value.
bool TPDFForm::SetFieldValueByTitle(std::string_view fullTitle, const std::string& value) {
  bool found = false;
  for (const auto& f : FFields) {
    if (!f->FullTitleEquals(fullTitle)) continue;
    f->SetValue(value);
    found = true;
  }
  return found;
}

// The value as PDF text, or an empty string when the entry is missing, which keeps "not set" apart
// from false.
std::string TPDFForm::GetNeedAppearances() const {
  TPDFObject* value = FAcroForm->GetValue("NeedAppearances", true);
  return value ? value->WriteToString() : std::string();
}

void TPDFForm::SetNeedAppearances(bool on) {
  FAcroForm->SetValue("NeedAppearances", FStructure->NewBoolean(on));
}

// Puts a field at a 0-based place in the calculation order, or moves it there if it is already
// listed, so that it does not appear twice.
void TPDFForm::SetCalcOrder(const TPDFObject* reference, int32_t position) {
  if (!reference) return;
  auto* co = PDFCast<TPDFArray>(FAcroForm->GetValue("CO", true));
  if (!co) {
    co = FStructure->NewArray();
    FAcroForm->SetValue("CO", co);
  }
  FCalcOrder = co;
  const int32_t at = co->IndexOfText(reference);
  const int32_t count = co->Count();
  if (at < 0) {
    TPDFObject* item = CopyReference(*FStructure, reference);
    // A place outside the list means the end. With three entries, place 3 appends a new field as
    // the fourth, while a listed field moves to index 2, the last one, as the count does not grow.
    if (position < 0 || position >= count)
      co->Add(item);
    else
      co->Insert(position, item);
  } else {
    co->Move(at, position < 0 || position >= count ? count - 1 : position);
  }
}

// Looked up afresh on each call and not kept, so the font methods see changes made to the
// dictionary from outside. Null when DR or Font is missing.
TPDFDictionary* TPDFForm::DefaultResourceFonts() const {
  return DictionaryValue(DictionaryValue(FAcroForm, "DR"), "Font");
}

// Also creates DR when the entry there is not a dictionary, and renews FDefaultResources so that
// it does not point to the old object.
TPDFDictionary* TPDFForm::EnsureDefaultResources() {
  auto* dr = DictionaryValue(FAcroForm, "DR");
  if (!dr) {
    dr = FStructure->NewDictionary();
    FAcroForm->SetValue("DR", dr);
  }
  FDefaultResources = dr;
  return dr;
}

int32_t TPDFForm::GetFontCount() const {
  const TPDFDictionary* fonts = DefaultResourceFonts();
  return fonts ? fonts->Count() : 0;
}

// The font's BaseFont, with n counted from 1 in the order of the Font dictionary.
// GetFontResourceName takes the same n and gives the key.
std::string TPDFForm::GetFontName(int32_t n) const {
  const TPDFDictionary* fonts = DefaultResourceFonts();
  if (!fonts || n < 1 || n > fonts->Count()) return std::string();
  const auto* font = PDFCast<TPDFDictionary>(PDFResolved(fonts->GetPair(n - 1).second));
  return font ? font->GetName("BaseFont", true, "") : std::string();
}

std::string TPDFForm::GetFontResourceName(int32_t n) const {
  const TPDFDictionary* fonts = DefaultResourceFonts();
  if (!fonts || n < 1 || n > fonts->Count()) return std::string();
  const TPDFName* key = fonts->GetPair(n - 1).first;
  return key ? key->Value : std::string();
}

std::string TPDFForm::GetFirstFontResourceName() const {
  return GetFontCount() > 0 ? GetFontResourceName(1) : std::string();
}

std::string TPDFForm::GetBaseFontOfResource(std::string_view resourceName) const {
  const TPDFDictionary* font = DictionaryValue(DefaultResourceFonts(), resourceName);
  return font ? font->GetName("BaseFont", true, "") : std::string();
}

int32_t TPDFForm::StandardFontIndex(std::string_view resourceName) {
  for (size_t i = 0; i < kStandardFormFonts.size(); ++i)
    if (kStandardFormFonts[i] == resourceName) return static_cast<int32_t>(i);
  return -1;
}

// The form's own fonts come first, so a document can define "Helv" itself. Only then is the name
// tried as a standard font, which OnStandardFont supplies by index; null when neither works.
TPDFIndRef* TPDFForm::FindFontReference(std::string_view resourceName) const {
  if (const TPDFDictionary* fonts = DefaultResourceFonts())
    if (auto* ref = PDFCast<TPDFIndRef>(fonts->GetValue(resourceName, false))) return ref;
  const int32_t index = StandardFontIndex(resourceName);
  if (index >= 0 && OnStandardFont) return OnStandardFont(index);
  return nullptr;
}

// The font must already have its resource name and reference, since the other AddFont only enters
// these into the form.
int32_t TPDFForm::AddFont(TPDFFont& font) {
  font.SetName(font.ResourceName);
  return AddFont(font.ResourceName, font.FontReference);
}

// Enters a font into DR under the resource name and answers the number of fonts. A name already
// present is taken over by the new font, so the number stays the same.
int32_t TPDFForm::AddFont(const std::string& resourceName, TPDFObject* fontReference) {
  if (!fontReference) return GetFontCount();
  if (auto* font = PDFCast<TPDFDictionary>(PDFResolved(fontReference)))
    font->SetValue("Name", FStructure->NewName(resourceName));
  TPDFDictionary* dr = EnsureDefaultResources();
  auto* fonts = DictionaryValue(dr, "Font");
  if (!fonts) {
    fonts = FStructure->NewDictionary();
    dr->SetValue("Font", fonts);
  }
  fonts->SetValue(resourceName, CopyReference(*FStructure, fontReference));
  // The first font added also becomes the form's default appearance if there is none: size 0 lets
  // the reader fit the text to the field, and the colour is black.
  if (FAcroForm->IndexOf("DA") < 0)
    FAcroForm->SetValue("DA", FStructure->NewString("/" + resourceName + " 0 Tf 0 0 0 rg", skLiteral));
  return fonts->Count();
}

void TPDFForm::AddColorSpace(const std::string& resourceName, TPDFObject* colorSpace) {
  TPDFDictionary* dr = EnsureDefaultResources();
  auto* spaces = DictionaryValue(dr, "ColorSpace");
  if (!spaces) {
    spaces = FStructure->NewDictionary();
    dr->SetValue("ColorSpace", spaces);
  }
  // The object is entered as passed, without a copy of the reference. A null one still leaves the
  // ColorSpace dictionary created.
  if (colorSpace) spaces->SetValue(resourceName, colorSpace);
}

// Gives an object a number and answers a new reference to it. The structure's handler goes before
// the form's own; with neither there is no number and the result is null, which callers have to
// expect.
TPDFIndRef* TPDFForm::MakeIndirect(TPDFObject* object) {
  if (!object) return nullptr;
  int32_t number = 0, generation = 0;
  if (FStructure->OnAddIndirect)
    FStructure->OnAddIndirect(object, number, generation, object);
  else if (OnRegisterObject)
    OnRegisterObject(this, object, number, generation);
  else
    return nullptr;
  return FStructure->NewIndRef(number, generation);
}

}  // namespace kavrel
