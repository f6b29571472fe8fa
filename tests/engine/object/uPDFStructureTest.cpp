// The object model and the registry: text forms, container operations, ownership rules.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/object/uPDFStructure.h"

using namespace kavrel;

namespace {

// Writes one object by its own WriteToString, so the expectations in this file pin every blank and
// line break of the output. The pointer is dereferenced at once, so a null object must not be
// passed.
std::string Text(const TPDFObject* o) {
  return o->WriteToString();
}

}  // namespace

TEST(PDFObjectModel, TypeNames) {
  TPDFStructure s;
  EXPECT_EQ(s.NewIndRef(1, 0)->TypeName(), "IndRef");
  EXPECT_EQ(s.NewDictionary()->TypeName(), "Dictionary");
  EXPECT_EQ(s.NewNull()->TypeName(), "Null");
  EXPECT_EQ(s.NewArray()->TypeName(), "Array");
  EXPECT_EQ(s.NewStream("")->TypeName(), "Stream");
  EXPECT_EQ(s.NewName("x")->TypeName(), "Name");
}

// Numbers the engine creates are cut at the registry's decimals, not rounded: 1.23456 with 4
// decimals gives 1.2345, and 0.00012 with 3 gives 0. Trailing zeros go, and a value cut down to
// zero loses its minus sign, as -0.00003 does. 1e14, with 15 digits, is still written in full,
// while 1e15 is past the limit and comes out as 0.
TEST(PDFObjectModel, NumberText) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {612, 4, "612"},
      {0.5, 4, "0.5"},
      {1.23456, 4, "1.2345"},
      {0, 4, "0"},
      {-0.00003, 4, "0"},
      {1e15, 4, "0"},
      {123.4, 2, "123.4"},
      {0.1 + 0.2, 4, "0.3"},
      {0.00012, 3, "0"},
      {-12.5, 4, "-12.5"},
      {1e14, 4, "100000000000000"},
      {-0.0, 4, "0"},
      {3.99999999, 8, "3.99999999"},
      {2.5, 2, "2.5"},
  };
  for (const Case& c : cases) {
    // The decimals belong to the structure, so each row gets a fresh one and no row sees the
    // setting of the row before it.
    TPDFStructure s;
    s.SetPrecision(c.decimals);
    EXPECT_EQ(Text(s.NewNumeric(c.value)), c.text) << c.value << " with " << c.decimals;
  }
}

// Numbers read from a file keep every digit they were read with when they are written again, even past
// the registry's decimals or its 15 significant digits (a font matrix of 1/2048 must not become
// 0.0004); numbers the engine sets are written with the registry's decimals.
TEST(PDFObjectModel, NumbersReadKeepTheirDigits) {
  struct Case {
    const char* source;
    const char* text;
  };
  const Case cases[] = {
      {"0.00048828125", "0.00048828125"},
      {".00100000005", "0.00100000005"},
      {".000001", "0.000001"},
      {"-3.14159265358979", "-3.14159265358979"},
      {"1.50000000", "1.5"},
      {"12.3456", "12.3456"},
      {"7.", "7"},
      {"-0.00001", "-0.00001"},
      {"-0.0", "0"},
      {"3000000000.5", "3000000000.5"},
      {"-3000000000.5", "-3000000000.5"},
      {"99999999999.0", "99999999999"},
      {"12345678901234.56", "12345678901234.56"},  // 16 significant digits
      {"1000000000000000.5", "1000000000000000.5"},
      {"10000000000000000", "10000000000000000"},
      {"0.12345678901234567", "0.12345678901234566"},  // the shortest text of the same double
  };
  for (const Case& c : cases) {
    TPDFStructure s;
    auto* n = PDFCast<TPDFNumeric>(s.ParseObject(c.source));
    ASSERT_NE(n, nullptr) << c.source;
    EXPECT_EQ(Text(n), c.text) << c.source;
    // The text is read back by a second structure, so the digits must survive in the text alone.
    // The values are compared exactly, not within a tolerance.
    TPDFStructure again;
    auto* reread = PDFCast<TPDFNumeric>(again.ParseObject(Text(n)));
    ASSERT_NE(reread, nullptr) << c.source;
    EXPECT_EQ(reread->Value, n->Value) << c.source;
    // Setting a number, even to the value it already has, drops the digits it was read with. From
    // then on it is written like a number made by NewNumeric.
    n->SetValue(n->Value);
    EXPECT_EQ(Text(n), Text(s.NewNumeric(n->Value))) << c.source << " once set";
  }
  // The registry's decimals set after the reading do not cut a number read.
  TPDFStructure s;
  auto* n = PDFCast<TPDFNumeric>(s.ParseObject("0.125"));
  ASSERT_NE(n, nullptr);
  // The decimals change after 0.125 was read, and its text stays whole. The same value made by
  // NewNumeric is cut to 0.12.
  s.SetPrecision(2);
  EXPECT_EQ(Text(n), "0.125");
  EXPECT_EQ(Text(s.NewNumeric(0.125)), "0.12");
}

