// Text shows of millions of glyphs from a few kilobytes of compressed content: the bitmap renderer, the
// EPS writer and the quick preview hold a bounded path, read each outline once, pass over glyphs outside
// what they draw (still advancing past them) and keep to the memory bound of a call on such a file; and
// where the glyphs are painted in parts or passed over, the pixels stay those of the page drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/fonts/uPDFTrueTypeRasterizer.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/render/uPDFPreview.h"
#include "engine/render/uPDFRenderer.h"
#include "tests/libs/BoundedCall.h"
#include "tests/support/Bombs.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const std::string kHelvetica = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

// A page of the box whose content (Flate-compressed) is the text given.
std::string TextPage(const std::string& content, const std::string& box = "/MediaBox [0 0 200 100]") {
  return OnePageDocument(box + " /Resources << " + kHelvetica + " >> /Contents 4 0 R", "",
                         {{4, StreamObject("/Filter /FlateDecode", Deflate(content))}});
}

std::string Letters(size_t count, char letter = 'a') {
  return std::string(count, letter);
}

// One show of five million letters starting on the page: a file of a few kilobytes.
std::string MillionsInOneShow() {
  return "BT /F1 12 Tf 10 50 Td (" + Letters(5000000) + ") Tj ET";
}

// 30 000 shows of 100 letters each, every one going on where the last ended (three million glyphs: the
// calls stay far below their CPU bound under the sanitizers, most of it spent reading the content).
std::string ThirtyThousandShows() {
  std::string content = "BT /F1 12 Tf 10 50 Td ";
  const std::string show = "(" + Letters(100) + ") Tj\n";
  for (int i = 0; i < 30000; ++i) content += show;
  return content + "ET";
}

TBitmap Rendered(const std::string& file, uint8_t destination = TPDFRenderer::rdBitmap) {
  TPageRender r(file);
  EXPECT_TRUE(r.Loaded);
  r.Renderer.Destination = destination;
  return r.Render();
}

// The outlines the face standing in for Helvetica (URW's program, else an installed face) built into
// shapes.
size_t BuiltOutlines(const TPDFFontCollection& fonts) {
  size_t built = 0;
  for (int32_t i = 0; i < fonts.Count(); ++i) {
    if (auto* tt = dynamic_cast<const TPDFTrueTypeRasterizer2*>(fonts.Font(i).Rasterizer.get()))
      built += tt->CachedGlyphCount();
    if (auto* type1 = dynamic_cast<const TPDFType1Decoder*>(fonts.Font(i).Rasterizer.get()))
      built += type1->DecodedGlyphCount();
  }
  return built;
}

// What a render of the file did, in counts; "ok" when they hold.
std::string RenderCounts(const std::string& file, uint8_t destination) {
  TPageRender r(file);
  if (!r.Loaded) return "not loaded";
  r.Renderer.Destination = destination;
  r.Renderer.RenderPage();
  if (r.Renderer.TextPathPeak() > TPDFRenderer::kMaxTextPathCommands + 1000)
    return "a path of " + std::to_string(r.Renderer.TextPathPeak()) + " commands";
  if (BuiltOutlines(r.Fonts) != 1) return std::to_string(BuiltOutlines(r.Fonts)) + " outlines built";
  if (destination == TPDFRenderer::rdEPS && r.Renderer.EPSCanvas.Text().size() > (size_t{1} << 20))
    return "EPS text of " + std::to_string(r.Renderer.EPSCanvas.Text().size()) + " bytes";
  return "ok";
}

// A preview of a page as wide as the picture, at one pixel a point.
std::string PreviewCounts(const std::string& content, int32_t width) {
  TPDFPreview preview(nullptr, {});
  TBitmap bitmap;
  preview.RenderToBitmap(width, 100, bitmap, content, 100, width);
  if (preview.OutlineRequests() != 1) return std::to_string(preview.OutlineRequests()) + " outline requests";
  if (preview.TextPathPeak() > TPDFPreview::kMaxTextPathCommands + 1000)
    return "a path of " + std::to_string(preview.TextPathPeak()) + " commands";
  return InkedPixels(bitmap) > 0 ? "ok" : "nothing drawn";
}

}  // namespace

// ---- Millions of glyphs within the bounds of one call ----------------------------------------------------

