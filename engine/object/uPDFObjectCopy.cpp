/*
 * Rebuilds an object tree in another structure by recursing on the object's kind and creating each
 * node through the target's factory methods. Containers are filled from recursive copies, while
 * indirect references are reproduced by number and not followed. Numbers pass through their
 * written form, so a copy holds what a reader of the text would get. A depth count carried down
 * the recursion bounds how deeply arrays and dictionaries nest.
 */
#include "engine/object/uPDFObjectCopy.h"

#include <cstdint>
#include <string>

#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

bool IsContainer(const TPDFObject* object) {
  return object->Kind() == TPDFObjectKind::Array || object->Kind() == TPDFObjectKind::Dictionary;
}

// depth: the containers around the object.
TPDFObject* Copy(TPDFStructure& target, const TPDFObject* object, int depth) {
  switch (object->Kind()) {
    case TPDFObjectKind::Null:
      return target.NewNull();
    case TPDFObjectKind::Boolean:
      return target.NewBoolean(static_cast<const TPDFBoolean*>(object)->Value);
    case TPDFObjectKind::Numeric: {
      auto* source = static_cast<const TPDFNumeric*>(object);
      // The value may change here; Exact and the digits are then carried over from the source.
      TPDFNumeric* copy = target.NewNumeric(PDFWrittenValue(*source));
      copy->Exact = source->Exact;
      copy->SetDigits(source->Digits());
      return copy;
    }
    case TPDFObjectKind::String: {
      auto* s = static_cast<const TPDFString*>(object);
      return target.NewString(s->Value, s->StrKind);
    }
    case TPDFObjectKind::Name:
      return target.NewName(static_cast<const TPDFName*>(object)->Value);
    case TPDFObjectKind::IndRef: {
      auto* r = static_cast<const TPDFIndRef*>(object);
      // The same numbers now refer to whatever the target holds under them; not resolving also
      // keeps reference cycles out of the recursion.
      return target.NewIndRef(r->RefObjectNumber, r->RefGeneration);
    }
    case TPDFObjectKind::Array: {
      auto* source = static_cast<const TPDFArray*>(object);
      TPDFArray* array = target.NewArray();
      for (int32_t i = 0; i < source->Count(); ++i) {
        const TPDFObject* item = source->GetItem(i);
        // The outermost container has depth 0, so kMaxParseDepth levels survive. A dropped or null
        // item leaves no placeholder, and later items move down one index.
        if (!item || (IsContainer(item) && depth + 1 >= kMaxParseDepth)) continue;
        array->Add(Copy(target, item, depth + 1));
      }
      return array;
    }
    case TPDFObjectKind::Dictionary: {
      auto* source = static_cast<const TPDFDictionary*>(object);
      TPDFDictionary* dict = target.NewDictionary();
      for (int32_t i = 0; i < source->Count(); ++i) {
        const auto [key, value] = source->GetPair(i);
        // A pair that is too deep goes as a whole, key included.
        if (!key || !value || (IsContainer(value) && depth + 1 >= kMaxParseDepth)) continue;
        // The key is made before its value, as the parser makes them.
        TPDFName* name = target.NewName(key->Value);
        dict->AddPair(name, Copy(target, value, depth + 1));
      }
      return dict;
    }
    case TPDFObjectKind::Stream: {
      auto* source = static_cast<const TPDFStream*>(object);
      TPDFStream* stream = target.NewStream(source->GetData());
      // The dictionary gets the stream's own depth, since the stream itself does not count as a
      // level.
      if (source->Dictionary())
        stream->SetDictionary(static_cast<TPDFDictionary*>(Copy(target, source->Dictionary(), depth)));
      return stream;
    }
  }
  return nullptr;
}

}  // namespace

double PDFWrittenValue(const TPDFNumeric& number) {
  // Read back as the parser reads a number token: every digit, the nearest double.
  return ParsePDFNumber(number.WriteToString());
}

TPDFObject* CopyPDFObject(TPDFStructure& target, const TPDFObject* object) {
  // Starts at depth 0, as if nothing enclosed the object, even when it sits deep inside its
  // source.
  return object ? Copy(target, object, 0) : nullptr;
}

}  // namespace kavrel
