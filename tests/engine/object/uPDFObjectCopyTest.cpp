// Copying objects into another structure gives what parsing their written text there gives.
#include "engine/object/uPDFObjectCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavrel;

namespace {

// Fails the test where the two objects differ in kind or value (numbers exactly).
void ExpectSame(const TPDFObject* a, const TPDFObject* b, const std::string& where) {
  // A failed ASSERT returns from this call only, so the caller goes on to the next element. That
  // is why the null and kind checks come before anything is dereferenced or cast.
  ASSERT_EQ(a == nullptr, b == nullptr) << where;
  if (!a) return;
  ASSERT_EQ(a->Kind(), b->Kind()) << where;
  switch (a->Kind()) {
    case TPDFObjectKind::Boolean:
      EXPECT_EQ(PDFCast<TPDFBoolean>(a)->Value, PDFCast<TPDFBoolean>(b)->Value) << where;
      break;
    case TPDFObjectKind::Numeric:
      EXPECT_EQ(PDFCast<TPDFNumeric>(a)->Value, PDFCast<TPDFNumeric>(b)->Value) << where;
      break;
    case TPDFObjectKind::String:
      EXPECT_EQ(PDFCast<TPDFString>(a)->Value, PDFCast<TPDFString>(b)->Value) << where;
      EXPECT_EQ(PDFCast<TPDFString>(a)->StrKind, PDFCast<TPDFString>(b)->StrKind) << where;
      break;
    case TPDFObjectKind::Name:
      EXPECT_EQ(PDFCast<TPDFName>(a)->Value, PDFCast<TPDFName>(b)->Value) << where;
      EXPECT_EQ(PDFCast<TPDFName>(a)->Shared, PDFCast<TPDFName>(b)->Shared) << where;
      break;
    case TPDFObjectKind::IndRef:
      EXPECT_EQ(PDFCast<TPDFIndRef>(a)->RefObjectNumber, PDFCast<TPDFIndRef>(b)->RefObjectNumber) << where;
      EXPECT_EQ(PDFCast<TPDFIndRef>(a)->RefGeneration, PDFCast<TPDFIndRef>(b)->RefGeneration) << where;
      break;
    case TPDFObjectKind::Array: {
      auto* x = PDFCast<TPDFArray>(a);
      auto* y = PDFCast<TPDFArray>(b);
      // Equal counts are required first, so that the index is in range for both arrays in the
      // loop.
      ASSERT_EQ(x->Count(), y->Count()) << where;
      for (int32_t i = 0; i < x->Count(); ++i)
        ExpectSame(x->GetItem(i), y->GetItem(i), where + " [" + std::to_string(i) + "]");
      break;
    }
    case TPDFObjectKind::Dictionary: {
      auto* x = PDFCast<TPDFDictionary>(a);
      auto* y = PDFCast<TPDFDictionary>(b);
      ASSERT_EQ(x->Count(), y->Count()) << where;
      // Pairs are compared by position, so the copy must keep the order of the entries as well as
      // their contents, including duplicate or empty keys.
      for (int32_t i = 0; i < x->Count(); ++i) {
        ExpectSame(x->GetPair(i).first, y->GetPair(i).first, where + " key " + std::to_string(i));
        ExpectSame(x->GetPair(i).second, y->GetPair(i).second, where + " value " + std::to_string(i));
      }
      break;
    }
    // Kinds without a case of their own, such as null, count as equal once their kinds match.
    default:
      break;
  }
}

// Lists the kinds of the registered objects in registry order, passing over empty slots. Two
// structures with equal lists registered the same kinds of objects in the same sequence.
std::vector<TPDFObjectKind> Registry(const TPDFStructure& s) {
  std::vector<TPDFObjectKind> kinds;
  for (int32_t i = 0; i < s.RegistryLength(); ++i)
    if (const TPDFObject* o = s.GetObject(i)) kinds.push_back(o->Kind());
  return kinds;
}

// Wraps the number 1 in the given number of arrays: Nested(2) gives "[[1]]".
std::string Nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + "1" + std::string(static_cast<size_t>(levels), ']');
}

}  // namespace

TEST(PDFObjectCopy, EqualsTheParseOfTheWrittenText) {
  std::string everyByte = "(";
  // Parentheses and the backslash get a backslash in front, so that they neither nest, close the
  // string nor start an escape; the other 253 bytes stand as they are.
  for (int i = 0; i < 256; ++i)
    everyByte += i == '(' || i == ')' || i == '\\' ? std::string("\\") + char(i) : std::string(1, char(i));
  everyByte += ")";
  const std::string texts[] = {
      "<< /Size 12 /Root 1 0 R /Info 2 0 R /ID [ <00FF10> (a\\(b\\)\\r\\n) ] /Prev 1234 /XRefStm 567 >>",
      "<< /Encrypt << /Filter /Standard /V 2 /R 3 /Length 128 /P -1028 /O <0102> /U (\\001\\002) >> >>",
      "[ 1.23456789 -0.00001 0.99999 12345678901234567 3000000000.5 -0 .5 5. 4294963968 -2147483649 ]",
      "[ 999999999999999 1000000000000000 123456789012.3456 -12.75 ]",
      "<< /A << /B [ /C#20D true false null ] >> / 1 /A 2 >>",
      "[ 1 0 R -3 0 R 2147483647 5 R 7 ]",
      everyByte,
      Nested(999),
      Nested(1000),
  };
  for (const std::string& text : texts) {
    TPDFStructure source;
    TPDFObject* original = source.ParseObject(text);
    ASSERT_NE(original, nullptr) << text;
    TPDFStructure parsed, copied;
    // The reference is parsed from what the original writes, not from the input text, so any
    // change that writing makes to a value is expected in the copy too.
    TPDFObject* reparsed = parsed.ParseObject(original->WriteToString());
    TPDFObject* copy = CopyPDFObject(copied, original);
    ExpectSame(copy, reparsed, text.substr(0, 60));
    // Equal trees could still hide extra, missing or differently ordered registrations, which this
    // comparison shows.
    EXPECT_EQ(Registry(copied), Registry(parsed)) << text.substr(0, 60);
  }
  TPDFStructure target;
  EXPECT_EQ(CopyPDFObject(target, nullptr), nullptr);
}

// Decimals past the fourth are cut, not rounded: 1.23456789 gives 1.2345, where rounding would
// give 1.2346. The comparison is exact, with no tolerance.
TEST(PDFObjectCopy, WrittenValues) {
  const struct {
    double value;
    double expected;
  } cases[] = {
      {12, 12},
      {-7, -7},
      {1.23456789, 1.2345},
      {-0.00001, 0},
      {4294963968.0, 4294963968.0},  // a P entry written unsigned keeps its value
      {1e16, 0},                     // no plain form within 15 digits
      {-0.5, -0.5},
  };
  for (const auto& c : cases) {
    TPDFStructure s;
    EXPECT_EQ(PDFWrittenValue(*s.NewNumeric(c.value)), c.expected) << c.value;
  }
}
