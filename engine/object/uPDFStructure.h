// The in-memory model of PDF objects, the per-document registry that owns them, the object parser and
// the stream data operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/object/uPDFMatrix.h"
#include "engine/object/uPDFObjectPool.h"
#include "platform/pfClasses.h"

namespace kavrel {

class TPDFStructure;
class TPDFDictionary;

enum class TPDFObjectKind : uint8_t { Null, Boolean, Numeric, String, Name, Array, Stream, IndRef, Dictionary };

// Base of every PDF object. Objects are created, registered and freed only by their owning structure;
// containers hold plain references to other objects of the same structure.
class TPDFObject {
 public:
  TPDFObject(const TPDFObject&) = delete;
  TPDFObject& operator=(const TPDFObject&) = delete;
  virtual ~TPDFObject() = default;

  TPDFStructure* Owner;
  bool IsIndirect = false;
  int32_t ObjectNumber = 0;
  int32_t Generation = 0;

  TPDFObjectKind Kind() const { return FKind; }
  // The class name without its "T" and "PDF" prefixes: Dictionary, IndRef, Null, ...
  std::string TypeName() const;
  virtual const char* ClassName() const = 0;
  // Hands the object (and, for containers, its parts) back to the owner, which frees what nothing holds.
  virtual void Release();
  // The object's PDF text.
  std::string WriteToString() const;
  // Appends the object's PDF text.
  virtual void WriteTo(std::string& out) const = 0;
  // True when the object holds the given one directly.
  virtual bool Refers(const TPDFObject* object) const { return false; }
  // Adds delta to the object numbers of every reference inside the object (see ShiftedObjectNumber).
  virtual void ShiftObjectNumbers(int32_t delta) {}
  void SetIndirect(int32_t number, int32_t generation);

 protected:
  TPDFObject(TPDFStructure* owner, TPDFObjectKind kind) : Owner(owner), FKind(kind) {}
  // Containers count their holds on an object, so that the owner knows in constant time whether a
  // registered container still holds it.
  static void Hold(TPDFObject* object) {
    if (object) ++object->FHolders;
  }
  static void Unhold(TPDFObject* object) {
    if (object && object->FHolders > 0) --object->FHolders;
  }
  // Drops the holds this object has on others (when it is freed on its own).
  virtual void UnholdParts() {}

 private:
  friend class TPDFStructure;
  TPDFObjectKind FKind;
  uint32_t FHolders = 0;
};

// An object number moved by delta. A result outside 0 ... 2^31 - 1 (no number of a 32-bit object table)
// becomes 0, which names no object, rather than wrapping round onto the number of another.
inline int32_t ShiftedObjectNumber(int32_t number, int32_t delta) {
  const int64_t shifted = static_cast<int64_t>(number) + delta;
  return shifted < 0 || shifted > INT32_MAX ? 0 : static_cast<int32_t>(shifted);
}

// The object cast by kind, nullptr when the object is of another kind (or nullptr).
template <class T>
T* PDFCast(TPDFObject* object) {
  return object && object->Kind() == T::StaticKind ? static_cast<T*>(object) : nullptr;
}
template <class T>
const T* PDFCast(const TPDFObject* object) {
  return object && object->Kind() == T::StaticKind ? static_cast<const T*>(object) : nullptr;
}

class TPDFNull final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Null;
  explicit TPDFNull(TPDFStructure* owner) : TPDFObject(owner, StaticKind) {}
  const char* ClassName() const override { return "TPDFNull"; }
  void WriteTo(std::string& out) const override;
};

class TPDFBoolean final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Boolean;
  TPDFBoolean(TPDFStructure* owner, bool value) : TPDFObject(owner, StaticKind), Value(value) {}
  const char* ClassName() const override { return "TPDFBoolean"; }
  void WriteTo(std::string& out) const override;
  bool GetValue() const { return Value; }
  void SetValue(bool value) { Value = value; }
  bool Value;
};

