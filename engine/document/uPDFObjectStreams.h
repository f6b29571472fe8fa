// The object-stream store of a loaded document: the object streams decoded on first need, as far as
// their members need, and kept for reuse within a budget of decoded bytes, so that a stream that claims
// far more than its members use, or many streams that each claim a large decode, cost no more than a few
// ordinary decodes; the text of each member; and the budget of memory the objects parsed from members may
// take in all. The store knows the document only through its host: the stream objects it asks for and
// the state of the document's structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/object/uPDFStructure.h"

namespace kavrel {

class TPDFObjectStreams {
 public:
  // What the store asks of the document it serves.
  class THost {
   public:
    // The object stream of that number (generation 0), ready to decode: deciphered when the document is
    // encrypted. nullptr when the number names no stream of type ObjStm. Sets locked (and answers
    // nullptr) when the document is encrypted and no password is accepted yet: the stream's data is
    // still enciphered.
    virtual TPDFStream* ObjectStreamObject(int32_t number, bool& locked) = 0;
    // Whether the objects parsed into the document reached its structure's limit.
    virtual bool ObjectLimitReached() = 0;

   protected:
    ~THost() = default;
  };

  explicit TPDFObjectStreams(THost& host) : FHost(host) {}
  TPDFObjectStreams(const TPDFObjectStreams&) = delete;
  TPDFObjectStreams& operator=(const TPDFObjectStreams&) = delete;

  struct TObjectStreamCache {
    bool Valid = false;
    std::string Data;
    int64_t First = 0;
    std::vector<std::pair<int64_t, int64_t>> Members;  // (object number, offset) in stream order
    // The index of the first member of each number, made when a member is first asked for at an index
    // that holds another number.
    std::unordered_map<int64_t, size_t> IndexOfNumber;
  };

  // Drops the decoded streams, the locked streams and both budgets (a document that holds no file).
  void Reset();
  // A new load of a file of that size: the budgets follow from it, and restart.
  void StartLoad(size_t fileSize);
  // Drops the decoded streams kept for reuse; the budgets go on.
  void Clear();

  // The decoded stream of an object number; invalid when the object is no object stream, its header
  // does not read or its own text leads back to it. The entry stays valid until the next call.
  const TObjectStreamCache& ObjectStream(int32_t number);
  // The text of a member as "N G obj" and its text in the stream ("null" when the stream does not hold
  // it). The member is the one at that index when it has that number, else the first member of that
  // number: an index written in too few bytes (an object stream of more than 65 535 members, indexes
  // in two bytes) wraps round, while the stream's own header names its members.
  std::string ReadMemberText(int32_t number, int32_t generation, int32_t streamNumber, int32_t streamIndex);

  // The object streams whose members were asked for while the document's password was not accepted
  // (they read as null then); the set is emptied.
  bool HasLockedStreams() const { return !FLockedStreams.empty(); }
  void TakeLockedStreams(std::unordered_set<int32_t>& streams);

  // The bytes of memory the objects parsed from the members of object streams may take in all
  // (unlimited while no file is loaded): decoded data can pack millions of tiny objects into a few bytes
  // of file. MemberBytesLeft is what the members parsed so far have left of it.
  size_t MemberByteBudget() const;
  size_t MemberBytesLeft() const;
  void SpendMemberBytes(size_t bytes) { FMemberBytesSpent += bytes; }

 private:
  void ReadObjectStream(const TPDFStream& stream, int64_t first, int64_t n, TObjectStreamCache& cache);

  THost& FHost;
  size_t FFileSize = 0;  // of the file loaded; 0 while none is
  std::unordered_map<int32_t, TObjectStreamCache> FObjectStreams;
  std::unordered_set<int32_t> FObjectStreamsReading;
  size_t FObjectStreamBytes = 0;    // decoded bytes held by FObjectStreams
  size_t FObjectStreamDecoded = 0;  // decoded bytes of all object streams so far, decoded again or not
  size_t FMemberBytesSpent = 0;
  std::unordered_set<int32_t> FLockedStreams;
};

}  // namespace kavrel
