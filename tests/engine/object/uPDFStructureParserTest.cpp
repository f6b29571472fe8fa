// The object parser: one object per call, malformed text never raises.
#include <gtest/gtest.h>

#include "engine/object/uPDFObjectCopy.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/PdfBuilder.h"

using namespace kavrel;
using kavrel::test::FlatText;

namespace {

// The parsed object's PDF text, or "nil".
std::string ParsedText(std::string_view text) {
  TPDFStructure s;
  TPDFObject* o = s.ParseObject(text);
  return o ? o->WriteToString() : "nil";
}

}  // namespace

TEST(PDFParser, ObjectsAndReferences) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"1 0 R", "1 0 R"},
      {"1 0 RG", "1 0 R"},
      {"1 0", "1"},
      {"1.0 0 R", "1"},
      {"1 % comment\n0 R", "1 0 R"},
      // A comment right after a token ends it.
      {"1%c\n0%c\nR%c\n", "1 0 R"},
      {"[/A%c\n1%c\ntrue%c\nnull%c\n(s)%c\n]", "[ /A 1 true null (s) ]"},
      {"<< /Count 3%c\n/Type /Pages%c\n>>", "<<\n/Count 3\n/Type /Pages\n>>\n"},
      {"12 -3 R", "12"},
      {"  \r\n\t 7 3 R", "7 3 R"},
      {"% only\r\n  5", "5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-.5", "-0.5"},
      {"-", "0"},
      {"1.2.3", "1.2"},
      {"+5", "5"},
      {"4294967296", "4294967296"},  // beyond 32 bits the value is kept
      {"4294967292 0 R", "4294967292"},
      {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits: the digits are kept
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      {"<<>>", "<<\n>>\n"},
      {"[]", "[ ]"},
      {"<>", "<>"},
      {"true}", "true"},
      {"trueX", "nil"},
      {"false", "false"},
      {"null", "null"},
      {"nullx", "nil"},
      {"", "nil"},
      {")", "nil"},
      {"}", "nil"},
      {"abc", "nil"},
      {"<< /A 1 /A 2 >>", "<<\n/A 2\n>>\n"},
      {"<< /A 1 /B >>", "<<\n/A 1\n>>\n"},
      {"<< /A 1 2 >>", "<<\n/A 1\n>>\n"},
      {"<< /A 1 2 3 >>", "<<\n/A 1\n>>\n"},
      {"<</Type/Page/Kids[1 0 R 2 0 R]>>", "<<\n/Type /Page\n/Kids [ 1 0 R 2 0 R ]\n>>\n"},
      {"[/a/b]", "[ /a /b ]"},
      {"[1 2 R 3]", "[ 1 2 R 3 ]"},
      {"[1 [2 [3]] <</X (y)>>]", "[ 1 [ 2 [ 3 ] ] <<\n/X (y)\n>>\n]"},
      {"[ 1 2", "[ 1 2 ]"},
      {"<< /A [ 1 2", "<<\n/A [ 1 2 ]\n>>\n"},
      {"/A#20B", "/A#20B"},
      {"/A#2", "/A#232"},
      {"/A#zz", "/A#23zz"},
      {"/", "/"},
      {"(a(b)c)", "(a\\(b\\)c)"},
      {"(a\\)b)", "(a\\)b)"},
      {"(abc", "nil"},
      {"<4 1 6>", "<4160>"},
      {"<41", "<40>"},
      {"<zz>", "<>"},
      {"1 0 obj << >> endobj", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsedText(c.text), c.expected) << "text: " << c.text;
}

