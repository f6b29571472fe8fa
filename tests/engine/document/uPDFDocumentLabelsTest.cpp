// Page labels: the label texts of pages, the ranges as qpdf reads them from a saved file, range
// definitions, and label numbers far out of range.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A document of n pages of 612 x 792 points in one Pages node.
std::string PagesDocument(int n) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(3 + i) + " 0 R ";
  b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (int i = 0; i < n; ++i) b.Add(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.EndSection("/Size " + std::to_string(3 + n) + " /Root 1 0 R");
  return b.Text();
}

// qpdf's page-label ranges flattened: index, /S, /St and /P of each in order ("index:S:St:P;").
std::string QpdfRanges(const std::string& json) {
  std::string got;
  size_t p = 0;
  while ((p = json.find("\"index\": ", p)) != std::string::npos) {
    p += 9;
    const size_t end = json.find('}', p);
    const std::string entry = json.substr(p, end - p);
    auto field = [&](const std::string& key) {
      const size_t k = entry.find("\"" + key + "\": ");
      if (k == std::string::npos) return std::string();
      size_t v = k + key.size() + 4;
      std::string value;
      if (entry[v] == '"') {
        const size_t close = entry.find('"', v + 1);
        value = entry.substr(v + 1, close - v - 1);
        if (value.rfind("u:", 0) == 0) value = value.substr(2);
      } else {
        while (v < entry.size() && (std::isdigit(static_cast<unsigned char>(entry[v])) || entry[v] == '-'))
          value += entry[v++];
      }
      return value;
    };
    got += std::to_string(std::stoi(entry)) + ":" + field("/S") + ":" + field("/St") + ":" + field("/P") + ";";
  }
  return got;
}

// Our ranges in the same form, St 1 when absent as qpdf gives it.
std::string OurRanges(TPDFDocument& d) {
  std::string out;
  for (int32_t i = 0; i < d.GetCountPageLabelDefinition(); ++i) {
    TPDFPageLabelDefinition def;
    d.GetPageLabelDefinition(i, def);
    out += std::to_string(def.StartPage - 1) + ":" + (def.Style.empty() ? "" : "/" + def.Style) + ":" +
           std::to_string(def.FirstNumber) + ":" + def.Prefix + ";";
  }
  return out;
}

struct TRange {
  int32_t Start;
  const char* Style;
  int32_t First;
  const char* Prefix;
};

}  // namespace

TEST(PageLabels, LabelsOfPagesAndTheRangesQpdfReads) {
  struct Case {
    const char* name;
    std::vector<TRange> ranges;
    std::vector<std::string> labels;  // pages 1 to 6
    const char* qpdfRanges;           // index:S:St:P;... as qpdf's JSON gives them (St 1 when absent)
  };
  const Case cases[] = {
      {"roman then decimal",
       {{1, "r", 0, ""}, {5, "D", 1, ""}},
       {"i", "ii", "iii", "iv", "1", "2"},
       "0:/r:1:;4:/D:1:;"},
      {"upper roman with start", {{1, "R", 8, ""}}, {"VIII", "IX", "X", "XI", "XII", "XIII"}, "0:/R:8:;"},
      {"letters both cases", {{1, "A", 25, ""}, {4, "a", 1, ""}}, {"Y", "Z", "AA", "a", "b", "c"}, "0:/A:25:;3:/a:1:;"},
      {"prefix and decimal",
       {{3, "D", 5, "A-"}},
       {"", "", "A-5", "A-6", "A-7", "A-8"},
       "0::1:;2:/D:5:A-;"},  // qpdf reports the unlabelled pages before the first range
      {"prefix alone",
       {{1, "", 0, "Cover"}, {2, "D", 0, ""}},
       {"Cover", "1", "2", "3", "4", "5"},
       "0::1:Cover;1:/D:1:;"},
      {"same start twice keeps the second",
       {{1, "D", 0, ""}, {1, "r", 0, ""}},
       {"i", "ii", "iii", "iv", "v", "vi"},
       "0:/r:1:;"},
      {"ranges added out of order",
       {{4, "D", 0, ""}, {1, "a", 0, ""}},
       {"a", "b", "c", "1", "2", "3"},
       "0:/a:1:;3:/D:1:;"},
  };
  const bool qpdf = ToolAvailable("qpdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(PagesDocument(6)));
    for (const TRange& r : c.ranges) d.AddPageLabels(r.Start, r.Style, r.First, r.Prefix);
    for (int p = 1; p <= 6; ++p) EXPECT_EQ(d.GetPageLabel(p), c.labels[static_cast<size_t>(p - 1)]) << "page " << p;
    if (!qpdf) continue;
    TTempDir dir;
    ASSERT_TRUE(d.SaveToFile(dir.File("labels.pdf")));
    auto json = QpdfOutput("--json --json-key=pagelabels " + ShellQuote(dir.File("labels.pdf")));
    ASSERT_TRUE(json.has_value());
    const std::string got = QpdfRanges(*json);
    EXPECT_EQ(got, c.qpdfRanges);
  }
}

