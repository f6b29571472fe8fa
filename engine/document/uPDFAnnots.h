// The annotation list of the selected page: the number of annotations and a fixed set of properties of one
// selected annotation, read into three small lists (integers, reals, texts) keyed by property codes; and the
// replacement of an annotation's Contents.
//
// Property codes (filled by SelectAnnot):
//   text 101 Subtype, 102 Contents, 103 NM, 104 M (bytes as stored), 105 Name, 110 T (title),
//        112 the target file (GoToR, Launch) or the URI (bytes as stored)
//   real 105 left, 106 bottom, 107 width, 108 height of the normalised Rect; 115-117 the first three
//        components of C (0.5 each when missing)
//   int  109 F (flags), 111 kind of link target (0 Dest, 1 GoTo, 2 GoToR, 4 Launch, 6 URI),
//        112 the destination object, 113 the Parent object, 114 the annotation object (object handles)
// Contents, NM and T are PDF text strings and are given as 8-bit text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

// A text with a numeric tag.
struct TTagString {
  int32_t Tag = 0;
  std::string Text;
};

// Maps an object to the integer handle under which callers see it (0 for nullptr).
using TObjectHandleEvent = std::function<int32_t(TPDFObject* object)>;

class TPDFAnnots {
 public:
  TPDFAnnots() = default;

  // Binds the page's Annots array (not owned; nullptr for none) and clears the selection. The property
  // lists keep their content until another index is selected.
  void SetAnnotsArray(TPDFArray* annots);
  // Unbinds, clears the selection and empties the property lists.
  void Reset();
  // The items of the bound array, 0 without one.
  int32_t AnnotationCount() const;
  // Reads the properties of annotation index (0-based) into the lists. Selecting the selected index again
  // keeps the lists; an index out of range leaves them empty.
  void SelectAnnot(int32_t index);
  // The value recorded for the code: 0 or the empty text when none.
  int32_t GetIntProperty(int32_t code) const;
  double GetDblProperty(int32_t code) const;
  std::string GetStrProperty(int32_t code) const;
  // Replaces the Contents of annotation index (0-based) by the 8-bit text (stored as a PDF text string)
  // and removes its rich-text contents RC. False when the index is out of range or the item is not a
  // dictionary. The cached properties are not refreshed.
  bool SetAnnotContents(int32_t index, const std::string& text);
  void ClearProperties();

  int32_t SelectedIndex() const { return FSelected; }

  // The document's object handles. Without this event the list keeps handles of its own (1, 2, ... in the
  // order objects are first handed out), which ObjectFromHandle turns back into objects.
  TObjectHandleEvent OnObjectHandle;
  int32_t ObjectHandle(TPDFObject* object);
  // The object of a handle this list handed out itself; nullptr for an unknown handle.
  TPDFObject* ObjectFromHandle(int32_t handle) const;

 private:
  struct TIntProperty {
    int32_t Code;
    int32_t Value;
  };
  struct TDblProperty {
    int32_t Code;
    double Value;
  };

  // The entry of the dictionary, a reference resolved.
  static TPDFObject* GetValue(const TPDFDictionary* dictionary, std::string_view key);
  void ReadProperties(TPDFObject* item);
  void ReadLinkTarget(const TPDFDictionary* annot);
  void SetInt(int32_t code, int32_t value) { FIntProperties.push_back({code, value}); }
  void SetDbl(int32_t code, double value) { FDblProperties.push_back({code, value}); }
  void SetStr(int32_t code, std::string text) { FStrProperties.push_back({code, std::move(text)}); }

  TPDFArray* FAnnots = nullptr;
  std::vector<TIntProperty> FIntProperties;
  std::vector<TDblProperty> FDblProperties;
  std::vector<TTagString> FStrProperties;
  int32_t FSelected = -1;

  std::unordered_map<const TPDFObject*, int32_t> FHandles;
  std::vector<TPDFObject*> FHandleObjects;
};

}  // namespace kavrel
