// Indirect objects and the object list.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFLexer.h"

namespace kavrel {

namespace {

inline bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}

// Reads one header number ("12" of "12 0 obj") from the front of the text and removes it.
bool ReadHeaderNumber(std::string_view& text, int32_t& value) {
  size_t i = 0;
  while (text.size() - i > 1 && !IsNumberChar(text[i])) ++i;
  if (text.size() - i <= 1) {
    text.remove_prefix(i);
    value = 0;
    return false;
  }
  size_t j = i;
  while (j + 1 < text.size() && IsNumberChar(text[j])) ++j;
  std::string_view digits = text.substr(i, j - i);
  text.remove_prefix(j);
  int64_t v = 0;
  if (digits.empty()) {
    value = 0;
    return false;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      value = 0;
      return true;
    }
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) {
      value = 0;
      return true;
    }
  }
  value = static_cast<int32_t>(v);
  return true;
}

// Reads the "obj" keyword and the white space after it; true when the keyword is "obj".
bool ReadObjKeyword(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && IsPDFWhiteSpace(text[i])) ++i;
  text.remove_prefix(i);
  // "obj" directly followed by a delimiter ("obj<<", "obj[", "obj/", "obj(") is the keyword as well.
  if (text.size() > 3 && text.compare(0, 3, "obj") == 0 && IsPDFDelimiter(text[3])) {
    text.remove_prefix(3);
    return true;
  }
  size_t k = 0;
  while (k < text.size() && !IsPDFWhiteSpace(text[k])) ++k;
  if (k == text.size()) k = 0;  // no white space: the keyword is empty
  const bool isObj = text.substr(0, k) == "obj";
  text.remove_prefix(k);
  i = 0;
  while (i < text.size() && IsPDFWhiteSpace(text[i])) ++i;
  text.remove_prefix(i);
  return isObj;
}

