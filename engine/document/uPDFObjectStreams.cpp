// Object streams: decoding within budgets, the reuse of decoded streams, the text of their members and the
// budget of the objects parsed from them.
#include "engine/document/uPDFObjectStreams.h"

#include <algorithm>
#include <cstdint>

#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFLexer.h"

namespace kavrel {

void TPDFObjectStreams::Reset() {
  StartLoad(0);
  FLockedStreams.clear();
}

void TPDFObjectStreams::StartLoad(size_t fileSize) {
  Clear();
  FFileSize = fileSize;
  FObjectStreamDecoded = 0;
  FMemberBytesSpent = 0;
}

// The memory the objects parsed from the members of object streams of a loaded document may take: a
// fixed allowance and 32 bytes for every byte of the file; past it a member's text ends. The objects
// of the file's own text are not held to it (they take two bytes each at least, so the file bounds
// them). A parsed object takes about 100 bytes, so the allowance alone holds well over a million of
// them: a file that packs a million small dictionaries into one object stream is read whole, while
// decoded data that packs tens of millions of tiny objects into a few bytes of file is cut.
namespace {

constexpr size_t kMemberByteAllowance = size_t{160} << 20;
constexpr size_t kMemberBytesPerFileByte = 32;

}  // namespace

size_t TPDFObjectStreams::MemberByteBudget() const {
  if (FFileSize == 0) return SIZE_MAX;
  return FFileSize > (SIZE_MAX - kMemberByteAllowance) / kMemberBytesPerFileByte
             ? SIZE_MAX - 1
             : kMemberByteAllowance + kMemberBytesPerFileByte * FFileSize;
}

size_t TPDFObjectStreams::MemberBytesLeft() const {
  const size_t budget = MemberByteBudget();
  if (budget == SIZE_MAX) return SIZE_MAX;
  return budget > FMemberBytesSpent ? budget - FMemberBytesSpent : 0;
}

void TPDFObjectStreams::TakeLockedStreams(std::unordered_set<int32_t>& streams) {
  streams.clear();
  streams.swap(FLockedStreams);
}

void TPDFObjectStreams::Clear() {
  FObjectStreams.clear();
  FObjectStreamBytes = 0;
}

namespace {

// Bytes decoded past the start of the last member of an object stream before its end is looked for:
// most objects are far shorter, so an object stream is usually decoded once and whole.
constexpr size_t kObjectStreamSlack = size_t{64} << 10;

size_t SaturatingSum(int64_t a, size_t b) {
  const auto ua = static_cast<size_t>(std::max<int64_t>(a, 0));
  return ua > SIZE_MAX - b ? SIZE_MAX : ua + b;
}

// Reads the header of a decoded object stream: its members (number, offset) when the header holds n
// pairs of numbers before `first`. The numbers are read in place, without making objects of them.
using TMembers = std::vector<std::pair<int64_t, int64_t>>;

bool ReadObjectStreamHeader(std::string_view data, int64_t first, int64_t n, TMembers& members) {
  members.clear();
  if (first > static_cast<int64_t>(data.size())) return false;
  const std::string_view header = data.substr(0, static_cast<size_t>(first));
  // A pair takes four bytes at least: a header that cannot hold n of them is not read.
  if (n > static_cast<int64_t>(header.size() / 4) + 1) return false;
  size_t p = 0;
  // The next number of the header; -1 for one out of range or negative, false for no number. The
  // integer part of a number with a point counts.
  auto next = [&](int64_t& value) -> bool {
    for (;;) {
      while (p < header.size() && IsPDFWhiteSpace(header[p])) ++p;
      if (p >= header.size() || header[p] != '%') break;
      while (p < header.size() && header[p] != '\n' && header[p] != '\r') ++p;
    }
    if (p >= header.size()) return false;
    bool negative = false;
    if (header[p] == '+' || header[p] == '-') negative = header[p++] == '-';
    int64_t v = 0;
    bool fits = true;
    size_t digits = 0;
    while (p < header.size() && header[p] >= '0' && header[p] <= '9') {
      if (v > (INT64_MAX - 9) / 10) fits = false;
      if (fits) v = v * 10 + (header[p] - '0');
      ++p;
      ++digits;
    }
    if (p < header.size() && header[p] == '.') {
      ++p;
      while (p < header.size() && header[p] >= '0' && header[p] <= '9') {
        ++p;
        ++digits;
      }
    }
    if (digits == 0) return false;
    if (p < header.size() && IsPDFRegular(header[p])) return false;  // a word, not a number
    value = negative && v != 0 ? -1 : fits ? v : -1;
    return true;
  };
  members.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    int64_t number = 0, offset = 0;
    if (!next(number) || !next(offset)) return false;
    // A number or offset out of range reads as -1: no object has it, no data starts there.
    members.emplace_back(number <= INT32_MAX ? number : -1, offset);
  }
  return true;
}

// Objects a look at a trailing member may make: a member of more is decoded whole at once rather than
// looked at again and again.
constexpr size_t kTrailingLookObjects = size_t{1} << 16;

enum class TTrailingMembers { End, NeedMore, NeedAll };

// Whether every member whose text runs to the end of the decoded data ends before that end, so that
// decoding further would not change what the members read.
TTrailingMembers LookAtTrailingMembers(std::string_view data, int64_t first, const TMembers& members) {
  const size_t count = members.size();
  for (size_t i = 0; i < count; ++i) {
    const bool runsToEnd = i + 1 == count || members[i + 1].second < 0;
    const int64_t offset = members[i].second;
    if (!runsToEnd || offset < 0) continue;
    const size_t from = SaturatingSum(first, static_cast<size_t>(offset));
    if (from >= data.size()) return TTrailingMembers::NeedMore;
    TPDFStructure scratch;
    scratch.SetObjectLimit(kTrailingLookObjects);
    size_t consumed = 0;
    const std::string_view text = data.substr(from);
    // An object cut short (an unfinished string or array) may read as nothing or run to the end.
    try {
      const bool read = scratch.ParseObject(text, consumed) != nullptr;
      if (scratch.ObjectLimitReached()) return TTrailingMembers::NeedAll;
      if (!read || consumed >= text.size()) return TTrailingMembers::NeedMore;
    } catch (...) {
      return TTrailingMembers::NeedMore;
    }
  }
  return TTrailingMembers::End;
}

}  // namespace