TEST(PDFObjectModel, SimpleTexts) {
  TPDFStructure s;
  EXPECT_EQ(Text(s.NewNull()), "null");
  EXPECT_EQ(Text(s.NewBoolean(true)), "true");
  EXPECT_EQ(Text(s.NewBoolean(false)), "false");
  EXPECT_EQ(Text(s.NewIndRef(12, 0)), "12 0 R");
  // In names, a byte that is a delimiter, a blank, a control character or above 126 becomes # and
  // two upper-case hex digits, and so does # itself: the blank in "A B#" gives #20 and the # gives
  // #23.
  EXPECT_EQ(Text(s.NewName(std::string("A B#", 4))), "/A#20B#23");
  EXPECT_EQ(Text(s.NewName("\x80")), "/#80");
  EXPECT_EQ(Text(s.NewName("")), "/");
  EXPECT_EQ(Text(s.NewName("a(b)c/[]{}<>%")), "/a#28b#29c#2F#5B#5D#7B#7D#3C#3E#25");
  // The length is passed because the name starts with a zero byte, at which a plain C string would
  // end. The row also fixes the upper edge of the unescaped range: 7F is escaped, while ~ (7E) is
  // written as it is.
  EXPECT_EQ(Text(s.NewName(std::string("\x00\x7f~", 3))), "/#00#7F~");
  EXPECT_EQ(Text(s.NewString("a(b)\\", skLiteral)), "(a\\(b\\)\\\\)");
  EXPECT_EQ(Text(s.NewString("\b\t\n\f\r", skLiteral)), "(\\b\\t\\n\\f\\r)");
  EXPECT_EQ(Text(s.NewString(std::string("\x00\xFF", 2), skHex)), "<00FF>");
  EXPECT_EQ(Text(s.NewString("", skHex)), "<>");
  // A bracketed string is filled up to 80 characters in total: "[abc]" takes 5 and the rest is
  // padding. It is a minimum width, not a limit, so 100 characters come out whole, as 102 with the
  // brackets.
  std::string bracketed = Text(s.NewString("abc", skBracketed));
  EXPECT_EQ(bracketed.size(), 80u);
  EXPECT_EQ(bracketed.substr(0, 6), "[abc] ");
  std::string longer(100, 'x');
  EXPECT_EQ(Text(s.NewString(longer, skBracketed)), "[" + longer + "]");
}

TEST(PDFObjectModel, ContainerTexts) {
  TPDFStructure s;
  EXPECT_EQ(Text(s.NewArrayOfIntegers({0, 0, 612, 792})), "[ 0 0 612 792 ]");
  EXPECT_EQ(Text(s.NewArray()), "[ ]");
  EXPECT_EQ(Text(s.NewDictionary()), "<<\n>>\n");

  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("Type", s.NewName("Page"));
  TPDFDictionary* inner = s.NewDictionary();
  inner->SetValue("A", s.NewNumeric(1));
  d->SetValue("Inner", inner);
  // A key with a null pointer as its value stays in the dictionary and is written with nothing
  // after its blank. Writing must therefore cope with null values.
  d->SetValue("Nil", nullptr);
  // The text of a dictionary ends with a line break of its own. The writer adds no second one
  // after a nested dictionary, so /Nil follows the inner >> directly on the next line.
  EXPECT_EQ(Text(d), "<<\n/Type /Page\n/Inner <<\n/A 1\n>>\n/Nil \n>>\n");

  // NewStream fills in /Length from the data, here 3. The stream's text has no line break after
  // endstream, unlike that of a dictionary.
  TPDFStream* st = s.NewStream("abc");
  EXPECT_EQ(Text(st), "<<\n/Length 3\n>>\nstream\nabc\nendstream");
}