void AppendHeader(std::string& out, int32_t number, int32_t generation) {
  out += std::to_string(number);
  out += ' ';
  out += std::to_string(generation);
  out += " obj\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TPDFIndObj

namespace {

// The digest of no text, which every object has until the load sets its own: worked out once, as a
// document may make many thousands of objects.
const TMD5Digest& EmptyDigest() {
  static const TMD5Digest digest = MD5String("");
  return digest;
}

}  // namespace

TPDFIndObj::TPDFIndObj(TPDFDocument* document) : Document(document), FDigest(EmptyDigest()) {}

const TMD5Digest& TPDFIndObj::GetDigest() {
  if (FDigestPending == TPendingDigest::Extent)
    SetDigest(MD5String(Document->ObjectExtent(*this)));
  else if (FDigestPending == TPendingDigest::ParsedText)
    SetDigest(MD5String(ParsedSourceText()));
  return FDigest;
}

TPDFObject* TPDFIndObj::GetObject() {
  if (!Parsed) Parse();
  return Value;
}

void TPDFIndObj::Parse() {
  // The extent is about to give way to the parsed value: its place is checked (a repair still pending
  // is made when the text misses the object's header), and a deferred digest is taken from it first.
  if (!Compressed && !SwappedOut) Document->ObjectExtent(*this);
  if (FDigestPending == TPendingDigest::Extent) GetDigest();
  Parsed = true;
  Value = nullptr;
  if (Compressed) Plain = true;
  TPDFObject* value = ParseSource(Document->Structure());
  if (!value) value = Document->Structure().NewNull();
  value->SetIndirect(ObjectNumber, Generation);
  Value = value;
}

TPDFObject* TPDFIndObj::ParseSource(TPDFStructure& s) {
  std::string owned;
  std::string_view text;
  if (!SwappedOut && !Compressed) {
    text = Document->ObjectExtent(*this);
  } else {
    owned = GetSourceText();
    text = owned;
  }

  // A member of an object stream (decoded data) is held to the document's budget of member bytes while
  // it is parsed, and spends from it when it is parsed into the document; the file's own text is not.
  // A member parsed into a structure of its own for a moment has the whole budget.
  const bool spends = Compressed && &s == &Document->Structure();
  TPDFObjectStreams& streams = Document->ObjectStreams();
  const size_t budget = !Compressed ? SIZE_MAX : spends ? streams.MemberBytesLeft() : streams.MemberByteBudget();
  struct TBudgetScope {
    TPDFStructure& S;
    TPDFObjectStreams& D;
    size_t Given;
    bool Spends;
    size_t Saved;
    ~TBudgetScope() {
      if (Spends && Given != SIZE_MAX) D.SpendMemberBytes(Given - S.ByteBudget());
      S.SetByteBudget(Saved);
    }
  } scope{s, streams, budget, spends, s.ByteBudget()};
  s.SetByteBudget(budget);

  TPDFObject* value = nullptr;
  int32_t number = 0, generation = 0;
  std::string_view rest = text;
  const bool haveNumber = ReadHeaderNumber(rest, number);
  const bool haveGeneration = haveNumber && ReadHeaderNumber(rest, generation);
  if (haveNumber && haveGeneration && number == ObjectNumber && generation == Generation && ReadObjKeyword(rest)) {
    size_t consumed = 0;
    try {
      value = s.ParseObject(rest, consumed);
    } catch (...) {
      value = nullptr;
    }
    if (auto* dict = PDFCast<TPDFDictionary>(value)) {
      size_t start = 0, length = 0;
      std::string_view tail = rest.substr(consumed);
      if (FindStreamData(tail, dict, start, length)) {
        TPDFStream* stream = s.NewStream(std::string(tail.substr(start, length)));
        stream->Dictionary()->Assign(dict);
        stream->Dictionary()->SetValue("Length", s.NewNumeric(static_cast<double>(length)));
        value = stream;
      }
    }
  }
  return value;
}

std::string TPDFIndObj::ParsedSourceText() {
  // Parsed in a structure of its own, so that the document's objects stay as they are.
  TPDFStructure scratch;
  TPDFObject* value = ParseSource(scratch);
  std::string out;
  AppendHeader(out, ObjectNumber, Generation);
  if (value)
    value->WriteTo(out);
  else
    out += "null";
  if (out.back() != '\n') out += '\n';
  out += "endobj\n";
  return out;
}

bool TPDFIndObj::FindStreamData(std::string_view text, const TPDFDictionary* dictionary, size_t& start,
                                size_t& length) {
  // The declared Length, resolved through the document's object list when it is a reference.
  const TPDFObject* declared = dictionary ? dictionary->GetValue("Length", false) : nullptr;
  if (auto* ref = PDFCast<TPDFIndRef>(declared)) {
    TPDFIndObj* target = Document->FindObject(ref->RefObjectNumber, ref->RefGeneration);
    declared = target ? target->GetObject() : nullptr;
  }
  return LocateStreamData(text, declared, start, length);
}

bool TPDFIndObj::LocateStreamData(std::string_view text, const TPDFObject* declared, size_t& start, size_t& length) {
  // The keyword must follow the dictionary, with only white space and comments between.
  const size_t s = SkipPDFWhiteSpaceAndComments(text, 0);
  if (text.substr(s, 6) != "stream") return false;
  size_t p = s + 6;
  // Spaces and tabs may stand before the line end that ends the keyword; any other white space there
  // would be the start of the data or not a stream.
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p >= text.size()) return false;
  if (text[p] == '\r') {
    ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  } else if (text[p] == '\n') {
    ++p;
  } else {
    return false;
  }
  start = p;
  const size_t n = text.size();
  bool fits = false;  // the declared length ends within the text
  size_t declaredLength = 0;
  if (auto* number = PDFCast<TPDFNumeric>(declared)) {
    // A stream's length takes 64 bits, as the offsets of a file do.
    const double L = std::nearbyint(number->Value);
    if (L >= 0 && L <= static_cast<double>(n - start)) {
      fits = true;
      declaredLength = static_cast<size_t>(L);
      size_t q = start + declaredLength;
      if (q + 1 < n && text[q + 1] == '\r') ++q;
      if (q < n && text[q] == ' ') ++q;
      if (q < n && text[q] == '\r') ++q;
      if (q < n && text[q] == '\n') ++q;
      if (text.substr(q, 9) == "endstream") {
        length = declaredLength;
        return true;
      }
    }
  }
  const size_t e = text.find("endstream", start);
  if (e != std::string_view::npos) {
    length = e - start;
    return true;
  }
  // No end keyword at all (a damaged or misspelt one): the declared length, where the text holds it, as
  // the other readers take it.
  if (!fits) return false;
  length = declaredLength;
  return true;
}

std::string TPDFIndObj::GetText() {
  TPDFObject* value = GetObject();
  std::string out;
  AppendHeader(out, ObjectNumber, Generation);
  if (value) value->WriteTo(out);
  if (out.empty() || out.back() != '\n') out += '\n';
  out += "endobj\n";
  return out;
}

std::string TPDFIndObj::GetSourceText() {
  if (!SwappedOut) return Document->ReadObjectText(*this);
  if (InSwapFile) return Document->ReadSwapRecord(ObjectNumber);
  return SwapText;
}

