// Saving a document: the full save (header, every object, one cross-reference table, the trailer) and the
// incremental save (the loaded bytes unchanged, then the changed objects with a table of their own), to a
// stream, a text or a file; and the enciphering of one object for writing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/object/uPDFLexer.h"
#include "engine/object/uPDFObjectCopy.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// Raised when the bytes of a save cannot be written or cannot be described by a cross-reference table.
class EPDFSaveError : public Exception {
 public:
  using Exception::Exception;
};

// The largest offset a 10-digit table entry can hold.
constexpr int64_t kLargestEntryOffset = 9999999999;
// The largest generation its 5-digit field can hold. A generation above 65535 is written as it stands,
// in the entry as in the object's header (which is written with the object's own generation), so that
// the two agree and the references to the object still find it. A full save writes an object of a
// larger generation as generation 0, and every reference to it with it; an update cannot (the loaded
// file's references keep the old number) and is refused.
constexpr int32_t kLargestEntryGeneration = 99999;

// Collects the output in blocks, so that the stream sees a few large writes, and counts the bytes: the
// offsets of the table are counted from the first byte this save writes.
class TSaveWriter {
 public:
  explicit TSaveWriter(TStream& stream) : FStream(stream) { FBuffer.reserve(kBlock); }
  void Put(std::string_view bytes) {
    FWritten += static_cast<int64_t>(bytes.size());
    if (bytes.size() >= kBlock) {
      Flush();
      Send(bytes);
      return;
    }
    if (FBuffer.size() + bytes.size() > kBlock) Flush();
    FBuffer.append(bytes);
  }
  void Flush() {
    Send(FBuffer);
    FBuffer.clear();
  }
  int64_t Position() const { return FWritten; }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  void Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int64_t n = FStream.Write(bytes.data() + done, static_cast<int64_t>(bytes.size() - done));
      if (n <= 0) throw EPDFSaveError("The output stream did not take the bytes written to it");
      done += static_cast<size_t>(n);
    }
  }
  TStream& FStream;
  std::string FBuffer;
  int64_t FWritten = 0;
};

struct TSavedEntry {
  int32_t Number;
  int32_t Generation;
  int64_t Offset;
};

void AppendEntry(std::string& out, int64_t offset, int32_t generation, char kind) {
  if (offset < 0 || offset > kLargestEntryOffset)
    throw EPDFSaveError("An object lies beyond what a cross-reference table can address");
  if (generation < 0 || generation > kLargestEntryGeneration)
    throw EPDFSaveError("A generation lies beyond what a cross-reference table can hold");
  char line[24];
  std::snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(offset), generation, kind);
  out.append(line, 20);
}

void AppendSubsectionHeader(std::string& out, int64_t first, int64_t count) {
  out += std::to_string(first);
  out += ' ';
  out += std::to_string(count);
  out += '\n';
}

// The table body: entry 0 (when asked) and the entries in number order. With one subsection from 0 to
// last (at least the highest entry's number) the numbers without an object are written as free entries;
// otherwise each run of consecutive numbers is a subsection of its own.
void AppendTable(std::string& out, const std::vector<TSavedEntry>& entries, bool withEntryZero, bool oneSubsection,
                 int64_t last) {
  if (oneSubsection) {
    if (!entries.empty()) last = std::max<int64_t>(last, entries.back().Number);
    AppendSubsectionHeader(out, 0, last + 1);
    AppendEntry(out, 0, 65535, 'f');
    int64_t next = 1;
    for (const TSavedEntry& e : entries) {
      for (; next < e.Number; ++next) AppendEntry(out, 0, 0, 'f');
      AppendEntry(out, e.Offset, e.Generation, 'n');
      next = static_cast<int64_t>(e.Number) + 1;
    }
    for (; next <= last; ++next) AppendEntry(out, 0, 0, 'f');
    return;
  }
  if (withEntryZero) {
    AppendSubsectionHeader(out, 0, 1);
    AppendEntry(out, 0, 65535, 'f');
  }
  size_t i = 0;
  while (i < entries.size()) {
    size_t j = i + 1;
    while (j < entries.size() &&
           static_cast<int64_t>(entries[j].Number) == static_cast<int64_t>(entries[j - 1].Number) + 1)
      ++j;
    AppendSubsectionHeader(out, entries[i].Number, static_cast<int64_t>(j - i));
    for (size_t k = i; k < j; ++k) AppendEntry(out, entries[k].Offset, entries[k].Generation, 'n');
    i = j;
  }
}