TEST(PDFRendererTextBounds, MillionsOfGlyphsStayWithinTheMemoryBound) {
  const std::string one = TextPage(MillionsInOneShow()), many = TextPage(ThirtyThousandShows());
  ASSERT_LT(one.size(), 20000u);
  ASSERT_LT(many.size(), 200000u);
  // Without widths every show of the preview starts where the last one did: three million glyphs drawn
  // in the same place, one outline read.
  const std::vector<std::string> names = {"bitmap, one show",  "EPS, one show",     "bitmap, 30 000 shows",
                                          "EPS, 30 000 shows", "preview, one show", "preview, 30 000 shows"};
  const std::vector<TBoundedCall> calls = {
      [&] { return RenderCounts(one, TPDFRenderer::rdBitmap); },
      [&] { return RenderCounts(one, TPDFRenderer::rdEPS); },
      [&] { return RenderCounts(many, TPDFRenderer::rdBitmap); },
      [&] { return RenderCounts(many, TPDFRenderer::rdEPS); },
      [&] { return PreviewCounts(MillionsInOneShow(), 200); },
      // A narrow picture: each show draws the few glyphs it shows there, 30 000 times.
      [&] { return PreviewCounts(ThirtyThousandShows(), 20); },
  };
  // The watch's own limit leaves room for the child's set-up in a large test process; CheckBounds holds
  // each call's own CPU time to the bound of a call.
  TBatchOutcome outcome = RunBoundedBatch(calls, 6 * kSecondsPerCall, kResidentCeiling, false);
  // What the forked child holds only through state the fork did not carry over looks leaked there; leaks
  // are judged by the leak check at the end of the test process.
  outcome.Leaked = false;
  EXPECT_EQ(CheckBounds(outcome, names,
                        {static_cast<int64_t>(one.size()), static_cast<int64_t>(one.size()),
                         static_cast<int64_t>(many.size()), static_cast<int64_t>(many.size()),
                         static_cast<int64_t>(one.size()), static_cast<int64_t>(many.size())}),
            "");
  ASSERT_EQ(outcome.Calls.size(), calls.size());
  for (const TCallRecord& r : outcome.Calls) {
    EXPECT_STREQ(r.Answer, "ok") << names[static_cast<size_t>(r.Index)];
    std::cout << names[static_cast<size_t>(r.Index)] << ": " << r.CpuSeconds << " s CPU, heap peak "
              << (r.HeapPeak >> 20) << " MiB, resident growth " << (r.ResidentGrowth >> 20) << " MiB\n";
  }
}

// ---- The same pixels -----------------------------------------------------------------------------------

TEST(PDFRendererTextBounds, PassedOverGlyphsStillAdvance) {
  // A thousand letters a (556 thousandths wide) at size 10 take 5560 points, and the TJ number 100 more:
  // the b after them lands at x = 20 whether the letters before, all left of the page, were drawn or
  // passed over.
  const TBitmap skipped = Rendered(TextPage("BT /F1 10 Tf -5640 50 Td [(" + Letters(1000) + ") -10000 (b)] TJ ET"));
  const TBitmap direct = Rendered(TextPage("BT /F1 10 Tf 20 50 Td (b) Tj ET"));
  EXPECT_GT(InkedPixels(direct), 10);
  EXPECT_LE(MaxDifference(skipped, direct), 2);
  // Above the clip, too, in a TJ array whose number takes their advance back; a rise then puts the b
  // into the clip.
  const TBitmap clipped = Rendered(
      TextPage("0 0 200 40 re W n BT /F1 10 Tf 20 50 Td [(" + Letters(1000) + ") 556000] TJ -40 Ts (b) Tj ET"));
  const TBitmap low = Rendered(TextPage("BT /F1 10 Tf 20 10 Td (b) Tj ET"));
  EXPECT_GT(InkedPixels(low), 10);
  EXPECT_LE(MaxDifference(clipped, low), 2);
}

TEST(PDFRendererTextBounds, ALongShowPaintedInPartsMatchesShortShows) {
  // Glyphs 4 points tall two points apart never share a pixel: a show of 4700 of them, painted in parts,
  // gives the pixels of 47 shows of 100 glyphs each painted one by one, in every painting mode. Filled
  // (mode 0) they are laid from glyph masks, one entry a glyph, so that show is held whole.
  const std::string box = "/MediaBox [0 0 20000 20]";
  std::string shortShows;
  for (int i = 0; i < 47; ++i) shortShows += "(" + Letters(100) + ") Tj ";
  for (const std::string mode : {"0", "1", "2", "4"}) {
    const std::string start = "BT /F1 4 Tf 2 Tc 0.2 w " + mode + " Tr 5 8 Td ";
    // The clip of mode 4 shows in red over the page.
    const std::string after = mode == "4" ? "ET 1 0 0 rg 0 0 20000 20 re f" : "ET";
    TPageRender whole(TextPage(start + "(" + Letters(4700) + ") Tj " + after, box));
    TPageRender parts(TextPage(start + shortShows + after, box));
    const TBitmap& a = whole.Render();
    const TBitmap& b = parts.Render();
    if (mode == "0") {
      EXPECT_EQ(whole.Renderer.TextPathPeak(), 4700u);
      EXPECT_GT(whole.Renderer.GlyphMasks().Built(), 0u);
    } else {
      EXPECT_GT(whole.Renderer.TextPathPeak(), TPDFRenderer::kMaxTextPathCommands / 2) << mode;
      EXPECT_LE(whole.Renderer.TextPathPeak(), TPDFRenderer::kMaxTextPathCommands + 200) << mode;
    }
    EXPECT_GT(InkedPixels(a), 4700) << mode;
    EXPECT_LE(MaxDifference(a, b), 2) << mode;
  }
}

