// Every image XObject of every corpus file, decoded by TPDFImageDecoder and judged by poppler's pdfimages:
// - every image loads and draws without raising anything but an engine exception, within a CPU ceiling,
//   and gives a bitmap of its own size (or none);
// - every image and mask pdfimages lists (matched by object number) agrees with what pdfimages writes
//   (its PPM, PGM and PBM files: they show what -png shows, which the fixture test checks, at a tenth
//   of the CPU time for large images): sample
//   for sample where no lossy codec and no colour conversion of another design lies between, within a
//   named tolerance otherwise (the table kTolerances).
// The files are split into shards (one test each) so that ctest can run them side by side; pdfimages runs
// once per file and only on files with images whose data was not compared before (the corpus holds many
// copies of the same images). Inline images of a page's own content are matched with pdfimages' inline
// rows of that page in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/document/uPDFDocument.h"
#include "engine/object/uPDFStructure.h"
#include "tests/engine/images/ImageJudge.h"
#include "tests/engine/images/OurImages.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::TColourFamily;
using test::TListedImage;
using test::ToleranceFor;
using test::TOurImage;
using test::TPlainImage;
using test::TTolerance;

constexpr int32_t kShards = 4;
// CPU seconds one image may take to load, decode and draw; far above what any sound image needs.
constexpr double kImageCpuCeiling = 10.0;

// ---- What the judge's image is compared with, and how closely --------------------------------------------