TEST(PDFObjectModel, LongArrayBreaksLines) {
  TPDFStructure s;
  TPDFArray* a = s.NewArray();
  // Each number takes five characters with its blank. The first line passes 80 after 16 items (2 +
  // 16 * 5 = 82) and the second after 17 (85). The last 7 items stay on the third line, which
  // makes two breaks.
  for (int i = 0; i < 40; ++i) a->Add(s.NewNumeric(1000 + i));
  std::string text = Text(a);
  // Each line the array starts grows past 80 characters by one item, then breaks.
  size_t lineStart = 0;
  int lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      size_t len = i - lineStart;
      EXPECT_GT(len, 80u);
      EXPECT_LE(len, 86u);
      lineStart = i + 1;
      ++lines;
    }
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(text.substr(0, 7), "[ 1000 ");
  EXPECT_EQ(text.back(), ']');
  // Parsing it back gives the same numbers.
  auto* again = PDFCast<TPDFArray>(s.ParseObject(text));
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->Count(), 40);
  EXPECT_EQ(PDFCast<TPDFNumeric>(again->GetItem(39))->Value, 1039);
}

TEST(PDFObjectModel, ArraySpareSlots) {
  TPDFStructure s;
  TPDFArray* a = s.NewArray();
  // Reserved slots are not items: Count leaves them out, and Add fills one before the array has to
  // grow. After two calls of Add, 5 - 2 = 3 are spare.
  a->Reserve(5);
  TPDFNumeric* one = s.NewNumeric(1);
  a->Add(one);
  a->Add(s.NewNumeric(2));
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->SpareCount(), 3);
  // Deleting closes the gap and does not turn the slot into a spare one: Count falls to 1 while
  // SpareCount stays 3.
  a->Delete(0);
  EXPECT_EQ(a->Count(), 1);
  EXPECT_EQ(a->SpareCount(), 3);
  a->Add(s.NewNumeric(3));
  EXPECT_EQ(a->SpareCount(), 2);
  EXPECT_EQ(Text(a), "[ 2 3 ]");
  // The deleted item stays registered and usable.
  TPDFArray* b = s.NewArray();
  b->Add(one);
  EXPECT_EQ(Text(b), "[ 1 ]");
}

TEST(PDFObjectModel, ArrayIndexOperations) {
  TPDFStructure s;
  TPDFArray* a = s.NewArrayOfIntegers({1, 2, 3});
  a->Insert(3, s.NewNumeric(4));  // at Count appends
  EXPECT_EQ(Text(a), "[ 1 2 3 4 ]");
  a->Insert(5, s.NewNumeric(9));  // beyond does nothing
  EXPECT_EQ(a->Count(), 4);
  a->Insert(0, s.NewNumeric(0));
  EXPECT_EQ(Text(a), "[ 0 1 2 3 4 ]");
  // The target of Move is the item's index in the finished array. Moving 0 to 4 puts the first of
  // five items last, and moving 4 to 1 then brings it back to the second place.
  a->Move(0, 4);
  EXPECT_EQ(Text(a), "[ 1 2 3 4 0 ]");
  a->Move(4, 1);
  EXPECT_EQ(Text(a), "[ 1 0 2 3 4 ]");
  // With five items the valid indexes are 0 to 4. A source of -1 or a target of 5 leaves the array
  // as it was, and unlike Insert, Move does not take Count as the end position.
  a->Move(-1, 2);
  a->Move(1, 5);
  EXPECT_EQ(Text(a), "[ 1 0 2 3 4 ]");
  a->Replace(1, s.NewName("x"));
  EXPECT_EQ(Text(a), "[ 1 /x 2 3 4 ]");
  a->SetItem(0, s.NewBoolean(true));
  EXPECT_EQ(Text(a), "[ true /x 2 3 4 ]");
  EXPECT_EQ(a->GetItem(-1), nullptr);
  EXPECT_EQ(a->GetItem(5), nullptr);
  a->Delete(7);
  EXPECT_EQ(a->Count(), 5);

  // The probe is a separate object that merely has the same text as the item at index 3.
  // IndexOfText compares written texts, so it finds that item although the pointers differ.
  TPDFNumeric* probe = s.NewNumeric(3);
  EXPECT_EQ(a->IndexOfText(probe), 3);
  EXPECT_TRUE(a->ContainsText("/x"));
  EXPECT_FALSE(a->ContainsText("/y"));
  // With true, Remove takes out the item whose text matches, so the array's own 3 goes although
  // the probe was never added. With false it looks for the very same object.
  a->Remove(probe, true);
  EXPECT_EQ(Text(a), "[ true /x 2 4 ]");
  a->Remove(probe, false);  // not held: nothing happens
  EXPECT_EQ(a->Count(), 4);
  a->Remove(a->GetItem(0), false);
  EXPECT_EQ(Text(a), "[ /x 2 4 ]");
  a->Remove(nullptr, true);
  a->Clear();
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(a->SpareCount(), 0);
}

