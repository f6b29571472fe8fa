/*
 * Tests the reading of PDF encryption settings, password checks, key derivation and the decryption
 * of objects, partly against literal values and partly against the qpdf tool. A small in-memory
 * document resolves references and holds a trailer, from which EncryptionState fills a
 * TPDFEncryption record; password checks put a key into that record, and object decryption then
 * uses it. For whole files, objects are cut from the raw bytes while still encrypted, decrypted
 * here, and compared with the objects of qpdf's decrypted rewrite of the same file. The record
 * carries state from call to call, so the order of password checks matters. Tests that need qpdf
 * skip that part when the tool is not available.
 */
#include "engine/document/uPDFDocumentSecurity.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/TestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/object/uPDFAES.h"
#include "engine/object/uPDFEncrypt.h"

using namespace kavrel;

namespace {

using test::FromHex;
using test::ReadFileBytes;
using test::ToHex;
using test::TTempDir;
using test::WriteFileBytes;

// A structure whose references resolve to the objects registered in a map, with a trailer.
struct TTestDocument {
  // Creates the objects that the tests parse or build; the map and the trailer below hold plain
  // pointers to them.
  TPDFStructure S;
  std::map<std::pair<int32_t, int32_t>, TPDFObject*> Objects;
  TPDFDictionary* Trailer = nullptr;

  // The resolver captures this, so a document has to stay where it was constructed: a copy or a
  // moved one would still look references up in the old object's map.
  TTestDocument() {
    S.OnResolve = [this](TPDFObject*, int32_t number, int32_t generation, TPDFObject*& object) {
      auto it = Objects.find({number, generation});
      // A reference to an unregistered object resolves to null instead of failing, as 5 0 R does
      // in a tree whose object 5 was not added.
      object = it == Objects.end() ? nullptr : it->second;
    };
  }
  TPDFObject* Parse(std::string_view text) { return S.ParseObject(text); }
  // Gives the object its ID and makes references to that ID lead to it. A second object added
  // under the same ID replaces the first in the map.
  void Add(int32_t number, int32_t generation, TPDFObject* object) {
    object->SetIndirect(number, generation);
    Objects[{number, generation}] = object;
  }
  // A trailer with the Encrypt dictionary as object 7 and the given ID text.
  void SetUp(std::string_view encrypt, std::string_view id = "[<00112233445566778899aabbccddeeff> <00>]") {
    Add(7, 0, Parse(encrypt));
    // The two strings of the default ID differ, so a test that expects FirstID to hold 0011...eeff
    // also shows that the first of them is taken, not the second.
    Trailer = PDFCast<TPDFDictionary>(Parse("<< /Size 8 /Encrypt 7 0 R /ID " + std::string(id) + " >>"));
  }
};

// An Encrypt dictionary text of the standard handler.
std::string StandardDictionary(std::string_view entries, std::string_view o, std::string_view u) {
  // O and U are passed as hex digits, not as raw bytes, and stand between angle brackets in the
  // text: 64 digits make an entry of 32 bytes.
  return "<< /Filter /Standard " + std::string(entries) + " /O <" + std::string(o) + "> /U <" + std::string(u) + "> >>";
}

// ---------------------------------------------------------------------------------------------------
// Running qpdf

bool QpdfAvailable() {
  return test::ToolAvailable("qpdf");
}

// ---------------------------------------------------------------------------------------------------
// A minimal reader of the test files: objects cut out of the file at the offsets a cross-reference
// listing gives, streams read by their Length (or up to "endstream" when Length is wrong).

struct TObjectPlace {
  int32_t Number;
  int32_t Generation;
  // Counted from the base handed to LoadObjects, which is not the start of the file when other
  // bytes come before the PDF header.
  size_t Offset;
};

// The characters that PDF syntax treats as white space, which include the zero byte.
bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Registers the objects found at the given places, in two passes. A stream's Length may be a
// reference to an object that comes later in the list, so the first pass registers everything else
// and only notes the streams; the second can then resolve each Length and cut the data. Places
// that do not lead to a parsable object are skipped without an error, so callers have to check
// that they got something.
void LoadObjects(const std::string& bytes, size_t base, const std::vector<TObjectPlace>& places, TTestDocument& doc) {
  struct TPendingStream {
    int32_t Number, Generation;
    TPDFDictionary* Dictionary;
    size_t DataStart;
  };
  std::vector<TPendingStream> streams;
  for (const TObjectPlace& place : places) {
    const size_t at = base + place.Offset;
    if (at >= bytes.size()) continue;
    const size_t obj = bytes.find("obj", at);
    // The keyword has to start within 40 bytes of the offset, which leaves room for the object and
    // generation numbers. Farther away it would belong to some other object, and a wrong offset
    // would register that one under this ID.
    if (obj == std::string::npos || obj > at + 40) continue;
    size_t p = obj + 3;
    size_t consumed = 0;
    // The parser reports how much text it used, so that p can be moved to just behind the value,
    // where a stream keyword may follow. The string_view avoids copying the rest of the file for
    // each object.
    TPDFObject* value = doc.S.ParseObject(std::string_view(bytes).substr(p), consumed);
    if (!value) continue;
    p += consumed;
    while (p < bytes.size() && IsWhite(bytes[p])) ++p;
    auto* dict = PDFCast<TPDFDictionary>(value);
    // The loop above stops at bytes.size() at the latest, a position that compare still accepts;
    // it then finds no match and the value is registered as a plain object.
    if (dict && bytes.compare(p, 6, "stream") == 0) {
      p += 6;
      // Skips one line end only, be it CR LF, LF or CR. Any further line break is already part of
      // the stream data, and dropping it would shift the encrypted bytes.
      if (p < bytes.size() && bytes[p] == '\r') ++p;
      if (p < bytes.size() && bytes[p] == '\n') ++p;
      streams.push_back({place.Number, place.Generation, dict, p});
    } else {
      doc.Add(place.Number, place.Generation, value);
    }
  }
  for (const TPendingStream& s : streams) {
    size_t length = std::string::npos;
    // Resolves a reference, which is why the plain objects had to be registered first. Without a
    // numeric Length the value stays npos and the search below decides.
    if (auto* n = PDFCast<TPDFNumeric>(s.Dictionary->GetValue("Length", true))) length = size_t(n->GetAsInteger());
    bool lengthFits = false;
    if (length != std::string::npos && s.DataStart + length <= bytes.size()) {
      size_t q = s.DataStart + length;
      while (q < bytes.size() && IsWhite(bytes[q])) ++q;
      // Length is believed only if "endstream" follows the data, with nothing but white space in
      // between. For the data "data" and a Length of 4 it does; with a Length of 2 the next bytes
      // are "ta" and the search below takes over.
      lengthFits = bytes.compare(q, 9, "endstream") == 0;
    }
    // Takes the data up to the next "endstream", or to the end of the file if there is none.
    if (!lengthFits) {
      size_t end = bytes.find("endstream", s.DataStart);
      if (end == std::string::npos) end = bytes.size();
      // Removes one line end before the keyword, LF first and then CR, so that data ending in CR
      // LF loses both. The comparisons with DataStart keep empty data from being cut into the
      // bytes before it.
      if (end > s.DataStart && bytes[end - 1] == '\n') --end;
      if (end > s.DataStart && bytes[end - 1] == '\r') --end;
      length = end - s.DataStart;
    }
    // The stream gets the bytes as they are in the file: still encrypted, if the file is, and with
    // no filter undone.
    TPDFStream* stream = doc.S.NewStream(bytes.substr(s.DataStart, length));
    stream->SetDictionary(s.Dictionary);
    doc.Add(s.Number, s.Generation, stream);
  }
}

std::string PasswordOption(const std::string& password) {
  // The password becomes part of one command text, so it is quoted; an empty password still gives
  // a complete option.
  return "--password=" + kavrel::test::ShellQuote(password);
}

// The file's objects (at the offsets "qpdf --show-xref" lists) and its trailer as qpdf shows it.
bool LoadEncryptedFile(const std::string& path, const std::string& password, TTestDocument& doc, std::string& bytes) {
  bytes = ReadFileBytes(path);
  // qpdf is asked for the offsets so that this reader need not parse the cross-reference data
  // itself, whichever form the file uses. The password is needed even for these listings.
  auto xref = test::QpdfOutput("--show-xref " + PasswordOption(password) + " " + kavrel::test::ShellQuote(path));
  auto trailer =
      test::QpdfOutput("--show-object=trailer " + PasswordOption(password) + " " + kavrel::test::ShellQuote(path));
  if (!xref || !trailer) return false;
  std::vector<TObjectPlace> places;
  std::istringstream lines(*xref);
  std::string line;
  while (std::getline(lines, line)) {
    int number = 0, generation = 0;
    long long offset = 0;
    // A line such as "4/0: uncompressed; offset = 305" gives object 4, generation 0 at 305. Lines
    // for objects kept inside object streams do not match; those are reached later through
    // ObjectStreamMembers.
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &number, &generation, &offset) == 3)
      places.push_back({number, generation, size_t(offset)});
  }
  // The listed offsets count from the "%PDF-" header. With 20 bytes of other data before it, an
  // object listed at 305 is found at 325.
  const size_t header = bytes.find("%PDF-");
  LoadObjects(bytes, header == std::string::npos ? 0 : header, places, doc);
  doc.Trailer = PDFCast<TPDFDictionary>(doc.Parse(*trailer));
  // A trailer that is no dictionary or a listing without a single usable line counts as failure,
  // since the checks that follow would have nothing to work on.
  return doc.Trailer != nullptr && !places.empty();
}