class TPDFNumeric final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Numeric;
  TPDFNumeric(TPDFStructure* owner, double value) : TPDFObject(owner, StaticKind), Value(value) {}
  const char* ClassName() const override { return "TPDFNumeric"; }
  void WriteTo(std::string& out) const override;
  double GetValue() const { return Value; }
  // The value rounded to the nearest integer, halves to the even neighbour (saturated to 32 bits).
  int32_t GetAsInteger() const;
  void SetValue(double value) {
    Value = value;
    Exact = false;
    FDigits.reset();
  }
  double Value;
  // Read from text (a real, or an integer beyond 32 bits): written with every digit it needs (the
  // shortest text that reads back as the same value) instead of the registry's decimals, so that a save
  // keeps it.
  bool Exact = false;
  // The digits of an integer read from text whose value no double holds exactly (beyond 2^53): the
  // value is their nearest double, and they are written back as they stood while the value stays that
  // one. Empty for every other number.
  std::string_view Digits() const { return FDigits ? std::string_view(*FDigits) : std::string_view(); }
  void SetDigits(std::string_view digits) {
    if (digits.empty())
      FDigits.reset();
    else
      FDigits = std::make_unique<std::string>(digits);
  }

 private:
  // Held apart, so that the numbers that need none (nearly all) stay as small as they are.
  std::unique_ptr<std::string> FDigits;
};

// String kinds: literal, hexadecimal, and bracketed (a fixed-width placeholder patched after writing).
enum : uint8_t { skLiteral = 0, skHex = 1, skBracketed = 2 };

class TPDFString final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::String;
  TPDFString(TPDFStructure* owner, std::string value, uint8_t kind)
      : TPDFObject(owner, StaticKind), Value(std::move(value)), StrKind(kind) {}
  const char* ClassName() const override { return "TPDFString"; }
  void WriteTo(std::string& out) const override;
  const std::string& GetValue() const { return Value; }
  void SetValue(std::string value) { Value = std::move(value); }
  std::string WriteLiteral() const;
  std::string Value;
  uint8_t StrKind;
};

class TPDFName final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Name;
  TPDFName(TPDFStructure* owner, std::string value) : TPDFObject(owner, StaticKind), Value(std::move(value)) {}
  const char* ClassName() const override { return "TPDFName"; }
  void WriteTo(std::string& out) const override;
  void SetValue(std::string value) { Value = std::move(value); }
  std::string Value;  // without the "/"
  bool Shared = false;
};

class TPDFArray final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Array;
  explicit TPDFArray(TPDFStructure* owner) : TPDFObject(owner, StaticKind) {}
  const char* ClassName() const override { return "TPDFArray"; }
  void Release() override;
  void WriteTo(std::string& out) const override;
  bool Refers(const TPDFObject* object) const override;
  void ShiftObjectNumbers(int32_t delta) override;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  int32_t SpareCount() const { return FSpareCount; }
  TPDFObject* GetItem(int32_t i) const;
  void Add(TPDFObject* object);
  void Insert(int32_t i, TPDFObject* object);
  void Delete(int32_t i);
  void Remove(TPDFObject* object, bool byText);
  int32_t IndexOfText(const TPDFObject* object) const;
  bool ContainsText(std::string_view text) const;
  void Move(int32_t from, int32_t to);
  void Replace(int32_t i, TPDFObject* object);
  void SetItem(int32_t i, TPDFObject* object);
  void Reserve(int32_t n);
  void Clear();

 protected:
  void UnholdParts() override;

 private:
  std::vector<TPDFObject*> FItems;
  int32_t FSpareCount = 0;
};

