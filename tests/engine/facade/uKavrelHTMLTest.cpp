// The facade's HTML-styled text: range checks, the kept content-writer state, the document's HTML fonts,
// units; and on saved pages, as pdftotext and qpdf see them: a text continued from one box into another
// draws what one box draws, justified lines end at the column's edge, and the height answered is the
// height drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"
#include "platform/pfFiles.h"
#include "tests/support/DrawingProbe.h"
#include "tests/support/PageFiles.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

std::string Content(TKavrel& k) {
  std::string text;
  k.GetPageContent(text);
  return text;
}

TPDFPainter& PainterOf(TKavrel& k) {
  return k.Document().PageTree()->Painter();
}

// The font (its HTML kind 1..4, or the resource name of another font) with its size, and the text of each
// "Tj" of the selected page, in order.
std::vector<std::pair<std::string, std::string>> FontRuns(TKavrel& k) {
  std::string content;
  k.GetPageContent(content);
  std::vector<std::pair<std::string, std::string>> runs;
  std::string font;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    if (line.size() > 3 && line[0] == '/' && line.compare(line.size() - 3, 3, " Tf") == 0) {
      font = line;
      for (int kind = 4; kind >= 1; --kind) {
        const TPDFFont* f = k.Document().HTMLFont(kind);
        if (f && line.rfind("/" + f->ResourceName + " ", 0) == 0)
          font = "kind " + std::to_string(kind) + line.substr(f->ResourceName.size() + 1);
      }
    }
    if (line.size() > 2 && line[0] == '(' && line.compare(line.size() - 2, 2, "Tj") == 0)
      runs.emplace_back(font, line.substr(0, line.size() - 2));
  }
  return runs;
}

bool HaveTools() {
  return ToolAvailable("pdftotext") && ToolAvailable("qpdf");
}

// Saves the selected document and checks it with qpdf.
std::string SavedFile(TKavrel& k, const TTempDir& dir, const std::string& name) {
  const std::string file = dir.File(name);
  EXPECT_EQ(k.SaveToFile(Utf8ToWide(file)), 1);
  EXPECT_EQ(ToolCheckProblems(file), "") << name;
  return file;
}

// Words of a page grouped into lines by their top, top to bottom.
std::vector<std::vector<TToolWord>> WordLines(const std::vector<TToolWord>& words) {
  std::map<long, std::vector<TToolWord>> lines;
  for (const TToolWord& w : words) lines[std::lround(w.YMax * 2)].push_back(w);
  std::vector<std::vector<TToolWord>> out;
  for (auto& [key, line] : lines) {
    std::sort(line.begin(), line.end(), [](const TToolWord& a, const TToolWord& b) { return a.XMin < b.XMin; });
    out.push_back(line);
  }
  return out;
}

const char* const kSample =
    "<p align=justified>Lorem <b>ipsum</b> dolor sit <i>amet</i>, <font size=14pt color=#ff0000>consectetur</font> "
    "adipiscing elit, <u>sed do</u> eiusmod tempor <sup>incididunt</sup> ut labore et dolore magna aliqua. Ut "
    "enim ad minim veniam, quis <b><i>nostrud exercitation</i></b> ullamco laboris nisi ut aliquip ex ea "
    "commodo consequat.</p><p><span background=#ffff00>Duis aute</span> irure dolor in reprehenderit in "
    "<font size=3>voluptate velit esse</font> cillum dolore eu fugiat nulla pariatur.<br>Excepteur sint "
    "occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum.</p>";

}  // namespace