TEST(PDFObjectModel, IndexOfTextIgnoresSpareSlots) {
  TPDFStructure s;
  TPDFArray* a = s.NewArray();
  // All four slots are spare, so there is nothing to find. A search has to stop at Count, because
  // an empty slot must not be taken for a match.
  a->Reserve(4);
  TPDFNull* n = s.NewNull();
  EXPECT_EQ(a->IndexOfText(n), -1);
  EXPECT_FALSE(a->ContainsText(""));
}

TEST(PDFObjectModel, DictionaryLookups) {
  TPDFStructure s;
  TPDFDictionary* d = s.NewDictionary();
  d->AddPair(s.NewName("Params"), s.NewNumeric(1));
  d->AddPair(s.NewName("params"), s.NewNumeric(2));
  EXPECT_EQ(d->Count(), 2);
  EXPECT_EQ(d->GetInteger("Params", false, 0), 1);
  EXPECT_EQ(d->GetInteger("params", false, 0), 2);
  EXPECT_EQ(d->GetInteger("PARAMS", false, -1), -1);
  // The last argument turns off exact matching of the key, so PARAMS matches both entries and the
  // later one wins. GetInteger above compares exactly and falls back to its default for the same
  // key.
  auto* any = PDFCast<TPDFNumeric>(d->GetValue("PARAMS", false, false));
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->Value, 2);  // the later of the two entries

  // Keys compare as exact bytes: names that differ only in punctuation are different keys.
  d->SetValue("F1", s.NewNumeric(10));
  d->SetValue("F-1", s.NewNumeric(11));
  EXPECT_EQ(d->GetInteger("F1", false, 0), 10);
  EXPECT_EQ(d->GetInteger("F-1", false, 0), 11);
  EXPECT_EQ(d->IndexOf("F1-", true), -1);

  // Case-insensitive lookup folds Windows-1252 letters too.
  d->SetValue("\xC9t\xE9", s.NewNumeric(5));
  // C9 and E9 are the upper-case and lower-case form of the same accented letter in Windows-1252.
  // The looked-up key has the case of all three letters swapped and must still lead to the entry
  // just set.
  EXPECT_EQ(d->IndexOf("\xE9T\xC9", false), d->IndexOf("\xC9t\xE9", true));
}