class TPDFIndRef final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::IndRef;
  TPDFIndRef(TPDFStructure* owner, int32_t number, int32_t generation)
      : TPDFObject(owner, StaticKind), RefGeneration(generation), RefObjectNumber(number) {}
  const char* ClassName() const override { return "TPDFIndRef"; }
  void WriteTo(std::string& out) const override;
  void ShiftObjectNumbers(int32_t delta) override { RefObjectNumber = ShiftedObjectNumber(RefObjectNumber, delta); }
  // The object the reference names, asked of the owner's resolver each time; nullptr without one.
  TPDFObject* Resolve() const;
  int32_t RefGeneration;
  int32_t RefObjectNumber;
};

class TPDFDictionary final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Dictionary;
  using TPair = std::pair<TPDFName*, TPDFObject*>;
  explicit TPDFDictionary(TPDFStructure* owner) : TPDFObject(owner, StaticKind) {}
  const char* ClassName() const override { return "TPDFDictionary"; }
  void Release() override;
  void WriteTo(std::string& out) const override;
  bool Refers(const TPDFObject* object) const override;
  void ShiftObjectNumbers(int32_t delta) override;

  int32_t Count() const { return static_cast<int32_t>(FPairs.size()); }
  TPair GetPair(int32_t i) const;
  // Position of the last entry whose key equals the name, -1 when none. Keys compare as exact bytes,
  // or with Windows-1252 case folding when case is ignored.
  int32_t IndexOf(std::string_view name, bool caseSensitive = true) const;
  TPDFObject* GetValue(std::string_view name, bool resolve = true, bool caseSensitive = true) const;
  double GetNumber(std::string_view name, bool resolve, double defaultValue) const;
  int32_t GetInteger(std::string_view name, bool resolve, int32_t defaultValue) const;
  std::string GetName(std::string_view name, bool resolve, std::string_view defaultValue) const;
  TFloatPoint GetPoint(std::string_view name, bool resolve, const TFloatPoint& defaultValue) const;
  TFloatRect GetRect(std::string_view name, bool resolve, const TFloatRect& defaultValue) const;
  std::string GetType() const;
  void SetValue(std::string_view name, TPDFObject* value);
  void AddPair(TPDFName* key, TPDFObject* value);
  void DeletePair(int32_t i);
  void RemoveKey(std::string_view name);
  void DeleteKey(std::string_view name);
  void Clear();
  void Assign(const TPDFDictionary* other);

 protected:
  void UnholdParts() override;

 private:
  std::vector<TPair> FPairs;
};

class TPDFStream final : public TPDFObject {
 public:
  static constexpr TPDFObjectKind StaticKind = TPDFObjectKind::Stream;
  explicit TPDFStream(TPDFStructure* owner);
  const char* ClassName() const override { return "TPDFStream"; }
  void Release() override;
  void WriteTo(std::string& out) const override;
  bool Refers(const TPDFObject* object) const override;
  void ShiftObjectNumbers(int32_t delta) override;

  TPDFDictionary* Dictionary() const { return FDictionary; }
  const std::string& GetData() const { return FData; }
  // Sets the stored (encoded) bytes and keeps "Length" equal to their count.
  void SetData(std::string bytes);
  // Keeps the first `keep` bytes of the data (all of them when there are fewer) and appends the tail,
  // keeping "Length" equal to the count: an owner that grows the data at its end pays for the tail only.
  void ReplaceDataEnd(size_t keep, std::string_view tail);
  // A number that changes with every change of the data or of the dictionary object made through this
  // class; no two changes of any streams get the same number. An owner that keeps the data in step with
  // a text of its own tells by it whether someone else has changed the stream since it last wrote.
  uint64_t DataStamp() const { return FDataStamp; }
  void SetDictionary(TPDFDictionary* dictionary);
  // Stores bytes, Flate-compressed when asked; the previous filters no longer apply and are removed.
  void StoreData(const std::string& bytes, bool compress);
  // Reads the whole stream into the data, as StoreData does.
  void LoadFromStream(TStream& stream, bool compress);
  // The data with the general-purpose filters of the dictionary undone.
  std::string GetDecodedData() const;
  // As GetDecodedData, but the last filter may stop once it has produced `wanted` bytes (a reader that
  // needs only the start of the data is spared decoding all of it). `whole` tells whether the result
  // is all that GetDecodedData gives; when it is false the result is a prefix of that, at least
  // `wanted` bytes long.
  std::string GetDecodedPrefix(size_t wanted, bool& whole) const;

