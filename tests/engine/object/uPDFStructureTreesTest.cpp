// Rectangles over rectangle arrays and name trees kept in one "Names" array.
#include <gtest/gtest.h>

#include "tests/support/TestAssertions.h"

#include <map>

#include "engine/object/uPDFStructureTrees.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;
using kavrel::test::TObjects;

namespace {}  // namespace

TEST(PDFRectangle, ValidArraysAreNormalised) {
  struct Case {
    const char* array;
    double left, bottom, right, top, width, height;
  };
  const Case cases[] = {
      {"[0 0 612 792]", 0, 0, 612, 792, 612, 792},
      {"[612 792 0 0]", 0, 0, 612, 792, 612, 792},
      {"[10 800 200 20]", 10, 20, 200, 800, 190, 780},
      {"[-5.5 3 -10 3]", -10, 3, -5.5, 3, 4.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    TObjects o;
    TPDFObject* array = o.Parse(c.array);
    const std::string before = array->WriteToString();
    TPDFRectangle r(array);
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(r.RectArray, array);
    EXPECT_DOUBLE_EQ(r.Left(), c.left);
    EXPECT_DOUBLE_EQ(r.Bottom(), c.bottom);
    EXPECT_DOUBLE_EQ(r.Right(), c.right);
    EXPECT_DOUBLE_EQ(r.Top(), c.top);
    EXPECT_DOUBLE_EQ(r.Width(), c.width);
    EXPECT_DOUBLE_EQ(r.Height(), c.height);
    // GetCoordinate: 0 Left, 1 Top, 2 Width, 3 Height, 4 Right, 5 Bottom, others 0.
    const double expected[] = {c.left, c.top, c.width, c.height, c.right, c.bottom, 0, 0};
    const uint8_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 255};
    for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(r.GetCoordinate(kinds[k]), expected[k]) << int(kinds[k]);
    EXPECT_EQ(array->WriteToString(), before);  // the array is never changed
  }
}

TEST(PDFRectangle, InvalidObjects) {
  const char* cases[] = {"[0 0 612]", "[0 0 612 792 5]", "[0 0 4 0 R 7]", "[0 0 (1) 7]", "[]", "<< /A 1 >>", "612"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TObjects o;
    TPDFRectangle r(o.Parse(text));
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.RectArray, nullptr);
    EXPECT_THROW(r.Left(), EAssertionFailed);
    EXPECT_THROW(r.Bottom(), EAssertionFailed);
    EXPECT_THROW(r.Right(), EAssertionFailed);
    EXPECT_THROW(r.Top(), EAssertionFailed);
    EXPECT_THROW(r.Width(), EAssertionFailed);
    EXPECT_THROW(r.Height(), EAssertionFailed);
    EXPECT_THROW(r.GetCoordinate(3), EAssertionFailed);
    EXPECT_EQ(r.GetCoordinate(6), 0);
  }
  TPDFRectangle none(nullptr);
  EXPECT_FALSE(none.IsValid());
}

TEST(PDFRectangle, NumbersThroughReferences) {
  struct Case {
    const char* array;
    bool valid;
    double left, bottom, width, height;
  };
  const Case cases[] = {
      {"[4 0 R 5 0 R 6 0 R 7 0 R]", true, 0, 0, 300, 400},
      {"[6 0 R 7 0 R 4 0 R 5 0 R]", true, 0, 0, 300, 400},  // normalised like direct numbers
      {"[10 5 0 R 6 0 R 7 0 R]", true, 10, 0, 290, 400},
      {"[4 0 R 5 0 R 6 0 R 8 0 R]", false, 0, 0, 0, 0},   // a reference to a name
      {"[4 0 R 5 0 R 6 0 R 99 0 R]", false, 0, 0, 0, 0},  // to nothing
      {"[4 0 R 5 0 R 6 0 R 9 0 R]", false, 0, 0, 0, 0},   // to an array of numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    TObjects o;
    o.Add(4, "0");
    o.Add(5, "0");
    o.Add(6, "300");
    o.Add(7, "400");
    o.Add(8, "/Name");
    o.Add(9, "[1]");
    TPDFObject* array = o.Parse(c.array);
    const std::string before = array->WriteToString();
    TPDFRectangle r(array);
    ASSERT_EQ(r.IsValid(), c.valid);
    if (!c.valid) continue;
    EXPECT_DOUBLE_EQ(r.Left(), c.left);
    EXPECT_DOUBLE_EQ(r.Bottom(), c.bottom);
    EXPECT_DOUBLE_EQ(r.Width(), c.width);
    EXPECT_DOUBLE_EQ(r.Height(), c.height);
    EXPECT_EQ(array->WriteToString(), before);  // the references stay in the array
  }
}

TEST(PDFRectangle, ReadsTheArraysNumbersLive) {
  TObjects o;
  auto* array = PDFCast<TPDFArray>(o.Parse("[0 0 612 792]"));
  TPDFRectangle r(array);
  ASSERT_TRUE(r.IsValid());
  EXPECT_EQ(r.X2, array->GetItem(2));
  // No new normalisation after a change: the width turns negative.
  r.X2->SetValue(-10);
  EXPECT_DOUBLE_EQ(r.Width(), -10);
  EXPECT_DOUBLE_EQ(r.Right(), -10);
  PDFCast<TPDFNumeric>(array->GetItem(3))->SetValue(100);
  EXPECT_DOUBLE_EQ(r.Top(), 100);
}