TEST(PDFObjectModel, DictionaryGetters) {
  TPDFStructure s;
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("N", s.NewNumeric(2.5));
  d->SetValue("I", s.NewNumeric(3.5));
  d->SetValue("Type", s.NewName("Page"));
  d->SetValue("P", s.NewArrayOfDoubles({1.5, 2}));
  d->SetValue("R", s.NewArrayOfDoubles({612, 792, 0, 0}));
  d->SetValue("Bad", s.NewArrayOfObjects({s.NewNumeric(1), s.NewName("x")}));
  // The getters take the key, whether to resolve a reference, and a default. The default comes
  // back both for a missing key and for a value of the wrong type, so a caller can't tell the two
  // apart.
  EXPECT_EQ(d->GetNumber("N", false, -1), 2.5);
  EXPECT_EQ(d->GetInteger("N", false, -1), 2);  // halves to even
  EXPECT_EQ(d->GetInteger("I", false, -1), 4);
  EXPECT_EQ(d->GetNumber("Type", false, -1), -1);
  EXPECT_EQ(d->GetName("Type", false, "?"), "Page");
  EXPECT_EQ(d->GetName("N", false, "?"), "?");
  EXPECT_EQ(d->GetType(), "Page");
  TFloatPoint p = d->GetPoint("P", false, TFloatPoint{9, 9});
  EXPECT_EQ(p.X, 1.5);
  EXPECT_EQ(p.Y, 2);
  // One item that is not a number spoils the whole point: X is the default 9, not the 1 in the
  // array. The count must fit as well, so the four numbers of R make no point and the two of P no
  // rectangle.
  EXPECT_EQ(d->GetPoint("Bad", false, TFloatPoint{9, 9}).X, 9);
  EXPECT_EQ(d->GetPoint("R", false, TFloatPoint{9, 9}).X, 9);
  TFloatRect r = d->GetRect("R", false, TFloatRect{});
  EXPECT_EQ(r.X1, 612);  // array order, not normalised
  EXPECT_EQ(r.Y2, 0);
  EXPECT_EQ(d->GetRect("P", false, TFloatRect{1, 2, 3, 4}).X2, 3);
  EXPECT_EQ(d->GetValue("Missing"), nullptr);
  // The dictionary holds six entries here, so 6 is the first index past the end. GetPair answers a
  // bad index with a pair of null pointers.
  EXPECT_EQ(d->GetPair(6).first, nullptr);
  EXPECT_EQ(d->GetPair(-1).second, nullptr);
  // Numbers held as indirect objects are read through their references; a reference to anything else
  // (or to nothing) makes the array no point or rectangle.
  s.OnResolve = [&s](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
    // Numbers below 9 resolve to ten times themselves, 9 to a name and higher ones to nothing. The
    // cast gives both branches a common pointer type; a name pointer and a numeric pointer have
    // none without it.
    object = number == 9 ? static_cast<TPDFObject*>(s.NewName("x")) : number < 9 ? s.NewNumeric(number * 10) : nullptr;
  };
  d->SetValue("RR", s.NewArrayOfObjects({s.NewIndRef(1, 0), s.NewNumeric(2), s.NewIndRef(3, 0), s.NewIndRef(4, 0)}));
  d->SetValue("RP", s.NewArrayOfObjects({s.NewNumeric(5), s.NewIndRef(6, 0)}));
  d->SetValue("RBad", s.NewArrayOfObjects({s.NewNumeric(1), s.NewIndRef(9, 0), s.NewIndRef(10, 0), s.NewNumeric(1)}));
  // The false covers only the value of the key itself. References inside the array are followed
  // anyway, so 1 0 R gives 10 and the direct 2 stays 2.
  const TFloatRect rr = d->GetRect("RR", false, TFloatRect{});
  EXPECT_EQ(rr.X1, 10);
  EXPECT_EQ(rr.Y1, 2);
  EXPECT_EQ(rr.X2, 30);
  EXPECT_EQ(rr.Y2, 40);
  EXPECT_EQ(d->GetPoint("RP", false, TFloatPoint{}).Y, 60);
  EXPECT_EQ(d->GetRect("RBad", false, TFloatRect{1, 2, 3, 4}).X1, 1);
}

TEST(PDFObjectModel, DictionarySetValueKeepsPositionAndRefusesItself) {
  TPDFStructure s;
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("Length", s.NewNumeric(1));
  d->SetValue("Filter", s.NewName("FlateDecode"));
  // Setting an existing key replaces its value in place, so Length stays ahead of Filter instead
  // of moving to the end.
  d->SetValue("Length", s.NewNumeric(2));
  EXPECT_EQ(Text(d), "<<\n/Length 2\n/Filter /FlateDecode\n>>\n");
  // A dictionary is refused as its own value and the call changes nothing. Writing such a
  // dictionary would otherwise descend into itself without end.
  d->SetValue("Self", d);
  EXPECT_EQ(d->Count(), 2);
  d->RemoveKey("Length");
  EXPECT_EQ(Text(d), "<<\n/Filter /FlateDecode\n>>\n");
  d->DeleteKey("Filter");
  d->DeleteKey("Missing");
  EXPECT_EQ(d->Count(), 0);
}

TEST(PDFObjectModel, ResolveThroughOwner) {
  TPDFStructure s;
  TPDFIndRef* ref = s.NewIndRef(7, 1);
  // Without an OnResolve handler the structure can't look anything up, and Resolve gives null.
  EXPECT_EQ(ref->Resolve(), nullptr);
  TPDFNumeric* target = s.NewNumeric(42);
  int calls = 0;
  s.OnResolve = [&](TPDFObject*, int32_t num, int32_t gen, TPDFObject*& out) {
    ++calls;
    out = (num == 7 && gen == 1) ? target : nullptr;
  };
  EXPECT_EQ(ref->Resolve(), target);
  EXPECT_EQ(ref->Resolve(), target);
  // Each Resolve asks the handler again, so a handler that starts to return another object takes
  // effect at once, at the price of one lookup per call.
  EXPECT_EQ(calls, 2);  // nothing cached
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("X", ref);
  EXPECT_EQ(d->GetValue("X", true), target);
  EXPECT_EQ(d->GetValue("X", false), ref);
  EXPECT_EQ(d->GetInteger("X", true, 0), 42);
}

