// Captured pages of a directly accessed file: a page's content moved into a new Form XObject, the page
// unlinked from the tree, and a captured page drawn scaled into a rectangle of another page.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFObjectCopy.h"

namespace kavrel {

namespace {

// The joined content a capture takes; a content array that names one stream thousands of times cannot
// claim memory without end.
constexpr size_t kMaxCapturedContent = size_t{256} << 20;
// The walk over the other pages' content renews its temporary structure after this many objects.
constexpr int32_t kObjectsPerStructure = 256;
constexpr std::string_view kCapturedPrefix = "cKVLCap";

std::string RefText(int32_t number, int32_t generation) {
  return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// The number after the prefix of a resource name "cKVLCap<digits>"; -1 for any other name. Numbers too
// long for 32 bits count as the largest.
int64_t CapturedNumber(std::string_view name) {
  if (name.size() <= kCapturedPrefix.size() || name.substr(0, kCapturedPrefix.size()) != kCapturedPrefix) return -1;
  int64_t value = 0;
  for (char c : name.substr(kCapturedPrefix.size())) {
    if (c < '0' || c > '9') return -1;
    value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
  }
  return value;
}

}  // namespace

bool TSmartPDFDocument::ReadBox(TPDFObject* box, TPDFStructure& structure, double (&values)[4]) {
  auto* array = PDFCast<TPDFArray>(box);
  if (!array || array->Count() != 4) return false;
  for (int32_t i = 0; i < 4; ++i) {
    auto* number = PDFCast<TPDFNumeric>(Read(array->GetItem(i), structure));
    if (!number || !std::isfinite(number->GetValue())) return false;
    values[i] = number->GetValue();
  }
  return true;
}

TPDFObject* TSmartPDFDocument::InheritedWithHolder(int32_t page, std::string_view key, TPDFStructure& structure,
                                                   int32_t& holder) {
  std::unordered_set<int32_t> visited{page};
  int32_t current = page;
  auto* d = PDFCast<TPDFDictionary>(GetObject(current, &structure));
  for (int32_t depth = 0; d && depth < TSmartPDFDocument::kMaxTreeDepth; ++depth) {
    if (TPDFObject* value = d->GetValue(key, false)) {
      holder = current;
      if (auto* ref = PDFCast<TPDFIndRef>(value)) {
        holder = ref->RefObjectNumber;
        return GetObject(ref->RefObjectNumber, &structure);
      }
      return value;
    }
    auto* parent = PDFCast<TPDFIndRef>(d->GetValue("Parent", false));
    if (!parent || !visited.insert(parent->RefObjectNumber).second) return nullptr;
    current = parent->RefObjectNumber;
    d = PDFCast<TPDFDictionary>(GetObject(current, &structure));
  }
  return nullptr;
}

TPDFObject* TSmartPDFDocument::CopyForObject(const TPDFObject* value, int32_t holder, int32_t target) {
  TPDFObject* copy = CopyPDFObject(*Structure, value);
  if (copy && Encrypting()) {
    // Strings read from the file carry the key of the object that held them; the copy takes the key of
    // its new holder, or stays in the clear in a new object (encrypted when it is saved).
    if (!HeldInClear(holder)) Info->DecryptObject(copy, holder, FileGeneration(holder));
    if (target > 0 && !HeldInClear(target)) Info->EncryptObject(copy, target, FileGeneration(target));
  }
  return copy;
}

void TSmartPDFDocument::ContentStreams(TPDFDictionary* page, TPDFStructure& structure, std::vector<int32_t>& streams) {
  TPDFObject* contents = page->GetValue("Contents", false);
  if (auto* ref = PDFCast<TPDFIndRef>(contents)) {
    TPDFObject* target = GetObject(ref->RefObjectNumber, &structure);
    if (PDFCast<TPDFStream>(target)) {
      streams.push_back(ref->RefObjectNumber);
      return;
    }
    contents = target;
  }
  if (auto* list = PDFCast<TPDFArray>(contents)) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (auto* item = PDFCast<TPDFIndRef>(list->GetItem(i))) streams.push_back(item->RefObjectNumber);
  }
}

std::string TSmartPDFDocument::CurrentPageContent(int32_t page) {
  TPDFStructure temporary;
  auto* d = PDFCast<TPDFDictionary>(GetObject(page, &temporary));
  if (!d) return std::string();
  std::vector<int32_t> streams;
  ContentStreams(d, temporary, streams);
  std::string result;
  for (int32_t n : streams) {
    TPDFStructure one;
    TPDFObject* object = GetObject(n, &one);
    if (!PDFCast<TPDFStream>(object)) continue;
    // A changed or new stream is decoded from a copy: the kept object keeps its bytes.
    auto* stream = PDFCast<TPDFStream>(object->Owner == &one ? object : CopyPDFObject(one, object));
    if (Encrypting() && !HeldInClear(n)) Info->DecryptObject(stream, n, FileGeneration(n));
    const std::string data = stream->GetDecodedData();
    // Streams meet at a token boundary: one that ends without white space gets a line end.
    const bool separate = !result.empty() && !std::isspace(static_cast<unsigned char>(result.back()));
    if (result.size() + data.size() + 1 > kMaxCapturedContent) break;
    if (separate) result += '\n';
    result += data;
  }
  return result;
}

void TSmartPDFDocument::BuildContentUse() {
  FContentDrawer.clear();
  ++FContentBuilds;
  FContentChanges = ChangedNumbers.Count();
  if (!PagesRef) return;
  TSmartRenewedStructure temporary(kObjectsPerStructure);
  std::unordered_set<int32_t> visited;
  std::vector<std::pair<int32_t, int32_t>> pending{{PagesRef->RefObjectNumber, 0}};  // node, depth
  std::vector<int32_t> streams;
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > TSmartPDFDocument::kMaxTreeDepth || !visited.insert(node).second) continue;
    TPDFStructure& structure = temporary.Next();
    auto* d = PDFCast<TPDFDictionary>(GetObject(node, &structure));
    if (!d) continue;
    if (d->GetName("Type", false, "") == "Page") {
      streams.clear();
      ContentStreams(d, structure, streams);
      for (int32_t s : streams) {
        auto [at, added] = FContentDrawer.emplace(s, node);
        if (!added && at->second != node) at->second = -1;
      }
      continue;
    }
    auto* kids = PDFCast<TPDFArray>(Read(d->GetValue("Kids", false), structure));
    if (!kids) continue;
    for (int32_t i = 0; i < kids->Count(); ++i)
      if (auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i))) pending.push_back({ref->RefObjectNumber, depth + 1});
  }
}

