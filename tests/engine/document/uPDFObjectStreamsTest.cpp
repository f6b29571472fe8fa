// The object-stream store as a component of its own: the text of members, streams read while the
// document is locked, a stream whose reading leads back to itself, and the member budget.
#include "engine/document/uPDFObjectStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>

using namespace kavrel;

namespace {

// Serves object streams made in a structure of its own; Locked answers as an encrypted document without
// an accepted password does, and OnAsk runs while a stream is asked for.
class TStreamHost final : public TPDFObjectStreams::THost {
 public:
  void Add(int32_t number, const std::string& header, const std::string& members, int32_t count,
           const std::string& type = "ObjStm") {
    TPDFStream* stream = FStructure.NewStream(header + members);
    stream->Dictionary()->SetValue("Type", FStructure.NewName(type));
    stream->Dictionary()->SetValue("N", FStructure.NewNumeric(count));
    stream->Dictionary()->SetValue("First", FStructure.NewNumeric(static_cast<double>(header.size())));
    FStreams[number] = stream;
  }
  TPDFStream* ObjectStreamObject(int32_t number, bool& locked) override {
    ++Asked;
    if (OnAsk) OnAsk(number);
    locked = Locked;
    if (Locked) return nullptr;
    auto found = FStreams.find(number);
    if (found == FStreams.end() || found->second->Dictionary()->GetName("Type", true, "") != "ObjStm") return nullptr;
    return found->second;
  }
  bool ObjectLimitReached() override { return FStructure.ObjectLimitReached(); }

  bool Locked = false;
  int Asked = 0;
  std::function<void(int32_t)> OnAsk;

 private:
  TPDFStructure FStructure;
  std::map<int32_t, TPDFStream*> FStreams;
};

}  // namespace

TEST(ObjectStreams, MembersReadByNumberAndIndex) {
  TStreamHost host;
  host.Add(10, "4 0 5 6 4 14 ", "(four)<</A 5>>(again)", 3);
  host.Add(11, "4 0 ", "(x)", 1, "XRef");  // no object stream
  TPDFObjectStreams streams(host);
  streams.StartLoad(1000);
  struct TCase {
    int32_t Number, Stream, Index;
    std::string Text;
  };
  const TCase cases[] = {
      {4, 10, 0, "4 0 obj\r(four)"},       {5, 10, 1, "5 0 obj\r<</A 5>>"},
      {5, 10, 0, "5 0 obj\r<</A 5>>"},      // the index holds another number: found by its number
      {4, 10, 2, "4 0 obj\r(again)"},       // a number twice: the index names which
      {4, 10, 1, "4 0 obj\r(four)"},        // else the first of the number
      {4, 10, 3, "4 0 obj\r(four)"},        // past the members
      {6, 10, 0, "6 0 obj\rnull\rendobj"},  // no member of the number
      {4, 10, -1, "4 0 obj\r(four)"},      {4, 11, 0, "4 0 obj\rnull\rendobj"},  // not of type ObjStm
      {4, 12, 0, "4 0 obj\rnull\rendobj"},                                       // no such object
  };
  for (const TCase& c : cases)
    EXPECT_EQ(streams.ReadMemberText(c.Number, 0, c.Stream, c.Index), c.Text)
        << c.Number << " in " << c.Stream << " at " << c.Index;
  // A decoded stream is kept for reuse: reading its members again asks the host nothing.
  const int asked = host.Asked;
  streams.ReadMemberText(4, 0, 10, 0);
  EXPECT_EQ(host.Asked, asked);
  streams.Clear();
  streams.ReadMemberText(4, 0, 10, 0);
  EXPECT_EQ(host.Asked, asked + 1);
}

TEST(ObjectStreams, StreamsAskedForWhileLockedAreReadOnceUnlocked) {
  TStreamHost host;
  host.Add(10, "4 0 ", "(four)", 1);
  TPDFObjectStreams streams(host);
  streams.StartLoad(1000);
  host.Locked = true;
  EXPECT_EQ(streams.ReadMemberText(4, 0, 10, 0), "4 0 obj\rnull\rendobj");
  ASSERT_TRUE(streams.HasLockedStreams());
  std::unordered_set<int32_t> locked;
  streams.TakeLockedStreams(locked);
  EXPECT_EQ(locked, (std::unordered_set<int32_t>{10}));
  EXPECT_FALSE(streams.HasLockedStreams());
  // Nothing was kept of the locked read.
  host.Locked = false;
  EXPECT_EQ(streams.ReadMemberText(4, 0, 10, 0), "4 0 obj\r(four)");
}

TEST(ObjectStreams, AStreamWhoseReadingLeadsBackToItselfIsInvalid) {
  TStreamHost host;
  host.Add(10, "4 0 ", "(four)", 1);
  TPDFObjectStreams streams(host);
  streams.StartLoad(1000);
  bool innerValid = true;
  int depth = 0;
  host.OnAsk = [&](int32_t number) {
    if (depth++ == 0) innerValid = streams.ObjectStream(number).Valid;
  };
  EXPECT_TRUE(streams.ObjectStream(10).Valid);
  EXPECT_FALSE(innerValid);
}

TEST(ObjectStreams, TheMemberBudgetFollowsTheFileLoaded) {
  TStreamHost host;
  TPDFObjectStreams streams(host);
  // No file: no bound.
  EXPECT_EQ(streams.MemberByteBudget(), SIZE_MAX);
  EXPECT_EQ(streams.MemberBytesLeft(), SIZE_MAX);
  const size_t allowance = size_t{160} << 20;
  streams.StartLoad(1000);
  EXPECT_EQ(streams.MemberByteBudget(), allowance + 32 * 1000);
  streams.SpendMemberBytes(allowance);
  EXPECT_EQ(streams.MemberBytesLeft(), 32u * 1000);
  streams.SpendMemberBytes(SIZE_MAX / 2);
  EXPECT_EQ(streams.MemberBytesLeft(), 0u);
  // A new load restarts it; a reset leaves the document without a file.
  streams.StartLoad(2000);
  EXPECT_EQ(streams.MemberBytesLeft(), allowance + 32 * 2000);
  streams.Reset();
  EXPECT_EQ(streams.MemberByteBudget(), SIZE_MAX);
  // A file too large for the product saturates below the unbounded value.
  streams.StartLoad(SIZE_MAX / 16);
  EXPECT_EQ(streams.MemberByteBudget(), SIZE_MAX - 1);
}