 protected:
  void UnholdParts() override;

 private:
  // The length entry set to the data's size, and a new stamp.
  void DataChanged();

  TPDFDictionary* FDictionary;
  std::string FData;
  uint64_t FDataStamp;
};

// Frees an object of a structure: runs its destructor and hands its block back to the owner's pool.
struct TPDFObjectDeleter {
  void operator()(TPDFObject* object) const noexcept;
};

using TResolveEvent =
    std::function<void(TPDFObject* sender, int32_t objectNumber, int32_t generation, TPDFObject*& object)>;
using TAddIndirectEvent =
    std::function<void(TPDFObject* sender, int32_t& objectNumber, int32_t& generation, TPDFObject* object)>;

// The owner, factory, registry and parser of the PDF objects of one document.
class TPDFStructure {
 public:
  TPDFStructure() = default;
  TPDFStructure(const TPDFStructure&) = delete;
  TPDFStructure& operator=(const TPDFStructure&) = delete;
  ~TPDFStructure();

  TResolveEvent OnResolve;
  TAddIndirectEvent OnAddIndirect;
  std::string NumberFormat = "0.0000";
  int32_t Decimals = 4;

  // Sets the decimals written for numbers (2 to 8) with the matching number format.
  void SetPrecision(int32_t decimals);
  void Reserve(int32_t n);
  // Frees the object when it is registered here, is not a shared name and no registered container
  // holds it; otherwise does nothing. The object must be alive (or nullptr).
  void RemoveObject(TPDFObject* object);
  int32_t Count() const { return static_cast<int32_t>(FRegistry.size()); }
  // The parser makes no object once this many are registered: the text being parsed ends there, so
  // that decoded data that packs millions of tiny objects cannot exhaust memory. Unlimited by default.
  void SetObjectLimit(size_t limit) { FObjectLimit = limit; }
  size_t ObjectLimit() const { return FObjectLimit; }
  // A budget of bytes for the objects the parser makes (unlimited by default): each object spends what
  // it takes in memory (itself, its places in the registry and in its container, the bytes of a string
  // or name), and once the budget is spent the text ends there, as at the object limit. What is left
  // carries over from one parse to the next.
  void SetByteBudget(size_t bytes) { FByteBudget = bytes; }
  size_t ByteBudget() const { return FByteBudget; }
  // Takes the bytes from the budget; false (and the budget spent) when it holds fewer.
  bool SpendBytes(size_t bytes) {
    if (FByteBudget == SIZE_MAX) return true;
    if (bytes > FByteBudget) {
      FByteBudget = 0;
      return false;
    }
    FByteBudget -= bytes;
    return true;
  }
  // Whether a parse has ended a text early at the limit or the budget (set by the parser).
  bool ObjectLimitReached() const { return FObjectLimitReached; }
  void MarkObjectLimitReached() { FObjectLimitReached = true; }
  // The registry's length in slots: the registered objects and the spare slots after them.
  int32_t RegistryLength() const { return Count() + FSpareCount; }
  int32_t SpareCount() const { return FSpareCount; }
  TPDFObject* GetObject(int32_t i) const;

  TPDFNull* NewNull();
  TPDFBoolean* NewBoolean(bool value);
  TPDFNumeric* NewNumeric(double value);
  TPDFString* NewString(std::string bytes, uint8_t kind);
  TPDFName* NewName(std::string value);
  TPDFIndRef* NewIndRef(int32_t objectNumber, int32_t generation);
  TPDFArray* NewArray();
  TPDFArray* NewArrayOfObjects(std::initializer_list<TPDFObject*> objects);
  TPDFArray* NewArrayOfIntegers(std::initializer_list<int32_t> values);
  TPDFArray* NewArrayOfDoubles(std::initializer_list<double> values);
  TPDFDictionary* NewDictionary();
  TPDFStream* NewStream(std::string bytes);

