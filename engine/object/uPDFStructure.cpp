/*
 * Implements a model of PDF objects in which a structure makes each object in a pool block,
 * registers it and owns it, while arrays, dictionaries and streams keep plain pointers to their
 * parts. Containers count those pointers through Hold and Unhold, and RemoveObject refuses an
 * object whose count is above zero, so a change to a container has to keep the counts in step. For
 * output each object appends its PDF text to one string; the same text serves to compare array
 * items and to carry a dictionary over to another structure.
 */
#include "engine/object/uPDFStructure.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFLexer.h"
#include "platform/pfCollation.h"

namespace kavrel {

namespace {

// The position of a name here is also its slot in FCommonNames, so the two arrays must keep the
// same length. The comparison is by exact bytes: "Goto" matches, "GoTo" does not.
constexpr const char* kCommonKeyNames[30] = {
    "MediaBox",    "Length",    "CropBox",  "Type",      "Subtype", "Name",     "Pages",           "Page",
    "Parent",      "Font",      "Contents", "BaseFont",  "PDF",     "Text",     "ImageB",          "ImageC",
    "ImageI",      "Resources", "ProcSet",  "ExtGState", "Type1",   "TrueType", "WinAnsiEncoding", "Filter",
    "FlateDecode", "Annot",     "URI",      "Goto",      "XYZ",     "cKVL"};

int CommonKeyIndex(std::string_view value) {
  for (int i = 0; i < 30; ++i)
    if (value == kCommonKeyNames[i]) return i;
  return -1;
}

void AppendInt(std::string& out, int64_t v) {
  out += std::to_string(v);
}

// Makes room for the spare slots; the storage itself grows geometrically, so that registering stays
// amortised constant however many objects a document has.
template <class V>
void ReserveSpare(V& items, size_t spare) {
  // With 1000 items, a capacity of 1000 and 100 spare slots wanted, 1100 are needed but 2000 are
  // reserved. Reserving just the 1100 would copy the whole list again at every top-up.
  const size_t needed = items.size() + spare;
  if (items.capacity() < needed) items.reserve(std::max(needed, items.capacity() * 2));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TPDFObject

std::string TPDFObject::TypeName() const {
  std::string name = ClassName();
  if (name.size() > 1 && name[0] == 'T') name.erase(0, 1);
  // The "PDF" goes only when more than three characters remain after it: "TPDFName" becomes
  // "PDFName" and then "Name".
  if (name.size() > 3 && name.compare(0, 3, "PDF") == 0 && name.size() - 3 > 3) name.erase(0, 3);
  return name;
}

void TPDFObject::Release() {
  Owner->RemoveObject(this);
}

std::string TPDFObject::WriteToString() const {
  std::string out;
  WriteTo(out);
  return out;
}

void TPDFObject::SetIndirect(int32_t number, int32_t generation) {
  ObjectNumber = number;
  Generation = generation;
  IsIndirect = true;
}

// ---------------------------------------------------------------------------------------------------
// Simple kinds

void TPDFNull::WriteTo(std::string& out) const {
  out += "null";
}

void TPDFBoolean::WriteTo(std::string& out) const {
  out += Value ? "true" : "false";
}

void TPDFNumeric::WriteTo(std::string& out) const {
  // Value is a public field and can be set without SetValue, as DataChanged does, which leaves old
  // digits behind. Comparing them with the value keeps outdated digits from being written.
  if (FDigits && Value == ParsePDFNumber(*FDigits)) {
    out += *FDigits;
    return;
  }
  if (Exact && std::isfinite(Value)) {
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest needs over 320 places after it. Both fit in 512 characters.
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed);
    if (error == std::errc()) {
      out.append(buffer, end);
      return;
    }
  }
  std::string text = FormatPDFNumber(0, Owner->Decimals, Value);
  // Trailing zeros are cut first and then a bare point, so "1.5000" ends as "1.5" and "2.0000" as
  // "2".
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '0') --end;
  if (end > 0 && text[end - 1] == '.') --end;
  out.append(text, 0, end);
}

int32_t TPDFNumeric::GetAsInteger() const {
  // Converting NaN or a value outside the 32-bit range to an integer is undefined in C++, so those
  // cases are settled before the cast. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (std::isnan(Value)) return 0;
  double r = std::nearbyint(Value);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

std::string TPDFString::WriteLiteral() const {
  std::string out;
  out.reserve(Value.size() + 2);
  out += '(';
  for (char c : Value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += ')';
  return out;
}

void TPDFString::WriteTo(std::string& out) const {
  static const char kHex[] = "0123456789ABCDEF";
  switch (StrKind) {
    case skHex:
      out += '<';
      for (unsigned char c : Value) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      out += '>';
      break;
    // The value is written as it stands and padded with spaces to 80 characters, brackets
    // included. A value of 7 characters takes 9 with its brackets and gets 71 spaces. A longer
    // value is not cut, so it takes more than 80.
    case skBracketed: {
      size_t start = out.size();
      out += '[';
      out += Value;
      out += ']';
      if (out.size() - start < 80) out.append(80 - (out.size() - start), ' ');
      break;
    }
    default:
      out += WriteLiteral();
  }
}

void TPDFName::WriteTo(std::string& out) const {
  static const char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (unsigned char c : Value) {
    // Control bytes, space (and so all white space), bytes past "~", "#" and the delimiters are written
    // as #xx.
    const bool escape = c <= 0x20 || c >= 0x7F || c == '#' || IsPDFDelimiter(static_cast<char>(c));
    if (escape) {
      // A name with the value "A B" is written as /A#20B.
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

void TPDFIndRef::WriteTo(std::string& out) const {
  AppendInt(out, RefObjectNumber);
  out += ' ';
  AppendInt(out, RefGeneration);
  out += " R";
}

// The resolver returns its result through the object argument, which starts as nullptr, so a
// resolver that sets nothing yields nullptr. The result is not kept, so each call asks again.
TPDFObject* TPDFIndRef::Resolve() const {
  if (!Owner->OnResolve) return nullptr;
  TPDFObject* object = nullptr;
  Owner->OnResolve(const_cast<TPDFIndRef*>(this), RefObjectNumber, RefGeneration, object);
  return object;
}

// ---------------------------------------------------------------------------------------------------
// TPDFArray

TPDFObject* TPDFArray::GetItem(int32_t i) const {
  return i >= 0 && i < Count() ? FItems[i] : nullptr;
}

// The array takes a hold on the object but does not own it; the structure still does. A null
// object is stored as an empty item, which is why the loops over FItems test for null.
void TPDFArray::Add(TPDFObject* object) {
  if (FSpareCount > 0) --FSpareCount;
  FItems.push_back(object);
  Hold(object);
}

void TPDFArray::Insert(int32_t i, TPDFObject* object) {
  if (i < 0 || i > Count()) return;
  if (FSpareCount > 0) --FSpareCount;
  FItems.insert(FItems.begin() + i, object);
  Hold(object);
}

void TPDFArray::Delete(int32_t i) {
  if (i < 0 || i >= Count()) return;
  TPDFObject* item = FItems[i];
  Owner->RemoveObject(item);
  FItems.erase(FItems.begin() + i);
  Unhold(item);
}

void TPDFArray::Remove(TPDFObject* object, bool byText) {
  if (!object) return;
  if (byText) {
    int32_t i = IndexOfText(object);
    if (i >= 0) Delete(i);
    return;
  }
  auto it = std::find(FItems.begin(), FItems.end(), object);
  if (it != FItems.end()) Delete(static_cast<int32_t>(it - FItems.begin()));
}

// Items match by their written PDF text and not by identity, so a different object that writes the
// same text is found. Each call writes out the items up to the match, which is costly for arrays
// of large containers.
int32_t TPDFArray::IndexOfText(const TPDFObject* object) const {
  if (!object) return -1;
  std::string text = object->WriteToString();
  std::string item;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!FItems[i]) continue;
    item.clear();
    FItems[i]->WriteTo(item);
    if (item == text) return i;
  }
  return -1;
}

bool TPDFArray::ContainsText(std::string_view text) const {
  std::string item;
  for (TPDFObject* o : FItems) {
    if (!o) continue;
    item.clear();
    o->WriteTo(item);
    if (item == text) return true;
  }
  return false;
}

// The target is the item's final position, counted after it has been taken out: moving 0 to 2 in A
// B C D gives B C A D. The same pointer stays in the array, so its hold count does not change.
void TPDFArray::Move(int32_t from, int32_t to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  TPDFObject* item = FItems[from];
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, item);
}

void TPDFArray::Replace(int32_t i, TPDFObject* object) {
  if (i < 0 || i >= Count()) return;
  TPDFObject* old = FItems[i];
  Owner->RemoveObject(old);
  FItems[i] = object;
  Hold(object);
  Unhold(old);
}

void TPDFArray::SetItem(int32_t i, TPDFObject* object) {
  if (i < 0 || i >= Count()) return;
  TPDFObject* old = FItems[i];
  FItems[i] = object;
  Hold(object);
  Unhold(old);
}

// FSpareCount is the number of additions still promised, not the vector's real free capacity. Add
// and Insert count it down, and a request no larger than what is left does nothing.
void TPDFArray::Reserve(int32_t n) {
  if (FSpareCount < n) {
    ReserveSpare(FItems, static_cast<size_t>(n));
    FSpareCount = n;
  }
}

void TPDFArray::Clear() {
  for (TPDFObject* o : FItems) Owner->RemoveObject(o);
  for (TPDFObject* o : FItems) Unhold(o);
  FItems.clear();
  FItems.shrink_to_fit();
  FSpareCount = 0;
}

void TPDFArray::Release() {
  for (TPDFObject* o : FItems) Owner->RemoveObject(o);
  Owner->RemoveObject(this);
}

void TPDFArray::UnholdParts() {
  for (TPDFObject* o : FItems) Unhold(o);
}

void TPDFArray::WriteTo(std::string& out) const {
  const size_t start = out.size();
  out += "[ ";
  // Line lengths are measured from where the array starts, not from the true column in the output.
  // A break comes after the item that takes the line past 80 characters, so no item is split.
  size_t lineStart = start;
  for (TPDFObject* o : FItems) {
    if (o) o->WriteTo(out);
    // An item whose text ends in a newline, such as a nested dictionary, needs no separating
    // space.
    if (out.back() != '\n') out += ' ';
    if (out.size() - lineStart > 80) {
      out += '\n';
      lineStart = out.size();
    }
  }
  out += ']';
}

bool TPDFArray::Refers(const TPDFObject* object) const {
  return std::find(FItems.begin(), FItems.end(), object) != FItems.end();
}

// Goes down through directly nested containers. A reference changes its own number only, so the
// object it points to is not visited.
void TPDFArray::ShiftObjectNumbers(int32_t delta) {
  for (TPDFObject* o : FItems)
    if (o) o->ShiftObjectNumbers(delta);
}

// ---------------------------------------------------------------------------------------------------
// TPDFDictionary

TPDFDictionary::TPair TPDFDictionary::GetPair(int32_t i) const {
  return i >= 0 && i < Count() ? FPairs[i] : TPair{nullptr, nullptr};
}

int32_t TPDFDictionary::IndexOf(std::string_view name, bool caseSensitive) const {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TPDFName* key = FPairs[i].first;
    if (!key) continue;
    if (caseSensitive ? key->Value == name : AnsiEqual(key->Value, name, false)) return i;
  }
  return -1;
}

TPDFObject* TPDFDictionary::GetValue(std::string_view name, bool resolve, bool caseSensitive) const {
  int32_t i = IndexOf(name, caseSensitive);
  if (i < 0) return nullptr;
  TPDFObject* value = FPairs[i].second;
  // A reference that resolves to nothing returns nullptr, just as a missing key does.
  if (resolve)
    if (auto* ref = PDFCast<TPDFIndRef>(value)) return ref->Resolve();
  return value;
}

// The default is returned both for a missing key and for a value of another kind; a string such as
// "12" is not converted. GetInteger and GetName work the same way.
double TPDFDictionary::GetNumber(std::string_view name, bool resolve, double defaultValue) const {
  auto* n = PDFCast<TPDFNumeric>(GetValue(name, resolve, true));
  return n ? n->Value : defaultValue;
}

int32_t TPDFDictionary::GetInteger(std::string_view name, bool resolve, int32_t defaultValue) const {
  auto* n = PDFCast<TPDFNumeric>(GetValue(name, resolve, true));
  return n ? n->GetAsInteger() : defaultValue;
}

std::string TPDFDictionary::GetName(std::string_view name, bool resolve, std::string_view defaultValue) const {
  auto* n = PDFCast<TPDFName>(GetValue(name, resolve, true));
  return n ? n->Value : std::string(defaultValue);
}

TFloatPoint TPDFDictionary::GetPoint(std::string_view name, bool resolve, const TFloatPoint& defaultValue) const {
  auto* a = PDFCast<TPDFArray>(GetValue(name, resolve, true));
  // The resolve flag covers only the array itself. Its items are followed through references in
  // either case, because PDFNumberItem does so.
  if (!a || a->Count() != 2) return defaultValue;
  auto* x = PDFNumberItem(a, 0);
  auto* y = PDFNumberItem(a, 1);
  if (!x || !y) return defaultValue;
  TFloatPoint p;
  p.X = x->Value;
  p.Y = y->Value;
  return p;
}

TFloatRect TPDFDictionary::GetRect(std::string_view name, bool resolve, const TFloatRect& defaultValue) const {
  auto* a = PDFCast<TPDFArray>(GetValue(name, resolve, true));
  if (!a || a->Count() != 4) return defaultValue;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto* n = PDFNumberItem(a, i);
    if (!n) return defaultValue;
    v[i] = n->Value;
  }
  // The corners keep the order of the array; they are not sorted, so X1 may be greater than X2.
  TFloatRect r;
  r.X1 = v[0];
  r.Y1 = v[1];
  r.X2 = v[2];
  r.Y2 = v[3];
  return r;
}

std::string TPDFDictionary::GetType() const {
  // References are not followed here, so a type stored as an indirect object reads as an empty
  // string.
  auto* n = PDFCast<TPDFName>(GetValue("Type", false, true));
  return n ? n->Value : std::string();
}

void TPDFDictionary::SetValue(std::string_view name, TPDFObject* value) {
  // A dictionary that contained itself would make WriteTo and the other recursive walks run
  // without end. Only this direct case is caught, not a loop through another container.
  if (value == this) return;
  AddPair(Owner->SharedName(name), value);
}

// An existing entry with the same key keeps its position, but both its key object and its value
// are replaced. A null key matches nothing, so such a pair is appended.
void TPDFDictionary::AddPair(TPDFName* key, TPDFObject* value) {
  int32_t i = key ? IndexOf(key->Value, true) : -1;
  Hold(key);
  Hold(value);
  if (i >= 0) {
    Unhold(FPairs[i].first);
    Unhold(FPairs[i].second);
    FPairs[i] = {key, value};
  } else {
    FPairs.emplace_back(key, value);
  }
}

void TPDFDictionary::DeletePair(int32_t i) {
  if (i < 0 || i >= Count()) return;
  Unhold(FPairs[i].first);
  Unhold(FPairs[i].second);
  FPairs.erase(FPairs.begin() + i);
}

// Drops only the entry and its holds. The key and value stay registered in the structure, so
// pointers to them remain valid, whereas DeleteKey also asks for the parts to be given back.
void TPDFDictionary::RemoveKey(std::string_view name) {
  DeletePair(IndexOf(name, true));
}

void TPDFDictionary::DeleteKey(std::string_view name) {
  int32_t i = IndexOf(name, true);
  if (i < 0) return;
  auto [key, value] = FPairs[i];
  // This dictionary's own hold keeps the value and key alive through the calls here, so DeletePair
  // can still reach them to drop their holds.
  if (value && (value->Kind() == TPDFObjectKind::Dictionary || value->Kind() == TPDFObjectKind::Array))
    value->Release();
  if (key && !TPDFStructure::IsCommonKeyName(key->Value)) Owner->RemoveObject(key);
  DeletePair(i);
}

void TPDFDictionary::Clear() {
  for (auto& [key, value] : FPairs) {
    Owner->RemoveObject(key);
    Owner->RemoveObject(value);
  }
  UnholdParts();
  FPairs.clear();
}

void TPDFDictionary::Assign(const TPDFDictionary* other) {
  if (!other || other == this) return;
  // Containers may only hold objects of their own structure, so a dictionary from elsewhere is
  // written as text and parsed again here. If that yields no dictionary, this one is left
  // unchanged.
  if (other->Owner != Owner) {
    std::string text = other->WriteToString();
    other = PDFCast<TPDFDictionary>(Owner->ParseObject(text));
    if (!other) return;
  }
  // Unhold only lowers a count and never frees, so values that both dictionaries share survive
  // until they are held again below. The copy is shallow: both dictionaries then point to the same
  // keys and values.
  UnholdParts();
  FPairs = other->FPairs;
  for (auto& [key, value] : FPairs) {
    Hold(key);
    Hold(value);
  }
}

// Calls Release on its parts, so nested dictionaries are walked too, whereas an array passes its
// items straight to RemoveObject. A reference does not lead on to the object it names.
void TPDFDictionary::Release() {
  for (auto& [key, value] : FPairs) {
    if (key) key->Release();
    if (value) value->Release();
  }
  Owner->RemoveObject(this);
}

void TPDFDictionary::UnholdParts() {
  for (auto& [key, value] : FPairs) {
    Unhold(key);
    Unhold(value);
  }
}

void TPDFDictionary::WriteTo(std::string& out) const {
  out += "<<\n";
  for (const auto& [key, value] : FPairs) {
    const size_t entryStart = out.size();
    try {
      if (key) key->WriteTo(out);
      out += ' ';
      if (key && value) value->WriteTo(out);
    } catch (...) {
      // Cuts off whatever the failed entry had already written and leaves a PDF comment in its
      // place, so that the remaining entries still come out.
      out.resize(entryStart);
      out += "% bug \n";
      continue;
    }
    if (out.back() != '\n') out += '\n';
  }
  out += ">>\n";
}

bool TPDFDictionary::Refers(const TPDFObject* object) const {
  for (const auto& [key, value] : FPairs)
    if (key == object || value == object) return true;
  return false;
}

void TPDFDictionary::ShiftObjectNumbers(int32_t delta) {
  for (auto& [key, value] : FPairs)
    if (value) value->ShiftObjectNumbers(delta);
}

// ---------------------------------------------------------------------------------------------------
// TPDFStream (data storing and decoding is in uPDFStructureStream.cpp)

namespace {

// The stamps of stream changes, shared by every structure so that two streams never share a stamp.
std::atomic<uint64_t> gStreamStamps{0};

// The first stamp is 1. Relaxed order is enough because the stamps only need to be distinct; they
// do not guard other data.
uint64_t NextStreamStamp() {
  return gStreamStamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The dictionary is made and registered while the stream is still under construction, so it comes
// before its stream in the registry.
TPDFStream::TPDFStream(TPDFStructure* owner)
    : TPDFObject(owner, StaticKind), FDictionary(owner->NewDictionary()), FDataStamp(NextStreamStamp()) {
  Hold(FDictionary);
}

void TPDFStream::SetData(std::string bytes) {
  FData = std::move(bytes);
  DataChanged();
}

// With "abcdef", a keep of 4 and the tail "XY" the data becomes "abcdXY"; with a keep of 10 it
// becomes "abcdefXY".
void TPDFStream::ReplaceDataEnd(size_t keep, std::string_view tail) {
  if (keep < FData.size()) FData.resize(keep);
  FData.append(tail);
  DataChanged();
}

void TPDFStream::DataChanged() {
  FDataStamp = NextStreamStamp();
  const double length = static_cast<double>(FData.size());
  // A number already there is changed in place. References are not followed, so a length given as
  // one is replaced by a direct number and the object it named is left alone.
  if (auto* n = PDFCast<TPDFNumeric>(FDictionary->GetValue("Length", false, true)))
    n->Value = length;
  else
    FDictionary->SetValue("Length", Owner->NewNumeric(length));
}

void TPDFStream::SetDictionary(TPDFDictionary* dictionary) {
  // Refusing null here, together with the dictionary made in the constructor, keeps FDictionary
  // non-null, which the other methods rely on without checking.
  if (!dictionary || dictionary == FDictionary) return;
  TPDFDictionary* old = FDictionary;
  Owner->RemoveObject(old);
  FDictionary = dictionary;
  FDataStamp = NextStreamStamp();
  Hold(dictionary);
  Unhold(old);
}

void TPDFStream::Release() {
  FDictionary->Release();
  Owner->RemoveObject(this);
}

void TPDFStream::UnholdParts() {
  Unhold(FDictionary);
}

void TPDFStream::WriteTo(std::string& out) const {
  FDictionary->WriteTo(out);
  out += "stream\n";
  out += FData;
  // The newline before "endstream" is not part of the data and is not counted in "Length".
  out += "\nendstream";
}

bool TPDFStream::Refers(const TPDFObject* object) const {
  return object == FDictionary || FDictionary->Refers(object);
}

void TPDFStream::ShiftObjectNumbers(int32_t delta) {
  FDictionary->ShiftObjectNumbers(delta);
}

// ---------------------------------------------------------------------------------------------------
// TPDFStructure

namespace {

// The size of the object of a kind, which is the size of its block in the pool.
size_t ObjectSize(TPDFObjectKind kind) {
  // The size must be the one Construct allocated with, since the pool picks its free list by size.
  // A new kind of object needs its own case here.
  switch (kind) {
    case TPDFObjectKind::Null:
      return sizeof(TPDFNull);
    case TPDFObjectKind::Boolean:
      return sizeof(TPDFBoolean);
    case TPDFObjectKind::Numeric:
      return sizeof(TPDFNumeric);
    case TPDFObjectKind::String:
      return sizeof(TPDFString);
    case TPDFObjectKind::Name:
      return sizeof(TPDFName);
    case TPDFObjectKind::Array:
      return sizeof(TPDFArray);
    case TPDFObjectKind::Stream:
      return sizeof(TPDFStream);
    case TPDFObjectKind::IndRef:
      return sizeof(TPDFIndRef);
    case TPDFObjectKind::Dictionary:
      return sizeof(TPDFDictionary);
  }
  return 0;
}

}  // namespace

void TPDFObjectDeleter::operator()(TPDFObject* object) const noexcept {
  if (!object) return;
  // The owner and the size are read before the destructor runs, because the object's fields may
  // not be used afterwards.
  TPDFStructure* owner = object->Owner;
  const size_t size = ObjectSize(object->Kind());
  object->~TPDFObject();
  owner->FPool.Free(object, size);
}

TPDFStructure::~TPDFStructure() {
  for (auto& object : FRegistry) {
    try {
      object.reset();
    } catch (...) {
    }
  }
}

void TPDFStructure::SetPrecision(int32_t decimals) {
  decimals = std::clamp(decimals, 2, 8);
  Decimals = decimals;
  // The text holds eight decimals, the upper bound of the clamp: 4 decimals take the first 6
  // characters, "0.0000".
  NumberFormat = std::string("0.00000000").substr(0, static_cast<size_t>(decimals) + 2);
}

void TPDFStructure::Reserve(int32_t n) {
  if (FSpareCount < n) {
    ReserveSpare(FRegistry, static_cast<size_t>(n));
    FSpareCount = n;
  }
}

void TPDFStructure::Register(TOwned object) {
  // Tops up before the spare slots run out: the first object reserves 1000 and leaves 999
  // promised, and the next top-up comes once fewer than 100 remain.
  if (FSpareCount < 100) Reserve(1000);
  FRegistry.push_back(std::move(object));
  --FSpareCount;
}

void TPDFStructure::RemoveObject(TPDFObject* object) {
  if (!object || object->Owner != this) return;
  // A held object stays, because freeing it would leave a dangling pointer in its container. The
  // container has to drop its hold first.
  if (object->FHolders > 0) return;
  if (auto* name = PDFCast<TPDFName>(object); name && name->Shared) return;
  // Searches from the newest object back, so recent ones are found quickly, but an old object in a
  // large registry costs a long scan.
  for (size_t i = FRegistry.size(); i-- > 0;) {
    if (FRegistry[i].get() == object) {
      // The parts lose this object's holds but are not freed along with it; they stay registered
      // until they are removed themselves. Erasing moves later objects down one index, so
      // positions used with GetObject change.
      object->UnholdParts();
      FRegistry.erase(FRegistry.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

TPDFObject* TPDFStructure::GetObject(int32_t i) const {
  return i >= 0 && i < Count() ? FRegistry[static_cast<size_t>(i)].get() : nullptr;
}

TPDFNull* TPDFStructure::NewNull() {
  return Make<TPDFNull>();
}
TPDFBoolean* TPDFStructure::NewBoolean(bool value) {
  return Make<TPDFBoolean>(value);
}
TPDFNumeric* TPDFStructure::NewNumeric(double value) {
  return Make<TPDFNumeric>(value);
}
TPDFString* TPDFStructure::NewString(std::string bytes, uint8_t kind) {
  return Make<TPDFString>(std::move(bytes), kind);
}
TPDFName* TPDFStructure::NewName(std::string value) {
  return Make<TPDFName>(std::move(value));
}
TPDFIndRef* TPDFStructure::NewIndRef(int32_t objectNumber, int32_t generation) {
  return Make<TPDFIndRef>(objectNumber, generation);
}
TPDFArray* TPDFStructure::NewArray() {
  return Make<TPDFArray>();
}
TPDFDictionary* TPDFStructure::NewDictionary() {
  return Make<TPDFDictionary>();
}

TPDFArray* TPDFStructure::NewArrayOfObjects(std::initializer_list<TPDFObject*> objects) {
  TPDFArray* a = NewArray();
  for (TPDFObject* o : objects) a->Add(o);
  return a;
}

TPDFArray* TPDFStructure::NewArrayOfIntegers(std::initializer_list<int32_t> values) {
  // The array is registered after its numbers and so follows them in the registry, unlike one from
  // NewArray, which is registered before it is filled. Until then the owning pointer frees it if
  // something throws.
  TOwned a = Construct<TPDFArray>();
  auto* result = static_cast<TPDFArray*>(a.get());
  for (int32_t v : values) result->Add(NewNumeric(v));
  Register(std::move(a));
  return result;
}

TPDFArray* TPDFStructure::NewArrayOfDoubles(std::initializer_list<double> values) {
  TOwned a = Construct<TPDFArray>();
  auto* result = static_cast<TPDFArray*>(a.get());
  for (double v : values) result->Add(NewNumeric(v));
  Register(std::move(a));
  return result;
}

TPDFStream* TPDFStructure::NewStream(std::string bytes) {
  TOwned s = Construct<TPDFStream>();
  auto* result = static_cast<TPDFStream*>(s.get());
  // Runs before the stream is registered, so the "Length" number also precedes the stream in the
  // registry.
  result->SetData(std::move(bytes));
  Register(std::move(s));
  return result;
}

TPDFName* TPDFStructure::FindName(std::string_view value) const {
  for (const auto& object : FRegistry)
    if (auto* name = PDFCast<TPDFName>(object.get()); name && name->Value == value) return name;
  return nullptr;
}

bool TPDFStructure::IsCommonKeyName(std::string_view value) {
  return CommonKeyIndex(value) >= 0;
}

// A common name such as "Type" gives the same object on each call, and one already registered, for
// instance by the parser, is adopted. Any other name gets a new object per call. The Shared mark
// is what makes RemoveObject refuse the name from then on.
TPDFName* TPDFStructure::SharedName(std::string_view value) {
  int common = CommonKeyIndex(value);
  TPDFName* name = nullptr;
  if (common >= 0) {
    // A common name, once shared, can never be freed, so it stays the first registered name of its value.
    name = FCommonNames[common];
    if (!name) name = FindName(value);
  }
  if (!name) name = NewName(std::string(value));
  name->Shared = true;
  if (common >= 0) FCommonNames[common] = name;
  return name;
}

// Walks the registry and not the containers, so each reference moves once however many containers
// hold it. With a delta of 100, "12 0 R" becomes "112 0 R".
void TPDFStructure::RenumberReferences(int32_t delta, bool resetGenerations) {
  for (auto& object : FRegistry) {
    if (auto* ref = PDFCast<TPDFIndRef>(object.get())) {
      ref->RefObjectNumber = ShiftedObjectNumber(ref->RefObjectNumber, delta);
      if (resetGenerations) ref->RefGeneration = 0;
    }
  }
}

}  // namespace kavrel