// Numbers as writers put them: a "+" sign, exponents, and integers past what a double holds exactly,
// whose digits are written back as they stood. No such token cuts the array it stands in.
TEST(PDFParser, SignedExponentAndLongNumbers) {
  struct Case {
    const char* text;
    const char* written;
    double value;
  };
  const Case cases[] = {
      {"+90", "90", 90},
      {"+.5", "0.5", 0.5},
      {"+-5", "0", 0},  // a sign alone gives 0, as "-" does
      {"+", "0", 0},
      {"+3 0 R", "3 0 R", 0},
      {"1e5", "100000", 1e5},
      {"1E5", "100000", 1e5},
      {"1.5e3", "1500", 1500},
      {"-2.5E-2", "-0.025", -0.025},
      {"+.5e+2", "50", 50},
      {"1e999", "0", 0},  // beyond any double, as an overlong real
      {"1e-999", "0", 0},
      {"9007199254740992", "9007199254740992", 9007199254740992.0},  // 2^53 is held exactly
      {"9007199254740993", "9007199254740993", 9007199254740992.0},
      {"77777777777777777", "77777777777777777", 77777777777777776.0},
      {"+77777777777777777", "77777777777777777", 77777777777777776.0},
      {"-77777777777777777", "-77777777777777777", -77777777777777776.0},
      {"123456789012345678901234567890", "123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    TPDFObject* o = s.ParseObject(c.text);
    ASSERT_NE(o, nullptr) << c.text;
    EXPECT_EQ(o->WriteToString(), c.written) << c.text;
    if (auto* n = PDFCast<TPDFNumeric>(o)) {
      EXPECT_EQ(n->Value, c.value) << c.text;
    }
  }
  // In containers: nothing is cut, and "1e" (no exponent digits) stays a stray token.
  const Case containers[] = {
      {"[1 1e5 2 +3 -4 1E5 1.5e3 +.5]", "[ 1 100000 2 3 -4 100000 1500 0.5 ]", 0},
      {"<< /Rotate +90 /A [+1 +2] /B 3 >>", "<< /Rotate 90 /A [ 1 2 ] /B 3 >>", 0},
      {"<< /ID [77777777777777777 1] >>", "<< /ID [ 77777777777777777 1 ] >>", 0},
      {"[1 1e 2]", "[ 1 1 ]", 0},
  };
  for (const Case& c : containers) {
    TPDFStructure s;
    TPDFObject* o = s.ParseObject(c.text);
    ASSERT_NE(o, nullptr) << c.text;
    EXPECT_EQ(FlatText(o->WriteToString()), c.written) << c.text;
  }
  // The digits go when the value changes; copies and dictionaries assigned across structures keep them.
  TPDFStructure s;
  auto* d = PDFCast<TPDFDictionary>(s.ParseObject("<< /A 77777777777777777 /B 77777777777777777 >>"));
  ASSERT_NE(d, nullptr);
  PDFCast<TPDFNumeric>(d->GetValue("A"))->SetValue(5);
  PDFCast<TPDFNumeric>(d->GetValue("B"))->Value += 1e6;
  EXPECT_EQ(FlatText(d->WriteToString()), "<< /A 5 /B 77777777778777776 >>");
  TPDFStructure other;
  auto* source = PDFCast<TPDFDictionary>(s.ParseObject("<< /C 77777777777777777 >>"));
  EXPECT_EQ(FlatText(CopyPDFObject(other, source)->WriteToString()), "<< /C 77777777777777777 >>");
  TPDFDictionary* assigned = other.NewDictionary();
  assigned->Assign(source);
  EXPECT_EQ(FlatText(assigned->WriteToString()), "<< /C 77777777777777777 >>");
}

TEST(PDFParser, LiteralStringDecoding) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"(a\\101b)", "aAb"},
      {"(a\\9b)", "a9b"},
      {"(a\\18)", std::string("a\x01"
                              "8")},
      {"(x\\\ny)", "xy"},
      {"(x\\\r\ny)", "xy"},
      {"(x\\\ry)", "xy"},
      {"(line1\rline2)", "line1\nline2"},
      {"(line1\r\nline2)", "line1\nline2"},
      {"(\\777)", "\xFF"},
      {"(\\0053)", std::string("\x05"
                               "3")},
      {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "\n\r\t\b\f()\\"},
      {"(\\q)", "q"},
      {"(ab\\)", "ab\\"},    // a backslash just before the closing parenthesis does not escape it
      {"(ab\\) )", "ab) "},  // elsewhere it does
      {"()", ""},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    auto* str = PDFCast<TPDFString>(s.ParseObject(c.text));
    if (c.bytes == "nil") {
      EXPECT_EQ(str, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(str, nullptr) << c.text;
    EXPECT_EQ(str->Value, c.bytes) << c.text;
    EXPECT_EQ(str->StrKind, skLiteral);
  }
}

TEST(PDFParser, NamesDecodeToBytes) {
  TPDFStructure s;
  auto* n = PDFCast<TPDFName>(s.ParseObject("/A#20B"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Value, "A B");
  EXPECT_FALSE(n->Shared);
  n = PDFCast<TPDFName>(s.ParseObject("/A#2"));
  EXPECT_EQ(n->Value, "A#2");
  n = PDFCast<TPDFName>(s.ParseObject("/Lower#2fcase"));
  EXPECT_EQ(n->Value, "Lower/case");
}

TEST(PDFParser, TokenDecoders) {
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("(x\ry)"), "x\ry");
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("(\\q)"), "q");
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("(a\\101\\60)"), "aA0");
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("(a\\\r\nb)"), "ab");
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("(\\(\\))"), "()");
  EXPECT_EQ(TPDFStructure::DecodeLiteralString("("), "");
  EXPECT_EQ(TPDFStructure::DecodeHexString("<4:>"), "\x40");
  EXPECT_EQ(TPDFStructure::DecodeHexString("41"), "");
  EXPECT_EQ(TPDFStructure::DecodeHexString("<48 65 6c 6C 6f>"), "Hello");
  EXPECT_EQ(TPDFStructure::DecodeHexString("<414>"), "A@");
  EXPECT_EQ(HexPairToByte('4', '1'), 0x41);
  EXPECT_EQ(HexPairToByte('z', 'f'), 0x0F);
  EXPECT_TRUE(IsOctalEscape("7"));
  EXPECT_TRUE(IsOctalEscape("123"));
  EXPECT_FALSE(IsOctalEscape("1234"));
  EXPECT_FALSE(IsOctalEscape("8"));
  EXPECT_FALSE(IsOctalEscape(""));
}