TEST(PageLabels, WithoutLabelsAndBeforeTheFirstRange) {
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(PagesDocument(3)));
  EXPECT_EQ(d.GetPageLabel(7), "7");
  EXPECT_EQ(d.GetCountPageLabelDefinition(), 0);
  TPDFPageLabelDefinition none;
  d.GetPageLabelDefinition(0, none);
  EXPECT_EQ(none.StartPage, -1);
  EXPECT_EQ(none.FirstNumber, -1);

  d.AddPageLabels(2, "D", 0, "P-");
  EXPECT_EQ(d.GetPageLabel(1), "");
  EXPECT_EQ(d.GetPageLabel(2), "P-1");
  TPDFPageLabelDefinition def;
  d.GetPageLabelDefinition(0, def);
  EXPECT_EQ(def.StartPage, 2);
  EXPECT_EQ(def.Style, "D");
  EXPECT_EQ(def.FirstNumber, 1);
  EXPECT_EQ(def.Prefix, "P-");
  TPDFPageLabelDefinition untouched;
  untouched.StartPage = 42;
  d.GetPageLabelDefinition(1, untouched);
  EXPECT_EQ(untouched.StartPage, 42);
  d.ClearPageLabels();
  EXPECT_EQ(d.GetPageLabel(2), "2");
}

TEST(PageLabels, LettersAndRomanNumerals) {
  struct Case {
    int64_t number;
    const char* letters;
    const char* roman;
  };
  const Case cases[] = {
      {1, "A", "I"},        {4, "D", "IV"},   {9, "I", "IX"},      {26, "Z", "XXVI"},          {27, "AA", "XXVII"},
      {28, "BB", "XXVIII"}, {40, "NN", "XL"}, {53, "AAA", "LIII"}, {1994, nullptr, "MCMXCIV"}, {0, "", ""},
      {-5, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageLabelLetters(c.number), c.letters ? std::string(c.letters) : std::string(77, 'R')) << c.number;
    EXPECT_EQ(PageLabelRoman(c.number), c.roman) << c.number;
  }
}

// A start value of 2^31 in a file must not make a label of tens of millions of letters or Ms: past a
// sane length the number is written in decimal, and the arithmetic does not wrap round.
TEST(PageLabels, HugeStartValuesStayBounded) {
  TPdfBuilder b;
  b.Add(1,
        "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /A /St 2147483648 >> 1 << /S /R /St "
        "2147483647 >> 2 << /S /a /St 2147483647 >>] >> >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int i = 3; i <= 5; ++i) b.Add(i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.EndSection("/Size 6 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  const double start = ThreadCpuSeconds();
  // St saturates at 2^31 - 1 when read; the label number is worked out in 64 bits.
  EXPECT_EQ(d.GetPageLabel(1), "2147483647");
  EXPECT_EQ(d.GetPageLabel(2), "2147483647");
  EXPECT_EQ(d.GetPageLabel(3), "2147483647");
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
  // Just inside the bound the letters are still written.
  EXPECT_EQ(PageLabelLetters(26 * 99999).size(), 99999u);
  EXPECT_EQ(PageLabelLetters(26 * 99999 + 1), std::to_string(26 * 99999 + 1));
}

// Number trees with intermediate nodes (as other producers write them) are read whole.
TEST(PageLabels, LabelTreesWithKids) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 6 0 R >>");
  b.Add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int i = 3; i <= 5; ++i) b.Add(i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.Add(6, "<< /Kids [7 0 R 8 0 R] >>");
  b.Add(7, "<< /Limits [0 0] /Nums [0 << /S /r >>] >>");
  b.Add(8, "<< /Limits [2 2] /Nums [2 << /S /D /P (x) >>] /Kids [6 0 R] >>");
  b.EndSection("/Size 9 /Root 1 0 R");
  TPDFDocument d;
  ASSERT_TRUE(d.LoadFromString(b.Text()));
  EXPECT_EQ(d.GetCountPageLabelDefinition(), 2);
  EXPECT_EQ(d.GetPageLabel(2), "ii");
  EXPECT_EQ(d.GetPageLabel(3), "x1");
  // A new range goes into the leaf that covers it, and that leaf's limits follow.
  d.AddPageLabels(2, "A", 0, "");
  EXPECT_EQ(d.GetPageLabel(2), "A");
  EXPECT_EQ(d.GetPageLabel(3), "x1");
  EXPECT_EQ(d.ResolveObject(6, 0)->WriteToString().find("Nums"), std::string::npos);
}

// Page labels of files from other producers: the ranges as qpdf reads them.
TEST(PageLabels, CorpusFilesAgreeWithQpdf) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!ToolAvailable("qpdf")) GTEST_SKIP() << "qpdf missing";
  size_t compared = 0;
  for (const char* f :
       {"sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", "qpdf/examples/qtest/bookmarks/1.pdf",
        "qpdf/qpdf/qtest/qpdf/three-files-2-collate-out.pdf", "qpdf/qpdf/qtest/qpdf/remove-info.pdf"}) {
    const std::string path = CorpusPath(f);
    SCOPED_TRACE(path);
    auto json = QpdfOutput("--json --json-key=pagelabels " + ShellQuote(path));
    if (!json) continue;
    TPDFDocument d;
    ASSERT_TRUE(d.LoadFromString(ReadFileBytes(path)));
    std::string ours = OurRanges(d);
    std::string theirs = QpdfRanges(*json);
    // qpdf reports pages before the first range as a range of its own.
    if (theirs.rfind("0::1:;", 0) == 0 && ours.rfind("0:", 0) != 0) theirs = theirs.substr(6);
    EXPECT_EQ(ours, theirs);
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}