TEST(PDFNameTree, EmptyRootGetsNamesAndAddKeepsOrder) {
  TObjects o;
  TPDFDictionary* root = o.S.NewDictionary();
  TPDFNameTree tree(&o.S, root);
  ASSERT_EQ(tree.Leaves.size(), 1u);
  EXPECT_EQ(root->WriteToString(), "<<\n/Names [ ]\n>>\n");
  tree.Add("b", o.S.NewIndRef(2, 0));
  tree.Add("a", o.S.NewIndRef(1, 0));
  tree.Add("c", o.S.NewIndRef(3, 0));
  EXPECT_EQ(tree.Leaves[0]->WriteToString(), "[ (a) 1 0 R (b) 2 0 R (c) 3 0 R ]");
  EXPECT_EQ(tree.Count(), 3);
  EXPECT_EQ(tree.NameAt(1), "a");
  EXPECT_EQ(tree.NameAt(3), "c");
  EXPECT_EQ(tree.NameAt(0), "");
  EXPECT_EQ(tree.NameAt(4), "");
  EXPECT_EQ(tree.IndexOf("b"), 2);
  ASSERT_NE(tree.Get("c"), nullptr);
  EXPECT_EQ(tree.Get("c")->RefObjectNumber, 3);
  EXPECT_EQ(tree.Get("d"), nullptr);
  EXPECT_EQ(tree.IndexOf("d"), -1);
  auto* key = PDFCast<TPDFString>(tree.Leaves[0]->GetItem(0));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->StrKind, skLiteral);
}

TEST(PDFNameTree, AddComparesBytesAndKeepsDuplicates) {
  TObjects o;
  TPDFNameTree tree(&o.S, o.S.NewDictionary());
  // Byte order: upper case before lower case, bytes above 127 after "z".
  tree.Add("z", o.S.NewIndRef(1, 0));
  tree.Add("\xE9t\xE9", o.S.NewIndRef(2, 0));
  tree.Add("Z", o.S.NewIndRef(3, 0));
  tree.Add("z", o.S.NewIndRef(4, 0));  // a second pair, right after "Z": before the first "z"
  tree.Add("", o.S.NewIndRef(5, 0));
  EXPECT_EQ(tree.NameAt(1), "");
  EXPECT_EQ(tree.NameAt(2), "Z");
  EXPECT_EQ(tree.NameAt(3), "z");
  EXPECT_EQ(tree.NameAt(4), "z");
  EXPECT_EQ(tree.NameAt(5), "\xE9t\xE9");
  EXPECT_EQ(tree.Count(), 5);
  EXPECT_EQ(PDFCast<TPDFIndRef>(tree.Leaves[0]->GetItem(5))->RefObjectNumber, 4);
  EXPECT_EQ(tree.Get("z")->RefObjectNumber, 1);  // the last equal pair
  tree.Add("q", nullptr);                        // no value: nothing added
  EXPECT_EQ(tree.Count(), 5);
}

TEST(PDFNameTree, ReadsAnExistingLeaf) {
  TObjects o;
  o.Numbered[9] = o.Parse("[(k1) 1 0 R 7 2 0 R (k2) << /D 1 >> (k3) 3 0 R (k1) 4 0 R (odd)]");
  TPDFDictionary* root = o.Dict("<< /Names 9 0 R >>");
  TPDFNameTree tree(&o.S, root);
  ASSERT_EQ(tree.Leaves.size(), 1u);
  EXPECT_EQ(tree.Leaves[0], o.Numbered[9]);
  // Pairs with a string key: (k1), (k2), (k3), (k1); the trailing (odd) has no value and is no pair.
  EXPECT_EQ(tree.Count(), 4);
  EXPECT_EQ(tree.NameAt(2), "k2");
  EXPECT_EQ(tree.NameAt(4), "k1");
  EXPECT_EQ(tree.NameAt(5), "");
  EXPECT_EQ(tree.IndexOf("k1"), 8);
  EXPECT_EQ(tree.Get("k1")->RefObjectNumber, 4);
  // A value that is not a reference: not found by IndexOf, but Contains sees the key.
  EXPECT_EQ(tree.IndexOf("k2"), -1);
  EXPECT_EQ(tree.Get("k2"), nullptr);
  EXPECT_TRUE(tree.Contains("k2"));
  EXPECT_FALSE(tree.Contains("odd"));
  EXPECT_FALSE(tree.Contains("K1"));
  tree.Add("k0", o.S.NewIndRef(5, 0));
  EXPECT_EQ(tree.NameAt(1), "k0");
  EXPECT_EQ(PDFCast<TPDFIndRef>(tree.Leaves[0]->GetItem(1))->RefObjectNumber, 5);
  // The leaf is not sorted: the new key follows the last key below it, the trailing (k1), not (k2).
  tree.Add("k25", o.S.NewIndRef(6, 0));
  EXPECT_EQ(tree.NameAt(4), "k3");
  EXPECT_EQ(tree.NameAt(5), "k1");
  EXPECT_EQ(tree.NameAt(6), "k25");
}