TEST(PDFParser, ReportsConsumedText) {
  TPDFStructure s;
  size_t used = 0;
  s.ParseObject("<< /A 1 >>\nstream\n", used);
  EXPECT_EQ(used, 10u);
  s.ParseObject("  12 0 R endobj", used);
  EXPECT_EQ(used, 8u);
  s.ParseObject("12 endobj", used);
  EXPECT_EQ(used, 2u);
}

TEST(PDFParser, DeepNestingIsBounded) {
  // Beyond the bound a nested container reads as nothing; the text never exhausts the stack.
  for (int depth : {999, 1000, 1001, 100000}) {
    std::string text(static_cast<size_t>(depth), '[');
    text += std::string(static_cast<size_t>(depth), ']');
    TPDFStructure s;
    TPDFObject* o = s.ParseObject(text);
    ASSERT_NE(o, nullptr);
    int levels = 0;
    for (auto* a = PDFCast<TPDFArray>(o); a; a = PDFCast<TPDFArray>(a->GetItem(0))) ++levels;
    EXPECT_EQ(levels, std::min(depth, kMaxParseDepth)) << depth;
  }
  std::string dicts;
  for (int i = 0; i < 50000; ++i) dicts += "<</A ";
  TPDFStructure s;
  EXPECT_NE(s.ParseObject(dicts), nullptr);
}

// With an object limit the parser makes no object past it: the text ends there, what is open closes
// with what it holds, and the structure tells that the limit was reached. Objects registered before the
// parse count towards the limit.
TEST(PDFParser, ObjectLimitEndsTheText) {
  struct Case {
    const char* text;
    size_t limit;
    int32_t held;  // objects registered before the parse
    const char* expected;
    bool reached;
  };
  const Case cases[] = {
      {"[1 2 3]", 100, 0, "[ 1 2 3 ]", false},
      {"[1 2 3 4 5 6]", 4, 0, "[ 1 2 3 ]", true},
      {"[1 2 3 4 5 6]", 6, 2, "[ 1 2 3 ]", true},
      {"<< /A 1 /B [1 2 3] /C 3 >>", 6, 0, "<<\n/A 1\n/B [ 1 ]\n>>\n", true},
      {"7", 1, 0, "7", false},
      {"7", 0, 0, "nil", true},
      {"[1 2]", 3, 3, "nil", true},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    for (int32_t i = 0; i < c.held; ++i) s.NewNull();
    s.SetObjectLimit(c.limit);
    size_t used = 0;
    TPDFObject* o = s.ParseObject(c.text, used);
    EXPECT_EQ(o ? o->WriteToString() : "nil", c.expected) << c.text << " " << c.limit;
    EXPECT_EQ(s.ObjectLimitReached(), c.reached) << c.text << " " << c.limit;
    EXPECT_LE(static_cast<size_t>(s.Count()), std::max(c.limit, static_cast<size_t>(c.held))) << c.text;
    if (c.reached) {
      EXPECT_EQ(used, std::string_view(c.text).size()) << c.text;
    }
  }
}

