// Field look settings: the default appearance string (font, size, text colour), the appearance
// characteristics (MK), the border style (BS), the highlight mode and the refresh after a change.
#include <array>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/content/uPDFForm.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

// The position in this table is the index that SetStandardFont accepts, so the order must stay: 0
// is Cour, 4 is Helv and 13 is ZaDb. Case matters, since entries 1 and 2 differ only in their last
// letter.
constexpr std::array<std::string_view, 14> kStandardFormFontNames = {
    "Cour", "CoBo", "CoBO", "CoOb", "Helv", "HeBo", "HeBO", "HeOb", "Time", "TiBo", "TiIt", "TiBI", "Symb", "ZaDb"};

bool IsBlank(char c) {
  // These are the six white-space characters of PDF syntax, NUL included. Delimiters such as a
  // slash are not blanks, so the token searches below split at white space alone.
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// The position of the operator as a token of its own (blank or start before it, blank or end after it);
// npos when it is not there. A search for "g" does not stop inside "/Georgia" or "rg".
size_t FindOperator(std::string_view da, std::string_view op) {
  // After a rejected hit the search resumes one character later, and the first hit that stands
  // alone wins. In "/Georgia 12 Tf 0 g" the g inside the name is passed over and the last
  // character is found.
  for (size_t at = da.find(op); at != std::string_view::npos; at = da.find(op, at + 1)) {
    const bool before = at == 0 || IsBlank(da[at - 1]);
    const bool after = at + op.size() == da.size() || IsBlank(da[at + op.size()]);
    if (before && after) return at;
  }
  return std::string_view::npos;
}

// The DA text split at the font and size tokens before its first "Tf" operator. Every position lies inside the
// text; Found is false when "Tf" is missing or there is no blank before the size token (a size token at
// the very start, a DA that starts with "Tf").
struct TDATokens {
  // HasTf and Found are separate because a size can be usable without a font. For " 12 Tf" the
  // size positions are valid although Found is false, and GetTextSize returns 12.
  bool HasTf = false;
  bool Found = false;
  size_t SizeStart = 0, SizeEnd = 0;
  size_t FontStart = 0, FontEnd = 0;
};

TDATokens ScanDA(std::string_view da) {
  TDATokens t;
  // The operator itself, not the letters inside a font name such as /MyTfFont.
  const size_t tf = FindOperator(da, "Tf");
  if (tf == std::string_view::npos) return t;
  t.HasTf = true;
  // Walks backwards from the operator, since size and font stand directly before it. For "/Helv 12
  // Tf" the operator is at 9, the size covers 6 to 8 and the font 0 to 5, the end positions being
  // exclusive.
  size_t i = tf;
  while (i > 0 && IsBlank(da[i - 1])) --i;
  t.SizeEnd = i;
  while (i > 0 && !IsBlank(da[i - 1])) --i;
  t.SizeStart = i;
  if (t.SizeStart == t.SizeEnd || t.SizeStart == 0) return t;
  while (i > 0 && IsBlank(da[i - 1])) --i;
  t.FontEnd = i;
  while (i > 0 && !IsBlank(da[i - 1])) --i;
  t.FontStart = i;
  t.Found = t.FontStart < t.FontEnd;
  return t;
}

// The blank-separated tokens of the text.
std::vector<std::string_view> Tokens(std::string_view text) {
  // The results are views into the given text, so the string behind it has to outlive them. Runs
  // of blanks produce no empty tokens, which lets callers count operands from the end.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The number with the decimals, trailing fraction zeros and then a trailing "." removed.
std::string NumberText(double x, int32_t decimals) {
  std::string text = FormatPDFNumber(0, decimals, x);
  // Without a decimal point nothing is cut, so 100 stays 100, while 12.500 becomes 12.5. A tiny
  // negative value formatted as -0.000 shrinks to -0, which the line below turns into 0.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-0") return std::string(1, '0');
  return text;
}

// A colour component followed by one blank.
std::string ColorNumber(double x) {
  return NumberText(x, 3) + " ";
}

TPDFDictionary* DictionaryOf(TPDFObject* object) {
  return PDFCast<TPDFDictionary>(PDFResolved(object));
}

double NumberItem(const TPDFArray* array, int32_t n) {
  // Component numbers start at 1, as in the public getters. A missing array, a number out of range
  // and an entry that is not numeric all give 0.
  if (!array || n < 1 || n > array->Count()) return 0;
  const auto* number = PDFCast<TPDFNumeric>(PDFResolved(array->GetItem(n - 1)));
  return number ? number->GetValue() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The default appearance string

namespace {

// The DA that applies to the field: the field's own or inherited one, else the form's; text only.
std::string CurrentDA(const TPDFField& field) {
  // The form's DA is consulted only when the field and its parents have none. A DA entry that is
  // not a string yields an empty text and does not fall through to the form.
  TPDFObject* da = field.GetInheritedValue("DA");
  if (!da && field.Form()) da = field.Form()->AcroForm()->GetValue("DA", true);
  const auto* s = PDFCast<TPDFString>(da);
  return s ? s->Value : std::string();
}

}  // namespace

std::string TPDFField::GetDAFontName() {
  const std::string da = CurrentDA(*this);
  const TDATokens t = ScanDA(da);
  if (!t.Found) return std::string();
  const std::string_view font = std::string_view(da).substr(t.FontStart, t.FontEnd - t.FontStart);
  // The name is returned without its slash, the form in which FindFieldFont and GetFontName pass
  // it to the form. A token without a slash is not a font name and gives an empty string.
  const size_t slash = font.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(font.substr(slash + 1));
}

std::string TPDFField::GetFontName() {
  const std::string name = GetDAFontName();
  return name.empty() || !FForm ? std::string() : FForm->GetBaseFontOfResource(name);
}

// Null when the DA names no font or the field has no form. BuildAppearanceContent then refuses to
// draw a field that has text to show.
TPDFIndRef* TPDFField::FindFieldFont() {
  const std::string name = GetDAFontName();
  return name.empty() || !FForm ? nullptr : FForm->FindFontReference(name);
}

double TPDFField::GetTextSize() {
  const std::string da = CurrentDA(*this);
  const TDATokens t = ScanDA(da);
  // Found is deliberately not asked for, because the size may be readable where the font is
  // missing. A result of 0 also stands for automatic size when the appearance is built.
  if (!t.HasTf || t.SizeStart == 0 || t.SizeStart >= t.SizeEnd) return 0;
  return ParsePDFNumber(std::string_view(da).substr(t.SizeStart, t.SizeEnd - t.SizeStart));
}

namespace {

void WriteDA(TPDFDictionary* dictionary, TPDFStructure* s, const std::string& da) {
  // The DA is written to the field's own dictionary even if the text came from a parent or the
  // form. The first change thus gives the field its own copy, and fields that share the inherited
  // DA are not affected.
  dictionary->SetValue("DA", s->NewString(da, skLiteral));
}

std::string FirstFontName(const TPDFForm* form) {
  return form ? form->GetFirstFontResourceName() : std::string();
}

}  // namespace

namespace {

// Exchanges the font token and leaves size and colour alone: "/Helv 12 Tf 0 g" with TiBo becomes
// "/TiBo 12 Tf 0 g". An empty DA gets automatic size and black, and "0 g" becomes "0 g /TiBo 0
// Tf".
std::string ReplaceFont(std::string da, const std::string& resourceName) {
  if (da.empty()) return "/" + resourceName + " 0 Tf 0 0 0 rg";
  const TDATokens t = ScanDA(da);
  if (!t.Found) return da + " /" + resourceName + " 0 Tf";
  da.replace(t.FontStart, t.FontEnd - t.FontStart, "/" + resourceName);
  return da;
}

std::string ReplaceSize(std::string da, const std::string& size, const std::string& firstFont) {
  if (da.empty()) return "/" + firstFont + " " + size + " Tf 0 0 0 rg";
  const TDATokens t = ScanDA(da);
  // The same condition as in GetTextSize, so a size that can be read there is also the one
  // replaced here. Replacement goes by position: setting 9 in "/Helv 12 Tf 0 g" gives "/Helv 9 Tf
  // 0 g", and equal digits elsewhere stay untouched.
  if (!t.HasTf || t.SizeStart == 0 || t.SizeStart >= t.SizeEnd) return da + " /" + firstFont + " " + size + " Tf";
  da.replace(t.SizeStart, t.SizeEnd - t.SizeStart, size);
  return da;
}

// Removes the colour set by rg, k or g (in this order of search) with the numbers before it; a
// separation colour stays.
std::string RemoveColor(const std::string& da) {
  static constexpr std::array<std::string_view, 3> kOperators = {"rg", "k", "g"};
  for (std::string_view op : kOperators) {
    const size_t at = FindOperator(da, op);
    if (at == std::string::npos || at == 0) continue;
    // Steps back over digits, points and blanks until another character stops it. In "/Helv 12 Tf
    // 1 0 0 rg" it halts after the f of Tf, so the font size before Tf is protected and "/Helv 12
    // Tf " remains.
    size_t start = at - 1;  // the blank before the operator
    while (start > 0 && std::string_view("0123456789. ").find(da[start - 1]) != std::string_view::npos) --start;
    // One more position is skipped for the blank after the operator. At the end of the text this
    // lies beyond the last character, hence the size test before substr.
    const size_t restAt = at + op.size() + 1;
    return da.substr(0, start) + " " + (restAt < da.size() ? da.substr(restAt) : std::string());
  }
  return da;
}

}  // namespace

void TPDFField::SetFont(int32_t n) {
  // Font numbers run from 1 to GetFontCount. A number outside that range, or a font without a
  // resource name, leaves the DA unchanged, but the appearance is refreshed all the same.
  if (FForm && n >= 1 && n <= FForm->GetFontCount()) {
    const std::string name = FForm->GetFontResourceName(n);
    if (!name.empty()) WriteDA(FDictionary, FStructure, ReplaceFont(CurrentDA(*this), name));
  }
  RefreshAppearance();
}

void TPDFField::SetStandardFont(int32_t index) {
  // An index outside the table falls back to Helv. Only the resource name goes into the DA;
  // FindFieldFont later looks it up through the form.
  const std::string_view name = index >= 0 && index < static_cast<int32_t>(kStandardFormFontNames.size())
                                    ? kStandardFormFontNames[static_cast<size_t>(index)]
                                    : std::string_view("Helv");
  WriteDA(FDictionary, FStructure, ReplaceFont(CurrentDA(*this), std::string(name)));
  RefreshAppearance();
}

void TPDFField::SetTextSize(double size) {
  // The size is written with the structure's number of decimals. Passing 0 switches to automatic
  // size, because BuildAppearanceContent treats 0 in that way.
  WriteDA(FDictionary, FStructure,
          ReplaceSize(CurrentDA(*this), NumberText(size, FStructure->Decimals), FirstFontName(FForm)));
  RefreshAppearance();
}

double TPDFField::GetColor(int32_t n) {
  const std::string da = CurrentDA(*this);
  struct TKind {
    std::string_view Op;
    int32_t Components;
  };
  // The first operator of this list that occurs in the DA decides the result, even if the
  // requested component does not exist for it. One-component kinds ignore n and return their
  // single value.
  static constexpr std::array<TKind, 4> kKinds = {{{"rg", 3}, {"k", 4}, {"g", 1}, {"scn", 1}}};
  for (const TKind& kind : kKinds) {
    const size_t at = FindOperator(da, kind.Op);
    if (at == std::string::npos) continue;
    const std::vector<std::string_view> tokens = Tokens(std::string_view(da).substr(0, at));
    const int32_t component = kind.Components == 1 ? 1 : n;
    if (component < 1 || component > kind.Components) return 0;
    // Operands are counted back from the operator, so font tokens before them do no harm. For
    // "/Helv 12 Tf 1 0.5 0 rg" and n 2, fromEnd is 2 and the token is 0.5.
    const size_t fromEnd = static_cast<size_t>(kind.Components - component + 1);
    if (tokens.size() < fromEnd) return 0;
    return ParsePDFNumber(tokens[tokens.size() - fromEnd]);
  }
  return 0;
}

std::string TPDFField::GetDAColorSpace() {
  const std::string da = CurrentDA(*this);
  std::string space;
  if (FindOperator(da, "rg") != std::string::npos) space = "DeviceRGB";
  if (FindOperator(da, "k") != std::string::npos) space = "DeviceCMYK";
  if (FindOperator(da, "scn") != std::string::npos) {
    // The token right before cs is the colour space name and keeps its slash: "/Spot1 cs 0.5 scn"
    // gives "Separation: /Spot1", the form that SetDATextColor takes apart. A DA without a colour
    // operator gives an empty string.
    const size_t cs = FindOperator(da, "cs");
    std::string name;
    if (cs != std::string::npos) {
      const std::vector<std::string_view> tokens = Tokens(std::string_view(da).substr(0, cs));
      if (!tokens.empty()) name = std::string(tokens.back());
    }
    space = "Separation: " + name;
  }
  if (FindOperator(da, "g") != std::string::npos) space = "DeviceGray";
  return space;
}

namespace {

std::string ReplaceColor(const std::string& da, const std::string& color, const std::string& firstFont) {
  // The old colour is taken out and the new one appended, so it ends up behind the font setting.
  // If nothing is left, a font with automatic size is put in front to make the DA complete.
  const std::string rest = RemoveColor(da);
  return rest.empty() ? "/" + firstFont + " 0 Tf " + color : rest + " " + color;
}

}  // namespace

void TPDFField::SetColor(double r, double g, double b) {
  // ColorNumber ends each component with a blank, so the operator can follow directly: (1, 0.5, 0)
  // gives "1 0.5 0 rg". Components keep three decimals at most.
  const std::string color = ColorNumber(r) + ColorNumber(g) + ColorNumber(b) + "rg";
  WriteDA(FDictionary, FStructure, ReplaceColor(CurrentDA(*this), color, FirstFontName(FForm)));
  RefreshAppearance();
}

void TPDFField::SetColorCMYK(double c, double m, double y, double k) {
  const std::string color = ColorNumber(c) + ColorNumber(m) + ColorNumber(y) + ColorNumber(k) + "k";
  WriteDA(FDictionary, FStructure, ReplaceColor(CurrentDA(*this), color, FirstFontName(FForm)));
  RefreshAppearance();
}

void TPDFField::SetColorSep(const std::string& colorSpaceName, double tint) {
  // The slash is added here, so the name is passed without one: Spot1 and 0.5 give "/Spot1 cs 0.5
  // scn".
  const std::string color = "/" + colorSpaceName + " cs " + ColorNumber(tint) + "scn";
  WriteDA(FDictionary, FStructure, ReplaceColor(CurrentDA(*this), color, FirstFontName(FForm)));
  RefreshAppearance();
}

// ---------------------------------------------------------------------------------------------------
// Appearance characteristics

TPDFIndRef* TPDFField::MakeIndirect(TPDFObject* object) {
  if (!object) return nullptr;
  // The form does the registration if there is one; otherwise the structure's callback supplies
  // the object and generation numbers. Null means the object could not be made indirect:
  // dictionaries are then stored directly, while stream callers have to give up.
  if (FForm) return FForm->MakeIndirect(object);
  if (!FStructure->OnAddIndirect) return nullptr;
  int32_t number = 0, generation = 0;
  FStructure->OnAddIndirect(object, number, generation, object);
  return FStructure->NewIndRef(number, generation);
}

void TPDFField::SetMKEntry(const std::string& key, TPDFObject* object) {
  // An existing MK is changed in place, also when it is reached through a reference. A missing one
  // is created, as an indirect object where possible. If MK holds something other than a
  // dictionary, nothing is written.
  TPDFObject* mk = PDFResolved(FDictionary->GetValue("MK", false));
  if (!mk) {
    TPDFDictionary* created = FStructure->NewDictionary();
    if (TPDFIndRef* ref = MakeIndirect(created))
      FDictionary->SetValue("MK", ref);
    else
      FDictionary->SetValue("MK", created);
    mk = created;
  }
  auto* dictionary = PDFCast<TPDFDictionary>(mk);
  if (!dictionary) return;
  dictionary->RemoveKey(key);
  dictionary->SetValue(key, object);
}

namespace {

TPDFDictionary* OwnMK(const TPDFDictionary* field) {
  // Looks at the field's own dictionary only; MK is not searched for in parent fields.
  return DictionaryOf(field->GetValue("MK", false));
}

}  // namespace

void TPDFField::SetBackgroundColor(double r, double g, double b) {
  // Three numbers mark the colour as RGB when ApplyColor reads the array. A cKVLBGColorSpace left
  // from an earlier separation colour has no effect, since it is consulted only for one-number
  // arrays.
  SetMKEntry("BG", FStructure->NewArrayOfDoubles({r, g, b}));
  RefreshAppearance();
}

void TPDFField::SetBorderColor(double r, double g, double b) {
  SetMKEntry("BC", FStructure->NewArrayOfDoubles({r, g, b}));
  RefreshAppearance();
}

void TPDFField::SetBackgroundColorCMYK(double c, double m, double y, double k) {
  SetMKEntry("BG", FStructure->NewArrayOfDoubles({c, m, y, k}));
  RefreshAppearance();
}

void TPDFField::SetBorderColorCMYK(double c, double m, double y, double k) {
  SetMKEntry("BC", FStructure->NewArrayOfDoubles({c, m, y, k}));
}

void TPDFField::SetBackgroundColorSep(const std::string& separationName, double tint) {
  // Tint and colour space name belong together: without the name a single number is drawn as gray.
  // The refresh therefore waits until both are stored.
  SetMKEntry("BG", FStructure->NewArrayOfDoubles({tint}));
  SetMKEntry("cKVLBGColorSpace", FStructure->NewName(separationName));
  RefreshAppearance();
}

void TPDFField::SetBorderColorSep(const std::string& separationName, double tint) {
  SetMKEntry("BC", FStructure->NewArrayOfDoubles({tint}));
  SetMKEntry("cKVLBCColorSpace", FStructure->NewName(separationName));
  RefreshAppearance();
}

double TPDFField::GetBackgroundColor(int32_t n) {
  const TPDFDictionary* mk = OwnMK(FDictionary);
  // n starts at 1, and for a separation colour component 1 is the tint. A result of 0 can also
  // mean that there is no such colour or component.
  return mk ? NumberItem(PDFCast<TPDFArray>(mk->GetValue("BG", true)), n) : 0;
}

double TPDFField::GetBorderColor(int32_t n) {
  const TPDFDictionary* mk = OwnMK(FDictionary);
  return mk ? NumberItem(PDFCast<TPDFArray>(mk->GetValue("BC", true)), n) : 0;
}

void TPDFField::SetCaption(const std::string& caption) {
  // Stored as PDF text and converted back by GetCaption, which is also where push-button drawing
  // takes its text from.
  SetMKEntry("CA", FStructure->NewString(AnsiToPDFText(caption), skLiteral));
  RefreshAppearance();
}

std::string TPDFField::GetCaption() {
  const TPDFDictionary* mk = OwnMK(FDictionary);
  const auto* ca = mk ? PDFCast<TPDFString>(mk->GetValue("CA", true)) : nullptr;
  return ca ? PDFTextToAnsi(ca->Value) : std::string();
}

void TPDFField::SetIcon(const std::string& key, TPDFObject* formXObjectReference) {
  // Only the three icon keys: any other key would overwrite an unrelated MK entry.
  if (formXObjectReference && (key == "I" || key == "RI" || key == "IX")) {
    TPDFObject* value = formXObjectReference;
    // MK receives a reference object of its own that points to the same target, rather than the
    // caller's object.
    if (const auto* ref = PDFCast<TPDFIndRef>(formXObjectReference))
      value = FStructure->NewIndRef(ref->RefObjectNumber, ref->RefGeneration);
    SetMKEntry(key, value);
  }
  RefreshAppearance();
}

void TPDFField::SetIconStyle(int32_t captionPosition, const std::string& scaleWhen, const std::string& scaleType,
                             double x, double y) {
  SetMKEntry("TP", FStructure->NewNumeric(captionPosition));
  TPDFDictionary* fit = FStructure->NewDictionary();
  fit->SetValue("SW", FStructure->NewName(scaleWhen));
  fit->SetValue("S", FStructure->NewName(scaleType));
  // The pair says how spare room around the icon is shared out: 0.5 and 0.5 centre it, 0 and 0 put
  // it at the lower left.
  fit->SetValue("A", FStructure->NewArrayOfDoubles({x, y}));
  SetMKEntry("IF", fit);
  RefreshAppearance();
}

void TPDFField::SetRotation(int32_t rotation) {
  // The value is stored as given and reduced only when drawn: 450 is drawn as 90, yet GetRotation
  // returns 450.
  SetMKEntry("R", FStructure->NewNumeric(rotation));
  RefreshAppearance();
}

int32_t TPDFField::GetRotation() {
  const TPDFDictionary* mk = OwnMK(FDictionary);
  const auto* r = mk ? PDFCast<TPDFNumeric>(mk->GetValue("R", true)) : nullptr;
  return r ? r->GetAsInteger() : 0;
}

void TPDFField::SetHighlightMode(const std::string& mode) {
  FDictionary->RemoveKey("H");
  FDictionary->SetValue("H", FStructure->NewName(mode));
  RefreshAppearance();
}

// ---------------------------------------------------------------------------------------------------
// Border style

void TPDFField::SetBorderStyle(const std::string& style, double width, double dash, double gap) {
  TPDFObject* bs = PDFResolved(FDictionary->GetValue("BS", false));
  if (!bs) {
    TPDFDictionary* created = FStructure->NewDictionary();
    if (TPDFIndRef* ref = MakeIndirect(created))
      FDictionary->SetValue("BS", ref);
    else
      FDictionary->SetValue("BS", created);
    bs = created;
  }
  if (auto* d = PDFCast<TPDFDictionary>(bs)) {
    // Clearing all four keys first keeps a dash array of an earlier D style from surviving a
    // change to another style. Entries under other keys stay.
    for (std::string_view key : {"Type", "W", "S", "D"}) d->RemoveKey(key);
    d->SetValue("Type", FStructure->SharedName("Border"));
    d->SetValue("W", FStructure->NewNumeric(width));
    d->SetValue("S", FStructure->NewName(style));
    if (style == "D") d->SetValue("D", FStructure->NewArrayOfDoubles({dash, gap}));
  }
  RefreshAppearance();
}

namespace {

// The border style dictionary when it is one of Type /Border (or without Type).
const TPDFDictionary* BorderStyleOf(const TPDFDictionary* field) {
  const TPDFDictionary* bs = DictionaryOf(field->GetValue("BS", false));
  if (!bs) return nullptr;
  // A missing Type is accepted, but one that is present must be the name Border; otherwise the
  // getters act as if there were no BS. SetBorderStyle writes this Type itself.
  if (bs->IndexOf("Type") >= 0) {
    const auto* type = PDFCast<TPDFName>(bs->GetValue("Type", true));
    if (!type || type->Value != "Border") return nullptr;
  }
  return bs;
}

}  // namespace

std::string TPDFField::GetBorderStyle() {
  const TPDFDictionary* bs = BorderStyleOf(FDictionary);
  const auto* s = bs ? PDFCast<TPDFName>(bs->GetValue("S", true)) : nullptr;
  return s ? s->Value : std::string("S");
}

double TPDFField::GetBorderProperty(int32_t kind) {
  const TPDFDictionary* bs = BorderStyleOf(FDictionary);
  if (!bs) return 0;
  // Kind 0 asks for the width, 1 for the dash and 2 for the gap. Dash and gap are reported only
  // for style D with a two-entry array, where kind doubles as the 1-based position.
  if (kind == 0) {
    const auto* w = PDFCast<TPDFNumeric>(bs->GetValue("W", true));
    return w ? w->GetValue() : 0;
  }
  if (kind != 1 && kind != 2) return 0;
  if (GetBorderStyle() != "D") return 0;
  const auto* d = PDFCast<TPDFArray>(bs->GetValue("D", true));
  if (!d || d->Count() != 2) return 0;
  return NumberItem(d, kind);
}

// ---------------------------------------------------------------------------------------------------
// Refresh

void TPDFField::RefreshAppearance() {
  if (!FForm) return;
  // An empty text means the form has no setting yet, and it is then set to true so that viewers
  // build the appearances. Only an explicit "false" makes the field draw its own stream; otherwise
  // the old AP is removed so that no outdated look remains.
  if (FForm->GetNeedAppearances().empty()) FForm->SetNeedAppearances(true);
  const uint8_t type = GetFieldType();
  if (type != ftText && type != ftPushButton && type != ftSignature) return;
  if (FForm->GetNeedAppearances() == "false")
    UpdateAppearanceStream();
  else
    RemoveAppearanceStream();
}

void TPDFField::RemoveAppearanceStream() {
  // The listed kid fields lose theirs too, kids of kids included; a Kids loop ends at a field seen before.
  std::vector<TPDFField*> pending{this};
  // Starts with this field's dictionary, so a Kids entry that points back here is not queued
  // again. Without the set, a loop among the kids would keep the stack from ever emptying.
  std::unordered_set<const TPDFDictionary*> visited{FDictionary};
  while (!pending.empty()) {
    TPDFField* field = pending.back();
    pending.pop_back();
    field->FDictionary->RemoveKey("AP");
    // Kids are looked up through the form, so without one only this field loses its AP.
    if (!FForm) continue;
    auto* kids = PDFCast<TPDFArray>(field->FDictionary->GetValue("Kids", true));
    if (!kids) continue;
    for (int32_t i = 0; i < kids->Count(); ++i) {
      // Entries that are not references, or that the form does not know as fields, are passed over
      // and keep their AP.
      auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i));
      TPDFField* kid = ref ? FForm->FindFieldByReference(ref) : nullptr;
      if (kid && visited.insert(kid->FDictionary).second) pending.push_back(kid);
    }
  }
}

}  // namespace kavrel
