// Name-tree lookup through intermediate nodes, and the "Nums" array of number trees.
#include <gtest/gtest.h>

#include "tests/support/CpuCeiling.h"
#include "tests/support/TestAssertions.h"
#include "tests/support/TestUtil.h"

#include <map>
#include <memory>

#include "engine/object/uPDFNameTree.h"

using namespace kavrel;
using kavrel::test::TObjects;

namespace {

// The text of a looked-up value, "nil" for none.
std::string Found(TPDFObject* o) {
  return o ? o->WriteToString() : "nil";
}

}  // namespace

TEST(NameTreeLookup, FlatAndNestedTrees) {
  TObjects o;
  // root -> kids 1 (a..f) and 2 (g..p); kid 2 -> kid 3 (g..k) holding the leaves.
  o.Add(1, "<< /Limits [(a) (f)] /Names [(a) 10 0 R (c) (first c) (c) (last c) (f) 11 0 R] >>");
  o.Add(2, "<< /Limits [(g) (p)] /Kids [3 0 R] >>");
  o.Add(3, "<< /Limits [(g) (k)] /Names 4 0 R >>");
  o.Add(4, "[(g) 12 0 R (k) [1 2]]");
  TPDFDictionary* root = o.Dict("<< /Kids [ << /Limits [(a) (z)] /Names [(a) 99 0 R] >> 5 1 R 1 0 R 2 0 R ] >>");
  struct Case {
    const char* key;
    const char* found;
  };
  const Case cases[] = {
      {"a", "10 0 R"},    // the direct kid dictionary does not count, the unresolvable 5 1 R neither
      {"c", "(last c)"},  // the last equal pair wins
      {"f", "11 0 R"},   {"g", "12 0 R"}, {"k", "[ 1 2 ]"},
      {"b", "nil"},  // inside the limits of kid 1, not in its leaf
      {"m", "nil"},  // kid 2 covers it, its only kid does not
      {"z", "nil"},      {"", "nil"},     {"A", "nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(Found(NameTreeLookup(root, c.key)), c.found) << c.key;

  TPDFDictionary* flat = o.Dict("<< /Names [(x) 1 0 R (y) 2 0 R] >>");
  EXPECT_EQ(Found(NameTreeLookup(flat, "y")), "2 0 R");  // the value is not resolved
  EXPECT_EQ(Found(NameTreeLookup(nullptr, "y")), "nil");
}

TEST(NameTreeLookup, FirstChosenKidDecides) {
  TObjects o;
  o.Add(1, "<< /Limits [(a) (m)] /Names [(a) 1 0 R] >>");
  o.Add(2, "<< /Limits [(c) (z)] /Names [(c) 2 0 R] >>");
  TPDFDictionary* root = o.Dict("<< /Kids [1 0 R 2 0 R] >>");
  // Kid 1 covers "c" and lacks it; kid 2 is not tried.
  EXPECT_EQ(Found(NameTreeLookup(root, "c")), "nil");
  EXPECT_EQ(Found(NameTreeLookup(root, "n")), "nil");
  EXPECT_EQ(Found(NameTreeLookup(root, "z")), "nil");
}

TEST(NameTreeLookup, MalformedNodesFindNothing) {
  const char* nodes[] = {
      "<< /Kids [1 0 R] /Names [(a) 5 0 R] >>",  // both entries
      "<< /Limits [(a) (z)] >>",                 // neither
      "<< /Names (a) >>",                        // Names not an array
      "<< /Kids 7 >>",                           // Kids not an array
      "<< /Kids [2 0 R] >>",                     // Limits of one string
      "<< /Kids [3 0 R] >>",                     // Limits of a name and a string
      "<< /Kids [4 0 R] >>",                     // a kid that is not a dictionary
      "<< /Kids [6 0 R] >>",                     // Limits reversed
  };
  TObjects o;
  o.Add(1, "<< /Limits [(a) (z)] /Names [(a) 5 0 R] >>");
  o.Add(2, "<< /Limits [(a)] /Names [(a) 5 0 R] >>");
  o.Add(3, "<< /Limits [/a (z)] /Names [(a) 5 0 R] >>");
  o.Add(4, "[(a) 5 0 R]");
  o.Add(6, "<< /Limits [(z) (a)] /Names [(a) 5 0 R] >>");
  for (const char* text : nodes) EXPECT_EQ(Found(NameTreeLookup(o.Dict(text), "a")), "nil") << text;
  EXPECT_EQ(Found(NameTreeLookup(o.Dict("<< /Kids [1 0 R] >>"), "a")), "5 0 R");
}

TEST(NameTreeLookup, CyclesAndEndlessChainsEnd) {
  TObjects o;
  // 1 -> 2 -> 1 -> ...
  o.Add(1, "<< /Limits [(a) (z)] /Kids [2 0 R] >>");
  o.Add(2, "<< /Limits [(a) (z)] /Kids [1 0 R] >>");
  EXPECT_EQ(Found(NameTreeLookup(o.Dict("<< /Kids [1 0 R] >>"), "k")), "nil");
  // A node that is its own kid.
  o.Add(3, "<< /Limits [(a) (z)] /Kids [3 0 R] >>");
  EXPECT_EQ(Found(NameTreeLookup(PDFCast<TPDFDictionary>(o.Numbered[3]), "k")), "nil");

  // A resolver that makes up a new node on every call: the depth bound ends the walk.
  TPDFStructure s;
  int calls = 0;
  s.OnResolve = [&](TPDFObject*, int32_t, int32_t, TPDFObject*& out) {
    ++calls;
    out = s.ParseObject("<< /Limits [(a) (z)] /Kids [1 0 R] >>");
  };
  auto* root = PDFCast<TPDFDictionary>(s.ParseObject("<< /Kids [1 0 R] >>"));
  EXPECT_EQ(Found(NameTreeLookup(root, "k")), "nil");
  EXPECT_LE(calls, kMaxNameTreeDepth + 1);

  // A deep but finite chain within the bound is followed to its leaf.
  TObjects d;
  const int depth = 100;
  for (int i = 1; i < depth; ++i) d.Add(i, "<< /Limits [(a) (z)] /Kids [" + std::to_string(i + 1) + " 0 R] >>");
  d.Add(depth, "<< /Limits [(a) (z)] /Names [(k) (deep)] >>");
  EXPECT_EQ(Found(NameTreeLookup(d.Dict("<< /Kids [1 0 R] >>"), "k")), "(deep)");
}

TEST(NumberTree, SetInsertsOrReplaces) {
  struct Case {
    const char* node;
    int32_t key;
    const char* nums;
  };
  const Case cases[] = {
      {"<< /Nums [0 (a) 10 (b)] >>", 5, "[ 0 (a) 5 (v) 10 (b) ]"},
      {"<< /Nums [0 (a) 10 (b)] >>", 10, "[ 0 (a) 10 (v) ]"},
      {"<< /Nums [0 (a) 10 (b)] >>", -1, "[ -1 (v) 0 (a) 10 (b) ]"},
      {"<< /Nums [0 (a) 10 (b)] >>", 20, "[ 0 (a) 10 (b) 20 (v) ]"},
      {"<< /Nums [0 (a) 10 (b)] >>", 0, "[ 0 (v) 10 (b) ]"},
      {"<< >>", 5, "[ 5 (v) ]"},
      {"<< /Nums (x) >>", 5, "[ 5 (v) ]"},
      {"<< /Nums [] >>", 3, "[ 3 (v) ]"},
      // Keys are rounded, halves to the even neighbour.
      {"<< /Nums [4.6 (a)] >>", 5, "[ 4.6 (v) ]"},
      {"<< /Nums [2.5 (a)] >>", 3, "[ 2.5 (a) 3 (v) ]"},
      // A value that is a number is not taken for a key.
      {"<< /Nums [0 5 10 (b)] >>", 5, "[ 0 5 5 (v) 10 (b) ]"},
      {"<< /Nums [0 10 20 (b)] >>", 10, "[ 0 10 10 (v) 20 (b) ]"},
      // A key without a value at the end is no pair.
      {"<< /Nums [0 (a) 3] >>", 5, "[ 0 (a) 5 (v) 3 ]"},
      // Pairs with other keys are stepped over.
      {"<< /Nums [(x) (a) 1 (b)] >>", 2, "[ (x) (a) 1 (b) 2 (v) ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " key " + std::to_string(c.key));
    TObjects o;
    TPDFDictionary* node = o.Dict(c.node);
    NumberTreeSet(node, c.key, o.S.NewString("v", skLiteral));
    auto* nums = PDFCast<TPDFArray>(node->GetValue("Nums", true));
    ASSERT_NE(nums, nullptr);
    EXPECT_EQ(nums->WriteToString(), c.nums);
  }
}

TEST(NumberTree, SetOnAReferencedArray) {
  TObjects o;
  o.Add(4, "[0 (a)]");
  TPDFDictionary* node = o.Dict("<< /Nums 4 0 R >>");
  NumberTreeSet(node, 1, o.S.NewString("v", skLiteral));
  EXPECT_EQ(o.Numbered[4]->WriteToString(), "[ 0 (a) 1 (v) ]");
  EXPECT_EQ(node->GetValue("Nums", false)->WriteToString(), "4 0 R");
  NumberTreeSet(nullptr, 1, o.S.NewNull());  // nothing to do, no crash
}

TEST(NumberTree, ListPairs) {
  struct Case {
    const char* node;
    const char* entries;
  };
  const Case cases[] = {
      {"<< /Nums [0 (a) 3 (b)] >>", "0=(a);3=(b);"},
      {"<< /Nums [0 5 1 (x)] >>", "0=5;1=(x);"},
      {"<< /Nums [0.5 (a) 1.5 (b) -7 (c)] >>", "0=(a);2=(b);-7=(c);"},
      {"<< /Nums [(k) (a) 3 (b) 4] >>", "3=(b);"},
      {"<< /Nums [0] >>", ""},
      {"<< /Nums [] >>", ""},
      {"<< /Nums 3 >>", ""},
      {"<< >>", ""},
  };
  for (const Case& c : cases) {
    TObjects o;
    std::string text;
    for (const TPDFNumTreeEntry& e : NumberTreeList(o.Dict(c.node)))
      text += std::to_string(e.Key) + "=" + (e.Value ? e.Value->WriteToString() : "nil") + ";";
    EXPECT_EQ(text, c.entries) << c.node;
  }
  EXPECT_TRUE(NumberTreeList(nullptr).empty());
}

TEST(NumberTree, TreesWithKidsAreListedAndExtended) {
  TObjects o;
  o.Add(1, "<< /Kids [2 0 R 3 0 R] >>");
  o.Add(2, "<< /Limits [0 4] /Nums [0 (a) 4 (b)] >>");
  o.Add(3, "<< /Limits [10 10] /Nums [10 (c)] /Kids [1 0 R] >>");  // its Kids lead back: not followed
  auto* root = PDFCast<TPDFDictionary>(o.Numbered[1]);
  auto text = [&] {
    std::string t;
    for (const TPDFNumTreeEntry& e : NumberTreeList(root))
      t += std::to_string(e.Key) + "=" + e.Value->WriteToString() + ";";
    return t;
  };
  EXPECT_EQ(text(), "0=(a);4=(b);10=(c);");
  NumberTreeSet(root, 2, o.S.NewString("x", skLiteral));   // inside the first leaf
  NumberTreeSet(root, 7, o.S.NewString("y", skLiteral));   // between: the leaf before grows
  NumberTreeSet(root, 10, o.S.NewString("z", skLiteral));  // replaces
  NumberTreeSet(root, 20, o.S.NewString("w", skLiteral));  // after every key: the last leaf
  EXPECT_EQ(text(), "0=(a);2=(x);4=(b);7=(y);10=(z);20=(w);");
  EXPECT_EQ(root->IndexOf("Nums"), -1);
  EXPECT_EQ(PDFCast<TPDFDictionary>(o.Numbered[2])->GetValue("Limits", true)->WriteToString(), "[ 0 7 ]");
  EXPECT_EQ(PDFCast<TPDFDictionary>(o.Numbered[3])->GetValue("Limits", true)->WriteToString(), "[ 10 20 ]");
}

TEST(NumberTree, CyclicKidsEnd) {
  TObjects o;
  o.Add(1, "<< /Kids [2 0 R] >>");
  o.Add(2, "<< /Kids [1 0 R 2 0 R] >>");
  const double start = kavrel::test::ThreadCpuSeconds();
  EXPECT_TRUE(NumberTreeList(PDFCast<TPDFDictionary>(o.Numbered[1])).empty());
  NumberTreeSet(PDFCast<TPDFDictionary>(o.Numbered[1]), 3, o.S.NewNull());
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
}