// The objects of a QDF file written by qpdf, keyed by the original object ID that qpdf notes in a
// comment before each of them.
struct TQdfFile {
  // Owns the objects that the two maps speak about, so the pointers in ByOriginal are good only as
  // long as this document lives.
  TTestDocument Doc;
  // Needed to compare references: qpdf numbers the objects anew, so the same target has different
  // IDs in the two files.
  std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> OriginalOf;  // qdf id -> original id
  // Lets an object of the encrypted file be looked up under its own ID, although it has another
  // one in the rewrite.
  std::map<std::pair<int32_t, int32_t>, TPDFObject*> ByOriginal;
};

// Reads the classic cross-reference table at the end of the file directly, without calling qpdf,
// and then pairs each object with its original ID. Returns false if there is no such table or if
// no object could be paired.
bool LoadQdf(const std::string& path, TQdfFile& qdf) {
  const std::string bytes = ReadFileBytes(path);
  const size_t startxref = bytes.rfind("startxref");
  if (startxref == std::string::npos) return false;
  // The 9 skips the word "startxref" itself; atoll passes over the line break before the number.
  // The last occurrence is used because it belongs to the end of the file.
  const size_t xref = size_t(std::atoll(bytes.c_str() + startxref + 9));
  if (bytes.compare(xref, 4, "xref") != 0) return false;
  // After the keyword come the first object number and the count, then one line per object. A
  // single section is read, so the numbers simply run on from first.
  std::istringstream table(bytes.substr(xref + 4));
  int first = 0, count = 0;
  table >> first >> count;
  std::vector<TObjectPlace> places;
  for (int i = 0; i < count; ++i) {
    long long offset = 0;
    int generation = 0;
    char kind = 0;
    table >> offset >> generation >> kind;
    // Entries of kind f are free and have no object behind them, like entry 0; they still use up a
    // number, which is why the number is taken from i and not from the size of the list.
    if (kind == 'n') places.push_back({first + i, generation, size_t(offset)});
  }
  LoadObjects(bytes, 0, places, qdf.Doc);
  const std::string marker = "%% Original object ID: ";
  for (const TObjectPlace& place : places) {
    // The comment has to begin at most 60 bytes before the object. For an object at 500 that means
    // 440 or later; a marker found farther back describes an earlier object, and using it would
    // pair the wrong ones.
    const size_t from = place.Offset > 60 ? place.Offset - 60 : 0;
    const size_t comment = bytes.rfind(marker, place.Offset);
    if (comment == std::string::npos || comment < from) continue;
    int number = 0, generation = 0;
    if (std::sscanf(bytes.c_str() + comment + marker.size(), "%d %d", &number, &generation) != 2) continue;
    // Noted even if the object itself could not be read, so that references to it can still be
    // translated.
    qdf.OriginalOf[{place.Number, place.Generation}] = {number, generation};
    auto it = qdf.Doc.Objects.find({place.Number, place.Generation});
    if (it != qdf.Doc.Objects.end()) qdf.ByOriginal[{number, generation}] = it->second;
  }
  return !qdf.ByOriginal.empty();
}

// ---------------------------------------------------------------------------------------------------
// Comparing our decrypted objects with qpdf's

void CompareObjects(const TPDFObject* ours, const TPDFObject* theirs, const TQdfFile& qdf, const std::string& where,
                    std::vector<std::string>& differences, bool streamDictionary = false) {
  // Compares two values recursively and appends a line for each mismatch, with where as the path
  // to it. Once more than ten are listed it returns at once, so that one wrong key does not flood
  // the output with every string of a file.
  if (differences.size() > 10) return;
  if (!ours || !theirs) {
    // Two missing values are equal; only one missing is a difference. Nothing below this point may
    // see a null pointer.
    if (ours != theirs) differences.push_back(where + ": missing");
    return;
  }
  // The casts in the switch rely on both sides being of the same kind, so a mismatch ends the
  // comparison of this branch.
  if (ours->Kind() != theirs->Kind()) {
    differences.push_back(where + ": kind " + ours->TypeName() + " vs " + theirs->TypeName());
    return;
  }
  switch (ours->Kind()) {
    case TPDFObjectKind::String: {
      const auto& a = static_cast<const TPDFString*>(ours)->Value;
      const auto& b = static_cast<const TPDFString*>(theirs)->Value;
      // The whole strings are compared, but only their first 40 bytes are shown, in hex because a
      // wrongly decrypted string is arbitrary data.
      if (a != b) differences.push_back(where + ": string " + ToHex(a.substr(0, 40)) + " vs " + ToHex(b.substr(0, 40)));
      break;
    }
    case TPDFObjectKind::Name:
      if (static_cast<const TPDFName*>(ours)->Value != static_cast<const TPDFName*>(theirs)->Value)
        differences.push_back(where + ": name");
      break;
    case TPDFObjectKind::Numeric: {
      const double a = static_cast<const TPDFNumeric*>(ours)->Value;
      const double b = static_cast<const TPDFNumeric*>(theirs)->Value;
      // Numbers may be written with fewer digits, so small differences pass. The tolerance is
      // 0.0001 for values up to 1 and grows with the size above that: 0.02 for 200.
      if (std::fabs(a - b) > 1e-4 * std::max(1.0, std::fabs(a))) differences.push_back(where + ": number");
      break;
    }
    case TPDFObjectKind::Boolean:
      if (static_cast<const TPDFBoolean*>(ours)->Value != static_cast<const TPDFBoolean*>(theirs)->Value)
        differences.push_back(where + ": boolean");
      break;
    case TPDFObjectKind::IndRef: {
      auto* a = static_cast<const TPDFIndRef*>(ours);
      auto* b = static_cast<const TPDFIndRef*>(theirs);
      // If ours is 5 0 R and qpdf's is 9 0 R, they agree when the rewrite notes 5 0 as the origin
      // of its object 9 0. A target without such a note is accepted. References are compared but
      // not followed, so loops such as Parent and Kids cannot make the recursion endless.
      auto it = qdf.OriginalOf.find({b->RefObjectNumber, b->RefGeneration});
      if (it != qdf.OriginalOf.end() && it->second != std::make_pair(a->RefObjectNumber, a->RefGeneration))
        differences.push_back(where + ": reference");
      break;
    }
    case TPDFObjectKind::Array: {
      auto* a = static_cast<const TPDFArray*>(ours);
      auto* b = static_cast<const TPDFArray*>(theirs);
      // The break leaves the switch, so that items are compared by index only when both arrays
      // have the same length.
      if (a->Count() != b->Count()) {
        differences.push_back(where + ": array length");
        break;
      }
      for (int32_t i = 0; i < a->Count(); ++i)
        CompareObjects(a->GetItem(i), b->GetItem(i), qdf, where + "[" + std::to_string(i) + "]", differences);
      break;
    }
    case TPDFObjectKind::Dictionary: {
      auto* a = static_cast<const TPDFDictionary*>(ours);
      auto* b = static_cast<const TPDFDictionary*>(theirs);
      // Length follows the data; qpdf drops Crypt filters and may uncompress, which the data
      // comparison covers.
      for (int32_t i = 0; i < a->Count(); ++i) {
        auto [key, value] = a->GetPair(i);
        const std::string& k = key->Value;
        // The flag is set for a stream's own dictionary only and is not passed on to nested
        // values. Entries with these names anywhere else are compared like the rest.
        if (streamDictionary && (k == "Length" || k == "Filter" || k == "DecodeParms")) continue;
        // Fetched without resolving, so that a reference is compared as a reference with the one
        // on our side.
        TPDFObject* other = b->GetValue(k, false);
        if (!other && PDFCast<TPDFNull>(value)) continue;  // qpdf drops null entries
        CompareObjects(value, other, qdf, where + "/" + k, differences);
      }
      break;
    }
    case TPDFObjectKind::Stream: {
      auto* a = static_cast<const TPDFStream*>(ours);
      auto* b = static_cast<const TPDFStream*>(theirs);
      // qpdf writes XML metadata uncompressed; compare such a stream by its decoded data.
      const bool uncompressedByQpdf = a->Dictionary()->GetValue("Filter") && !b->Dictionary()->GetValue("Filter");
      // Otherwise the raw data is compared with its filters still applied, which works because the
      // rewrite is made with the stream data preserved. This checks the decryption byte by byte,
      // independently of the filters.
      const std::string ourData = uncompressedByQpdf ? a->GetDecodedData() : a->GetData();
      if (ourData != b->GetData())
        differences.push_back(where + ": stream data (" + std::to_string(ourData.size()) + " vs " +
                              std::to_string(b->GetData().size()) + " bytes)");
      CompareObjects(a->Dictionary(), b->Dictionary(), qdf, where + " dictionary", differences, true);
      break;
    }
    // The remaining kinds, such as null, have no value to compare; the equal kind is enough.
    default:
      break;
  }
}

// The members of a decrypted object stream, parsed into the document's structure.
std::vector<std::pair<int32_t, TPDFObject*>> ObjectStreamMembers(TTestDocument& doc, const TPDFStream* stream) {
  // An object stream starts with N pairs of object number and offset in its first First bytes, and
  // the offsets count from First. With the header "11 0 12 25 " and First 11, object 12 begins at
  // byte 11 + 25 = 36 of the decoded data.
  std::vector<std::pair<int32_t, TPDFObject*>> members;
  const int32_t n = stream->Dictionary()->GetInteger("N", true, 0);
  const int32_t first = stream->Dictionary()->GetInteger("First", true, 0);
  // Undoes the stream's filters, so the stream must have been decrypted before this function is
  // called; encrypted bytes would not decode to a usable header.
  const std::string data = stream->GetDecodedData();
  // Checked before the data is cut, since First comes from the file and may lie beyond the data.
  if (n <= 0 || first <= 0 || size_t(first) > data.size()) return members;
  std::istringstream header(data.substr(0, size_t(first)));
  for (int32_t i = 0; i < n; ++i) {
    long long number = 0, offset = 0;
    // A header with fewer pairs than N promises ends the loop, and the members read so far are
    // returned.
    if (!(header >> number >> offset)) break;
    // A member placed outside the data is skipped, while the ones after it are still read.
    if (size_t(first + offset) >= data.size()) continue;
    if (TPDFObject* value = doc.S.ParseObject(std::string_view(data).substr(size_t(first + offset))))
      members.push_back({int32_t(number), value});
  }
  return members;
}

