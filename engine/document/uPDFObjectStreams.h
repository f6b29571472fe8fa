// The object streams of a loaded document: decoded on first need, as far as their members need, and
// kept for reuse within a budget of decoded bytes, so that a stream that claims far more than its members
// use, or many streams that each claim a large decode, cost no more than a few ordinary decodes.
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

class TPDFDocument;
class TPDFIndObj;

class TPDFObjectStreams {
 public:
  explicit TPDFObjectStreams(TPDFDocument& document) : FDocument(document) {}
  TPDFObjectStreams(const TPDFObjectStreams&) = delete;
  TPDFObjectStreams& operator=(const TPDFObjectStreams&) = delete;

  struct TObjectStreamCache {
    bool Valid = false;
    std::string Data;
    int64_t First = 0;
    std::vector<std::pair<int64_t, int64_t>> Members;  // (object number, offset) in stream order
  };

  // Drops the decoded streams and restarts the budget (a new load).
  void Reset();
  // Drops the decoded streams kept for reuse; the budget goes on.
  void Clear();
  // The decoded stream of an object number; invalid when the object is no object stream, its header
  // does not read or its own text leads back to it. The entry stays valid until the next call.
  const TObjectStreamCache& ObjectStream(int32_t number);
  // The text of a member object as "N G obj" and its text in the stream ("null" when the stream does
  // not hold it where the cross-reference entry says).
  std::string ReadObjectText(const TPDFIndObj& object);
  // The object streams whose members were asked for while the document's password was not accepted
  // (they read as null then); the set is emptied.
  bool HasLockedStreams() const { return !FLockedStreams.empty(); }
  void TakeLockedStreams(std::unordered_set<int32_t>& streams);

 private:
  void ReadObjectStream(const TPDFStream& stream, int64_t first, int64_t n, TObjectStreamCache& cache);

  TPDFDocument& FDocument;
  std::unordered_map<int32_t, TObjectStreamCache> FObjectStreams;
  std::unordered_set<int32_t> FObjectStreamsReading;
  size_t FObjectStreamBytes = 0;    // decoded bytes held by FObjectStreams
  size_t FObjectStreamDecoded = 0;  // decoded bytes of all object streams so far, decoded again or not
  std::unordered_set<int32_t> FLockedStreams;
};

}  // namespace kavrel