TEST(KavrelHTML, RangeChecksAndEmptyTexts) {
  TKavrel k;
  k.NewDocument();
  const std::string before = Content(k);
  EXPECT_EQ(k.DrawHTMLText("x", 10, 700, 0), 0);
  EXPECT_EQ(k.DrawHTMLText("x", 10, 700, -5), 0);
  std::string rest = "left over";
  EXPECT_EQ(k.DrawHTMLTextBox("x", 10, 700, 0, 100, rest), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(k.GetHTMLTextHeight("x", 0), 0.0);
  EXPECT_EQ(k.GetHTMLTextHeight("", 100), 0.0);
  EXPECT_EQ(Content(k), before);
  // An empty text draws nothing and answers 1.
  EXPECT_EQ(k.DrawHTMLText("", 10, 700, 100), 1);
  rest = "left over";
  EXPECT_EQ(k.DrawHTMLTextBox("", 10, 700, 100, 100, rest), 1);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(Content(k).find("Tj"), std::string::npos);
  // Everything fits: nothing is handed back.
  EXPECT_EQ(k.DrawHTMLTextBox("<b>short</b>", 10, 700, 100, 100, rest), 1);
  EXPECT_EQ(rest, "");
  EXPECT_NE(Content(k).find("(short)Tj"), std::string::npos);
}

TEST(KavrelHTML, TheContentWritersStateIsKept) {
  TKavrel k;
  k.NewDocument();
  TPDFPainter& p = PainterOf(k);
  p.SetTextColor(0.25, 0.5, 0.75);
  p.SetFillColor(0.1, 0.2, 0.3);
  p.SetTextWordSpacing(3);
  p.SetTextCharSpacing(1);
  p.SetTextScaling(80);
  p.SetTextRise(2);
  p.UnderlineStyle = 2;
  p.TextAlignment = 1;
  p.SetTextSpacing(4);
  const std::string kept = p.SaveStateToString();
  std::string rest;
  EXPECT_EQ(k.DrawHTMLText("<font color=#ff0000 size=20><u>red</u> <sup>up</sup></font>", 50, 700, 200), 1);
  EXPECT_EQ(p.SaveStateToString(), kept);
  EXPECT_EQ(
      k.DrawHTMLTextBox("<p align=justified><span background=#00ff00>aa bb cc dd ee</span>", 50, 500, 30, 10, rest), 1);
  EXPECT_FALSE(rest.empty());
  EXPECT_EQ(p.SaveStateToString(), kept);
  EXPECT_GT(k.GetHTMLTextHeight("<b>x</b>", 100), 0);
  EXPECT_EQ(p.SaveStateToString(), kept);
  // The text was drawn in plain black with no spacings: the formatting was cleared first.
  const std::string content = Content(k);
  EXPECT_NE(content.find("(red)Tj"), std::string::npos);
  EXPECT_EQ(content.find("80 Tz"), std::string::npos);
}

TEST(KavrelHTML, TheDocumentsHTMLFonts) {
  TKavrel k;
  k.NewDocument();
  TPDFDocument& d = k.Document();
  EXPECT_EQ(k.SetHTMLBoldFont(0, 0), 0);
  EXPECT_EQ(k.SetHTMLBoldFont(0, 987654), 0);
  const TKavrelHandle courier = k.AddStandardFont(0);
  const TKavrelHandle times = k.AddStandardFont(8);
  ASSERT_NE(courier, 0);
  ASSERT_NE(times, 0);
  TPDFFont* c = k.FindFont(courier);
  TPDFFont* t = k.FindFont(times);
  // The first call sets all four; later calls one.
  EXPECT_EQ(k.SetHTMLBoldFont(7, courier), 1);
  for (int kind = 1; kind <= 4; ++kind) EXPECT_EQ(d.HTMLFont(kind), c) << kind;
  EXPECT_EQ(k.SetHTMLItalicFont(0, times), 1);
  EXPECT_EQ(d.HTMLFont(1), c);
  EXPECT_EQ(d.HTMLFont(2), c);
  EXPECT_EQ(d.HTMLFont(3), t);
  EXPECT_EQ(d.HTMLFont(4), c);
  EXPECT_EQ(k.SetHTMLNormalFont(0, times), 1);
  EXPECT_EQ(k.SetHTMLBoldItalicFont(0, times), 1);
  EXPECT_EQ(d.HTMLFont(1), t);
  EXPECT_EQ(d.HTMLFont(4), t);
  // The text is drawn in them.
  EXPECT_EQ(k.DrawHTMLText("plain <b>bold</b>", 50, 700, 300), 1);
  const auto runs = FontRuns(k);
  ASSERT_EQ(runs.size(), 2u);
  // Normal and bold-italic are Times now, bold and italic Courier.
  EXPECT_EQ(runs[0].first, "kind 1 10 Tf");
  EXPECT_EQ(runs[1].first, "kind 2 10 Tf");
  // A font of another document is refused.
  TKavrel other;
  other.NewDocument();
  const TKavrelHandle foreign = other.AddStandardFont(2);
  EXPECT_EQ(k.FindFont(foreign), nullptr);
  EXPECT_EQ(k.SetHTMLNormalFont(0, foreign), 0);
}

TEST(KavrelHTML, DefaultFontsAreHelveticaAndItsStyles) {
  TKavrel k;
  k.NewDocument();
  EXPECT_EQ(k.DrawHTMLText("a <b>b</b> <i>c</i> <b><i>d</i></b>", 50, 700, 300), 1);
  std::vector<std::string> names;
  for (int kind = 1; kind <= 4; ++kind) {
    ASSERT_NE(k.Document().HTMLFont(kind), nullptr);
    names.push_back(k.Document().HTMLFont(kind)->FontName);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}));
}