bool TSmartPDFDocument::DrawnElsewhere(int32_t stream, int32_t page) {
  // Inside a capture operation that found the record current, its own changes do not make it stale.
  if (FContentHolds == 0 && FContentChanges != ChangedNumbers.Count()) BuildContentUse();
  const auto at = FContentDrawer.find(stream);
  return at != FContentDrawer.end() && at->second != page;
}

TSmartPDFDocument::TContentUseKeeper::TContentUseKeeper(TSmartPDFDocument& document)
    : FDocument(document),
      FCurrent(document.FContentChanges == document.ChangedNumbers.Count()),
      FBuilds(document.FContentBuilds) {
  if (FCurrent) ++FDocument.FContentHolds;
}

TSmartPDFDocument::TContentUseKeeper::~TContentUseKeeper() {
  // What the capture operations change leaves the record on the safe side: a page unlinked or a stream
  // dropped from a page still counts as drawn, and new streams belong to one page only.
  if (FCurrent) --FDocument.FContentHolds;
  if (FCurrent || FDocument.FContentBuilds != FBuilds) FDocument.FContentChanges = FDocument.ChangedNumbers.Count();
}

TPDFIndRef* TSmartPDFDocument::CapturePage(TPDFIndRef* page, int32_t cropBoxSwitch) {
  TContentUseKeeper keeper(*this);
  ForgetFoundPage();
  if (!page) return nullptr;
  const int32_t n = page->RefObjectNumber;
  TPDFStructure temporary;
  if (!PDFCast<TPDFDictionary>(GetObject(n, &temporary))) return nullptr;

  TPDFStream* form = Structure->NewStream(FlateEncodeString(CurrentPageContent(n)));
  TPDFDictionary* d = form->Dictionary();
  d->SetValue("Type", Structure->NewName("XObject"));
  d->SetValue("Subtype", Structure->NewName("Form"));
  d->SetValue("FormType", Structure->NewNumeric(1));
  double box[4];
  int32_t holder = 0;
  bool haveBox = cropBoxSwitch == 1 && ReadBox(InheritedWithHolder(n, "CropBox", temporary, holder), temporary, box);
  if (!haveBox) haveBox = ReadBox(InheritedWithHolder(n, "MediaBox", temporary, holder), temporary, box);
  if (haveBox) d->SetValue("BBox", Structure->NewArrayOfDoubles({box[0], box[1], box[2], box[3]}));
  if (auto* resources = PDFCast<TPDFDictionary>(InheritedWithHolder(n, "Resources", temporary, holder)))
    d->SetValue("Resources", CopyForObject(resources, holder, 0));
  d->SetValue("Filter", Structure->NewArrayOfObjects({Structure->NewName("FlateDecode")}));
  TPDFIndRef* result = AddObject(form);

  ClearPageContents(page);
  HidePage(page);
  return result;
}