void TPDFObjectStreams::ReadObjectStream(const TPDFStream& stream, int64_t first, int64_t n,
                                         TObjectStreamCache& cache) {
  // The stream is decoded as far as its members need: the header, every member's start and the end of
  // the members that run to the end of the data. A stream that claims far more (a decompression bomb
  // behind a small member) costs only what its members use; each retry asks for four times as much,
  // so the retries cost at most a third more than the last decode, and a member too large to look at
  // cheaply has the stream decoded whole.
  cache.First = first;
  size_t wanted = SaturatingSum(first, kObjectStreamSlack);
  // All object streams of the document together decode at most twice the bound of one decode for the
  // file, and a stream past that still its first bytes: many small streams that each claim a large
  // decode add up to no more than a few large ones.
  const size_t budget = 2 * DecodedSizeLimit(FFileSize);
  for (;;) {
    const size_t left = budget > FObjectStreamDecoded ? budget - FObjectStreamDecoded : 0;
    const size_t asked = std::min(wanted, std::max(left, kObjectStreamSlack));
    bool whole = true;
    cache.Data = stream.GetDecodedPrefix(asked, whole);
    FObjectStreamDecoded += cache.Data.size();
    cache.Valid = ReadObjectStreamHeader(cache.Data, first, n, cache.Members);
    if (whole || asked < wanted) return;
    if (cache.Valid) {
      int64_t last = 0;
      for (const auto& member : cache.Members) last = std::max(last, member.second);
      const size_t needed = SaturatingSum(first, SaturatingSum(last, kObjectStreamSlack));
      if (needed <= wanted) {
        const TTrailingMembers look = LookAtTrailingMembers(cache.Data, first, cache.Members);
        if (look == TTrailingMembers::End) return;
        if (look == TTrailingMembers::NeedAll) {
          // Once the members have made all the objects they may, more data would read as nothing.
          if (FHost.ObjectLimitReached()) return;
          wanted = SIZE_MAX;
          continue;
        }
      }
      wanted = std::max(needed, wanted);
    }
    wanted = wanted > SIZE_MAX / 4 ? SIZE_MAX : wanted * 4;
  }
}