TEST(KavrelHTML, HeightsAndPositionsInTheDocumentsUnits) {
  TKavrel points;
  points.NewDocument();
  const double h = points.GetHTMLTextHeight(kSample, 200);
  EXPECT_GT(h, 50);
  TKavrel mm;
  mm.NewDocument();
  mm.SetMeasurementUnits(1);
  EXPECT_NEAR(mm.GetHTMLTextHeight(kSample, 200 * 25.4 / 72), h * 25.4 / 72, 1e-6);
  // The drawing lands where the converted position says: from the top left with origin 1.
  mm.SetOrigin(1);
  EXPECT_EQ(mm.DrawHTMLText("x", 25.4, 25.4, 50), 1);
  const std::string content = Content(mm);
  const size_t tm = content.find(" Tm");
  ASSERT_NE(tm, std::string::npos);
  const size_t lineStart = content.rfind('\n', tm) + 1;
  double a, b, c, d, e, f;
  ASSERT_EQ(std::sscanf(content.c_str() + lineStart, "%lf %lf %lf %lf %lf %lf", &a, &b, &c, &d, &e, &f), 6);
  EXPECT_NEAR(e, 72, 1e-3);
  EXPECT_LT(f, mm.Document().PageTree()->PageHeight() - 72);
  EXPECT_GT(f, mm.Document().PageTree()->PageHeight() - 72 - 12);
}

TEST(KavrelHTML, TextContinuedInASecondBoxDrawsWhatOneBoxDraws) {
  if (!HaveTools()) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  const double left = 50, top = 760, width = 260;
  // One box that holds everything.
  TKavrel one;
  one.NewDocument();
  std::string rest = "x";
  ASSERT_EQ(one.DrawHTMLTextBox(kSample, left, top, width, 2000, rest), 1);
  EXPECT_EQ(rest, "");
  const std::string oneFile = SavedFile(one, dir, "one.pdf");
  // A box of a few lines, and its rest in a second box further down.
  TKavrel two;
  two.NewDocument();
  ASSERT_EQ(two.DrawHTMLTextBox(kSample, left, top, width, 50, rest), 1);
  ASSERT_EQ(rest.rfind("<stack><!--", 0), 0u) << rest;
  const double secondTop = 420;
  std::string rest2 = "x";
  ASSERT_EQ(two.DrawHTMLTextBox(rest, left, secondTop, width, 2000, rest2), 1);
  EXPECT_EQ(rest2, "");
  const std::string twoFile = SavedFile(two, dir, "two.pdf");

  // The same runs in the same fonts and sizes.
  EXPECT_EQ(FontRuns(two), FontRuns(one));

  // Words top to bottom, left to right; the tool's own order follows its reading of the columns.
  const auto sorted = [](std::vector<TToolWord> words) {
    std::stable_sort(words.begin(), words.end(), [](const TToolWord& p, const TToolWord& q) {
      if (std::lround(p.YMin * 100) != std::lround(q.YMin * 100)) return p.YMin < q.YMin;
      return p.XMin < q.XMin;
    });
    return words;
  };
  const std::vector<TToolWord> a = sorted(ToolWords(oneFile));
  const std::vector<TToolWord> b = sorted(ToolWords(twoFile));
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  // Words of the second box lie below its top; the first of them anchors the comparison.
  const double boundary = 792 - secondTop - 1;
  size_t firstOfSecond = b.size();
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i].YMin > boundary) {
      firstOfSecond = i;
      break;
    }
  ASSERT_LT(firstOfSecond, b.size());
  ASSERT_GT(firstOfSecond, 0u);
  const double dx = b[firstOfSecond].XMin - a[firstOfSecond].XMin;
  const double dy = b[firstOfSecond].YMin - a[firstOfSecond].YMin;
  EXPECT_NEAR(dx, 0, 0.05);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].Text, a[i].Text) << i;
    const double sx = i < firstOfSecond ? 0 : dx;
    const double sy = i < firstOfSecond ? 0 : dy;
    EXPECT_NEAR(b[i].XMin - sx, a[i].XMin, 0.05) << a[i].Text;
    EXPECT_NEAR(b[i].XMax - sx, a[i].XMax, 0.05) << a[i].Text;
    EXPECT_NEAR(b[i].YMin - sy, a[i].YMin, 0.05) << a[i].Text;
    EXPECT_NEAR(b[i].YMax - sy, a[i].YMax, 0.05) << a[i].Text;
    if (i < firstOfSecond) {
      EXPECT_LT(b[i].YMax, 792 - top + 60) << a[i].Text;
    }
  }
}