// What qpdf says about an encrypted file, used as the expected values. Entries that its output
// does not mention keep the defaults here.
struct TQpdfEncryption {
  int32_t R = 0;
  // The signed reading of the 32-bit pattern, to match the P of our record.
  int32_t P = 0;
  std::string KeyHex;
  bool UserPassword = false;
  bool OwnerPassword = false;
  std::map<std::string, bool> Allowed;  // "print low resolution" -> allowed
};

// Reads qpdf's report line by line by fixed beginnings. Empty only if qpdf itself fails, for
// example because the password is wrong; unknown lines are passed over.
std::optional<TQpdfEncryption> QpdfEncryption(const std::string& path, const std::string& password) {
  auto out = test::QpdfOutput("--show-encryption --show-encryption-key " + PasswordOption(password) + " " +
                              kavrel::test::ShellQuote(path));
  if (!out) return std::nullopt;
  TQpdfEncryption r;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("R = ", 0) == 0) r.R = std::atoi(line.c_str() + 4);
    // Read with 64 bits and then narrowed, so that 4294967292 and -4 both end up as -4.
    if (line.rfind("P = ", 0) == 0) r.P = int32_t(std::atoll(line.c_str() + 4));
    // The 17 is the length of "Encryption key = "; the rest of the line is the key in hex.
    if (line.rfind("Encryption key = ", 0) == 0) r.KeyHex = line.substr(17);
    if (line == "Supplied password is user password") r.UserPassword = true;
    if (line == "Supplied password is owner password") r.OwnerPassword = true;
    const size_t colon = line.find(": ");
    // "print low resolution: allowed" stores true under "print low resolution", while "not
    // allowed" stores false. Other lines with a colon land in the map too, but nobody asks for
    // them.
    if (colon != std::string::npos) r.Allowed[line.substr(0, colon)] = line.substr(colon + 2) == "allowed";
  }
  return r;
}

// Opens an encrypted file with the password, checks the record against qpdf's account of the file,
// decrypts every object and compares it with qpdf's decrypted QDF rewrite. Returns the record.
TPDFEncryption CheckFileAgainstQpdf(const std::string& path, const std::string& password, const TTempDir& temp,
                                    bool expectUser) {
  // Returned with its defaults when the file cannot be read. The early exits use ADD_FAILURE and a
  // return because the ASSERT macros work only in functions that return void.
  TPDFEncryption e;
  SCOPED_TRACE(path + " with password \"" + password + "\"");
  TTestDocument doc;
  std::string bytes;
  if (!LoadEncryptedFile(path, password, doc, bytes)) {
    ADD_FAILURE() << "cannot read the file through qpdf";
    return e;
  }
  auto expected = QpdfEncryption(path, password);
  if (!expected) {
    ADD_FAILURE() << "qpdf --show-encryption failed";
    return e;
  }
  // The object parser reads integers beyond the 32-bit range as 0; a P written unsigned (as in
  // encrypted-positive-P.pdf) is put back here so that this unit's reading of it is tested.
  if (auto* encrypt = PDFCast<TPDFDictionary>(doc.Trailer->GetValue("Encrypt")))
    if (auto* p = PDFCast<TPDFNumeric>(encrypt->GetValue("P", false)); p && p->Value == 0 && expected->P != 0)
      p->Value = double(uint32_t(expected->P));
  // State 1 means encryption by the standard handler with settings that can be used. The fields
  // read by this call are what the checks below rely on.
  EXPECT_EQ(EncryptionState(e, doc.Trailer), 1);
  EXPECT_EQ(e.Revision, expected->R);
  EXPECT_EQ(e.P, expected->P);
  // The same password is tried in both roles, and qpdf decides which of them must succeed. For a
  // file whose two passwords are equal, both do.
  EXPECT_EQ(CheckUserPassword(e, doc.Trailer, password), expected->UserPassword);
  EXPECT_EQ(CheckOwnerPassword(e, doc.Trailer, password), expected->OwnerPassword);
  // Checks the caller's table rather than the code under test: a row that names the wrong role for
  // its password fails here with its own message.
  EXPECT_EQ(expectUser, expected->UserPassword) << "fixture table";
  // The two checks above only tested the password; this call accepts it and settles the key base
  // and permissions that the rest of the function uses.
  SetPassword(e, doc.Trailer, password);
  // The leading mark tells an accepted empty password, stored as "!", from no accepted password,
  // stored as an empty string.
  EXPECT_EQ(e.FAcceptedPassword, "!" + password);
  EXPECT_EQ(ToHex(e.FObjectKeyBase), expected->KeyHex);
  // Below revision 5 the strength follows from the key: 5 bytes give 40 bits and 16 bytes give
  // 128.
  EXPECT_EQ(EncryptionStrength(e, doc.Trailer), e.Revision >= 5 ? 256 : int32_t(e.FObjectKeyBase.size() * 8));
  EXPECT_EQ(e.FPermissions, uint32_t(expected->P));
  if (e.Revision >= 3) {
    // qpdf's reading of the permission bits for revision 3 and later.
    auto& a = expected->Allowed;
    // A permission that qpdf did not list reads as false here, because indexing the map creates a
    // missing entry with that value.
    EXPECT_EQ(bool(e.FStandardPermissions & spPrint), a["print low resolution"]);
    // High quality printing needs both bits: the extended one has no effect when printing as such
    // is forbidden.
    EXPECT_EQ(bool(e.FStandardPermissions & spPrint) && bool(e.FExtendedPermissions & epPrintHighQuality),
              a["print high resolution"]);
    EXPECT_EQ(bool(e.FStandardPermissions & spModify), a["modify other"]);
    EXPECT_EQ(bool(e.FStandardPermissions & spCopy), a["extract for any purpose"]);
    EXPECT_EQ(bool(e.FStandardPermissions & spAnnotate), a["modify annotations"]);
    EXPECT_EQ(bool(e.FExtendedPermissions & epFillInForms), a["modify forms"]);
    EXPECT_EQ(bool(e.FExtendedPermissions & epExtractForAccessibility), a["extract for accessibility"]);
    EXPECT_EQ(bool(e.FExtendedPermissions & epAssemble), a["modify document assembly"]);
  }

  const std::string qdfPath = temp.File("decrypted.qdf");
  // The options keep the rewrite comparable: streams stay as they are, objects from object streams
  // become ordinary ones with an ID of their own, and objects that nothing refers to are not
  // dropped. The output name is the same for each call and is overwritten.
  if (!test::QpdfOutput("--qdf --decrypt --stream-data=preserve --normalize-content=n --object-streams=disable "
                        "--preserve-unreferenced " +
                        PasswordOption(password) + " " + kavrel::test::ShellQuote(path) + " " +
                        kavrel::test::ShellQuote(qdfPath))) {
    ADD_FAILURE() << "qpdf --qdf --decrypt failed";
    return e;
  }
  TQdfFile qdf;
  if (!LoadQdf(qdfPath, qdf)) {
    ADD_FAILURE() << "cannot read qpdf's QDF file";
    return e;
  }

  std::vector<std::string> differences;
  int compared = 0;
  const auto ours = doc.Objects;  // the object stream members are added below
  for (auto [id, value] : ours) {
    // The strings of the Encrypt dictionary, such as O and U, are stored unencrypted, as the key
    // is derived from them. The decrypted rewrite has no counterpart to compare them with either.
    if (id == std::make_pair(e.EncryptObjectNumber, e.EncryptGeneration)) continue;
    // Works in place with the object's own ID, because below AES-256 the key depends on the number
    // and the generation. A wrong ID here would turn the strings and streams into noise.
    DecryptObject(e, id.first, id.second, value);
    auto* stream = PDFCast<TPDFStream>(value);
    // The objects inside an object stream are not encrypted one by one; decrypting the stream that
    // holds them is all they need. So the members are compared as parsed, without a further
    // DecryptObject.
    if (stream && stream->Dictionary()->GetName("Type", true, "") == "ObjStm") {
      for (auto [number, member] : ObjectStreamMembers(doc, stream)) {
        // Objects in object streams have generation 0 by definition, so the number alone
        // identifies them.
        auto it = qdf.ByOriginal.find({number, 0});
        if (it == qdf.ByOriginal.end()) continue;
        CompareObjects(member, it->second, qdf, std::to_string(number) + " (in object stream)", differences);
        ++compared;
      }
      continue;
    }
    auto it = qdf.ByOriginal.find(id);
    // Objects that the rewrite does not carry over, such as cross-reference streams, are left out
    // of the comparison.
    if (it == qdf.ByOriginal.end()) continue;
    CompareObjects(value, it->second, qdf, std::to_string(id.first) + " " + std::to_string(id.second), differences);
    ++compared;
  }
  // Without this, a file from which no object could be paired would pass with an empty list of
  // differences.
  EXPECT_GT(compared, 0);
  for (const auto& d : differences) ADD_FAILURE() << "object " << d;
  return e;
}

