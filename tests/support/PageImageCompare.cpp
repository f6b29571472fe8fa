/*
 * Draws PDF pages with pdftoppm and mutool and measures how far another bitmap lies from theirs.
 * NormalisedRMSE crops two bitmaps to their common size, shrinks them through BoxDownsample and
 * reduces the differences to one number, 0 for equal and 1 for the worst. The two Expect functions
 * hold that number against a fixed limit and against the distance of a blank page. Their ASSERT
 * checks return only from the helper itself, so the calling test runs on after such a failure.
 */
#include "tests/support/PageImageCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

std::optional<TBitmap> PdftoppmPage(const std::string& pdfPath, int32_t page, int32_t dpi) {
  if (!ToolAvailable("pdftoppm")) return std::nullopt;
  TTempDir dir;
  const std::string root = dir.File("page");
  // Without -singlefile pdftoppm would add the page number to the file name, and root + ".ppm"
  // would not be found.
  const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                              std::to_string(page) + " -singlefile " + ShellQuote(pdfPath) + " " + ShellQuote(root);
  if (RunCommand(command).ExitCode != 0) return std::nullopt;
  TBitmap bitmap;
  if (!bitmap.LoadFromPNM(ReadFileBytes(root + ".ppm"))) return std::nullopt;
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  return bitmap;
}

std::optional<TBitmap> MutoolPage(const std::string& pdfPath, int32_t page, int32_t dpi) {
  if (!ToolAvailable("mutool")) return std::nullopt;
  TTempDir dir;
  const std::string out = dir.File("page.ppm");
  // mutool picks the output format from the .ppm ending, and -c rgb asks for three channels even
  // on a gray page.
  const std::string command = "mutool draw -q -c rgb -r " + std::to_string(dpi) + " -o " + ShellQuote(out) + " " +
                              ShellQuote(pdfPath) + " " + std::to_string(page);
  if (RunCommand(command).ExitCode != 0) return std::nullopt;
  TBitmap bitmap;
  if (!bitmap.LoadFromPNM(ReadFileBytes(out))) return std::nullopt;
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  return bitmap;
}

TBitmap BoxDownsample(const TBitmap& bitmap, int32_t factor) {
  TBitmap out;
  if (factor < 1 || bitmap.Empty()) return out;
  // Sizes round up so that no edge pixels are lost: width 10 with factor 4 gives 3 boxes, the last
  // covering just columns 8 and 9.
  const int32_t w = (bitmap.Width() + factor - 1) / factor, h = (bitmap.Height() + factor - 1) / factor;
  out.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0};
      int32_t count = 0;
      for (int32_t yy = y * factor; yy < std::min(bitmap.Height(), (y + 1) * factor); ++yy) {
        for (int32_t xx = x * factor; xx < std::min(bitmap.Width(), (x + 1) * factor); ++xx) {
          const TColor c = bitmap.GetPixelColor(xx, yy);
          sum[0] += TColorRed(c);
          sum[1] += TColorGreen(c);
          sum[2] += TColorBlue(c);
          ++count;
        }
      }
      // Dividing by the pixels really summed, not by factor squared, keeps the cut edge boxes from
      // turning darker.
      auto mean = [&](int i) { return static_cast<uint8_t>(std::lround(sum[i] / std::max(count, 1))); };
      out.SetPixelColor(x, y, RGBToTColor(mean(0), mean(1), mean(2)));
    }
  }
  return out;
}

double NormalisedRMSE(const TBitmap& a, const TBitmap& b, int32_t factor) {
  // One pixel of slack allows for renderers that round the page size differently.
  if (std::abs(a.Width() - b.Width()) > 1 || std::abs(a.Height() - b.Height()) > 1 || a.Empty()) return 1;
  const int32_t w = std::min(a.Width(), b.Width()), h = std::min(a.Height(), b.Height());
  TBitmap ca, cb;
  ca.SetSize(w, h);
  cb.SetSize(w, h);
  // Drawing at 0, 0 lines up the top left corners, so a surplus row or column falls off at the
  // bottom or right.
  ca.Draw(a, 0, 0);
  cb.Draw(b, 0, 0);
  const TBitmap sa = BoxDownsample(ca, factor), sb = BoxDownsample(cb, factor);
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < sa.Height(); ++y) {
    for (int32_t x = 0; x < sa.Width(); ++x) {
      const TColor p = sa.GetPixelColor(x, y), q = sb.GetPixelColor(x, y);
      const double d[3] = {TColorRed(p) - double(TColorRed(q)), TColorGreen(p) - double(TColorGreen(q)),
                           TColorBlue(p) - double(TColorBlue(q))};
      // A difference of 51 in every channel adds 0.04 each time and ends as 0.2 after the root.
      // The limit of 0.04 used below therefore equals about 10 of 255 levels.
      for (double v : d) sum += (v / 255) * (v / 255);
      n += 3;
    }
  }
  // With nothing to compare, as for a factor below 1, the answer is the worst score and not a
  // perfect 0.
  return n ? std::sqrt(sum / n) : 1;
}

void ExpectDrawnAsTheReadersDraw(const std::string& file, const TBitmap& ours, const std::string& what) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  const std::optional<TBitmap> poppler = PdftoppmPage(path, 1, 72), mupdf = MutoolPage(path, 1, 72);
  ASSERT_TRUE(poppler && mupdf) << what;
  // If the two readers differ from each other, they are no yardstick for our drawing, so the check
  // stops here.
  ASSERT_LE(NormalisedRMSE(*poppler, *mupdf, 4), 0.04) << what << ": the readers disagree";
  // Starting from ours gives the white page the same size, so it meets the size check whenever
  // ours does.
  TBitmap blank = ours;
  blank.Fill(0xFFFFFF);
  for (const TBitmap* theirs : {&*poppler, &*mupdf}) {
    const double distance = NormalisedRMSE(ours, *theirs, 4);
    EXPECT_LE(distance, 0.04) << what;
    // This limit is the tighter one on sparse pages: a blank distance of 0.06 allows less than
    // 0.03. A page the reader leaves wholly white cannot pass, since no distance is below 0.
    EXPECT_LT(distance, NormalisedRMSE(blank, *theirs, 4) / 2) << what;
  }
}

void ExpectDrawnNearTheReaders(const std::string& file, const TBitmap& ours, int32_t dpi, bool popplerAlone,
                               double blankShare, const std::string& what) {
  TTempDir dir;
  const std::string path = dir.File("page.pdf");
  WriteFileBytes(path, file);
  TBitmap blank = ours;
  blank.Fill(0xFFFFFF);
  std::vector<std::pair<std::optional<TBitmap>, const char*>> readers;
  readers.emplace_back(PdftoppmPage(path, 1, dpi), "pdftoppm");
  if (!popplerAlone) readers.emplace_back(MutoolPage(path, 1, dpi), "mutool");
  for (const auto& [theirs, name] : readers) {
    // A missing drawing ends the function, so a reader later in the list is not compared.
    ASSERT_TRUE(theirs.has_value()) << what << ": " << name;
    const double distance = NormalisedRMSE(ours, *theirs, 4);
    EXPECT_LE(distance, 0.04) << what << ": " << name;
    // A blankShare of 0.5 gives the same limit as ExpectDrawnAsTheReadersDraw; a larger one is
    // more lenient.
    EXPECT_LT(distance, NormalisedRMSE(blank, *theirs, 4) * blankShare) << what << ": " << name;
  }
}

}  // namespace kavrel::test
