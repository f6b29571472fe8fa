// The direct-access document: the page tree rebuilt for an extract of chosen pages with the list of the
// objects still reachable, and the small operations with which the facade grafts another file's page
// tree and form fields onto this one.
#include <algorithm>
#include <cstdint>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/object/uPDFObjectCopy.h"

namespace kavrel {

namespace {

// The values a page inherits from its ancestors.
constexpr const char* kInheritedKeys[] = {"MediaBox", "CropBox", "Rotate", "Resources"};

// Compares character codes directly, so the result doesn't depend on the locale and a char with a
// negative value is simply no digit.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits from at (moved past it), held at most at ceiling.
int64_t ReadNumber(const std::string& text, size_t& at, int64_t ceiling) {
  // Holding the value at the ceiling after every digit keeps the multiplication within 64 bits
  // however long the run is. With a ceiling of 13, "250" goes 2, 13, 13. The whole run is still
  // consumed, so the caller resumes after the number.
  int64_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) value = std::min<int64_t>(value * 10 + (text[at] - '0'), ceiling);
  return value;
}

// The object number raised by offset, 0 when it would leave 1 .. 2^31 - 1.
int32_t Raised(int32_t number, int32_t offset) {
  // The sum is made in 64 bits, so 2147483647 + 1 is seen as out of range instead of overflowing.
  // 0 is no usable object number, which lets the caller test the result directly.
  const int64_t n = static_cast<int64_t>(number) + offset;
  return n < 1 || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

}  // namespace

// ---- Extraction -----------------------------------------------------------------------------------------

std::vector<int32_t> TSmartPDFDocument::ParsePageRanges(const std::string& ranges, int32_t pageCount) const {
  // Everything except digits, commas and dashes is dropped before parsing, so "1 2" reads as page
  // 12, not as two pages.
  std::string text;
  for (char c : ranges)
    if (IsDigit(c) || c == ',' || c == '-') text.push_back(c);
  std::vector<int32_t> pages;
  // Checked for each page added, also inside a range, so a short text such as "1-9999999" can't
  // grow the list past kMaxExtractedEntries.
  const auto full = [&] { return pages.size() >= static_cast<size_t>(kMaxExtractedEntries); };
  // One more than the last page: a number that is too large is held at this value and then fails
  // the p <= pageCount test, while valid numbers pass unchanged.
  const int64_t ceiling = static_cast<int64_t>(pageCount) + 1;
  size_t at = 0;
  while (at < text.size() && !full()) {
    if (IsDigit(text[at])) {
      const int64_t p = ReadNumber(text, at, ceiling);
      // Numbers outside 1 .. pageCount are dropped without an error. Repeats are kept, in the
      // order written.
      if (p > 0 && p <= pageCount) pages.push_back(static_cast<int32_t>(p));
    } else if (text[at] == '-') {
      ++at;
      // A dash with no digit after it adds nothing: "3-" gives page 3 alone, and in "3--5" the
      // second dash makes the range.
      if (at >= text.size() || !IsDigit(text[at])) continue;
      const int64_t end = std::min<int64_t>(ReadNumber(text, at, ceiling), pageCount);
      // A range carries on from the last page listed, since its start was already pushed as a
      // single number: "3-5" pushes 3, then 4 and 5. With nothing listed yet it starts at 1, so
      // "-3" gives 1, 2, 3. A backward range such as "5-3" leaves just 5.
      for (int64_t p = pages.empty() ? 1 : static_cast<int64_t>(pages.back()) + 1; p <= end && !full(); ++p)
        pages.push_back(static_cast<int32_t>(p));
    } else {
      ++at;
    }
  }
  return pages;
}

// Walks the page tree once, counting pages, and returns the object number and generation of each
// page asked for. The numbers must be ascending, because the walk never goes back. A number given
// twice yields its entry twice, which ExtractPages relies on to make copies.
std::vector<std::pair<int32_t, int32_t>> TSmartPDFDocument::FindPagesInOrder(const std::vector<int32_t>& numbers) {
  std::vector<std::pair<int32_t, int32_t>> found;
  if (!PagesRef || numbers.empty()) return found;
  // A frame holds reference numbers instead of pointers, so it doesn't depend on the nodes read
  // through temporary while the walk goes deeper.
  struct TFrame {
    std::vector<std::pair<int32_t, int32_t>> Kids;
    size_t Next = 0;
  };
  TSmartRenewedStructure temporary;
  auto read = [&](int32_t n) { return PDFCast<TPDFDictionary>(GetObject(n, &temporary.Next())); };
  auto kidsOf = [&](TPDFDictionary* node) {
    TFrame frame;
    if (auto* kids = PDFCast<TPDFArray>(Read(node->GetValue("Kids", false), temporary.Current()))) {
      for (int32_t i = 0; i < kids->Count(); ++i)
        if (auto* ref = PDFCast<TPDFIndRef>(kids->GetItem(i)))
          frame.Kids.emplace_back(ref->RefObjectNumber, ref->RefGeneration);
    }
    return frame;
  };
  // The root is entered as visited from the start, so a descendant that names it as a kid can't
  // restart the walk.
  std::unordered_set<int32_t> visited{PagesRef->RefObjectNumber};
  std::vector<TFrame> stack;
  if (TPDFDictionary* root = read(PagesRef->RefObjectNumber)) stack.push_back(kidsOf(root));
  int64_t passed = 0;  // pages before the walk's position
  size_t wanted = 0;   // index of the next number wanted
  while (!stack.empty() && wanted < numbers.size()) {
    TFrame& frame = stack.back();
    if (frame.Next >= frame.Kids.size()) {
      stack.pop_back();
      continue;
    }
    const auto [number, generation] = frame.Kids[frame.Next++];
    TPDFDictionary* kid = read(number);
    // A kid that is not a readable dictionary takes no page number; the pages after it are counted
    // as if it were absent.
    if (!kid) continue;
    const std::string type = kid->GetName("Type", false, "");
    if (type == "Page") {
      ++passed;
      // Loops because one page can answer several equal numbers: for 2, 2, 5 the second page is
      // added twice and wanted moves on to 5.
      while (wanted < numbers.size() && numbers[wanted] <= passed) {
        if (numbers[wanted] == passed) found.emplace_back(number, generation);
        ++wanted;
      }
      if (OnProgress) OnProgress(static_cast<int32_t>(wanted * 33 / numbers.size()));
      continue;
    }
    // The insert comes last, so only a Pages node within the depth limit is marked. A node met
    // again, through a loop or a second listing, is not entered twice.
    if (type != "Pages" || stack.size() >= static_cast<size_t>(kMaxTreeDepth) || !visited.insert(number).second)
      continue;
    // A node whose pages all come before the next number wanted is passed over by its count.
    auto* count = PDFCast<TPDFNumeric>(Read(kid->GetValue("Count", false), temporary.Current()));
    // With 10 pages passed and a Count of 20, the node is skipped when page 31 is wanted next but
    // entered for page 30. A missing, zero or negative Count is not relied on, and the node is
    // walked instead.
    if (count && count->GetAsInteger() > 0 && passed + count->GetAsInteger() < numbers[wanted]) {
      passed += count->GetAsInteger();
      continue;
    }
    // Built before the push, which may move the stack's storage and leave the reference frame
    // dangling.
    TFrame next = kidsOf(kid);
    stack.push_back(std::move(next));
  }
  return found;
}

void TSmartPDFDocument::CopyInheritedValues(TPDFDictionary* page, TPDFStructure& cache,
                                            std::unordered_map<int32_t, TPDFDictionary*>& nodes) {
  bool missing[std::size(kInheritedKeys)];
  size_t left = 0;
  for (size_t k = 0; k < std::size(kInheritedKeys); ++k) {
    // A key that the page holds itself counts as present and is not replaced by an ancestor's
    // value.
    missing[k] = page->IndexOf(kInheritedKeys[k]) < 0;
    if (missing[k]) ++left;
  }
  // Guards against a chain of Parent references that loops back on itself.
  std::unordered_set<int32_t> visited;
  auto* parent = PDFCast<TPDFIndRef>(page->GetValue("Parent", false));
  for (int32_t depth = 0; left > 0 && parent && depth < kMaxTreeDepth; ++depth) {
    const int32_t number = parent->RefObjectNumber;
    if (!visited.insert(number).second) return;
    auto it = nodes.find(number);
    // The map is shared by the calls for all pages, so an ancestor common to many pages is read
    // once. A failed read is remembered too, as null. The pointers come from reads through cache,
    // so the two are passed together.
    if (it == nodes.end()) it = nodes.emplace(number, PDFCast<TPDFDictionary>(GetObject(number, &cache))).first;
    TPDFDictionary* node = it->second;
    if (!node) return;
    for (size_t k = 0; k < std::size(kInheritedKeys); ++k) {
      if (!missing[k]) continue;
      TPDFObject* value = node->GetValue(kInheritedKeys[k], false);
      if (!value) continue;
      // A shared indirect value stays shared; a direct one is copied into the page.
      auto* ref = PDFCast<TPDFIndRef>(value);
      page->SetValue(kInheritedKeys[k], ref ? Structure->NewIndRef(ref->RefObjectNumber, ref->RefGeneration)
                                            : CopyPDFObject(*Structure, value));
      // The climb goes from the nearest ancestor upwards, and clearing the mark here makes the
      // nearest value win, as inheritance in a page tree requires.
      missing[k] = false;
      --left;
    }
    parent = PDFCast<TPDFIndRef>(node->GetValue("Parent", false));
  }
}

// Lists object n and what can be reached from it. FUsedIndex is kept between calls, so a later
// call from another starting object adds only what is new. The list is in order of discovery, not
// sorted.
void TSmartPDFDocument::CollectUsedObjects(int32_t n, const std::unordered_set<int32_t>& keptPages) {
  const int32_t last = GetLastObjectNumber();
  std::vector<int32_t> work{n};
  std::vector<const TPDFObject*> parts;
  TSmartRenewedStructure temporary;
  while (!work.empty()) {
    const int32_t number = work.back();
    work.pop_back();
    // The insert is the deciding check for duplicates: a number can be waiting in work several
    // times before it is first taken out.
    if (number < 1 || number > last || !FUsedIndex.insert(number).second) continue;
    UsedObjects.AddValue(number);
    TPDFStructure& structure = temporary.Next();
    TPDFObject* object = nullptr;
    try {
      object = GetObject(number, &structure);
    } catch (const Exception&) {
      // An object that cannot be read refers to nothing; it stays listed.
      continue;
    }
    if (!object) continue;
    // A page left out of the extract can still be reached, for example from a link. It stays
    // listed itself but is not followed, since its Parent would lead back into the old tree and
    // from there to the other pages.
    if (auto* d = PDFCast<TPDFDictionary>(object);
        d && d->GetName("Type", false, "") == "Page" && keptPages.count(number) == 0)
      continue;
    // Walks the direct values nested inside this one object; references met on the way go to work.
    // The list is empty again before the next object is read, so no part pointer is used after
    // temporary moves on.
    parts.assign(1, object);
    while (!parts.empty()) {
      const TPDFObject* part = parts.back();
      parts.pop_back();
      if (auto* ref = PDFCast<TPDFIndRef>(part)) {
        if (FUsedIndex.count(ref->RefObjectNumber) == 0) work.push_back(ref->RefObjectNumber);
      } else if (auto* array = PDFCast<TPDFArray>(part)) {
        for (int32_t i = 0; i < array->Count(); ++i)
          if (const TPDFObject* item = array->GetItem(i)) parts.push_back(item);
      } else if (auto* dictionary = PDFCast<TPDFDictionary>(part)) {
        for (int32_t i = 0; i < dictionary->Count(); ++i)
          if (const TPDFObject* value = dictionary->GetPair(i).second) parts.push_back(value);
      } else if (auto* stream = PDFCast<TPDFStream>(part)) {
        if (stream->Dictionary()) parts.push_back(stream->Dictionary());
      }
    }
  }
}

// The order matters: pages are found in the old tree, take their inherited values, get the new
// parent, and only then are the Kids replaced and the used objects collected. Returns false when
// pages were asked for and none was found. A choice with no valid page counts as success.
bool TSmartPDFDocument::ExtractPages(const std::string& ranges) {
  ForgetFoundPage();
  auto report = [&](int32_t percent) {
    if (OnProgress) OnProgress(percent);
  };
  if (RootRef) {
    if (TPDFDictionary* root = EditableDictionary(RootRef->RefObjectNumber)) Root = root;
  }
  // Every page is an object, so a count beyond the objects is a damaged claim.
  const int32_t pageCount = std::min(GetPageCount(), GetLastObjectNumber());
  const std::vector<int32_t> numbers = ParsePageRanges(ranges, pageCount);
  std::unordered_set<int32_t> kept;
  bool complete = numbers.empty();  // some page asked for was found
  TPDFDictionary* root = PagesRef ? EditableDictionary(PagesRef->RefObjectNumber) : nullptr;
  if (root) {
    Pages = root;
    TPDFStructure temporary;
    int32_t count = static_cast<int32_t>(numbers.size());
    if (PDFCast<TPDFArray>(Read(root->GetValue("Kids", false), temporary))) {
      std::vector<int32_t> sorted = numbers;
      // FindPagesInOrder needs ascending numbers, so the extract follows the document's order:
      // "5,2" gives page 2, then page 5.
      std::sort(sorted.begin(), sorted.end());
      const std::vector<std::pair<int32_t, int32_t>> found = FindPagesInOrder(sorted);
      complete = numbers.empty() || !found.empty();
      report(33);
      std::vector<int32_t> pages;
      // Repeats are dropped here so that each page is prepared once, while found keeps them for
      // building the Kids.
      for (const auto& entry : found)
        if (kept.insert(entry.first).second) pages.push_back(entry.first);
      // Each page takes what it inherited before its parent becomes the root.
      TPDFStructure cache;
      std::unordered_map<int32_t, TPDFDictionary*> nodes;
      for (size_t i = 0; i < pages.size(); ++i) {
        if (TPDFDictionary* page = EditableDictionary(pages[i])) {
          CopyInheritedValues(page, cache, nodes);
          page->SetValue("Parent", Structure->NewIndRef(PagesRef->RefObjectNumber, PagesRef->RefGeneration));
        }
        report(static_cast<int32_t>(33 + (i + 1) * 33 / pages.size()));
      }
      // A page named more than once is listed once as itself and then as copies of it (new objects that
      // share its content and resources): a page object stands at one place of the tree.
      TPDFArray* kids = Structure->NewArray();
      kids->Reserve(static_cast<int32_t>(found.size()));
      std::unordered_set<int32_t> listed;
      // For found entries A, A, B the new Kids are A, a copy of A, and B. The copies are made
      // after the loop above, so they already carry the inherited values and the new Parent.
      for (const auto& [number, generation] : found) {
        if (listed.insert(number).second) {
          kids->Add(Structure->NewIndRef(number, generation));
          continue;
        }
        TPDFDictionary* page = EditableDictionary(number);
        TPDFObject* copy = page ? CopyForObject(page, number, 0) : nullptr;
        if (!copy) continue;
        TPDFIndRef* added = AddObject(copy);
        // Without this, CollectUsedObjects would treat the copy as a page left out and not follow
        // its references.
        kept.insert(added->RefObjectNumber);
        kids->Add(Structure->NewIndRef(added->RefObjectNumber, 0));
      }
      root->SetValue("Kids", kids);
      // Taken from the array, because a page whose copy could not be made is not in it.
      count = kids->Count();
    }
    SetCount(root, count);
  }
  report(66);
  // Runs after the tree is rebuilt, so intermediate nodes that nothing refers to any more stay off
  // the list.
  if (RootRef) CollectUsedObjects(RootRef->RefObjectNumber, kept);
  report(88);
  if (InfoRef) CollectUsedObjects(InfoRef->RefObjectNumber, kept);
  // The extract keeps the file's encryption; its dictionary is named by the trailer alone.
  if (TPDFIndRef* encrypt = Reader->GetTrailerReference("Encrypt")) CollectUsedObjects(encrypt->RefObjectNumber, kept);
  report(100);
  return complete;
}

int32_t TSmartPDFDocument::GetUsedObject(int32_t i) {
  // The index starts at 1. 0 marks one out of range and can't be mistaken for an entry, since
  // numbers below 1 are never listed.
  return i >= 1 && i <= UsedObjects.Count() ? UsedObjects.GetValue(i - 1) : 0;
}

int32_t TSmartPDFDocument::UsedObjectCount() const {
  return UsedObjects.Count();
}

// ---- Merging --------------------------------------------------------------------------------------------

TPDFDictionary* TSmartPDFDocument::EditableForm() {
  if (AcroFormRef) {
    TPDFDictionary* form = EditableDictionary(AcroFormRef->RefObjectNumber);
    if (form) AcroForm = form;
    return form;
  }
  // A form written directly into the catalog.
  if (!RootRef || !Root || !PDFCast<TPDFDictionary>(Root->GetValue("AcroForm", false))) return nullptr;
  // The form is read again from the editable catalog, so that changes go into that dictionary and
  // not into the one tested above.
  TPDFDictionary* root = EditableDictionary(RootRef->RefObjectNumber);
  if (!root) return nullptr;
  Root = root;
  return PDFCast<TPDFDictionary>(root->GetValue("AcroForm", false));
}

// Returns the form's array under key, ready for changes, and creates an empty one when the key is
// absent. Null means that there is no form or that the value is not an array.
TPDFArray* TSmartPDFDocument::FormArray(std::string_view key) {
  TPDFDictionary* form = EditableForm();
  if (!form) return nullptr;
  TPDFObject* value = form->GetValue(key, false);
  if (!value) {
    TPDFArray* array = Structure->NewArray();
    form->SetValue(key, array);
    return array;
  }
  if (auto* ref = PDFCast<TPDFIndRef>(value)) {
    TPDFStructure temporary;
    // The type is checked on a temporary read first, so an object that is not an array is never
    // passed to Editable.
    if (!PDFCast<TPDFArray>(GetObject(ref->RefObjectNumber, &temporary))) return nullptr;
    return PDFCast<TPDFArray>(Editable(ref->RefObjectNumber));
  }
  return PDFCast<TPDFArray>(value);
}

TPDFArray* TSmartPDFDocument::GetFormFields() {
  return FormArray("Fields");
}

TPDFArray* TSmartPDFDocument::GetCalculationOrder() {
  return FormArray("CO");
}

// Appends another file's field references to this form, with their object numbers raised by
// offset: field 12 with offset 340 becomes 352. Entries that are not references, or whose raised
// number is out of range, are skipped. Without a form here, nothing is added.
void TSmartPDFDocument::MergeFormFields(TPDFArray* fields, TPDFArray* calculationOrder, int32_t offset) {
  if (!fields) return;
  auto append = [&](const TPDFArray* from, TPDFArray* to) {
    // The count is taken first: the arrays may be one and the same.
    const int32_t count = from->Count();
    for (int32_t i = 0; i < count; ++i) {
      auto* ref = PDFCast<TPDFIndRef>(from->GetItem(i));
      if (!ref) continue;
      if (const int32_t number = Raised(ref->RefObjectNumber, offset))
        to->Add(Structure->NewIndRef(number, ref->RefGeneration));
    }
  };
  TPDFArray* own = GetFormFields();
  if (!own) return;
  append(fields, own);
  // Checked before asking for the order, because GetCalculationOrder would create an empty CO
  // entry.
  if (calculationOrder && calculationOrder->Count() > 0) {
    if (TPDFArray* order = GetCalculationOrder()) append(calculationOrder, order);
  }
}

// Hangs a whole tree under this root as a single kid, given by the object number it has in this
// file. The existing pages keep their numbers and the added ones follow them.
void TSmartPDFDocument::AppendPageTree(int32_t number, int32_t generation, int32_t pageCount) {
  // The old count is read before the Kids change, and the sum is made in 64 bits so that it can be
  // clamped instead of overflowing.
  const int64_t total = static_cast<int64_t>(pageCount) + GetPageCount();
  TPDFArray* kids = GetRootKids();
  if (!kids || !Pages) return;
  ForgetFoundPage();
  kids->Add(Structure->NewIndRef(number, generation));
  SetCount(Pages, static_cast<int32_t>(std::clamp<int64_t>(total, 0, INT32_MAX)));
}

// The other half of a graft: the root of this document's page tree gets a Parent, so it becomes an
// inner node of the tree that takes it in.
void TSmartPDFDocument::SetPagesParent(int32_t number, int32_t generation) {
  if (!PagesRef) return;
  TPDFDictionary* root = EditableDictionary(PagesRef->RefObjectNumber);
  if (!root) return;
  Pages = root;
  root->SetValue("Parent", Structure->NewIndRef(number, generation));
}

}  // namespace kavrel