// A small unencrypted PDF: catalog with a Metadata stream, a page with a content stream and an
// annotation holding a string, an information dictionary with a literal and a UTF-16 string.
std::string MakePlainPdf() {
  const std::string content = "BT /F1 12 Tf 10 10 Td (Hello encrypted world) Tj ET";
  const std::string metadata =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>"
      "<?xpacket end='w'?>";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [<< /Type /Annot /Subtype "
      "/Text /Rect [0 0 10 10] /Contents (Note text) /NM <00FF10> >>] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(metadata.size()) + " >>\nstream\n" + metadata +
          "\nendstream",
      "<< /Title (A title) /Author <FEFF00410042> /Keywords [(one) (two) <>] >>",
  };
  // The file is built by appending, so that the size of the text before each object is the offset
  // its table entry needs.
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended; afterwards it would point behind the object instead of
    // at its number.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Six objects give the count 7, as the table begins with the free entry for object 0.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes long: ten digits, a space, five digits, a space, the
    // letter, a space and the line feed. Readers find an entry by its index, so a shorter line
    // would shift all that follow.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Info 6 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] "
         ">>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Reading the Encrypt dictionary

TEST(PDFDocumentSecurity, ReadsEncryptDictionary) {
  // Sixty-four hex digits each, so O is 32 bytes of AA and U 32 bytes of BB. They are easy to tell
  // apart, and a mix-up of the two entries would show in the comparisons below.
  const std::string o32(64, 'a'), u32(64, 'b');
  const std::string cfAES = "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF";
  struct Case {
    std::string Encrypt;  // object 7; empty: the trailer has no Encrypt entry
    // State 0 is a document without encryption, 1 one that can be opened with a password, and 2
    // one with encryption that is not supported. For 0 and 2 the other numbers are expected to
    // stay 0.
    int32_t State, KeyLength, Revision, Cipher;
    TPDFCryptMethod Strings, Streams;
  };
  using M = TPDFCryptMethod;
  // The rows show how the key length is settled: revision 2 stays at 40 bits even with Length 128,
  // and for V 2 a missing or non-numeric Length also means 40. Length 64 is taken as it is, while
  // 41, which is not a whole number of bytes, and 256 are rejected. From V 4 on the crypt filters
  // choose the method, an absent filter name leaves the data plain, and V, R and the method have
  // to fit together.
  const Case cases[] = {
      {"", 0, 0, 0, 0, M::None, M::None},
      {"(not a dictionary)", 0, 0, 0, 0, M::None, M::None},
      {"<< /Filter /Other /V 1 /R 2 >>", 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 3 /R 3", o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 1 /R 2", o32, u32), 1, 40, 2, pcRC4With40BitKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 2 /Length 128", o32, u32), 1, 40, 2, pcRC4With40BitKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 3", o32, u32), 1, 40, 3, pcRC4With40BitKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 3 /Length /X", o32, u32), 1, 40, 3, pcRC4With40BitKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 3 /Length 64", o32, u32), 1, 64, 3, pcRC4WithLongKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 3 /Length 128", o32, u32), 1, 128, 3, pcRC4WithLongKey, M::RC4, M::RC4},
      {StandardDictionary("/V 2 /R 3 /Length 41", o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 2 /R 3 /Length 256", o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 4 /R 4 " + cfAES, o32, u32), 1, 128, 4, pcAES128, M::AESV2, M::AESV2},
      {StandardDictionary("/V 4 /R 4 /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF /StdCF", o32, u32), 1, 128, 4,
       pcRC4WithLongKey, M::RC4, M::RC4},
      {StandardDictionary("/V 4 /R 4 /CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /Identity", o32, u32), 1,
       128, 4, pcAES128, M::None, M::AESV2},
      {StandardDictionary("/V 4 /R 4", o32, u32), 1, 128, 4, pcRC4WithLongKey, M::None, M::None},
      {StandardDictionary("/V 4 /R 4 /StmF /Missing", o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 4 /R 4 /CF << /StdCF << /CFM /Foo >> >> /StmF /StdCF /StrF /StdCF", o32, u32), 2, 0, 0, 0,
       M::None, M::None},
      {StandardDictionary("/V 4 /R 4 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF", o32, u32), 2, 0, 0,
       0, M::None, M::None},
      {StandardDictionary("/V 4 /R 3 " + cfAES, o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 5 /R 6 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF", o32, u32), 1, 256,
       6, pcAES256, M::AESV3, M::AESV3},
      {StandardDictionary("/V 5 /R 5 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF", o32, u32), 1, 256,
       5, pcAES256, M::AESV3, M::AESV3},
      {StandardDictionary("/V 5 /R 6 " + cfAES, o32, u32), 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 5 /R 4", o32, u32), 2, 0, 0, 0, M::None, M::None},
      // An indirect reference in place of a value counts as absent.
      {"<< /Filter 9 0 R /V 1 /R 2 >>", 2, 0, 0, 0, M::None, M::None},
      {StandardDictionary("/V 9 0 R /R 2", o32, u32), 2, 0, 0, 0, M::None, M::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Encrypt);
    TTestDocument doc;
    // Object 9 is the name that the Filter check looks for. A reader that followed the reference 9
    // 0 R in the last rows would therefore accept the handler, and the expected state 2 would
    // fail.
    doc.Add(9, 0, doc.Parse("/Standard"));
    if (c.Encrypt.empty()) {
      // Built by hand because SetUp writes an Encrypt entry into each trailer.
      doc.Trailer = PDFCast<TPDFDictionary>(doc.Parse("<< /Size 8 /ID [<0011> <0011>] >>"));
    } else {
      doc.SetUp(c.Encrypt);
    }
    TPDFEncryption e;
    EXPECT_EQ(EncryptionState(e, doc.Trailer), c.State);
    // The record counts as analysed whatever the outcome, also for a document without encryption.
    EXPECT_TRUE(e.Analysed);
    EXPECT_EQ(e.Encrypted, c.State != 0);
    EXPECT_EQ(EncryptionStrength(e, doc.Trailer), c.KeyLength);
    EXPECT_EQ(e.Revision, c.Revision);
    EXPECT_EQ(e.StringMethod, c.Strings);
    EXPECT_EQ(e.StreamMethod, c.Streams);
    if (c.State == 1) {
      EXPECT_EQ(e.O, FromHex(o32));
      EXPECT_EQ(e.U, FromHex(u32));
      // Comes from the reference in the trailer. Decryption uses it later to recognise the Encrypt
      // dictionary and leave it alone.
      EXPECT_EQ(e.EncryptObjectNumber, 7);
      EXPECT_EQ(e.FirstID, FromHex("00112233445566778899aabbccddeeff"));
      // The result is not looked at, since O and U are just repeated bytes here; what counts is
      // the cipher that SecurityInfo reports afterwards.
      CheckUserPassword(e, doc.Trailer, "");
      EXPECT_EQ(SecurityInfo(e, doc.Trailer), c.Cipher);
    } else {
      EXPECT_TRUE(e.O.empty());
      EXPECT_FALSE(CheckUserPassword(e, doc.Trailer, "x"));
      // Without encryption the empty password counts as right, both as user and as owner password.
      // With unsupported encryption no password is accepted, not even the empty one.
      EXPECT_EQ(CheckUserPassword(e, doc.Trailer, ""), c.State == 0);
      EXPECT_EQ(CheckOwnerPassword(e, doc.Trailer, ""), c.State == 0);
      SetPassword(e, doc.Trailer, "");
      EXPECT_EQ(e.FAcceptedPassword, c.State == 0 ? "!" : "");
    }
  }
}

// P is the stored 32-bit pattern whether written signed or unsigned; EncryptMetadata is read for V 4.
TEST(PDFDocumentSecurity, ReadsPAndEncryptMetadata) {
  struct Case {
    const char* Entries;
    double StoredP;  // set as the number object of P when not 0 (the parser reads 32-bit integers)
    int32_t P;
    bool EncryptMetadata;
  };
  // Only the low 32 bits count: 4294967292 is 2^32 - 4, 8589934588 is 2^33 - 4 and -4294967300 is
  // -2^32 - 4, so all three give -4. A fraction is rounded to the nearest integer, -3903.6 to
  // -3904, and a value as large as 1e300 gives 0.
  const Case cases[] = {
      {"/V 2 /R 3 /P -4", 0, -4, true},
      {"/V 2 /R 3", 4294967292.0, -4, true},
      {"/V 2 /R 3", 8589934588.0, -4, true},
      {"/V 2 /R 3", -4294967300.0, -4, true},
      {"/V 2 /R 3", 1e300, 0, true},
      {"/V 2 /R 3 /P 65472", 0, 65472, true},
      {"/V 2 /R 3 /P -3903.6", 0, -3904, true},
      {"/V 2 /R 3", 0, 0, true},
      {"/V 2 /R 3 /EncryptMetadata false", 0, 0, true},  // not a V 2 entry
      {"/V 4 /R 4 /P -4 /EncryptMetadata false", 0, -4, false},
      {"/V 4 /R 4 /P -4 /EncryptMetadata true", 0, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Entries) + " " + std::to_string(c.StoredP));
    TTestDocument doc;
    doc.SetUp(StandardDictionary(c.Entries, "00", "00"));
    // Replaces P in the registered object, so it must happen before EncryptionState reads the
    // dictionary.
    if (c.StoredP != 0) PDFCast<TPDFDictionary>(doc.Objects[{7, 0}])->SetValue("P", doc.S.NewNumeric(c.StoredP));
    TPDFEncryption e;
    ASSERT_EQ(EncryptionState(e, doc.Trailer), 1);
    EXPECT_EQ(e.P, c.P);
    EXPECT_EQ(e.EncryptMetadata, c.EncryptMetadata);
  }
}

// ---------------------------------------------------------------------------------------------------
// Passwords and keys

// Files whose keys were derived with the reference algorithms and confirmed by qpdf.
TEST(PDFDocumentSecurity, KeyDerivationKnownAnswers) {
  struct Case {
    const char* Name;
    std::string Entries;
    const char* O;
    const char* U;
    // OE and UE are used by the AES-256 rows only and are empty in the others.
    const char* OE;
    const char* UE;
    // Either one string, which is then used for both places of the array, or a complete array in
    // brackets, or empty for a trailer without ID.
    const char* Id;
    const char* User;
    const char* Owner;
    // The expected file key in hex, which has to come out the same for the user and the owner
    // password.
    const char* Key;
  };
  const std::string aes128 = "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF";
  const std::string aes256 = "/CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF /StdCF";
  const char* id = "<00112233445566778899aabbccddeeff>";
  // Some rows differ in one input only. "P unsigned" is given 4294963920 below, which is 2^32 -
  // 3376, and must reach the key of the row with P -3376; the second ID string differs between
  // those two and has no influence. The two AES-128 rows share O, ID and P but differ in
  // EncryptMetadata, which changes both U and the key.
  const Case cases[] = {
      {"R2 40 bits", "/V 1 /R 2 /P -64", "be72ff4450d87231d318b78f204e7589bc882e5a842c5b529f1f9dd0ac4de2fc",
       "edf8800de8762fe641a33620496aa30118618a7a14053a0f600b4de2cf5696e8", "", "", id, "", "secret", "7493c4d728"},
      {"R3 40 bits", "/V 1 /R 3 /P -4", "61840a4e66456bd408feb9a45fc05fce6d8f57574f1350bf0362c1836240898c",
       "f28091fc980998625dc653b130b0648800000000000000000000000000000000", "", "", id, "", "owner", "3f3303edfd"},
      {"R3 64 bits", "/V 2 /R 3 /Length 64 /P -3904",
       "808b6846e0e99aee3b4dec725c7deb74982fc6c0b56891fc8add0a28ba8cdfe2",
       "f679c8e5c9bb7c8b794a77233d17eb0300000000000000000000000000000000", "", "", id, "user", "owner",
       "14fd35b6a0500bcc"},
      // O made with the owner key hashed over its first 8 bytes only (as some writers do).
      {"R3 64 bits, short owner key", "/V 2 /R 3 /Length 64 /P -3904",
       "c72a52a5d0d5489d9d674ab6a9a8c5bd0c1adad9602807eb1f52867fedb2cd61",
       "c7b8ec010b7a71949e9f13e30e0c335200000000000000000000000000000000", "", "", id, "user", "owner",
       "78e71d65279beaf0"},
      {"R3 128 bits", "/V 2 /R 3 /Length 128 /P -3376",
       "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
       "33d59f65c1b9d91b461610e84d067c440122456a91bae5134273a6db134c87c4", "", "",
       "[<00112233445566778899aabbccddeeff> <5398142e25a07e8f478da5eb9ab50f1e>]", "user", "owner",
       "797291e49ba7f3838b58e240d286a6e7"},
      {"R3 128 bits, P unsigned", "/V 2 /R 3 /Length 128 /P 0",
       "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
       "33d59f65c1b9d91b461610e84d067c440122456a91bae5134273a6db134c87c4", "", "", id, "user", "owner",
       "797291e49ba7f3838b58e240d286a6e7"},
      {"R3 128 bits, 16-bit P", "/V 2 /R 3 /Length 128 /P 65472",
       "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
       "3be97df4d97397b48a8fb5df7ccf577b00000000000000000000000000000000", "", "", id, "", "owner",
       "c15c0b095377986e927701ba36275c5e"},
      {"R3 128 bits, no ID", "/V 2 /R 3 /Length 128 /P -4",
       "566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5",
       "e3a96cb1545872a8a87f9e3907059b8900000000000000000000000000000000", "", "", "", "", "owner",
       "e4ebe01a6c0c044483e2f99d7875f8e5"},
      {"R4 AES-128", "/V 4 /R 4 /Length 128 /P -4 " + aes128,
       "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
       "d798239dd347dc3afe3dd10515bb58430122456a91bae5134273a6db134c87c4", "", "", id, "user", "owner",
       "2e76247e4b9d5c6aa46d224a2e740d27"},
      {"R4 AES-128, plain metadata", "/V 4 /R 4 /Length 128 /P -4 /EncryptMetadata false " + aes128,
       "0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671",
       "4ce462854e8df78de5f814850ddb996d0122456a91bae5134273a6db134c87c4", "", "", id, "user", "owner",
       "d2e7baee41ee7ca3218c13d7d57b328c"},
      {"R6 AES-256", "/V 5 /R 6 /Length 256 /P -4 " + aes256,
       "a7475ba54687142f6ec9c8cb223d695e0452bedff14054ca51307718948a998ec4d66001147a48048b1caf865773a6d4",
       "6385cc28e979daf2acf0376dce7334b1e32a091074084119c2857c32a83dec056da98a5d6a5e3aa6839a3ffa3e91ced3",
       "23f37129e09f34356212f02fa6657dfe9bd35378d79f90977a06a66bf164416b",
       "0ec44c8d28ca42b8979dd201fa9ab513cb59697cd70b02ee4112c2c0fb48063d", id, "user", "owner",
       "0fa5fbad06738a8fc7e019afda845e0d52b0247ccfb7a411a556e62862434a03"},
      {"R5 AES-256", "/V 5 /R 5 /Length 256 /P -4 " + aes256,
       "b97040edf786b7a4b9e69ee42ebacbdf73767b6ec73c1d933d881dd6bc3cb82b253faf4aa0ab84948610862ac1399dbf",
       "e4ed02f4097811103f8b8220d70bc7c8fa5cf891016717f704f3809ce6cf9636c2e082a267aa16d04d766d23dc45f559",
       "3cfae5b1411a539119a082edba30875b2d3ee196187b82151826d869521ac703",
       "74b49d83365ca3b161be4625d0d028a43ec98305e6d995a7c367619d2af088ee", id, "user", "owner",
       "4466d94b7321fe4403a08e598a2b0f0c6b24c1cd83b23f4fc9a55715a4a8c815"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string entries = c.Entries;
    // Both entries are added together, and only for rows that have them, so that the older
    // revisions are read without them.
    if (*c.OE) entries += std::string(" /OE <") + c.OE + "> /UE <" + c.UE + ">";
    TTestDocument doc;
    std::string idText = c.Id;
    // Doubles a single string to the pair that an ID array consists of. A text that starts with a
    // bracket is already complete and is left as it is.
    if (!idText.empty() && idText[0] == '<') idText = "[" + idText + " " + idText + "]";
    doc.Add(7, 0, doc.Parse(StandardDictionary(entries, c.O, c.U)));
    doc.Trailer = PDFCast<TPDFDictionary>(
        doc.Parse("<< /Size 8 /Encrypt 7 0 R" + (idText.empty() ? std::string() : " /ID " + idText) + " >>"));
    // P written as an unsigned number (the object parser keeps only 32-bit integers).
    if (std::string(c.Name) == "R3 128 bits, P unsigned")
      PDFCast<TPDFDictionary>(doc.Objects[{7, 0}])->SetValue("P", doc.S.NewNumeric(4294963920.0));

    TPDFEncryption e;
    ASSERT_EQ(EncryptionState(e, doc.Trailer), 1);
    // A successful check leaves the file key in the record, where the next line reads it.
    EXPECT_TRUE(CheckUserPassword(e, doc.Trailer, c.User));
    EXPECT_EQ(ToHex(e.FFileKey), c.Key);
    EXPECT_FALSE(CheckUserPassword(e, doc.Trailer, "wrong"));
    EXPECT_FALSE(CheckOwnerPassword(e, doc.Trailer, "wrong"));
    // Comes after two failed attempts, so the key compared next does not depend on the user
    // password having been the last one tried.
    EXPECT_TRUE(CheckOwnerPassword(e, doc.Trailer, c.Owner));
    EXPECT_EQ(ToHex(e.FFileKey), c.Key);
    // Where the user password is empty, the empty one is the right one and this check would have
    // to succeed instead.
    if (*c.User) {
      EXPECT_FALSE(CheckUserPassword(e, doc.Trailer, ""));
    }

    // SetPassword keeps the key of the check that succeeded; a failing one clears the acceptance only.
    SetPassword(e, doc.Trailer, c.Owner);
    EXPECT_EQ(e.FAcceptedPassword, std::string("!") + c.Owner);
    EXPECT_EQ(ToHex(e.FObjectKeyBase), c.Key);
    // Shows the two halves of a failure: the accepted password is gone, while the key base still
    // decrypts what was opened before.
    SetPassword(e, doc.Trailer, "wrong");
    EXPECT_EQ(e.FAcceptedPassword, "");
    EXPECT_EQ(ToHex(e.FObjectKeyBase), c.Key);
    SetPassword(e, doc.Trailer, c.User);
    EXPECT_EQ(e.FAcceptedPassword, std::string("!") + c.User);

    // Another check changes the working key; the accepted password restores it.
    CheckUserPassword(e, doc.Trailer, "wrong");
    // Works because the last SetPassword accepted the user password; the failed check in between
    // touched the working key but not the acceptance.
    EXPECT_TRUE(RestoreAcceptedPassword(e, doc.Trailer));
    EXPECT_EQ(ToHex(e.FFileKey), c.Key);
    EXPECT_EQ(uint32_t(e.P), e.FPermissions);
  }
}

// Short or long O and U strings, and a missing UE, are read without going out of bounds.
TEST(PDFDocumentSecurity, DamagedEntriesAreSafe) {
  // The last entry is used again by its index after the loop, so new ones belong before it only if
  // that index is adjusted.
  const char* dictionaries[] = {
      "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <01> /U <> >>",
      "<< /Filter /Standard /V 1 /R 2 /P -4 /O <> /U <0102> >>",
      "<< /Filter /Standard /V 1 /R 2 /P -4 >>",
      "<< /Filter /Standard /V 4 /R 4 /P -4 /CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF /O (x) /U "
      "(0123456789abcdef0123456789abcdef0123456789abcdef) >>",
      "<< /Filter /Standard /V 5 /R 6 /P -4 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF /O <> /U "
      "<00> >>",
      "<< /Filter /Standard /V 5 /R 5 /P -4 /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF >>",
  };
  for (const char* d : dictionaries) {
    SCOPED_TRACE(d);
    TTestDocument doc;
    doc.SetUp(d);
    TPDFEncryption e;
    // The sizes of O and U play no part in the state: a damaged dictionary still counts as one of
    // the standard handler, and the password checks have to cope with it.
    EXPECT_EQ(EncryptionState(e, doc.Trailer), 1);
    // An empty password, a short one and one longer than the 32 bytes that the older revisions
    // use. The results are not compared, as the point is only that the calls return.
    for (const char* password : {"", "x", "a password that is considerably longer than thirty-two bytes"}) {
      CheckUserPassword(e, doc.Trailer, password);
      CheckOwnerPassword(e, doc.Trailer, password);
      SetPassword(e, doc.Trailer, password);
    }
  }
  // Without O and U (read as zero bytes) no password matches.
  TTestDocument doc;
  doc.SetUp(dictionaries[5]);
  TPDFEncryption e;
  SetPassword(e, doc.Trailer, "");
  EXPECT_EQ(e.FAcceptedPassword, "");
}

// P is split into two sets of four bits each, and PermissionsFromSets puts them together again.
TEST(PDFDocumentSecurity, Permissions) {
  TPDFEncryption e;
  // The two lowest bits are not permissions; with all the others set, both sets are full.
  SetPermissions(e, 0xFFFFFFFCu);
  EXPECT_EQ(e.FStandardPermissions, 15);
  EXPECT_EQ(e.FExtendedPermissions, 15);
  EXPECT_FALSE(e.FShortPermissions);
  struct Case {
    uint32_t P;
    uint8_t Standard, Extended;
  };
  // Each row sets a single bit, so a permission assigned to the wrong bit shows up. The last row
  // sets the bits that belong to neither set and must leave both empty.
  const Case cases[] = {
      {0x4, spPrint, 0},         {0x8, spModify, 0},
      {0x10, spCopy, 0},         {0x20, spAnnotate, 0},
      {0x100, 0, epFillInForms}, {0x200, 0, epExtractForAccessibility},
      {0x400, 0, epAssemble},    {0x800, 0, epPrintHighQuality},
      {0xFFFFF0C0u, 0, 0},
  };
  for (const Case& c : cases) {
    SetPermissions(e, c.P);
    EXPECT_EQ(e.FStandardPermissions, c.Standard) << c.P;
    EXPECT_EQ(e.FExtendedPermissions, c.Extended) << c.P;
    // A P below 0x10000 has nothing in its upper 16 bits, as in files that store only a 16-bit
    // value.
    EXPECT_EQ(e.FShortPermissions, c.P < 0x10000u);
    EXPECT_EQ(e.FPermissions, c.P);
  }
  // The sets are added to the fixed pattern 0xFFFFF0C0. Both full add 0x3C and 0xF00 and give
  // 0xFFFFFFFC; print (0x4), copy (0x10) and high quality printing (0x800) add 0x814 and give
  // 0xFFFFF8D4.
  EXPECT_EQ(PermissionsFromSets(15, 15), 0xFFFFFFFCu);
  EXPECT_EQ(PermissionsFromSets(0, 0), 0xFFFFF0C0u);
  EXPECT_EQ(PermissionsFromSets(spPrint | spCopy, epPrintHighQuality), 0xFFFFF8D4u);
}

// Object keys: MD5 of the base, 3 bytes of the number, 2 of the generation (and "sAlT" for AES).
TEST(PDFDocumentSecurity, ObjectKeys) {
  TPDFEncryption e;
  // The object key is five bytes longer than the base but at most 16 bytes: a base of 5 bytes
  // gives 10, and the base of 16 bytes below stays at 16.
  e.FObjectKeyBase = FromHex("7493c4d728");
  EXPECT_EQ(ToHex(GetObjectKey(e, 12, 3, TPDFCryptMethod::RC4)), "4d630315166fc4bd04c1");
  e.FObjectKeyBase = FromHex("2e76247e4b9d5c6aa46d224a2e740d27");
  EXPECT_EQ(ToHex(GetObjectKey(e, 0x012345, 0x0102, TPDFCryptMethod::AESV2)), "d1aeac75b9d6fc8e5559e1bb0d10378e");
  // Only the low 3 bytes of the number and the low 2 of the generation count.
  EXPECT_EQ(ToHex(GetObjectKey(e, 0x7F010203, 0xFFFF, TPDFCryptMethod::RC4)), "e9f2638e7a9bec45af9e89104c478985");
  // 0x7F010203 and 0x010203 share their low three bytes, and -1 has the low two bytes 0xFFFF, so
  // both calls must hash the same input.
  EXPECT_EQ(GetObjectKey(e, 0x7F010203, -1, TPDFCryptMethod::RC4),
            GetObjectKey(e, 0x010203, 0xFFFF, TPDFCryptMethod::RC4));
  // AES-256 uses the base as it is for each object, without mixing in the number or the method.
  EXPECT_EQ(GetObjectKey(e, 1, 0, TPDFCryptMethod::AESV3), e.FObjectKeyBase);
  EXPECT_EQ(GetObjectKey(e, 1, 0, TPDFCryptMethod::None), "");
}

// ---------------------------------------------------------------------------------------------------
// Decryption

TEST(PDFDocumentSecurity, AESDataOfAnyLength) {
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
  // The first 16 bytes are the initialisation vector and the text is padded to a full block, so
  // this is 32 bytes long.
  const std::string hello = AESEncryptString(key, "hello");
  const std::string block = AESEncryptString(key, "0123456789abcdef");  // 48 bytes
  // The text itself ends like a pad of two bytes. Encryption adds a real padding block after it,
  // which the table cuts off by keeping 32 bytes; the last remaining block then seems to end in a
  // valid pad, and 14 letters are left.
  const std::string pad2 = AESEncryptString(key, std::string("ABCDEFGHIJKLMN\x02\x02", 16));
  // The last byte announces a pad of two, but the byte before it is the letter O. Such a pad is
  // not valid, so nothing may be removed.
  const std::string bad = AESEncryptString(key, std::string("ABCDEFGHIJKLMNO\x02", 16));
  struct Case {
    std::string Data, Plain;
  };
  // Files in practice have cut or extended data, so each length must give a result: whole blocks
  // after the vector are decrypted, extra bytes behind them are ignored, and fewer than 32 bytes
  // in total hold no block at all.
  const Case cases[] = {
      {"", ""},
      {"x", ""},
      {std::string(15, 'x'), ""},
      {hello.substr(0, 16), ""},  // the vector alone
      {hello.substr(0, 31), ""},  // vector and a partial block
      {hello, "hello"},
      {hello + "\n", "hello"},  // a stray byte after the last block
      {hello + std::string(15, 'z'), "hello"},
      {block, "0123456789abcdef"},
      {block.substr(0, 32), "0123456789abcdef"},                    // padding block lost: kept as decrypted
      {pad2.substr(0, 32), "ABCDEFGHIJKLMN"},                       // a well-formed pad inside the data
      {bad.substr(0, 32), std::string("ABCDEFGHIJKLMNO\x02", 16)},  // a malformed pad stays
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(DecryptAESData(key, cases[i].Data), cases[i].Plain) << i;

  // A key of 32 bytes selects AES-256 by its length alone; DecryptAESData is not told the key
  // size.
  const std::string key256 = std::string(32, '\x5A');
  EXPECT_EQ(DecryptAESData(key256, AESEncryptStringBits(key256, "two hundred fifty-six", 256)),
            "two hundred fifty-six");
  EXPECT_EQ(DecryptAESData("short", hello), hello);  // no valid AES key: left alone
}

namespace {

// The record of an opened document using one method for strings and streams.
TPDFEncryption OpenedRecord(TPDFCryptMethod method, bool encryptMetadata) {
  // Fills in by hand what reading the dictionary and accepting a password would set, so that the
  // object walk can be tested without O, U or a trailer.
  TPDFEncryption e;
  e.Encrypted = e.Analysed = true;
  e.Version = method == TPDFCryptMethod::AESV3 ? 5 : 4;
  e.Revision = method == TPDFCryptMethod::AESV3 ? 6 : 4;
  e.KeyLength = method == TPDFCryptMethod::AESV3 ? 256 : 128;
  e.StringMethod = e.StreamMethod = method;
  e.EncryptMetadata = encryptMetadata;
  // The second filter is known by name but has an unknown method, for the stream that must be left
  // as it is.
  e.CryptFilters = {{"StdCF", method}, {"Other", TPDFCryptMethod::Unknown}};
  // A number that the test otherwise does not use, so that only the call made with 99 is taken for
  // the Encrypt dictionary.
  e.EncryptObjectNumber = 99;
  // The key must not be empty, because an empty base makes the walk do nothing; its length fits
  // the method, 32 bytes for AES-256 and 16 for the others.
  e.FObjectKeyBase = method == TPDFCryptMethod::AESV3 ? std::string(32, 'K') : std::string(16, 'k');
  return e;
}

}  // namespace

// The walk reaches every string and stream of the tree, leaves cross-reference streams, crypt
// filter Identity streams, plain metadata and references alone, and treats a shared part once.
TEST(PDFDocumentSecurity, EncryptAndDecryptObjectTrees) {
  using M = TPDFCryptMethod;
  for (M method : {M::RC4, M::AESV2, M::AESV3}) {
    for (bool encryptMetadata : {true, false}) {
      SCOPED_TRACE(int(method) * 10 + encryptMetadata);
      const TPDFEncryption e = OpenedRecord(method, encryptMetadata);
      TTestDocument doc;
      // Strings at several depths, in arrays and in dictionaries, an empty string, and a reference
      // to an object that is not registered.
      auto* tree = PDFCast<TPDFDictionary>(
          doc.Parse("<< /A (first) /B [(second) [(third) << /C (fourth) >>] 5 0 R /Name] /D <> >>"));
      // The same string object hangs in two places. If the walk treated it twice under RC4, the
      // second pass would undo the first, and the check below that it has changed would fail.
      auto* shared = doc.S.NewString("shared", skLiteral);
      tree->SetValue("E", shared);
      PDFCast<TPDFArray>(tree->GetValue("B"))->Add(shared);
      auto makeStream = [&](const std::string& dict, const std::string& data) {
        TPDFStream* s = doc.S.NewStream(data);
        s->SetDictionary(PDFCast<TPDFDictionary>(doc.Parse(dict)));
        return s;
      };
      TPDFStream* content = makeStream("<< /Length 4 /Title (in a stream dictionary) >>", "data");
      TPDFStream* metadata = makeStream("<< /Type /Metadata /Subtype /XML >>", "<xml/>");
      // Differs from real metadata only in the case of the type name, so it is encrypted even when
      // metadata is left plain.
      TPDFStream* otherCase = makeStream("<< /Type /metadata >>", "other case");
      // Stays as it is with all its strings, because a reader needs the cross-reference data
      // before it can have a key.
      TPDFStream* xref = makeStream("<< /Type /XRef /ID [<0011>] >>", "xref bytes");
      // The Crypt filter names Identity, which turns the document's stream method off for this
      // stream. Its parameters sit in an array, at the same index as the filter.
      TPDFStream* identity =
          makeStream("<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>", "identity");
      // Names the filter that carries the document's method, so its data is encrypted like any
      // other; here the filter and its parameters are single values and not arrays.
      TPDFStream* named = makeStream("<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", "named filter");
      TPDFStream* unknown = makeStream("<< /Filter /Crypt /DecodeParms << /Name /Other >> >>", "unknown filter");
      TPDFArray* kids = doc.S.NewArray();
      tree->SetValue("K", kids);
      for (TPDFStream* s : {content, metadata, otherCase, xref, identity, named, unknown}) kids->Add(s);
      // Sets each stream's data to itself, so that the Length entries are settled before the text
      // below is taken. Encrypting and decrypting set the data too, and a Length added only then
      // would make the final comparison fail.
      for (TPDFStream* s : {content, metadata, otherCase, xref, identity, named, unknown}) s->SetData(s->GetData());
      const std::string before = tree->WriteToString();

      // The Encrypt dictionary's own object and a record without key are left alone.
      EncryptObject(e, 99, 0, tree);
      // A copy of the record without its key, as for a document that no password has opened.
      TPDFEncryption noKey = e;
      noKey.FObjectKeyBase.clear();
      EncryptObject(noKey, 3, 0, tree);
      EXPECT_EQ(tree->WriteToString(), before);

      // The strings and streams in the tree belong to object 3 0 and share its key, as they have
      // no ID of their own.
      EncryptObject(e, 3, 0, tree);
      EXPECT_NE(PDFCast<TPDFString>(tree->GetValue("A"))->Value, "first");
      EXPECT_NE(shared->Value, "shared");
      EXPECT_NE(content->GetData(), "data");
      EXPECT_NE(PDFCast<TPDFString>(content->Dictionary()->GetValue("Title"))->Value, "in a stream dictionary");
      // An equality of two conditions: the data is unchanged exactly when metadata is not to be
      // encrypted.
      EXPECT_EQ(metadata->GetData() == "<xml/>", !encryptMetadata);
      EXPECT_NE(otherCase->GetData(), "other case");
      EXPECT_EQ(xref->GetData(), "xref bytes");
      EXPECT_EQ(PDFCast<TPDFString>(PDFCast<TPDFArray>(xref->Dictionary()->GetValue("ID"))->GetItem(0))->Value,
                FromHex("0011"));
      EXPECT_EQ(identity->GetData(), "identity");
      EXPECT_NE(named->GetData(), "named filter");
      EXPECT_EQ(unknown->GetData(), "unknown filter");
      // Length must follow the data, because AES makes it longer: 4 bytes become 32, a vector and
      // one padded block. RC4 keeps the 4.
      EXPECT_EQ(content->Dictionary()->GetInteger("Length", false, 0), int32_t(content->GetData().size()));
      // RC4 has no initialisation vector, so the expected bytes can be computed here; for AES only
      // the round trip is compared.
      if (method == M::RC4) {
        const std::string key = GetObjectKey(e, 3, 0, M::RC4);
        EXPECT_EQ(PDFCast<TPDFString>(tree->GetValue("A"))->Value, RC4Encrypt(key, "first"));
        EXPECT_EQ(DecryptStringData(e, 3, 0, RC4Encrypt(key, "first")), "first");
      }
      // Decrypts loose data by the rules of the given dictionary, without changing the stream. The
      // cross-reference dictionary in the next line makes it return its input.
      EXPECT_EQ(DecryptStreamData(e, 3, 0, content->GetData(), content->Dictionary()), "data");
      EXPECT_EQ(DecryptStreamData(e, 3, 0, "xref bytes", xref->Dictionary()), "xref bytes");

      // Decrypting must bring back the exact text from before, including the Length entries and
      // the streams that were left alone.
      DecryptObject(e, 3, 0, tree);
      EXPECT_EQ(tree->WriteToString(), before);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The writing side's key computation: a set-up built here is read back by our checks, and qpdf
// decrypts a file encrypted with it.

TEST(PDFDocumentSecurity, SetupComputeAndEncryptAgreeWithQpdf) {
  struct Case {
    uint8_t Cipher;
    const char* User;
    const char* Owner;
    uint8_t Standard, Extended;
  };
  const Case cases[] = {
      {pcRC4With40BitKey, "", "owner", 15, 15},
      {pcRC4WithLongKey, "user", "owner", spPrint | spCopy, epFillInForms},
      {pcAES128, "", "", 15, 0},
      {pcAES128, "user", "owner", 0, 0},
  };
  TTempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Cipher) + " " + c.User + "/" + c.Owner);
    TPDFEncryption e;
    // The first ID string and the permissions go into the key, so both must be set before
    // ComputeEncryptionKeys; the ID has to be the one that the trailer below carries.
    e.FirstID = FromHex("00112233445566778899aabbccddeeff");
    SetupEncryption(e, c.Cipher);
    e.FOwnerPassword = c.Owner;
    e.FUserPassword = c.User;
    e.FOwnerEntry.clear();
    e.FUserEntry.clear();
    e.FPermissions = PermissionsFromSets(c.Standard, c.Extended);
    ComputeEncryptionKeys(e);
    // No password is accepted on this record, so the base that EncryptObject works with is set by
    // hand.
    e.FObjectKeyBase = e.FFileKey;
    ASSERT_EQ(e.FOwnerEntry.size(), 32u);
    ASSERT_EQ(e.FUserEntry.size(), 32u);
    // 40 bits for the short key and 128 for the other two ciphers.
    EXPECT_EQ(e.FFileKey.size(), c.Cipher == pcRC4With40BitKey ? 5u : 16u);

    // The Encrypt dictionary a writer would write, then a small file with encrypted objects.
    TTestDocument doc;
    // Repeats in text what SetupEncryption chose for the cipher. If an entry differed,
    // EncryptMetadata for instance, the key derived from this text would not match the one
    // computed above.
    std::string dict = "<< /Filter /Standard ";
    if (c.Cipher == pcRC4With40BitKey) dict += "/V 1 /R 2 ";
    if (c.Cipher == pcRC4WithLongKey) dict += "/V 2 /R 3 /Length 128 ";
    if (c.Cipher == pcAES128)
      dict +=
          "/V 4 /R 4 /Length 128 /StmF /StdCF /StrF /StdCF /EncryptMetadata false /CF << /StdCF << /CFM /AESV2 "
          "/Length 16 /AuthEvent /DocOpen >> >> ";
    // P is written as a signed number, since the object parser keeps only integers of 32 bits.
    dict += "/O <" + ToHex(e.FOwnerEntry) + "> /U <" + ToHex(e.FUserEntry) + "> /P " +
            std::to_string(int32_t(e.FPermissions)) + " >>";
    doc.SetUp(dict, "[<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    TPDFEncryption read;
    ASSERT_EQ(EncryptionState(read, doc.Trailer), 1);
    EXPECT_EQ(read.EncryptMetadata, c.Cipher != pcAES128);
    EXPECT_TRUE(CheckUserPassword(read, doc.Trailer, c.User));
    EXPECT_EQ(read.FFileKey, e.FFileKey);
    EXPECT_TRUE(CheckOwnerPassword(read, doc.Trailer, c.Owner));
    EXPECT_EQ(read.FFileKey, e.FFileKey);

    // Our own reading has been checked by now; only the comparison with an independent reader
    // needs the tool.
    if (!QpdfAvailable()) continue;
    // The index plus one is the object number: the two empty places are filled with the streams
    // further down, and the Encrypt dictionary, already complete, becomes object 5.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 /Secret <" + ToHex("a string to hide") + "> >>", "", "", dict};
    TPDFStream* content = doc.S.NewStream("some content bytes");
    TPDFStream* metadata = doc.S.NewStream("<metadata/>");
    metadata->Dictionary()->SetValue("Type", doc.S.NewName("Metadata"));
    auto* pages = PDFCast<TPDFDictionary>(doc.Parse(objects[1]));
    // The numbers must be those the objects get in the file, as the key is derived from them. The
    // fifth object is not passed through here, because its entries have to stay readable.
    EncryptObject(e, 2, 0, pages);
    EncryptObject(e, 3, 0, content);
    EncryptObject(e, 4, 0, metadata);
    // The string now holds arbitrary bytes; written in hex they cannot clash with the syntax
    // around them.
    PDFCast<TPDFString>(pages->GetValue("Secret"))->StrKind = skHex;
    objects[1] = pages->WriteToString();
    objects[2] = content->WriteToString();
    objects[3] = metadata->WriteToString();
    std::string file = "%PDF-1.6\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(file.size());
      file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = file.size();
    // Five objects and the free entry 0.
    file += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
      file += entry;
    }
    file +=
        "trailer\n<< /Size 6 /Root 1 0 R /Encrypt 5 0 R /ID [<00112233445566778899aabbccddeeff> "
        "<00112233445566778899aabbccddeeff>] >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    const std::string path = temp.File("ours.pdf");
    WriteFileBytes(path, file);
    // Both passwords must open the file, which shows that O as well as U were computed in a way
    // that qpdf understands.
    for (const char* password : {c.User, c.Owner}) {
      auto pagesText =
          test::QpdfOutput("--show-object=2 " + PasswordOption(password) + " " + kavrel::test::ShellQuote(path));
      // Raw means that qpdf decrypts the data but leaves its filters alone; these streams have
      // none, so the original text must come out.
      auto contentText = test::QpdfOutput("--show-object=3 --raw-stream-data " + PasswordOption(password) + " " +
                                          kavrel::test::ShellQuote(path));
      auto metadataText = test::QpdfOutput("--show-object=4 --raw-stream-data " + PasswordOption(password) + " " +
                                           kavrel::test::ShellQuote(path));
      ASSERT_TRUE(pagesText && contentText && metadataText) << password;
      // qpdf chooses how to write the string, so its text is parsed and the value is compared, not
      // the notation.
      auto* shown = PDFCast<TPDFDictionary>(doc.Parse(*pagesText));
      ASSERT_TRUE(shown);
      EXPECT_EQ(PDFCast<TPDFString>(shown->GetValue("Secret"))->Value, "a string to hide");
      EXPECT_EQ(*contentText, "some content bytes");
      EXPECT_EQ(*metadataText, "<metadata/>");
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Real files: encrypted by qpdf here, and the encrypted files of qpdf's own test corpus

TEST(PDFDocumentSecurity, FilesEncryptedByQpdf) {
  // Here the tool makes the input files, so without it there is nothing to test.
  if (!QpdfAvailable()) GTEST_SKIP() << "qpdf not available";
  TTempDir temp;
  const std::string plain = temp.File("plain.pdf");
  WriteFileBytes(plain, MakePlainPdf());
  struct Case {
    const char* Name;
    const char* Options;  // between "qpdf" and the input file
    // Has to repeat the user password given in Options, because it is used to open the finished
    // file.
    const char* User;
    int32_t KeyLength;
    int32_t Cipher;
  };
  // The rows cover the combinations of key length, cipher and revision that qpdf can write, with
  // and without a user password, restrictions, plain metadata and object streams. Every row uses
  // "owner" as its owner password, which the loop relies on. RC4 needs the option that allows weak
  // ciphers.
  const Case cases[] = {
      {"rc4-40", "--allow-weak-crypto --encrypt '' owner 40 --", "", 40, pcRC4With40BitKey},
      {"rc4-40-restricted", "--allow-weak-crypto --encrypt '' owner 40 --print=n --modify=n --extract=n --", "", 40,
       pcRC4With40BitKey},
      {"rc4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --", "", 128, pcRC4WithLongKey},
      {"rc4-128-user", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --", "user", 128, pcRC4WithLongKey},
      {"rc4-128-v4", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --force-V4 --", "", 128, pcRC4WithLongKey},
      {"aes-128", "--encrypt '' owner 128 --use-aes=y --", "", 128, pcAES128},
      {"aes-128-restricted", "--encrypt '' owner 128 --use-aes=y --print=none --modify=none --extract=n --", "", 128,
       pcAES128},
      {"aes-128-cleartext", "--encrypt '' owner 128 --use-aes=y --cleartext-metadata --", "", 128, pcAES128},
      {"aes-128-user", "--encrypt user owner 128 --use-aes=y --", "user", 128, pcAES128},
      {"aes-256", "--encrypt '' owner 256 --", "", 256, pcAES256},
      {"aes-256-user", "--encrypt user owner 256 --", "user", 256, pcAES256},
      {"aes-256-restricted", "--encrypt '' owner 256 --print=low --modify=form --annotate=n --assemble=n --", "", 256,
       pcAES256},
      {"aes-256-cleartext", "--encrypt '' owner 256 --cleartext-metadata --", "", 256, pcAES256},
      {"aes-256-r5", "--encrypt user owner 256 --force-R5 --", "user", 256, pcAES256},
      {"aes-256-objstm", "--object-streams=generate --encrypt '' owner 256 --", "", 256, pcAES256},
      {"rc4-128-objstm", "--allow-weak-crypto --object-streams=generate --encrypt '' owner 128 --use-aes=n --", "", 128,
       pcRC4WithLongKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = temp.File(std::string(c.Name) + ".pdf");
    ASSERT_TRUE(test::QpdfOutput(std::string() + c.Options + " " + kavrel::test::ShellQuote(plain) + " " +
                                 kavrel::test::ShellQuote(path)))
        << "qpdf failed";
    // The last argument says which role the password must have: the user password here, and not
    // the user password in the call with "owner" further down.
    TPDFEncryption e = CheckFileAgainstQpdf(path, c.User, temp, true);
    EXPECT_EQ(e.KeyLength, c.KeyLength);
    EXPECT_EQ(e.FCipher, c.Cipher);
    TPDFEncryption owner = CheckFileAgainstQpdf(path, "owner", temp, false);
    // Whichever of the two passwords opens the file, the key must be the same, or one of them
    // could not decrypt it.
    EXPECT_EQ(owner.FObjectKeyBase, e.FObjectKeyBase);

    // With a user password the empty one opens nothing, and a wrong one neither.
    TTestDocument doc;
    std::string bytes;
    // Read with the right password, because qpdf lists nothing without one. The encryption record
    // is a new one and knows nothing of it.
    ASSERT_TRUE(LoadEncryptedFile(path, c.User, doc, bytes));
    TPDFEncryption check;
    // Called on a fresh record without EncryptionState before it: SetPassword reads the Encrypt
    // dictionary itself when that has not been done.
    SetPassword(check, doc.Trailer, "");
    EXPECT_EQ(check.FAcceptedPassword, *c.User ? "" : "!");
    // Where the empty password was accepted just before, this also shows that a failed attempt
    // takes the acceptance back.
    SetPassword(check, doc.Trailer, "wrong");
    EXPECT_EQ(check.FAcceptedPassword, "");
  }
}

TEST(PDFDocumentSecurity, QpdfCorpusFiles) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!QpdfAvailable()) GTEST_SKIP() << "qpdf not available";
  struct Case {
    const char* Path;
    const char* Password;
    bool User;  // the password is a user password
  };
  // Several files appear twice, once for each role of password. Where both passwords are the same,
  // the row counts as user password, since the user check succeeds then.
  const Case cases[] = {
      {"compare-for-test/qtest/compare/enc1.pdf", "", true},
      {"compare-for-test/qtest/compare/enc2.pdf", "", true},
      {"qpdf/qtest/qpdf/encrypted-with-images.pdf", "", true},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,O=master.pdf", "", true},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,O=master.pdf", "master", false},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "view", true},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,O=master.pdf", "master", false},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", "wwwww", true},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", "view", true},
      {"qpdf/qtest/qpdf/enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment", true},
      {"qpdf/qtest/qpdf/unfilterable-with-crypt.pdf", "attachment", true},
      {"qpdf/qtest/qpdf/metadata-crypt-filter.pdf", "", true},
      {"qpdf/qtest/qpdf/V4.pdf", "", true},
      {"qpdf/qtest/qpdf/V4-clearmeta.pdf", "", true},
      {"qpdf/qtest/qpdf/V4-aes.pdf", "", true},
      {"qpdf/qtest/qpdf/V4-aes-clearmeta.pdf", "", true},
      {"qpdf/qtest/qpdf/encrypted-positive-P.pdf", "", true},
      {"qpdf/qtest/qpdf/copied-positive-P.pdf", "", true},
      {"qpdf/qtest/qpdf/invalid-id-xref.pdf", "", true},
      {"qpdf/qtest/qpdf/bad-encryption-length.pdf", "", true},
      {"qpdf/qtest/qpdf/leading-junk.pdf", "", true},
      {"qpdf/qtest/qpdf/enc-R2,V1.pdf", "", true},
      {"qpdf/qtest/qpdf/enc-R2,V1,O=master.pdf", "master", false},
      {"qpdf/qtest/qpdf/enc-R2,V1,U=view,O=view.pdf", "view", true},
      {"qpdf/qtest/qpdf/enc-R3,V2.pdf", "", true},
      {"qpdf/qtest/qpdf/enc-R3,V2,O=master.pdf", "master", false},
      {"qpdf/qtest/qpdf/enc-R3,V2,U=view,O=master.pdf", "view", true},
      {"qpdf/qtest/qpdf/minimal-signed-restricted.pdf", "", true},
      {"qpdf/qtest/qpdf/job-json-encrypt-40.pdf", "u", true},
      {"qpdf/qtest/qpdf/job-json-encrypt-40.pdf", "o", false},
      {"qpdf/qtest/qpdf/job-json-encrypt-128.pdf", "u", true},
      {"qpdf/qtest/qpdf/pages-copy-encryption.pdf", "user", true},
      {"qpdf/qtest/qpdf/20-pages.pdf", "owner", false},
      {"examples/qtest/bookmarks/4.pdf", "user", true},
  };
  TTempDir temp;
  for (const Case& c : cases) {
    const std::string path = kavrel::test::CorpusPath(std::string("qpdf/") + c.Path);
    // A file that the local corpus does not have is passed over, so that the table can name files
    // of different corpus versions.
    if (!std::filesystem::exists(path)) continue;
    // The returned record is not needed here, as the comparisons are all made inside the call and
    // are reported with the path and the password.
    CheckFileAgainstQpdf(path, c.Password, temp, c.User);
  }
}