  // The first registered name, in registry order, whose value equals the given bytes.
  TPDFName* FindName(std::string_view value) const;
  // The key name for dictionaries: one object per structure for the common key names.
  TPDFName* SharedName(std::string_view value);
  // Moves the object number of every reference by delta (see ShiftedObjectNumber); generations become 0
  // when asked.
  void RenumberReferences(int32_t delta, bool resetGenerations);

  // Parses the text of one PDF object; nullptr when the first token cannot be read.
  TPDFObject* ParseObject(std::string_view text);
  // As ParseObject, and reports how many bytes of the text the object took.
  TPDFObject* ParseObject(std::string_view text, size_t& consumed);
  static std::string DecodeLiteralString(std::string_view token);
  static std::string DecodeHexString(std::string_view token);

  static bool IsCommonKeyName(std::string_view value);
  // The bytes the structure holds for the objects themselves (not for their texts and lists).
  size_t PoolBytes() const { return FPool.HeldBytes(); }

 private:
  using TOwned = std::unique_ptr<TPDFObject, TPDFObjectDeleter>;
  // Makes the object in a block of the pool, not registered yet.
  template <class T, class... Args>
  TOwned Construct(Args&&... args) {
    static_assert(sizeof(T) <= TPDFObjectPool::kMaxBlock);
    void* block = FPool.Allocate(sizeof(T));
    try {
      return TOwned(::new (block) T(this, std::forward<Args>(args)...));
    } catch (...) {
      FPool.Free(block, sizeof(T));
      throw;
    }
  }
  // Makes the object and registers it (its parts, made by its constructor, register first).
  template <class T, class... Args>
  T* Make(Args&&... args) {
    TOwned object = Construct<T>(std::forward<Args>(args)...);
    T* result = static_cast<T*>(object.get());
    Register(std::move(object));
    return result;
  }
  void Register(TOwned object);
  friend class TPDFStream;
  friend struct TPDFObjectDeleter;

  // Declared first, so that it outlives the registry whose objects live in it.
  TPDFObjectPool FPool;
  std::vector<TOwned> FRegistry;
  int32_t FSpareCount = 0;
  size_t FObjectLimit = SIZE_MAX;
  size_t FByteBudget = SIZE_MAX;
  bool FObjectLimitReached = false;
  std::array<TPDFName*, 30> FCommonNames{};
};

// The object a reference names (nullptr when it names nothing); any other object itself.
inline TPDFObject* PDFResolved(TPDFObject* object) {
  if (auto* ref = PDFCast<TPDFIndRef>(object)) return ref->Resolve();
  return object;
}

// The number at an index of an array, an item that is a reference followed to its object: the arrays
// of numbers a file holds (boxes, rectangles, matrices, widths) may hold any of their numbers as
// indirect objects. nullptr for a missing array or index, or an item that is no number.
inline TPDFNumeric* PDFNumberItem(const TPDFArray* array, int32_t index) {
  return array ? PDFCast<TPDFNumeric>(PDFResolved(array->GetItem(index))) : nullptr;
}

// Parser helpers (the character classes are in engine/object/uPDFLexer.h).
bool IsDigitChar(char c);
bool IsHexDigitChar(char c);
uint8_t HexPairToByte(char high, char low);
bool IsOctalEscape(std::string_view text);
std::string HexStringToBytes(std::string_view token);

// The ASCIIHexDecode and RunLengthDecode filters.
std::string DecodeASCIIHex(std::string_view data);
std::string DecodeRunLength(std::string_view data);

// The deepest nesting of arrays and dictionaries the parser reads; deeper text reads as nothing.
constexpr int kMaxParseDepth = 1000;

}  // namespace kavrel