size_t SkipWhiteSpace(std::string_view text, size_t p) {
  while (p < text.size() && IsPDFWhiteSpace(text[p])) ++p;
  return p;
}

// Reads a run of decimal digits at p as a number (false when there is none or it does not fit).
bool ReadDecimal(std::string_view text, size_t& p, int64_t& value) {
  const size_t start = p;
  value = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    if (p - start >= 10) return false;
    value = value * 10 + (text[p++] - '0');
  }
  return p > start;
}

// Whether an object's loaded text can be written as it stands: its own header "N G obj", one object, for
// a stream a direct Length that ends the data right before "endstream", then "endobj" and nothing else
// but white space. Anything else (a damaged object, a wrong Length, text after "endobj") is written as
// the text of the value it parses into.
bool SoundObjectText(std::string_view text, int32_t number, int32_t generation) {
  size_t p = SkipWhiteSpace(text, 0);
  int64_t n = 0, g = 0;
  if (!ReadDecimal(text, p, n) || n != number) return false;
  if (p >= text.size() || !IsPDFWhiteSpace(text[p])) return false;
  p = SkipWhiteSpace(text, p);
  if (!ReadDecimal(text, p, g) || g != generation) return false;
  p = SkipWhiteSpace(text, p);
  if (text.substr(p, 3) != "obj") return false;
  p += 3;
  if (p >= text.size() || !(IsPDFWhiteSpace(text[p]) || IsPDFDelimiter(text[p]))) return false;
  const std::string_view rest = text.substr(p);
  TPDFStructure scratch;
  size_t consumed = 0;
  TPDFObject* value = nullptr;
  try {
    value = scratch.ParseObject(rest, consumed);
  } catch (...) {
    return false;
  }
  if (!value || scratch.ObjectLimitReached() || consumed > rest.size()) return false;
  size_t q = SkipWhiteSpace(rest, consumed);
  if (rest.substr(q, 6) == "stream") {
    auto* dict = PDFCast<TPDFDictionary>(value);
    auto* length = dict ? PDFCast<TPDFNumeric>(dict->GetValue("Length", false)) : nullptr;
    if (!length || length->Value < 0 || length->Value != static_cast<double>(static_cast<int64_t>(length->Value)))
      return false;
    q += 6;
    if (rest.substr(q, 2) == "\r\n")
      q += 2;
    else if (q < rest.size() && rest[q] == '\n')
      ++q;
    else
      return false;
    const auto l = static_cast<uint64_t>(length->Value);
    if (l > rest.size() - q) return false;
    q += static_cast<size_t>(l);
    if (q < rest.size() && rest[q] == '\r') ++q;
    if (q < rest.size() && rest[q] == '\n') ++q;
    if (rest.substr(q, 9) != "endstream") return false;
    q = SkipWhiteSpace(rest, q + 9);
  }
  if (rest.substr(q, 6) != "endobj") return false;
  return SkipWhiteSpace(rest, q + 6) == rest.size();
}