TEST(PDFObjectModel, AssignAcrossStructures) {
  TPDFStructure a, b;
  TPDFDictionary* src = PDFCast<TPDFDictionary>(a.ParseObject("<< /Type /Page /Parent 3 0 R /K [1 2] >>"));
  ASSERT_NE(src, nullptr);
  TPDFDictionary* same = a.NewDictionary();
  // Within one structure Assign shares the value objects, so a change to the K array shows in both
  // dictionaries. Across structures the values are copied into the target's structure, and the
  // target's earlier entries are dropped in both uses.
  same->Assign(src);
  EXPECT_EQ(same->GetValue("K", false), src->GetValue("K", false));  // the same objects
  TPDFDictionary* other = b.NewDictionary();
  other->SetValue("Old", b.NewNull());
  other->Assign(src);
  EXPECT_EQ(other->IndexOf("Old"), -1);
  EXPECT_EQ(Text(other), Text(src));
  auto* ref = PDFCast<TPDFIndRef>(other->GetValue("Parent", false));
  ASSERT_NE(ref, nullptr);
  // The copied reference belongs to b but keeps its number 3. It now resolves through b's handler,
  // so references have to be renumbered separately if b numbers its objects differently.
  EXPECT_EQ(ref->Owner, &b);
  EXPECT_EQ(ref->RefObjectNumber, 3);
}

TEST(PDFObjectModel, RefersAndShift) {
  TPDFStructure s;
  TPDFIndRef* r1 = s.NewIndRef(1, 0);
  TPDFIndRef* r2 = s.NewIndRef(2, 0);
  TPDFArray* a = s.NewArrayOfObjects({r1});
  TPDFDictionary* d = s.NewDictionary();
  d->SetValue("A", a);
  d->SetValue("B", r2);
  d->SetValue("C", nullptr);
  TPDFStream* st = s.NewStream("x");
  st->Dictionary()->SetValue("Ref", s.NewIndRef(5, 0));
  EXPECT_TRUE(a->Refers(r1));
  EXPECT_FALSE(a->Refers(r2));
  EXPECT_TRUE(d->Refers(r2));
  EXPECT_TRUE(d->Refers(a));
  // Refers looks one level deep: d holds the array a, and a holds r1, but d itself does not refer
  // to r1. ShiftObjectNumbers below does descend, which is how r1 gets from 1 to 11 through d.
  EXPECT_FALSE(d->Refers(r1));
  EXPECT_TRUE(st->Refers(st->Dictionary()));
  EXPECT_FALSE(r1->Refers(r1));
  d->ShiftObjectNumbers(10);
  st->ShiftObjectNumbers(3);
  EXPECT_EQ(r1->RefObjectNumber, 11);
  EXPECT_EQ(r2->RefObjectNumber, 12);
  EXPECT_EQ(Text(st), "<<\n/Length 1\n/Ref 8 0 R\n>>\nstream\nx\nendstream");
}

TEST(PDFObjectModel, StreamLengthFollowsData) {
  TPDFStructure s;
  TPDFStream* st = s.NewStream("");
  st->SetData("12345");
  EXPECT_EQ(st->Dictionary()->GetInteger("Length", false, -1), 5);
  // A Length that is a reference is replaced by a number.
  st->Dictionary()->SetValue("Length", s.NewIndRef(9, 0));
  st->SetData("ab");
  EXPECT_EQ(st->Dictionary()->GetInteger("Length", false, -1), 2);
  EXPECT_EQ(st->Dictionary()->Count(), 1);
  TPDFDictionary* nd = s.NewDictionary();
  nd->SetValue("Type", s.NewName("XObject"));
  st->SetDictionary(nd);
  EXPECT_EQ(st->Dictionary(), nd);
}