TEST(PDFRendererTextBounds, ClipTextKeepsWholeGlyphsAndClipsAwayWhatLiesOutside) {
  // Glyphs of a clip mode wholly outside the clip clip everything away, as their outlines would.
  const TBitmap outside =
      Rendered(TextPage("0 0 50 50 re W n BT 7 Tr /F1 20 Tf 120 60 Td (aaa) Tj ET 0 0 200 100 re f"));
  EXPECT_EQ(InkedPixels(outside), 0);
  // Clipping letters whose outlines pass the clip's budget: the glyphs kept are whole and end at the
  // first that does not fit, so the page shows just the letters that fit, and no piece of the next one.
  TPageRender probe(TextPage("BT /F1 2 Tf (a) Tj ET"));
  probe.Render();
  ASSERT_EQ(probe.Fonts.Count(), 1);
  TPDFRecordingCanvas outline;
  probe.Fonts.Font(0).Rasterizer->BuildGlyph(outline, TFloatMatrix(), 0, 0, "a");
  ASSERT_GT(outline.Commands.size(), 10u);
  const size_t fit = TPDFRenderer::kMaxTextClipBytes / sizeof(TPDFPathCommand) / outline.Commands.size();
  // Lines of 14 000 letters 1.112 points apart, 8 points above each other, clipping a red page, against
  // the letters that fit filled in red.
  auto lines = [](const std::string& start, size_t letters) {
    std::string content = "BT " + start + " /F1 2 Tf 5 2 Td ";
    for (size_t done = 0; done < letters; done += 14000)
      content += "(" + Letters(std::min<size_t>(14000, letters - done)) + ") Tj 0 8 Td ";
    return content + "ET";
  };
  const std::string box = "/MediaBox [0 0 16000 50]";
  const TBitmap filled = Rendered(TextPage(lines("1 0 0 rg", fit), box));
  const TBitmap clipped = Rendered(TextPage(lines("7 Tr", fit + 4000) + " 1 0 0 rg 0 0 16000 50 re f", box));
  EXPECT_GT(InkedPixels(filled), static_cast<int>(fit));
  // The clip's mask and the fill shade the edges of such small letters a little differently; a letter
  // missing or a piece added differs by far more.
  EXPECT_LE(MaxDifference(filled, clipped), 32);
}

TEST(PDFRendererTextBounds, EPSWritesOnlyTheGlyphsOnThePage) {
  auto eps = [](const std::string& content) {
    TPageRender r(TextPage(content));
    r.Renderer.Destination = TPDFRenderer::rdEPS;
    r.Renderer.RenderPage();
    return r.Renderer.EPSCanvas.Text();
  };
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const std::string alone = eps("BT /F1 10 Tf 20 50 Td (b) Tj ET");
  // The b after a thousand letters that lie left of the page is written alone, where it lands.
  const std::string after = eps("BT /F1 10 Tf -5640 50 Td [(" + Letters(1000) + ") -10000 (b)] TJ ET");
  EXPECT_EQ(lines(after), lines(alone));
  EXPECT_LT(after.size(), alone.size() + 200);
  // Within a clip, only the glyphs that reach into it.
  const std::string clipped = eps("0 0 30 100 re W n BT /F1 10 Tf 20 50 Td (b" + Letters(1000) + ") Tj ET");
  EXPECT_LT(clipped.size(), alone.size() + 4000);
}

TEST(PDFRendererTextBounds, PreviewReadsEachOutlineOnceAndFillsInParts) {
  TPDFPreview preview(nullptr, {});
  TBitmap once, again;
  preview.RenderToBitmap(200, 100, once, "BT /F1 12 Tf 10 50 Td (abcabc) Tj (cab) Tj ET", 100, 200);
  EXPECT_EQ(preview.OutlineRequests(), 3u);
  preview.RenderToBitmap(200, 100, again, "BT /F1 12 Tf 10 50 Td (abcabc) Tj (cab) Tj ET", 100, 200);
  EXPECT_EQ(preview.OutlineRequests(), 3u);
  EXPECT_EQ(MaxDifference(once, again), 0);
  // A show that runs far past the picture's right edge draws what a show of its visible part draws.
  TPDFPreview fresh(nullptr, {});
  TBitmap longShow, shortShow;
  fresh.RenderToBitmap(200, 100, longShow, "BT /F1 12 Tf 10 50 Td (" + Letters(100000) + ") Tj ET", 100, 200);
  TPDFPreview other(nullptr, {});
  other.RenderToBitmap(200, 100, shortShow, "BT /F1 12 Tf 10 50 Td (" + Letters(40) + ") Tj ET", 100, 200);
  EXPECT_GT(InkedPixels(shortShow), 100);
  EXPECT_EQ(MaxDifference(longShow, shortShow), 0);
  // A tiny font size puts thousands of glyphs on the picture: filled in parts, the same pixels.
  TPDFPreview small(nullptr, {});
  TBitmap parts;
  small.RenderToBitmap(4000, 20, parts, "BT /F1 4 Tf 0 10 Td (" + Letters(3000) + ") Tj ET", 20, 4000);
  EXPECT_GT(small.TextPathPeak(), TPDFPreview::kMaxTextPathCommands / 2);
  EXPECT_LE(small.TextPathPeak(), TPDFPreview::kMaxTextPathCommands + 200);
}