void TSmartPDFDocument::ClearPageContents(TPDFIndRef* page) {
  if (!page) return;
  const int32_t n = page->RefObjectNumber;
  std::vector<int32_t> streams;
  {
    TPDFStructure temporary;
    auto* d = PDFCast<TPDFDictionary>(GetObject(n, &temporary));
    if (!d) return;
    ContentStreams(d, temporary, streams);
  }
  if (streams.empty()) return;
  // A stream that another page of the tree draws as well keeps its data; this page stops drawing it.
  TContentUseKeeper keeper(*this);
  std::unordered_set<int32_t> done;
  std::vector<int32_t> kept;
  for (int32_t s : streams) {
    if (DrawnElsewhere(s, n)) continue;
    kept.push_back(s);
    if (!done.insert(s).second) continue;
    {
      TPDFStructure peek;
      if (!PDFCast<TPDFStream>(GetObject(s, &peek))) continue;
    }
    auto* stream = PDFCast<TPDFStream>(Editable(s));
    if (!stream) continue;
    stream->StoreData(std::string(), false);
    // A stream read from the file is saved as it stands, so its new data carries its own key, as the
    // file's other streams do; a stream held in the clear is encrypted when it is saved.
    if (Encrypting() && !HeldInClear(s)) Info->EncryptObject(stream, s, FileGeneration(s));
  }
  if (kept.size() == streams.size()) return;
  TPDFDictionary* d = EditableDictionary(n);
  if (!d) return;
  TPDFArray* contents = Structure->NewArray();
  for (int32_t s : kept) contents->Add(Structure->NewIndRef(s, FileGeneration(s)));
  d->SetValue("Contents", contents);
}