const TPDFObjectStreams::TObjectStreamCache& TPDFObjectStreams::ObjectStream(int32_t number) {
  auto found = FObjectStreams.find(number);
  if (found != FObjectStreams.end()) return found->second;
  static const TObjectStreamCache kInvalid;
  // A stream whose own text leads back to itself (through its Length) reads as invalid.
  if (!FObjectStreamsReading.insert(number).second) return kInvalid;
  TObjectStreamCache cache;
  bool locked = false;
  try {
    if (TPDFStream* stream = FHost.ObjectStreamObject(number, locked)) {
      auto* first = PDFCast<TPDFNumeric>(stream->Dictionary()->GetValue("First"));
      auto* count = PDFCast<TPDFNumeric>(stream->Dictionary()->GetValue("N"));
      if (first && count && first->GetAsInteger() > 0 && count->GetAsInteger() > 0)
        ReadObjectStream(*stream, first->GetAsInteger(), count->GetAsInteger(), cache);
    }
  } catch (...) {
    cache = TObjectStreamCache();
  }
  FObjectStreamsReading.erase(number);
  // Without an accepted password the stream's data is still enciphered: its members read as null, and
  // nothing is kept, so that the stream is read again once a password is accepted.
  if (locked) {
    FLockedStreams.insert(number);
    return kInvalid;
  }
  // The decoded streams kept for reuse stay within the bound of one decode of the whole file: past it
  // the kept ones are dropped (and decoded again when asked for), so many small bombs cannot add up.
  // No caller holds an entry across this call, so dropping them here is safe.
  if (FObjectStreamBytes + cache.Data.size() > DecodedSizeLimit(FFileSize)) {
    FObjectStreams.clear();
    FObjectStreamBytes = 0;
  }
  FObjectStreamBytes += cache.Data.size();
  return FObjectStreams.emplace(number, std::move(cache)).first->second;
}

std::string TPDFObjectStreams::ReadMemberText(int32_t number, int32_t generation, int32_t streamNumber,
                                              int32_t streamIndex) {
  std::string header = std::to_string(number) + " " + std::to_string(generation) + " obj\r";
  const TObjectStreamCache& cache = ObjectStream(streamNumber);
  if (!cache.Valid) return header + "null\rendobj";
  int64_t index = streamIndex;
  const int64_t members = static_cast<int64_t>(cache.Members.size());
  if (index < 0 || index >= members || cache.Members[static_cast<size_t>(index)].first != number) {
    // A valid entry is one that the store keeps (the invalid one is shared).
    TObjectStreamCache& kept = FObjectStreams.at(streamNumber);
    if (kept.IndexOfNumber.empty()) {
      kept.IndexOfNumber.reserve(kept.Members.size());
      for (size_t i = 0; i < kept.Members.size(); ++i) kept.IndexOfNumber.emplace(kept.Members[i].first, i);
    }
    const auto found = kept.IndexOfNumber.find(number);
    if (found == kept.IndexOfNumber.end()) return header + "null\rendobj";
    index = static_cast<int64_t>(found->second);
  }
  const int64_t dataLength = static_cast<int64_t>(cache.Data.size());
  const int64_t o = cache.Members[static_cast<size_t>(index)].second;
  int64_t end = dataLength - cache.First;
  if (index + 1 < static_cast<int64_t>(cache.Members.size()) &&
      cache.Members[static_cast<size_t>(index + 1)].second >= 0)
    end = cache.Members[static_cast<size_t>(index + 1)].second;
  const int64_t from = cache.First + o;
  if (o < 0 || from > dataLength) return header + "null\rendobj";
  const int64_t count = std::clamp<int64_t>(end - o, 0, dataLength - from);
  header.append(cache.Data, static_cast<size_t>(from), static_cast<size_t>(count));
  return header;
}

}  // namespace kavrel