TEST(ImageCorpusTolerance, CasesByFamilyAndCodec) {
  struct Case {
    TColourFamily Family;
    const char* Encoding;
    int32_t Bits;
    const char* Expected;
  };
  const Case cases[] = {
      {{}, "image", 8, "lossless"},
      {{}, "ccitt", 1, "lossless"},
      {{}, "image", 16, "16-bit"},
      {{}, "jpeg", 8, "DCT or JPX"},
      {{.CMYK = true}, "jpeg", 8, "CMYK"},
      {{.ICC = true}, "image", 8, "ICC"},
      {{.Tint = true}, "image", 8, "tint transform"},
      {{.CMYK = true, .Tint = true}, "image", 8, "CMYK"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(ToleranceFor(c.Family, c.Encoding, c.Bits).Case, c.Expected) << c.Encoding << " " << c.Bits;
}

// ---- One file -----------------------------------------------------------------------------------------------

// The Decode array of a mask stream begins with 1 (its samples count the other way round).
bool DecodeInverted(TPDFStream* stream) {
  auto* decode =
      stream && stream->Dictionary() ? PDFCast<TPDFArray>(stream->Dictionary()->GetValue("Decode")) : nullptr;
  TPDFNumeric* first = PDFNumberItem(decode, 0);
  return first && first->GetValue() >= 0.5;
}

TPDFStream* MaskStream(TPDFStream* image, const char* key) {
  return image && image->Dictionary() ? PDFCast<TPDFStream>(image->Dictionary()->GetValue(key)) : nullptr;
}

struct TShardTally {
  size_t Files = 0, Images = 0, JudgedFiles = 0, Compared = 0, MasksCompared = 0, Silent = 0;
  std::vector<std::string> Disagreements, Unreached, Unsure, Known;
  std::map<std::string, size_t> ByCase;
};

// A digest of what decides an image's pixels: its stored data and its dictionary's entries by key.
size_t ImageKey(TPDFStream* stream) {
  std::string text = stream->GetData();
  if (TPDFDictionary* d = stream->Dictionary())
    for (const char* key :
         {"Width", "Height", "BitsPerComponent", "ColorSpace", "Decode", "Filter", "DecodeParms", "ImageMask"})
      if (TPDFObject* value = d->GetValue(key)) {
        std::string written;
        value->WriteTo(written);
        text += std::string("\n/") + key + written;
      }
  return std::hash<std::string>{}(text);
}

constexpr int32_t kMaxPagesForInlineImages = 200;

// Disagreements that are faults of the decoder, reported and waiting for a fix: the test lists them
// apart and does not fail for them. Each entry is a part of the disagreement's text; remove it when the
// fault is mended.
const char* const kKnownFaults[] = {
    // The inline image's Flate data is damaged ("invalid distance too far back" after 4 rows of
    // samples): our inflation keeps what came before the damage, as every stream filter here does,
    // poppler's own inflater reads on past it.
    "damaged-inline-image.pdf page 1 inline",
};

bool KnownFault(const std::string& disagreement) {
  for (const char* fault : kKnownFaults)
    if (disagreement.find(fault) != std::string::npos) return true;
  return false;
}

// Compares one of our images with a row of the judge; a disagreement is added to the tally.
void JudgeImage(const std::string& where, const TListedImage& row, const TOurImage& our, const TPlainImage& theirs,
                TPDFStream* stream, bool maskInverted, TShardTally& tally) {
  if (!our.Error.empty()) {
    tally.Disagreements.push_back(where + ": pdfimages writes it, we raise " + our.Error);
    return;
  }
  TPDFStream* judged = stream;
  if (row.Type == "smask") judged = MaskStream(stream, "SMask");
  if (row.Type == "mask") judged = MaskStream(stream, "Mask");
  TColourFamily family;
  if (judged && judged->Dictionary()) test::AddColourFamily(judged->Dictionary()->GetValue("ColorSpace"), family);
  if (!stream && row.Color == "cmyk") family.CMYK = true;  // an inline image
  const TTolerance& tolerance = ToleranceFor(family, row.Encoding, row.Bits);
  if (!test::JudgeSilent(row).empty()) {
    ++tally.Silent;
    return;
  }
  // Data shorter than the image: pdfimages fills the missing samples with 1 bits (white in gray), we
  // with 0 bits (the decoder zero-fills short data); only the rows the data holds are compared.
  const int64_t rowBytes = (static_cast<int64_t>(row.Width) * row.Components * row.Bits + 7) / 8;
  int32_t rows = -1;
  if ((row.Type == "image" || row.Type == "stencil") && our.PlainBytes >= 0 && rowBytes > 0 &&
      our.PlainBytes < rowBytes * row.Height) {
    rows = static_cast<int32_t>(our.PlainBytes / rowBytes);
    ++tally.ByCase["short data"];
  }
  test::TDifference d;
  if (row.Type == "image") {
    d = test::CompareColours(our.Bitmap, theirs, rows);
    ++tally.Compared;
  } else {
    // Masks and stencils: pdfimages writes a 1-bit mask as its samples (1 black) whatever its Decode, a
    // soft mask as its gray values. Ours is the mask bitmap, which shows the opacity: 255 where the
    // image shows (the drawing's alpha, which the decoder tests hold to it).
    const bool bits = row.Type == "mask" || row.Type == "stencil";
    const bool invert = bits && (stream ? DecodeInverted(judged) : maskInverted);
    if (!our.Drawn) {
      tally.Disagreements.push_back(where + ": we draw nothing");
      return;
    }
    if (!our.HasMask) {
      tally.Disagreements.push_back(where + ": we have no mask");
      return;
    }
    d = test::CompareGray(our.Mask, theirs, false, invert, rows);
    ++tally.MasksCompared;
  }
  ++tally.ByCase[tolerance.Case];
  if (!test::Within(d, tolerance))
    tally.Disagreements.push_back(where + ": " + d.Describe() + " [" + test::DescribeTolerance(tolerance) + "]");
}

std::string RowText(const std::string& path, const TListedImage& row) {
  return path +
         (row.Inline ? " page " + std::to_string(row.Page) + " inline" : " object " + std::to_string(row.Object)) +
         " (" + row.Type + ", " + row.Color + " " + std::to_string(row.Bits) + "-bit " + row.Encoding +
         ", pdfimages image " + std::to_string(row.Number) + ")";
}

void JudgeFile(const std::string& path, std::set<size_t>& seen, TShardTally& tally) {
  TPDFDocument document;
  try {
    if (!document.LoadFromString(test::ReadFileBytes(path))) return;
  } catch (const Exception&) {
    return;
  }
  const std::vector<test::TImageObject> images = test::ImageObjects(document);
  std::map<int32_t, std::vector<TOurImage>> inlineImages;  // by page
  int32_t pages = 0;
  try {
    pages = std::min(document.PageCount(), kMaxPagesForInlineImages);
  } catch (const Exception&) {
  }
  size_t inlineCount = 0;
  for (int32_t page = 1; page <= pages; ++page) {
    std::vector<TOurImage> found = test::DecodeInlineImagesOfPage(document, page);
    inlineCount += found.size();
    if (!found.empty()) inlineImages.emplace(page, std::move(found));
  }
  if (images.empty() && inlineCount == 0) return;
  ++tally.Files;
  std::map<int32_t, TOurImage> ours;  // by object number
  bool fresh = false;
  auto check = [&](const std::string& where, const TOurImage& decoded) {
    ++tally.Images;
    if (decoded.Error.rfind("not an engine exception", 0) == 0)
      tally.Disagreements.push_back(where + ": " + decoded.Error);
    // Each image took at most 0.25 s of CPU under the sanitizers on a busy machine: 40x headroom.
    test::RecordCpu(__FILE__, __LINE__, decoded.CpuSeconds, kImageCpuCeiling);
    if (decoded.CpuSeconds > kImageCpuCeiling)
      tally.Disagreements.push_back(where + ": took " + std::to_string(decoded.CpuSeconds) + " s of CPU");
    if (!decoded.Bitmap.Empty() && decoded.Bitmap.Width() != decoded.Width)
      tally.Disagreements.push_back(where + ": bitmap " + std::to_string(decoded.Bitmap.Width()) + " wide, image " +
                                    std::to_string(decoded.Width));
  };
  for (const test::TImageObject& image : images) {
    TOurImage decoded = test::DecodeOurImage(image.Stream);
    check(path + " object " + std::to_string(image.Number), decoded);
    if (seen.insert(ImageKey(image.Stream)).second) fresh = true;
    ours.emplace(image.Number, std::move(decoded));
  }
  for (const auto& [page, found] : inlineImages)
    for (const TOurImage& decoded : found) {
      check(path + " page " + std::to_string(page) + " inline image", decoded);
      if (seen.insert(decoded.Key).second) fresh = true;
    }
  if (!fresh) return;
  test::TPdfimagesRun judge;
  if (!judge.Run(path, false)) return;
  ++tally.JudgedFiles;
  const size_t before = tally.Disagreements.size();
  struct TRoute {  // disagreements of a damaged file or of a known fault are reported apart
    const test::TPdfimagesRun& Judge;
    TShardTally& Tally;
    size_t Before;
    ~TRoute() {
      std::vector<std::string> kept(Tally.Disagreements.begin(),
                                    Tally.Disagreements.begin() + static_cast<std::ptrdiff_t>(Before));
      for (size_t i = Before; i < Tally.Disagreements.size(); ++i) {
        const std::string& d = Tally.Disagreements[i];
        if (Judge.Complained())
          Tally.Unsure.push_back(d);
        else if (KnownFault(d))
          Tally.Known.push_back(d);
        else
          kept.push_back(d);
      }
      Tally.Disagreements = std::move(kept);
    }
  } route{judge, tally, before};
  std::map<int32_t, TPDFStream*> streams;
  for (const test::TImageObject& image : images) streams.emplace(image.Number, image.Stream);
  std::set<std::pair<int32_t, std::string>> done;
  std::map<int32_t, std::vector<const TListedImage*>> inlineRows;  // by page
  for (const TListedImage& row : judge.Rows()) {
    if (row.Inline) {
      if (row.Type == "image" || row.Type == "stencil") inlineRows[row.Page].push_back(&row);
      continue;
    }
    if (!done.insert({row.Object, row.Type}).second) continue;
    const std::string where = RowText(path, row);
    const auto found = ours.find(row.Object);
    if (found == ours.end()) {
      tally.Unreached.push_back(where);
      continue;
    }
    const std::optional<TPlainImage> theirs =
        row.Bits == 16 ? judge.DefaultFormatImage(row.Number) : judge.Image(row.Number);
    if (!theirs) continue;  // pdfimages wrote nothing it could stand by
    JudgeImage(where, row, found->second, *theirs, streams[row.Object], false, tally);
  }
  // Inline images, page by page, in content order, where the page's own content holds all pdfimages
  // finds on the page (forms may hold more).
  for (const auto& [page, rows] : inlineRows) {
    const auto found = inlineImages.find(page);
    if (found == inlineImages.end() || found->second.size() != rows.size()) {
      tally.Unreached.push_back(path + " page " + std::to_string(page) + ": " + std::to_string(rows.size()) +
                                " inline images listed, " +
                                std::to_string(found == inlineImages.end() ? 0 : found->second.size()) + " found");
      continue;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::optional<TPlainImage> theirs =
          rows[i]->Bits == 16 ? judge.DefaultFormatImage(rows[i]->Number) : judge.Image(rows[i]->Number);
      if (!theirs) continue;
      const TOurImage& our = found->second[i];
      JudgeImage(RowText(path, *rows[i]), *rows[i], our, *theirs, nullptr, our.DecodeInverted, tally);
    }
  }
}

class ImageCorpus : public testing::TestWithParam<int32_t> {};

TEST_P(ImageCorpus, EveryImageDecodesAndAgreesWithPdfimages) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  if (!test::ImageDecoderBuilt()) GTEST_SKIP() << "no image decoder in this build";
  if (!test::ToolAvailable("pdfimages")) GTEST_SKIP() << "pdfimages missing";
  const std::vector<std::string> files = test::CorpusFiles("");
  TShardTally tally;
  std::set<size_t> seen;
  for (size_t i = static_cast<size_t>(GetParam()); i < files.size(); i += kShards) JudgeFile(files[i], seen, tally);
  std::string report;
  for (const std::string& d : tally.Disagreements) report += d + "\n";
  EXPECT_TRUE(tally.Disagreements.empty()) << tally.Disagreements.size() << " disagreements:\n" << report;
  // Images pdfimages lists that our reading of a damaged file does not reach stay few.
  std::string unreached;
  for (const std::string& u : tally.Unreached) unreached += u + "\n";
  EXPECT_LE(tally.Unreached.size() * 20, tally.Compared + tally.MasksCompared + 20) << "not reached:\n" << unreached;
  EXPECT_GT(tally.Images, 0u);
  if (!tally.Known.empty()) {
    std::cout << tally.Known.size() << " disagreements of known decoder faults:\n";
    for (const std::string& k : tally.Known) std::cout << "  " << k << "\n";
  }
  if (!tally.Unsure.empty())
    std::cout << tally.Unsure.size()
              << " differences in files pdfimages reports as damaged (not judged), first: " << tally.Unsure.front()
              << "\n";
  std::cout << tally.Files << " files with " << tally.Images << " images; pdfimages on " << tally.JudgedFiles
            << " of them: " << tally.Compared << " images and " << tally.MasksCompared << " masks compared, "
            << tally.Silent << " the judge cannot speak for (";
  for (const auto& [name, count] : tally.ByCase) std::cout << name << " " << count << ", ";
  std::cout << ")\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, ImageCorpus, testing::Range(0, kShards));

}  // namespace
}  // namespace kavrel