TEST(PDFNameTree, RootsWithoutALeaf) {
  const char* roots[] = {"<< /Kids [1 0 R] >>", "<< /Names 5 >>", "<< /Names 8 0 R >>"};
  for (const char* text : roots) {
    SCOPED_TRACE(text);
    TObjects o;
    TPDFDictionary* root = o.Dict(text);
    const std::string before = root->WriteToString();
    TPDFNameTree tree(&o.S, root);
    EXPECT_TRUE(tree.Leaves.empty());
    tree.Add("a", o.S.NewIndRef(1, 0));
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_FALSE(tree.Contains("a"));
    EXPECT_EQ(tree.IndexOf("a"), -1);
    EXPECT_EQ(tree.Get("a"), nullptr);
    EXPECT_EQ(tree.NameAt(1), "");
    EXPECT_EQ(root->WriteToString(), before);
  }
  TObjects o;
  TPDFNameTree none(&o.S, nullptr);
  EXPECT_TRUE(none.Leaves.empty());
  EXPECT_EQ(none.Count(), 0);
}

// Trees with intermediate nodes: the leaves are read in key order, Add goes into the leaf that covers
// the key (not into a Names array of the root that would hide the others) and the limits follow.
TEST(PDFNameTree, TreesWithKids) {
  struct Case {
    const char* key;
    int32_t leaf;            // object number of the leaf that takes it
    const char* leafLimits;  // that leaf's limits afterwards
    const char* midLimits;   // the limits of the intermediate node 2 afterwards
  };
  const Case cases[] = {
      {"b", 3, "[ (a) (c) ]", "[ (a) (k) ]"},  // inside leaf 3
      {"d", 3, "[ (a) (d) ]", "[ (a) (k) ]"},  // between the leaves: the leaf before it grows
      {"0", 3, "[ (0) (c) ]", "[ (0) (k) ]"},  // before every key: the first leaf
      {"z", 5, "[ (m) (z) ]", "[ (a) (k) ]"},  // after every key: the last leaf
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TObjects o;
    o.Add(2, "<< /Limits [(a) (k)] /Kids [3 0 R 4 0 R] >>");
    o.Add(3, "<< /Limits [(a) (c)] /Names [(a) 10 0 R (c) 11 0 R] >>");
    o.Add(4, "<< /Limits [(h) (k)] /Names [(h) 12 0 R (k) 13 0 R] >>");
    o.Add(5, "<< /Limits [(m) (p)] /Names [(m) 14 0 R (p) 15 0 R] >>");
    TPDFDictionary* root = o.Dict("<< /Kids [2 0 R 5 0 R] >>");
    TPDFNameTree tree(&o.S, root);
    ASSERT_EQ(tree.Leaves.size(), 3u);
    EXPECT_EQ(tree.Count(), 6);
    EXPECT_EQ(tree.NameAt(3), "h");
    EXPECT_EQ(tree.Get("p")->WriteToString(), "15 0 R");
    tree.Add(c.key, o.S.NewIndRef(99, 0));
    EXPECT_EQ(root->IndexOf("Names"), -1);
    EXPECT_EQ(tree.Count(), 7);
    EXPECT_EQ(tree.Get(c.key)->WriteToString(), "99 0 R");
    auto* leaf = PDFCast<TPDFDictionary>(o.Numbered[c.leaf]);
    EXPECT_NE(leaf->GetValue("Names", true)->WriteToString().find("(" + std::string(c.key) + ") 99 0 R"),
              std::string::npos);
    EXPECT_EQ(leaf->GetValue("Limits", true)->WriteToString(), c.leafLimits);
    EXPECT_EQ(PDFCast<TPDFDictionary>(o.Numbered[2])->GetValue("Limits", true)->WriteToString(), c.midLimits);
    for (const char* k : {"a", "c", "h", "k", "m", "p"}) EXPECT_NE(tree.Get(k), nullptr) << k;
  }
}

TEST(PDFNameTree, CyclicKidsEnd) {
  TObjects o;
  o.Add(1, "<< /Kids [2 0 R 1 0 R] >>");
  o.Add(2, "<< /Kids [1 0 R 3 0 R 2 0 R] >>");
  o.Add(3, "<< /Limits [(a) (b)] /Names [(a) 10 0 R (b) 11 0 R] /Kids [1 0 R] >>");
  TPDFNameTree tree(&o.S, PDFCast<TPDFDictionary>(o.Numbered[1]));
  EXPECT_EQ(tree.Leaves.size(), 1u);
  EXPECT_EQ(tree.Count(), 2);
  tree.Add("c", o.S.NewIndRef(12, 0));
  EXPECT_EQ(tree.Count(), 3);
  EXPECT_EQ(PDFCast<TPDFDictionary>(o.Numbered[3])->GetValue("Limits", true)->WriteToString(), "[ (a) (c) ]");
}