TEST(PDFRegistry, RegistryGrowth) {
  TPDFStructure s;
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.GetObject(0), nullptr);
  s.NewNull();
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.RegistryLength(), 1000);
  for (int i = 1; i < 901; ++i) s.NewNull();
  EXPECT_EQ(s.RegistryLength(), 1000);
  // The registry grows before it is full. With 901 objects in 1000 slots it stays as it is; the
  // next registration extends it to 901 + 1000 = 1901.
  s.NewNull();  // the 902nd registration
  EXPECT_EQ(s.RegistryLength(), 1901);
  EXPECT_EQ(s.GetObject(-1), nullptr);
  EXPECT_EQ(s.GetObject(902), nullptr);
  EXPECT_NE(s.GetObject(901), nullptr);
}

TEST(PDFRegistry, Reserve) {
  TPDFStructure s;
  s.NewNull();
  EXPECT_EQ(s.SpareCount(), 999);
  // Reserve asks for spare slots, not for a total length. 999 are spare, so 5000 - 999 = 4001 are
  // added. The later request for 10 is already met and does not shrink the registry.
  s.Reserve(5000);
  EXPECT_EQ(s.RegistryLength(), 1000 + 4001);
  s.Reserve(10);
  EXPECT_EQ(s.RegistryLength(), 5001);
}

TEST(PDFRegistry, SharedNames) {
  TPDFStructure s;
  // A common key name yields one object however often it is asked for. Other names, such as MyKey,
  // get a new object at each call, though it is marked Shared too.
  EXPECT_EQ(s.SharedName("Type"), s.SharedName("Type"));
  TPDFName* k1 = s.SharedName("MyKey");
  TPDFName* k2 = s.SharedName("MyKey");
  EXPECT_NE(k1, k2);
  EXPECT_TRUE(k1->Shared);
  EXPECT_TRUE(k2->Shared);
  TPDFName* font = s.NewName("Font");
  EXPECT_FALSE(font->Shared);
  // SharedName takes over a common name that is already registered and marks it Shared, instead of
  // making a second one. A name from NewName can thus become shared later.
  EXPECT_EQ(s.SharedName("Font"), font);
  EXPECT_TRUE(font->Shared);
  // "Goto" with a lower-case t is the common name, GoTo is not.
  EXPECT_TRUE(TPDFStructure::IsCommonKeyName("Goto"));
  EXPECT_FALSE(TPDFStructure::IsCommonKeyName("GoTo"));
  EXPECT_TRUE(TPDFStructure::IsCommonKeyName("cKVL"));
  EXPECT_EQ(s.FindName("Nope"), nullptr);
}

TEST(PDFRegistry, RemoveObjectRules) {
  TPDFStructure s;
  TPDFNumeric* n = s.NewNumeric(1);
  TPDFArray* a = s.NewArrayOfObjects({n});
  const int32_t before = s.Count();
  // RemoveObject does nothing while another object still holds the one given, so the order
  // matters: the array has to go before its number can. Removing the array leaves the number
  // registered.
  s.RemoveObject(n);  // held by the array
  EXPECT_EQ(s.Count(), before);
  s.RemoveObject(a);  // nothing holds the array
  EXPECT_EQ(s.Count(), before - 1);
  s.RemoveObject(n);  // now free
  EXPECT_EQ(s.Count(), before - 2);

  TPDFName* shared = s.SharedName("Type");
  const int32_t withName = s.Count();
  // A shared name stays registered even when no object shown here holds it, since the same pointer
  // is handed to every caller who asks for it.
  s.RemoveObject(shared);
  EXPECT_EQ(s.Count(), withName);
  s.RemoveObject(nullptr);

  TPDFStructure other;
  TPDFNull* foreign = other.NewNull();
  s.RemoveObject(foreign);
  EXPECT_EQ(other.Count(), 1);

  // A container's Release frees at most itself; its parts stay registered and usable.
  TPDFDictionary* d = s.NewDictionary();
  TPDFArray* kids = s.NewArray();
  d->SetValue("Kids", kids);
  const int32_t full = s.Count();
  d->Release();
  EXPECT_EQ(s.Count(), full - 1);
  TPDFArray* holder = s.NewArrayOfObjects({kids});
  EXPECT_EQ(Text(holder), "[ [ ] ]");
}