bool TSmartPDFDocument::DrawCapturedPage(TPDFIndRef* page, TPDFIndRef* captured, double x, double y, double width,
                                         double height) {
  if (!page || !captured) return false;
  TContentUseKeeper keeper(*this);
  for (double v : {x, y, width, height})
    if (!std::isfinite(v)) return false;
  if (width == 0 || height == 0) return false;
  double box[4];
  {
    TPDFStructure temporary;
    if (!ReadBox(GetFormBBox(captured), temporary, box)) return false;
  }
  const double bl = std::min(box[0], box[2]), bb = std::min(box[1], box[3]);
  const double bw = std::fabs(box[2] - box[0]), bh = std::fabs(box[3] - box[1]);
  if (!(bw > 0) || !(bh > 0) || !std::isfinite(bw) || !std::isfinite(bh)) return false;
  const double sx = width / bw, sy = height / bh;
  const double tx = x - width * bl / bw, ty = y - height * bb / bh;
  for (double v : {sx, sy, tx, ty})
    if (!std::isfinite(v)) return false;
  const int32_t n = page->RefObjectNumber;
  // What /Contents is, looked at before anything changes.
  enum class TKind { Other, DirectArray, Stream, ArrayObject } kind = TKind::Other;
  int32_t named = 0, namedGeneration = 0;  // what an indirect /Contents names
  {
    TPDFStructure peek;
    auto* view = PDFCast<TPDFDictionary>(GetObject(n, &peek));
    if (!view) return false;
    TPDFObject* value = view->GetValue("Contents", false);
    if (auto* ref = PDFCast<TPDFIndRef>(value)) {
      TPDFObject* target = GetObject(ref->RefObjectNumber, &peek);
      named = ref->RefObjectNumber;
      namedGeneration = ref->RefGeneration;
      if (PDFCast<TPDFStream>(target)) kind = TKind::Stream;
      if (PDFCast<TPDFArray>(target)) kind = TKind::ArrayObject;
    } else if (PDFCast<TPDFArray>(value)) {
      kind = TKind::DirectArray;
    }
  }

  TPDFStream* stream = Structure->NewStream(std::string());
  TPDFIndRef* added = AddObject(stream);
  auto addedRef = [&] { return Structure->NewIndRef(added->RefObjectNumber, 0); };
  if (kind == TKind::ArrayObject) {
    if (auto* list = PDFCast<TPDFArray>(Editable(named))) list->Add(addedRef());
  } else if (TPDFDictionary* d = EditableDictionary(n)) {
    auto* direct = PDFCast<TPDFArray>(d->GetValue("Contents", false));
    if (kind == TKind::DirectArray && direct) {
      direct->Add(addedRef());
    } else if (kind == TKind::Stream) {
      d->SetValue("Contents", Structure->NewArrayOfObjects({Structure->NewIndRef(named, namedGeneration), addedRef()}));
    } else {
      // Missing, or naming nothing a page can draw.
      d->SetValue("Contents", Structure->NewArrayOfObjects({addedRef()}));
    }
  }

  const std::string name = RegisterCapturedPage(captured, page);
  auto f = [](double v) { return FormatPDFNumber(0, 5, v); };
  stream->SetData("q " + f(sx) + " 0 0 " + f(sy) + " " + f(tx) + " " + f(ty) + " cm /" + name + " Do Q ");
  return true;
}

TPDFDictionary* TSmartPDFDocument::InheritedResourcesCopy(int32_t page) {
  TPDFStructure temporary;
  int32_t holder = 0;
  auto* inherited = PDFCast<TPDFDictionary>(InheritedWithHolder(page, "Resources", temporary, holder));
  if (!inherited) return Structure->NewDictionary();
  return PDFCast<TPDFDictionary>(CopyForObject(inherited, holder, page));
}

bool TSmartPDFDocument::ScanCapturedNames(TPDFDictionary* xobjects, const std::string& reference, std::string& name,
                                          int64_t& highest) {
  for (int32_t i = 0; xobjects && i < xobjects->Count(); ++i) {
    const auto [key, value] = xobjects->GetPair(i);
    if (!key) continue;
    if (value && value->WriteToString() == reference) {
      name = key->Value;
      return true;
    }
    highest = std::max(highest, CapturedNumber(key->Value));
  }
  return false;
}

