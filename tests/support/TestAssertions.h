// Test helpers that need GoogleTest: byte comparison with a useful message, and a structure whose
// references resolve to objects registered under their numbers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/object/uPDFStructure.h"

namespace kavrel::test {

// Equal bytes; otherwise the sizes and the first difference.
inline testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  auto at = [i](const std::string& s) {
    return i < s.size() ? std::to_string(static_cast<uint8_t>(s[i])) : std::string("end");
  };
  return testing::AssertionFailure() << "sizes " << actual.size() << " / " << expected.size()
                                     << ", first difference at " << i << ": " << at(actual) << " / " << at(expected);
}

struct TObjects {
  TPDFStructure S;
  std::map<int32_t, TPDFObject*> Numbered;
  TObjects() {
    S.OnResolve = [this](TPDFObject*, int32_t n, int32_t, TPDFObject*& out) {
      auto it = Numbered.find(n);
      out = it == Numbered.end() ? nullptr : it->second;
    };
  }
  TPDFObject* Parse(const std::string& text) {
    TPDFObject* o = S.ParseObject(text);
    EXPECT_NE(o, nullptr) << text;
    return o;
  }
  TPDFDictionary* Dict(const std::string& text) { return PDFCast<TPDFDictionary>(Parse(text)); }
  void Add(int32_t n, const std::string& text) { Numbered[n] = Parse(text); }
};

// Objects as above whose new indirect objects are numbered from 100 on and resolve again under that
// number.
struct TNumberedObjects : TObjects {
  int32_t Next = 100;
  TNumberedObjects() {
    S.OnAddIndirect = [this](TPDFObject*, int32_t& number, int32_t& generation, TPDFObject* object) {
      number = Next++;
      generation = 0;
      object->SetIndirect(number, 0);
      Numbered[number] = object;
    };
  }
};

}  // namespace kavrel::test