TEST(PDFRegistry, RemoveKeepsHeldThroughStream) {
  TPDFStructure s;
  TPDFStream* st = s.NewStream("abc");
  TPDFDictionary* dict = st->Dictionary();
  TPDFNumeric* len = PDFCast<TPDFNumeric>(dict->GetValue("Length", false));
  const int32_t count = s.Count();
  // The stream holds its dictionary and the dictionary holds the Length number, so both calls are
  // refused. Removal has to work from the outside in, one object per call.
  s.RemoveObject(dict);
  s.RemoveObject(len);
  EXPECT_EQ(s.Count(), count);
  s.RemoveObject(st);
  EXPECT_EQ(s.Count(), count - 1);
  s.RemoveObject(dict);  // the stream no longer holds it; it still holds its Length
  EXPECT_EQ(s.Count(), count - 2);
}

TEST(PDFRegistry, RenumberReferences) {
  TPDFStructure s;
  TPDFIndRef* r = s.NewIndRef(3, 2);
  TPDFDictionary* d = s.NewDictionary();
  d->SetIndirect(4, 0);
  // The true also resets the generation, so 3 2 R becomes 13 0 R. Only references move: the
  // dictionary keeps its own object number 4, and a caller who renumbers objects has to change
  // those numbers itself.
  s.RenumberReferences(10, true);
  EXPECT_EQ(Text(r), "13 0 R");
  EXPECT_EQ(d->ObjectNumber, 4);
  s.RenumberReferences(-3, false);
  EXPECT_EQ(Text(r), "10 0 R");
}

TEST(PDFRegistry, ShiftsNeverWrapRoundTheNumberRange) {
  struct TCase {
    int32_t Number, Delta, Shifted;
  };
  // A sum outside 0 to 2147483647 becomes 0 instead of wrapping to the number of some other
  // object: 1 - 2 gives 0, and so does 2147483647 + 1. The sum can't be formed in 32 bits, as
  // signed overflow is undefined in C++.
  const TCase cases[] = {
      {3, 10, 13},
      {10, -3, 7},
      {2147483646, 1, 2147483647},
      {2147483647, 1, 0},
      {2147483647, 2147483647, 0},
      {1, -2, 0},
      {-2147483647 - 1, -1, 0},
      {0, 2147483647, 2147483647},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Number) + " + " + std::to_string(c.Delta));
    EXPECT_EQ(ShiftedObjectNumber(c.Number, c.Delta), c.Shifted);
    TPDFStructure s;
    TPDFIndRef* r = s.NewIndRef(c.Number, 0);
    s.RenumberReferences(c.Delta, false);
    EXPECT_EQ(r->RefObjectNumber, c.Shifted);
    // This reference is created after RenumberReferences has run; made earlier, it would be
    // shifted twice. The direct function, the whole registry and a container must all apply the
    // same limit.
    TPDFIndRef* held = s.NewIndRef(c.Number, 0);
    s.NewArrayOfObjects({held})->ShiftObjectNumbers(c.Delta);
    EXPECT_EQ(held->RefObjectNumber, c.Shifted);
  }
}

TEST(PDFRegistry, FactoriesRegisterPartsFirst) {
  TPDFStructure s;
  TPDFStream* st = s.NewStream("xy");
  // dictionary, Length number, key name, then the stream
  ASSERT_EQ(s.Count(), 4);
  EXPECT_EQ(s.GetObject(0), st->Dictionary());
  EXPECT_EQ(s.GetObject(1)->Kind(), TPDFObjectKind::Numeric);
  EXPECT_EQ(s.GetObject(2)->Kind(), TPDFObjectKind::Name);
  EXPECT_EQ(s.GetObject(3), st);
  TPDFArray* a = s.NewArrayOfIntegers({1, 2});
  EXPECT_EQ(s.GetObject(6), a);
  EXPECT_EQ(PDFCast<TPDFNumeric>(s.GetObject(4))->Value, 1);
}

// Values beyond the 32-bit range stop at its ends and NaN becomes 0, because a plain cast of such
// a double is undefined in C++. Halves go to the even neighbour: -2.5 gives -2 and 3.5 gives 4.
TEST(PDFRegistry, NumericGetAsIntegerSaturates) {
  TPDFStructure s;
  EXPECT_EQ(s.NewNumeric(1e20)->GetAsInteger(), INT32_MAX);
  EXPECT_EQ(s.NewNumeric(-1e20)->GetAsInteger(), INT32_MIN);
  EXPECT_EQ(s.NewNumeric(std::nan(""))->GetAsInteger(), 0);
  EXPECT_EQ(s.NewNumeric(-2.5)->GetAsInteger(), -2);
  EXPECT_EQ(s.NewNumeric(3.5)->GetAsInteger(), 4);
}