std::string TSmartPDFDocument::RegisterCapturedPage(TPDFIndRef* captured, TPDFIndRef* page) {
  if (!captured || !page) return std::string();
  TContentUseKeeper keeper(*this);
  const int32_t n = page->RefObjectNumber;
  const std::string reference = RefText(captured->RefObjectNumber, captured->RefGeneration);
  std::string name;
  int64_t highest = 0;
  // A look first, which changes nothing: the resources the page uses (its own, else the inherited ones)
  // may name the captured page already.
  int32_t resourcesObject = 0, xobjectsObject = 0;
  {
    TPDFStructure peek;
    auto* view = PDFCast<TPDFDictionary>(GetObject(n, &peek));
    if (!view) return std::string();
    TPDFObject* own = view->GetValue("Resources", false);
    TPDFDictionary* resources = nullptr;
    if (auto* ref = PDFCast<TPDFIndRef>(own)) {
      resources = PDFCast<TPDFDictionary>(GetObject(ref->RefObjectNumber, &peek));
      if (resources) resourcesObject = ref->RefObjectNumber;
    } else if (!PDFCast<TPDFDictionary>(own)) {
      int32_t holder = 0;
      resources = PDFCast<TPDFDictionary>(InheritedWithHolder(n, "Resources", peek, holder));
    } else {
      resources = PDFCast<TPDFDictionary>(own);
    }
    TPDFObject* xobjects = resources ? resources->GetValue("XObject", false) : nullptr;
    if (auto* ref = PDFCast<TPDFIndRef>(xobjects)) {
      xobjects = GetObject(ref->RefObjectNumber, &peek);
      // An XObject dictionary object of the page's own resources is edited by itself.
      if (PDFCast<TPDFDictionary>(xobjects) && (resourcesObject || PDFCast<TPDFDictionary>(own)))
        xobjectsObject = ref->RefObjectNumber;
    }
    if (ScanCapturedNames(PDFCast<TPDFDictionary>(xobjects), reference, name, highest)) return name;
  }
  // Then the entry is added to the page's own resources, made for it when missing (with a copy of what
  // it inherits, so its content keeps its fonts and images).
  TPDFDictionary* xobjects = xobjectsObject ? EditableDictionary(xobjectsObject) : nullptr;
  TPDFDictionary* resources = !xobjects && resourcesObject ? EditableDictionary(resourcesObject) : nullptr;
  if (!xobjects && !resources) {
    TPDFDictionary* d = EditableDictionary(n);
    if (!d) return std::string();
    resources = PDFCast<TPDFDictionary>(d->GetValue("Resources", false));
    if (!resources) {
      resources = InheritedResourcesCopy(n);
      d->SetValue("Resources", resources);
    }
  }
  if (!xobjects) {
    TPDFStructure peek;
    auto* ref = PDFCast<TPDFIndRef>(resources->GetValue("XObject", false));
    if (ref && PDFCast<TPDFDictionary>(GetObject(ref->RefObjectNumber, &peek)))
      xobjects = EditableDictionary(ref->RefObjectNumber);
  }
  if (!xobjects) xobjects = PDFCast<TPDFDictionary>(resources->GetValue("XObject", false));
  if (!xobjects) {
    xobjects = Structure->NewDictionary();
    resources->SetValue("XObject", xobjects);
  }
  // The dictionary edited may be a copy of the inherited one, which the look above saw as well.
  highest = 0;
  if (ScanCapturedNames(xobjects, reference, name, highest)) return name;
  name = std::string(kCapturedPrefix) + std::to_string(highest + 1);
  xobjects->SetValue(name, Structure->NewIndRef(captured->RefObjectNumber, captured->RefGeneration));
  return name;
}

TPDFArray* TSmartPDFDocument::GetFormBBox(TPDFIndRef* captured) {
  if (!captured) return nullptr;
  auto* form = PDFCast<TPDFStream>(GetObject(captured->RefObjectNumber));
  if (!form) return nullptr;
  TPDFObject* box = form->Dictionary()->GetValue("BBox", false);
  if (auto* ref = PDFCast<TPDFIndRef>(box)) box = GetObject(ref->RefObjectNumber);
  return PDFCast<TPDFArray>(box);
}

}  // namespace kavrel