TEST(KavrelHTML, JustifiedLinesEndAtTheColumnsEdge) {
  if (!HaveTools()) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  const double left = 72, top = 720, width = 240;
  struct TCase {
    const char* Align;
    bool LastStretched;
  };
  const TCase cases[] = {{"justified", false}, {"forcejustified", true}, {"lastjustified", true}};
  for (const TCase& c : cases) {
    TKavrel k;
    k.NewDocument();
    const std::string text = std::string("<p align=") + c.Align +
                             ">Sed ut perspiciatis unde omnis iste natus error sit voluptatem accusantium "
                             "doloremque laudantium, totam rem aperiam, eaque ipsa quae ab illo inventore "
                             "veritatis et quasi architecto beatae vitae dicta sunt explicabo. Nemo enim "
                             "ipsam.</p>";
    ASSERT_EQ(k.DrawHTMLText(text, left, top, width), 1);
    const std::string file = SavedFile(k, dir, std::string(c.Align) + ".pdf");
    const auto lines = WordLines(ToolWords(file));
    ASSERT_GE(lines.size(), 3u) << c.Align;
    for (size_t i = 0; i < lines.size(); ++i) {
      const bool stretched = i + 1 < lines.size() || c.LastStretched;
      EXPECT_NEAR(lines[i].front().XMin, left, 0.05) << c.Align << " line " << i;
      if (stretched) {
        EXPECT_NEAR(lines[i].back().XMax, left + width, 0.05) << c.Align << " line " << i;
      } else {
        EXPECT_LT(lines[i].back().XMax, left + width - 5) << c.Align << " line " << i;
      }
    }
  }
}

TEST(KavrelHTML, TheHeightAnsweredIsTheHeightDrawn) {
  if (!HaveTools()) GTEST_SKIP() << "pdftotext or qpdf missing";
  TTempDir dir;
  const double left = 60, top = 700, width = 220;
  const char* const texts[] = {
      kSample,
      "one line",
      "<font size=24pt>big</font> and small",
      "small and <font size=24pt>big</font>",
      "a<br><br>b<br>c",
      "<p>first</p><p>second</p><p align=right>third</p>",
  };
  int n = 0;
  for (const char* text : texts) {
    TKavrel k;
    k.NewDocument();
    const double height = k.GetHTMLTextHeight(text, width);
    ASSERT_EQ(k.DrawHTMLText(text, left, top, width), 1);
    const std::string file = SavedFile(k, dir, "h" + std::to_string(n++) + ".pdf");
    const std::vector<TToolWord> words = ToolWords(file);
    ASSERT_FALSE(words.empty()) << text;
    double bottom = 0;
    double highest = 1e9;
    for (const TToolWord& w : words) {
      bottom = std::max(bottom, w.YMax);
      highest = std::min(highest, w.YMin);
    }
    // The last line's descenders reach the bottom of the height answered (the font box's depth is a little
    // more than the descent the tool uses), and nothing is drawn above the top.
    EXPECT_NEAR(792 - top + height, bottom, 0.6) << text;
    EXPECT_GE(highest, 792 - top - 0.01) << text;
  }
}