void AppendObjectText(std::string& out, int32_t number, int32_t generation, const TPDFObject* value) {
  out += std::to_string(number);
  out += ' ';
  out += std::to_string(generation);
  out += " obj\n";
  if (value)
    value->WriteTo(out);
  else
    out += "null";
  if (out.back() != '\n') out += '\n';
  out += "endobj\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Embedded files under a crypt filter of their own

// An embedded file that its stream's dictionary does not tell (no Type, or no Crypt filter) is written
// with its Type and with a Crypt filter naming EFF's crypt filter in front of its filters, so that every
// reader deciphers it with EFF: qpdf and mutool, for one, take StmF for a stream that names no Crypt filter.
void TPDFDocument::NameEmbeddedFileCryptFilter(TPDFStream& stream, int32_t number) {
  const TPDFEncryption& e = FSecurity.Record();
  if (!EmbeddedFilesHaveOwnMethod(e) || e.EmbeddedFileFilter.empty() || e.EmbeddedFileMethod == TPDFCryptMethod::None ||
      e.EmbeddedFileMethod == TPDFCryptMethod::Unknown)
    return;
  TPDFDictionary* dict = stream.Dictionary();
  auto* type = PDFCast<TPDFName>(dict->GetValue("Type", false));
  const bool typed = type && type->Value == "EmbeddedFile";
  if ((!typed && !e.FEmbeddedFileStreams.count(number)) || NamesCryptFilter(dict)) return;
  TPDFStructure& s = *dict->Owner;
  if (!typed) dict->SetValue("Type", s.SharedName("EmbeddedFile"));
  // The filters and their parameters as they stand, each parameter beside its filter.
  std::vector<TPDFObject*> filters, parameters;
  TPDFObject* filter = dict->GetValue("Filter", true);
  if (PDFCast<TPDFName>(filter)) {
    filters.push_back(filter);
  } else if (auto* list = PDFCast<TPDFArray>(filter)) {
    for (int32_t i = 0; i < list->Count(); ++i) filters.push_back(list->GetItem(i));
  }
  TPDFObject* parms = dict->GetValue(dict->IndexOf("DecodeParms") >= 0 ? "DecodeParms" : "DP", true);
  if (PDFCast<TPDFDictionary>(parms)) {
    parameters.push_back(parms);
  } else if (auto* list = PDFCast<TPDFArray>(parms)) {
    for (int32_t i = 0; i < list->Count(); ++i) parameters.push_back(list->GetItem(i));
  }
  TPDFArray* newFilters = s.NewArray();
  TPDFArray* newParameters = s.NewArray();
  TPDFDictionary* crypt = s.NewDictionary();
  crypt->SetValue("Name", s.NewName(e.EmbeddedFileFilter));
  newFilters->Add(s.SharedName("Crypt"));
  newParameters->Add(crypt);
  for (size_t i = 0; i < filters.size(); ++i) {
    newFilters->Add(filters[i]);
    newParameters->Add(i < parameters.size() && parameters[i] ? parameters[i] : s.NewNull());
  }
  dict->SetValue("Filter", newFilters);
  dict->DeleteKey("DP");
  dict->SetValue("DecodeParms", newParameters);
}

// ---------------------------------------------------------------------------------------------------
// One object

void TPDFIndObj::Encrypt() {
  if (!Plain) return;
  TPDFObject* value = GetObject();
  Document->EncryptObject(value, ObjectNumber, Generation);
  Plain = false;
}

std::string TPDFIndObj::SavedSourceText(bool encipher) {
  if (!encipher) {
    if (SwappedOut) return GetSourceText();
    std::string text = GetSourceText();
    // The member of an object stream reads as its header and its value.
    if (Compressed) text += "\nendobj\n";
    if (SoundObjectText(text, ObjectNumber, Generation)) return text;
  }
  TPDFStructure scratch;
  scratch.Decimals = Document->Structure().Decimals;
  scratch.NumberFormat = Document->Structure().NumberFormat;
  TPDFObject* value = ParseSource(scratch);
  if (value && encipher) Document->EncryptObject(value, ObjectNumber, Generation);
  std::string out;
  AppendObjectText(out, ObjectNumber, Generation, value);
  return out;
}

std::string TPDFIndObj::RenumberedText(int32_t written, bool encipher,
                                       const std::function<void(TPDFObject&)>& renumber) {
  TPDFStructure scratch;
  scratch.Decimals = Document->Structure().Decimals;
  scratch.NumberFormat = Document->Structure().NumberFormat;
  TPDFObject* value = nullptr;
  // Whether the value is in plain form, as the object records it (the members of object streams are).
  const bool parsed = Parsed && !SwappedOut;
  bool plain = Plain || Compressed;
  if (parsed) {
    value = Value ? CopyPDFObject(scratch, Value) : nullptr;
  } else {
    value = ParseSource(scratch);
  }
  if (value && Document->EncryptionState() == 1) {
    if (!plain && written != Generation) {
      if (!encipher) throw EPDFSaveError("An object cannot be written under another generation without the keys");
      Document->DecryptObject(value, ObjectNumber, Generation);
      plain = true;
    }
    if (plain && encipher) Document->EncryptObject(value, ObjectNumber, written);
  }
  if (value) renumber(*value);
  std::string out;
  AppendObjectText(out, ObjectNumber, written, value);
  return out;
}

bool TPDFIndObj::MatchesLoadedText(const std::string& text) {
  if (MD5String(text) == GetDigest()) return true;
  // A swapped-out object has no loaded text left but its digest; an object made in memory has none.
  if (SwappedOut || (!Compressed && Document->ObjectExtent(*this).empty())) return false;
  TPDFStructure scratch;
  scratch.Decimals = Document->Structure().Decimals;
  scratch.NumberFormat = Document->Structure().NumberFormat;
  TPDFObject* value = ParseSource(scratch);
  if (!value) return false;
  // The stored strings of an object the document deciphered are compared deciphered; the members of an
  // object stream are plain as loaded.
  if (Plain && !Compressed && Document->EncryptionState() == 1)
    Document->DecryptObject(value, ObjectNumber, Generation);
  std::string loaded;
  AppendObjectText(loaded, ObjectNumber, Generation, value);
  return loaded == text;
}

void TPDFDocument::EncryptObject(TPDFObject* value, int32_t number, int32_t generation) {
  if (auto* stream = PDFCast<TPDFStream>(value)) {
    FindEmbeddedFileStreams();
    NameEmbeddedFileCryptFilter(*stream, number);
  }
  FSecurity.EncryptObject(number, generation, value);
}

// ---------------------------------------------------------------------------------------------------
// The saves

void TPDFDocument::WriteDocument(TStream& stream, bool incremental) {
  CheckAllPlaces();
  // The counts written are those of the kids written: a Count the file (or a merge of it) got wrong would
  // have a reader look for pages where there are none.
  if (FPageTree) FPageTree->RecountNodes();
  TSaveWriter out(stream);
  const int32_t state = EncryptionState();
  // The strings and streams of the objects in plain form are enciphered when the file is written with
  // the document's keys; a document in another state writes every object as it is stored.
  const bool encipher = state == 1 && PasswordAccepted();
  // An incremental save appends to a table that describes the loaded file; after a rebuild or a repair
  // (or without a readable newest section) that table is unsound, so the update carries a complete table
  // of its own and no Prev: every object either keeps its loaded place or is written anew. (Not after a
  // repair that found an object of a generation no table line holds: an update cannot name it, and the
  // loaded table, which readers mend as this load did, still leads to it.)
  // An update after the encryption was set up, applied or removed is refused before this (SaveIncToStream):
  // it would keep the loaded revision, in the clear or under the old keys, in the file.
  const bool rewriteAll = !incremental;
  bool highGeneration = false;
  if (Repaired())
    for (int32_t i = 0; i < FObjects.Count() && !highGeneration; ++i)
      highGeneration = FObjects.GetItem(i)->Generation > kLargestEntryGeneration;
  const bool complete =
      rewriteAll || Rebuilt() || StartXRef() < 0 || SectionPositions().empty() || (Repaired() && !highGeneration);

  bool compressedMembers = false;
  std::unordered_set<int32_t> objectStreams;
  for (int32_t i = 0; i < FObjects.Count(); ++i)
    if (const TPDFIndObj* o = FObjects.GetItem(i); o->Compressed) {
      compressedMembers = true;
      objectStreams.insert(o->StreamNumber);
    }
  const bool rewriteMembers = !incremental || complete;
  if (rewriteMembers && compressedMembers && state != 0 && !encipher)
    throw EPDFSaveError("The objects of the object streams of an encrypted file that is not open cannot be written");
  // A table of our own replaces the cross-reference streams and the object streams whose members it
  // writes as objects of their own.
  std::unordered_set<int64_t> sections(SectionPositions().begin(), SectionPositions().end());

  if (incremental) {
    out.Put(FFileText);
    if (!FFileText.empty() && FFileText.back() != '\n' && FFileText.back() != '\r') out.Put("\n");
  } else {
    out.Put("%PDF-" + FVersion + "\n");
    out.Put("%\xE2\xE3\xCF\xD3\n");
  }

  // What becomes of each object: in a full save every object is written; an update writes the changed
  // ones and, with a complete table, names the others at their loaded places.
  enum class TAction : uint8_t { Skip, KeepPlace, Write, Candidate };
  std::vector<TAction> actions(static_cast<size_t>(FObjects.Count()), TAction::Skip);
  int32_t previousNumber = 0;
  for (int32_t i = 0; i < FObjects.Count(); ++i) {
    TPDFIndObj* o = FObjects.GetItem(i);
    TAction& action = actions[static_cast<size_t>(i)];
    // One object per number: the list holds the newest generation first.
    if (i > 0 && o->ObjectNumber == previousNumber) continue;
    previousNumber = o->ObjectNumber;
    if (o->ObjectNumber <= 0) continue;
    const bool loadedInPlace = !o->Compressed && !o->SwappedOut && !ObjectExtent(*o).empty();
    if (rewriteMembers &&
        (objectStreams.count(o->ObjectNumber) ||
         (loadedInPlace && sections.count(o->Offset) && ObjectExtent(*o).find("/XRef") != std::string_view::npos)))
      continue;
    if (rewriteAll) {
      action = TAction::Write;
    } else if (o->Parsed) {
      const std::string text = o->GetText();
      if (!o->Compressed && !o->SwappedOut && !loadedInPlace) {
        // Made in memory: an object the load itself made and nothing changed since is written only when
        // a written object refers to it (below).
        action = MD5String(text) == o->GetDigest() ? TAction::Candidate : TAction::Write;
      } else if (o->MatchesLoadedText(text)) {
        action = !complete ? TAction::Skip : loadedInPlace ? TAction::KeepPlace : TAction::Write;
      } else {
        action = TAction::Write;
      }
    } else if (!o->SwappedOut) {
      // Never parsed: the loaded bytes stand.
      action = !complete ? TAction::Skip : loadedInPlace ? TAction::KeepPlace : TAction::Write;
    } else {
      action = MD5String(o->GetSourceText()) == o->GetDigest() && !complete ? TAction::Skip : TAction::Write;
    }
  }
  if (incremental) {
    // The objects made in memory that something written refers to, directly or through one another.
    std::vector<const TPDFObject*> walk{FTrailer};
    for (int32_t i = 0; i < FObjects.Count(); ++i)
      if (actions[static_cast<size_t>(i)] == TAction::Write && FObjects.GetItem(i)->Parsed)
        walk.push_back(FObjects.GetItem(i)->Value);
    std::unordered_set<const TPDFObject*> seen;
    while (!walk.empty()) {
      const TPDFObject* v = walk.back();
      walk.pop_back();
      if (!v || !seen.insert(v).second) continue;
      if (auto* d = PDFCast<TPDFDictionary>(v)) {
        for (int32_t k = 0; k < d->Count(); ++k) walk.push_back(d->GetPair(k).second);
      } else if (auto* a = PDFCast<TPDFArray>(v)) {
        for (int32_t k = 0; k < a->Count(); ++k) walk.push_back(a->GetItem(k));
      } else if (auto* st = PDFCast<TPDFStream>(v)) {
        walk.push_back(st->Dictionary());
      } else if (auto* r = PDFCast<TPDFIndRef>(v)) {
        int32_t index = 0;
        if (FObjects.Find(r->RefObjectNumber, r->RefGeneration, index) &&
            actions[static_cast<size_t>(index)] == TAction::Candidate) {
          actions[static_cast<size_t>(index)] = TAction::Write;
          walk.push_back(FObjects.GetItem(index)->Value);
        }
      }
    }
  }

  // Generations no table line can hold: a full save writes those objects as generation 0, and the
  // references to them (with their generation) as well; an update is refused.
  std::unordered_map<int32_t, int32_t> renumbered;  // number -> its own generation
  for (int32_t i = 0; i < FObjects.Count(); ++i) {
    const TPDFIndObj* o = FObjects.GetItem(i);
    const TAction action = actions[static_cast<size_t>(i)];
    if ((action != TAction::Write && action != TAction::KeepPlace) || o->Generation <= kLargestEntryGeneration)
      continue;
    if (incremental) throw EPDFSaveError("An update cannot name an object of a generation beyond 5 digits");
    renumbered.emplace(o->ObjectNumber, o->Generation);
  }
  const auto renumber = [&renumbered](TPDFObject& value) {
    std::vector<TPDFObject*> pending{&value};
    while (!pending.empty()) {
      TPDFObject* v = pending.back();
      pending.pop_back();
      if (auto* r = PDFCast<TPDFIndRef>(v)) {
        const auto it = renumbered.find(r->RefObjectNumber);
        if (it != renumbered.end() && it->second == r->RefGeneration) r->RefGeneration = 0;
      } else if (auto* d = PDFCast<TPDFDictionary>(v)) {
        for (int32_t k = 0; k < d->Count(); ++k)
          if (TPDFObject* item = d->GetPair(k).second) pending.push_back(item);
      } else if (auto* a = PDFCast<TPDFArray>(v)) {
        for (int32_t k = 0; k < a->Count(); ++k)
          if (TPDFObject* item = a->GetItem(k)) pending.push_back(item);
      } else if (auto* st = PDFCast<TPDFStream>(v)) {
        pending.push_back(st->Dictionary());
      }
    }
  };

  std::vector<TSavedEntry> entries;
  entries.reserve(static_cast<size_t>(incremental ? 64 : FObjects.Count()));
  std::string text;
  for (int32_t i = 0; i < FObjects.Count(); ++i) {
    TPDFIndObj* o = FObjects.GetItem(i);
    const TAction action = actions[static_cast<size_t>(i)];
    if (action == TAction::KeepPlace) entries.push_back({o->ObjectNumber, std::max(o->Generation, 0), o->Offset});
    if (action != TAction::Write) continue;
    if (!renumbered.empty()) {
      // Every object is written from its value, so that its references name the written generations.
      const int32_t written = renumbered.count(o->ObjectNumber) ? 0 : o->Generation;
      text = o->RenumberedText(written, encipher, renumber);
      entries.push_back({o->ObjectNumber, std::max(written, 0), out.Position()});
      out.Put(text);
      continue;
    }
    if (o->Parsed && encipher && o->Plain) {
      // Enciphered for writing; the value in memory is given back its plain form, so that what holds it
      // (a page being drawn on) keeps working with plain data.
      o->Encrypt();
      text = o->GetText();
      o->Decrypt();
    } else if (o->Parsed) {
      text = o->GetText();
    } else {
      text = o->SavedSourceText(encipher && o->Plain);
    }
    if (text.empty()) continue;
    if (text.back() != '\n' && text.back() != '\r') text += '\n';
    entries.push_back({o->ObjectNumber, std::max(o->Generation, 0), out.Position()});
    out.Put(text);
  }

  // The trailer: Size covers every number in use, and only an update names the section before it.
  const int64_t tablePosition = out.Position();
  // Size is one above the largest number the file holds: those written, and in an update those of the
  // loaded file as well.
  int64_t last = entries.empty() ? 0 : entries.back().Number;
  if (incremental)
    for (int32_t i = FObjects.Count() - 1; i >= 0 && FObjects.GetItem(i)->ObjectNumber > last; --i)
      if (const TPDFIndObj* o = FObjects.GetItem(i); o->Compressed || o->SwappedOut || !ObjectExtent(*o).empty()) {
        last = o->ObjectNumber;
        break;
      }
  // What a cross-reference stream's dictionary gave the trailer has no meaning beside a table.
  FTrailer->DeleteKey("XRefStm");
  FTrailer->DeleteKey("DecodeParms");
  if (complete) {
    FTrailer->DeleteKey("Prev");
  } else {
    FTrailer->SetValue("Prev", FStructure->NewNumeric(static_cast<double>(StartXRef())));
  }
  if (incremental) {
    // The cross-reference streams of the loaded file are no objects of the document, yet their numbers
    // are taken (in a linearized file one of them may be the highest): an update counts them too.
    for (const int64_t section : SectionPositions()) {
      if (section < 0 || static_cast<uint64_t>(section) >= FFileText.size()) continue;
      size_t p = SkipWhiteSpace(FFileText, static_cast<size_t>(section));
      int64_t number = 0;
      if (ReadDecimal(FFileText, p, number) && number <= INT32_MAX && number > last) last = number;
    }
  }
  const int64_t size = last + 1;
  FTrailer->SetValue("Size", FStructure->NewNumeric(static_cast<double>(size)));

  // A full save, and an update with a complete table, write one subsection from 0 to the last number
  // counted in /Size (the numbers of the loaded cross-reference streams are free there), unless the
  // numbers leave gaps far larger than the objects (one object numbered in the billions must not make
  // billions of entries).
  const bool oneSubsection =
      (!incremental || complete) && static_cast<uint64_t>(last) <= 4 * static_cast<uint64_t>(entries.size()) + 1024;
  std::string table = "xref\n";
  table.reserve(table.size() + 20 * (oneSubsection ? static_cast<size_t>(last) + 1 : entries.size() + 1) + 64);
  // An update with nothing to add still needs one subsection for its table to be read: entry 0.
  AppendTable(table, entries, complete || entries.empty(), oneSubsection, last);
  table += "trailer\n";
  if (renumbered.empty()) {
    FTrailer->WriteTo(table);
  } else {
    TPDFStructure scratch;
    TPDFObject* trailer = CopyPDFObject(scratch, FTrailer);
    renumber(*trailer);
    trailer->WriteTo(table);
  }
  if (table.back() != '\n') table += '\n';
  table += "startxref\n";
  table += std::to_string(tablePosition);
  table += "\n%%EOF\n";
  out.Put(table);
  out.Flush();
}

// A document whose objects the budget of member bytes has cut, or whose catalog or page tree could not be
// read, would be written without what it lost: it is not saved.
bool TPDFDocument::CanBeSaved() const {
  return !FStructure->ObjectLimitReached() && !FCatalogUnread;
}

// An encrypted document opened with a password (or given its keys) is written enciphered under the keys
// it was opened with: its output must carry the entries and the first ID those keys were taken from (an
// ID or entries changed since would have every reader derive other keys), and open with that password
// as every reader checks it, through the U or O entry. A document opened without keys (its content
// plain, its other data still under the keys of a password not given) is written as it was stored: its
// output opens as the loaded file opens. Both hold the pages.
bool TPDFDocument::SavedTextLoads(const std::string& text) {
  TPDFDocument saved;
  if (!saved.LoadFromString(text) || saved.EncryptionState() != EncryptionState()) return false;
  // (A check may settle the key length of a file that leaves it out: the comparison follows it.)
  saved.SetPassword(AcceptedPassword());
  const TPDFEncryption &was = FSecurity.Record(), &is = saved.FSecurity.Record();
  if (is.O != was.O || is.U != was.U || is.OE != was.OE || is.UE != was.UE || is.Perms != was.Perms || is.P != was.P ||
      is.FirstID != was.FirstID || is.Version != was.Version || is.Revision != was.Revision ||
      is.KeyLength != was.KeyLength)
    return false;
  // Keys applied from a fingerprint come with no password to check them by.
  const bool withoutPassword = was.FUserPassword.empty() && was.FOwnerPassword.empty() && !saved.PasswordAccepted();
  if (!withoutPassword &&
      (!saved.PasswordAccepted() || saved.FSecurity.OpenedWithoutKey() != FSecurity.OpenedWithoutKey()))
    return false;
  return saved.PageCount() == PageCount();
}

bool TPDFDocument::WriteCheckedDocument(TStream& stream, bool incremental) {
  if (EncryptionState() != 1 || !PasswordAccepted()) {
    WriteDocument(stream, incremental);
    return true;
  }
  TMemoryStream written;
  WriteDocument(written, incremental);
  if (!SavedTextLoads(written.Data())) return false;
  TSaveWriter out(stream);
  out.Put(written.Data());
  out.Flush();
  return true;
}

bool TPDFDocument::SaveToStream(TStream& stream) {
  if (!CanBeSaved()) return false;
  return WriteCheckedDocument(stream, false);
}

bool TPDFDocument::SaveToString(std::string& text) {
  text.clear();
  TMemoryStream stream;
  if (SaveToStream(stream)) text = std::move(stream.Data());
  return !text.empty();
}

bool TPDFDocument::SaveToFile(const std::string& fileName) {
  try {
    return WriteFileAtomically(fileName, [this](TStream& stream) { return SaveToStream(stream); });
  } catch (...) {
    return false;
  }
}

bool TPDFDocument::SaveIncToStream(TStream& stream) {
  if (!FLoadedFromFile || !CanBeSaved() || EncryptionRewritten()) return false;
  try {
    return WriteCheckedDocument(stream, true);
  } catch (...) {
    return false;
  }
}

bool TPDFDocument::SaveIncToString(std::string& text) {
  text.clear();
  TMemoryStream stream;
  if (SaveIncToStream(stream)) text = std::move(stream.Data());
  return !text.empty();
}

bool TPDFDocument::SaveIncToFile(const std::string& fileName) {
  if (!FLoadedFromFile || !CanBeSaved() || EncryptionRewritten()) return false;
  try {
    return WriteFileAtomically(fileName, [this](TStream& stream) { return SaveIncToStream(stream); });
  } catch (...) {
    return false;
  }
}

}  // namespace kavrel