void TPDFIndObj::SwapOut() {
  // The swapped-out text replaces the source a deferred digest is taken from.
  GetDigest();
  Parsed = false;
  SwappedOut = true;
  std::string text;
  AppendHeader(text, ObjectNumber, Generation);
  if (Value) Value->WriteTo(text);
  if (!PDFCast<TPDFDictionary>(Value)) text += '\n';
  text += "endobj\n";
  if (Value) Value->Release();
  Value = nullptr;
  SwapText = std::move(text);
  InSwapFile = false;
  if (SwapText.size() > 1024) {
    Document->WriteSwapRecord(ObjectNumber, SwapText);
    if (Document->SwapRecordsEnabled()) {
      SwapText.clear();
      InSwapFile = true;
    }
  }
}

void TPDFIndObj::Decrypt() {
  TPDFObject* value = GetObject();
  if (Plain) return;
  // A stream whose key is not known yet (a document opened without the password its embedded files
  // need) stays enciphered until a password gives it.
  if (auto* stream = PDFCast<TPDFStream>(value); stream && Document->StreamLocked(*stream)) return;
  Plain = true;
  Document->DecryptObject(value, ObjectNumber, Generation);
}

// ---------------------------------------------------------------------------------------------------
// TPDFIndObjList

int32_t TPDFIndObjList::Compare(const TPDFIndObj& item, int32_t number, int32_t generation) {
  if (item.ObjectNumber != number) return item.ObjectNumber < number ? -1 : 1;
  if (item.Generation == generation) return 0;
  return generation < item.Generation ? -1 : 1;
}

bool TPDFIndObjList::Find(int32_t number, int32_t generation, int32_t& index) const {
  size_t lo = 0, hi = FItems.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = Compare(*FItems[mid], number, generation);
    if (c == 0) {
      index = static_cast<int32_t>(mid);
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = static_cast<int32_t>(lo);
  return false;
}

std::unique_ptr<TPDFIndObj> TPDFIndObjList::Add(std::unique_ptr<TPDFIndObj> object) {
  if (!object) return nullptr;
  int32_t index = 0;
  if (Find(object->ObjectNumber, object->Generation, index)) return object;
  FItems.insert(FItems.begin() + index, std::move(object));
  return nullptr;
}

void TPDFIndObjList::AddAll(std::vector<std::unique_ptr<TPDFIndObj>> objects) {
  for (auto& o : FItems) objects.push_back(std::move(o));
  FItems.clear();
  std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
    if (a->ObjectNumber != b->ObjectNumber) return a->ObjectNumber < b->ObjectNumber;
    return a->Generation > b->Generation;
  });
  FItems.reserve(objects.size());
  for (auto& o : objects) {
    if (!FItems.empty() && FItems.back()->ObjectNumber == o->ObjectNumber && FItems.back()->Generation == o->Generation)
      continue;
    FItems.push_back(std::move(o));
  }
}

TPDFIndObj* TPDFIndObjList::FindObject(int32_t number, int32_t generation) const {
  int32_t index = 0;
  return Find(number, generation, index) ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TPDFIndObjList::NextFreeNumber() const {
  const int32_t last = LastNumber();
  if (last < INT32_MAX) return std::max(last, 0) + 1;
  // The largest number is taken: the lowest gap from 1 up. Objects below FTakenBelow are passed over by
  // a binary search; the walk from there moves the mark to the gap it finds.
  auto it = std::lower_bound(FItems.begin(), FItems.end(), FTakenBelow,
                             [](const std::unique_ptr<TPDFIndObj>& o, int32_t n) { return o->ObjectNumber < n; });
  int32_t candidate = FTakenBelow;
  for (; it != FItems.end(); ++it) {
    const int32_t number = (*it)->ObjectNumber;
    if (number < candidate) continue;  // another generation of a number already passed
    if (number > candidate) break;
    if (candidate == INT32_MAX) return 0;
    ++candidate;
  }
  FTakenBelow = candidate;
  return candidate;
}

std::unique_ptr<TPDFIndObj> TPDFIndObjList::Extract(TPDFIndObj* object) {
  if (!object) return nullptr;
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (it->get() == object) {
      std::unique_ptr<TPDFIndObj> result = std::move(*it);
      FItems.erase(it);
      if (result->ObjectNumber > 0 && result->ObjectNumber < FTakenBelow) FTakenBelow = result->ObjectNumber;
      return result;
    }
  }
  return nullptr;
}

}  // namespace kavrel