// A dictionary reads on past a token no object starts with, as other readers do: a stray delimiter or
// word is passed over, a key that is no name is dropped, an entry whose value is a stray word is
// dropped. It still ends at ">>", at a keyword that ends an object and at a string that never closes.
TEST(PDFParser, DictionaryReadsPastABadToken) {
  struct Case {
    const char* text;
    const char* expected;
    size_t used;  // 0: the whole text
  };
  const Case cases[] = {
      {"<< /BaseFont /F ) /Subtype /Type1 >>", "<< /BaseFont /F /Subtype /Type1 >>", 0},
      {"<< /A 1 ] /B 2 } /C 3 { /D 4 > /E 5 >>", "<< /A 1 /B 2 /C 3 /D 4 /E 5 >>", 0},
      {"<< /Encoding WinAnsiEncoding /FirstChar 32 >>", "<< /FirstChar 32 >>", 0},
      {"<< /A 1 Bold /B 2 >>", "<< /A 1 /B 2 >>", 0},
      {"<< /A 1 2 /B 3 (s) /C 4 >>", "<< /A 1 /B 3 /C 4 >>", 0},
      {"<< /A 1 /B >>", "<< /A 1 >>", 0},
      {"<< /A 1 /B >> /C 2", "<< /A 1 >>", 13},
      {"<< /A 1 /B [1 2] >>", "<< /A 1 /B [ 1 2 ] >>", 0},
      {"<< /A << /B 1 ) /C 2 >> /D 3 >>", "<< /A << /B 1 /C 2 >> /D 3 >>", 0},
      // Where the dictionary ends without its ">>".
      {"<< /A 1\nendobj\n2 0 obj << /B 2 >>", "<< /A 1 >>", 8},
      {"<< /Length 5 stream\nabcde", "<< /Length 5 >>", 13},
      {"<< /A 1 /B (open", "<< /A 1 >>", 0},
      {"<< /A 1 ) /B", "<< /A 1 >>", 0},
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    size_t used = 0;
    TPDFObject* o = s.ParseObject(c.text, used);
    ASSERT_NE(o, nullptr) << c.text;
    EXPECT_EQ(FlatText(o->WriteToString()), c.expected) << c.text;
    const size_t whole = std::string_view(c.text).size();
    if (c.used == 0)
      EXPECT_GE(used + 5, whole) << c.text;
    else
      EXPECT_EQ(used, c.used) << c.text;
  }
  // Arrays still end at the first token that is no object.
  TPDFStructure s;
  EXPECT_EQ(FlatText(s.ParseObject("[1 2 ) 3]")->WriteToString()), "[ 1 2 ]");
}

// A byte budget ends the text as the object limit does, once the objects made (and the bytes of their
// strings and names) have spent it; what is left carries over to the next parse.
TEST(PDFParser, ByteBudgetEndsTheText) {
  {
    TPDFStructure s;
    s.SetByteBudget(size_t{1} << 20);
    ASSERT_NE(s.ParseObject("[1 2 3]"), nullptr);
    EXPECT_FALSE(s.ObjectLimitReached());
    const size_t left = s.ByteBudget();
    EXPECT_LT(left, size_t{1} << 20);
    EXPECT_GE((size_t{1} << 20) - left, 4 * sizeof(TPDFNumeric));
  }
  {
    // A budget for about a hundred objects: a longer array is cut, and the next parse makes nothing.
    TPDFStructure s;
    s.SetByteBudget(100 * (sizeof(TPDFName) + 3 * sizeof(void*)));
    std::string zeros = "[";
    for (int i = 0; i < 1000; ++i) zeros += "0 ";
    zeros += "]";
    auto* a = PDFCast<TPDFArray>(s.ParseObject(zeros));
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->Count(), 10);
    EXPECT_LT(a->Count(), 100);
    EXPECT_TRUE(s.ObjectLimitReached());
    EXPECT_EQ(s.ParseObject("7"), nullptr);
  }
  {
    // A string spends its bytes.
    TPDFStructure s;
    s.SetByteBudget(size_t{1} << 16);
    const std::string big = "[(" + std::string(size_t{1} << 17, 'x') + ") 1 2]";
    auto* a = PDFCast<TPDFArray>(s.ParseObject(big));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Count(), 1);
    EXPECT_TRUE(s.ObjectLimitReached());
  }
}

TEST(PDFParser, RoundTripKeepsValues) {
  const char* texts[] = {
      "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 5 0 R >> /OpenAction [ 3 0 R /XYZ null null 0 ] >>",
      "[ (a\\(b) <00FF10> /N#23ame 1.5 -3 true false null [ ] << >> ]",
      "<< /Length 10 /Filter [ /ASCII85Decode /FlateDecode ] /DecodeParms [ null << /Predictor 12 /Columns 5 >> ] >>",
  };
  for (const char* text : texts) {
    TPDFStructure s;
    TPDFObject* first = s.ParseObject(text);
    ASSERT_NE(first, nullptr);
    std::string written = first->WriteToString();
    TPDFObject* second = s.ParseObject(written);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->WriteToString(), written);
  }
}

TEST(PDFParser, BinaryGarbageNeverFails) {
  // Random bytes, with many delimiters, parse without raising and without reading past the text.
  uint32_t seed = 12345;
  const char alphabet[] = "<<>>[](){}/%\\ \r\n0123456789.-+Rtrueflsn#aAfF";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t len = 1 + round % 64;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245 + 12345;
      text += (round & 1) ? static_cast<char>(seed >> 24) : alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    TPDFStructure s;
    TPDFObject* o = s.ParseObject(text);
    if (o) o->WriteToString();
  }
}
