/*
 * Feeds PDF images through TPDFImageDecoder and records size, bitmaps, mask, CPU time and error
 * text in a TOurImage that tests can compare. ImageObjects yields streams that can be handed to
 * DecodeOurImage, while DecodeInlineImagesOfPage finds inline images in page content itself. Both
 * decoding paths go through the Decode template and differ in the load callback, then add details
 * such as PlainBytes to its result. Without the decoder header the same functions still compile,
 * giving an error result or an empty list.
 */
#include "tests/engine/images/OurImages.h"

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/TestUtil.h"

#include <algorithm>
#include <functional>
#include <iterator>

#if __has_include("engine/images/uPDFImageDecoder.h")
#include "engine/images/uPDFImageDecoder.h"
#define KAVREL_TEST_IMAGE_DECODER 1
#endif

namespace kavrel::test {

namespace {

// Keeps the first bitmap it is asked to draw.
class TKeepingCanvas : public TPDFRecordingCanvas {
 public:
  void DrawImage(const TBitmap& bitmap, double, double, double, double, double, double) override {
    // Later draws are only counted, so Images can exceed 1 while Kept stays the first bitmap.
    if (Images++ == 0) Kept = bitmap;
  }
  TBitmap Kept;
};

}  // namespace

bool ImageDecoderBuilt() {
#ifdef KAVREL_TEST_IMAGE_DECODER
  return true;
#else
  return false;
#endif
}

namespace {

// Only the decoder branch calls this, hence maybe_unused. NUL counts as white space here, as it
// does in PDF syntax.
[[maybe_unused]] bool Blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Loads the decoder with load(decoder), then takes what it decoded and draws it once.
template <typename TLoad>
TOurImage Decode(const TLoad& load) {
  TOurImage result;
#ifdef KAVREL_TEST_IMAGE_DECODER
  const double before = ThreadCpuSeconds();
  // Fields are filled in step by step, so a raise leaves those already set. If drawing fails,
  // Bitmap and Mask remain, Drawn stays false and Error says why.
  try {
    TPDFImageDecoder decoder;
    load(decoder);
    result.Decoded = decoder.Decoded();
    result.Width = decoder.Width();
    result.Height = decoder.Height();
    result.Bitmap = decoder.Bitmap();
    if (const TBitmap* mask = decoder.MaskBitmap()) {
      result.HasMask = true;
      // Copied by value, since the decoder and its mask end with this block.
      result.Mask = *mask;
    }
    result.MaskKind = decoder.MaskKind();
    // Drawing joins image and mask; without a mask its bitmap is the image's, already taken.
    TKeepingCanvas canvas;
    if (result.HasMask || result.MaskKind != 0) decoder.DrawOnCanvas(canvas, TFloatMatrix{});
    if (canvas.Images > 0) {
      result.Drawn = true;
      result.DrawnBitmap = std::move(canvas.Kept);
    }
  } catch (const Exception& e) {
    result.Error = e.what();
  } catch (const std::exception& e) {
    result.Error = std::string("not an engine exception: ") + e.what();
  }
  result.CpuSeconds = ThreadCpuSeconds() - before;
#else
  (void)load;
  result.Error = "no image decoder in this build";
#endif
  return result;
}

}  // namespace

// True when every filter the entry names is a general one (or there is none).
bool GeneralFiltersOnly(TPDFObject* filter) {
  // A missing filter and an empty array both pass; an array item that is not a name fails, as does
  // one unlisted name among listed ones.
  static const char* const kGeneral[] = {"FlateDecode",    "Fl",  "LZWDecode",     "LZW", "RunLengthDecode", "RL",
                                         "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85"};
  auto general = [](TPDFObject* item) {
    auto* name = PDFCast<TPDFName>(PDFResolved(item));
    return name && std::find(std::begin(kGeneral), std::end(kGeneral), name->Value) != std::end(kGeneral);
  };
  filter = PDFResolved(filter);
  if (!filter) return true;
  if (auto* array = PDFCast<TPDFArray>(filter)) {
    for (int32_t i = 0; i < array->Count(); ++i)
      if (!general(array->GetItem(i))) return false;
    return true;
  }
  return general(filter);
}

TOurImage DecodeOurImage(TPDFStream* image) {
#ifdef KAVREL_TEST_IMAGE_DECODER
  TOurImage result = Decode([&](TPDFImageDecoder& decoder) { decoder.LoadFromObject(image); });
  try {
    // A failure while undoing the filters leaves PlainBytes at -1 and does not touch the Error
    // from decoding.
    if (image->Dictionary() && GeneralFiltersOnly(image->Dictionary()->GetValue("Filter")))
      result.PlainBytes = static_cast<int64_t>(image->GetDecodedData().size());
  } catch (const Exception&) {
  }
  return result;
#else
  // Decode ignores its callback in this build, so the int parameter only has to compile.
  return Decode([&](int) { (void)image; });
#endif
}

std::vector<TOurImage> DecodeInlineImagesOfPage(TPDFDocument& document, int32_t page) {
  std::vector<TOurImage> images;
#ifdef KAVREL_TEST_IMAGE_DECODER
  std::string content;
  try {
    TPDFDictionary* dictionary = document.PageTree() ? document.PageTree()->GetPage(page) : nullptr;
    TPDFObject* contents = dictionary ? dictionary->GetValue("Contents") : nullptr;
    if (auto* stream = PDFCast<TPDFStream>(contents)) content = stream->GetDecodedData();
    // The newline keeps tokens of neighbouring parts apart: "Q" followed by "BI" becomes "Q\nBI",
    // which the white space test below accepts, where "QBI" would be rejected.
    if (auto* array = PDFCast<TPDFArray>(contents))
      for (int32_t i = 0; i < array->Count(); ++i)
        if (auto* part = PDFCast<TPDFStream>(PDFResolved(array->GetItem(i)))) content += part->GetDecodedData() + "\n";
  } catch (const Exception&) {
    return images;
  }
  // With "BI" at 10, byte 9 and byte 12 must be blank and parsing starts at 13. A candidate that
  // fails to parse is skipped and the search goes on from 12.
  for (size_t at = content.find("BI"); at != std::string::npos; at = content.find("BI", at + 2)) {
    if ((at > 0 && !Blank(content[at - 1])) || at + 2 >= content.size() || !Blank(content[at + 2])) continue;
    int32_t position = static_cast<int32_t>(at) + 3;
    TPDFInlineImage image;
    if (!ParseInlineImage(content, position, image)) continue;
    images.push_back(Decode([&](TPDFImageDecoder& decoder) { decoder.LoadInlineImage(image); }));
    images.back().Key = std::hash<std::string>{}(
        image.ImageBytes + "\n" + image.ColorSpace + "\n" + image.Filter + "\n" + image.DecodeParms + "\n" +
        image.Decode + "\n" + std::to_string(image.Width) + " " + std::to_string(image.Height) + " " +
        std::to_string(image.BitsPerComponent) + (image.ImageMask ? " mask" : ""));
    // Any named filter leaves -1 here, even a general one, unlike in DecodeOurImage.
    if (image.Filter.empty()) images.back().PlainBytes = static_cast<int64_t>(image.ImageBytes.size());
    // "[1 0]" gives first = 1 and the character '1', so inverted; "[0 1]" and an empty entry do
    // not.
    const size_t first = image.Decode.find_first_not_of("[ ");
    images.back().DecodeInverted = first != std::string::npos && image.Decode[first] == '1';
    // The loop adds 2, so the next search begins at position - 1.
    at = static_cast<size_t>(position) - 3;
  }
#else
  (void)document;
  (void)page;
#endif
  return images;
}

std::vector<TImageObject> ImageObjects(TPDFDocument& document) {
  std::vector<TImageObject> images;
  const TPDFIndObjList& objects = document.Objects();
  // Numbers are gathered first so that the list is not being walked while objects are decrypted
  // and resolved.
  std::vector<std::pair<int32_t, int32_t>> numbers;
  for (int32_t i = 0; i < objects.Count(); ++i)
    numbers.emplace_back(objects.GetItem(i)->ObjectNumber, objects.GetItem(i)->Generation);
  for (const auto& [number, generation] : numbers) {
    try {
      document.GetObjectDecrypted(number, generation);
      auto* stream = PDFCast<TPDFStream>(document.ResolveObject(number, generation));
      if (!stream || !stream->Dictionary()) continue;
      if (stream->Dictionary()->GetName("Subtype", true, "") != "Image") continue;
      // The stream pointer is not owned by the entry, so the document must outlive its use.
      images.push_back({number, generation, stream});
    } catch (const Exception&) {
    }
  }
  return images;
}

}  // namespace kavrel::test
