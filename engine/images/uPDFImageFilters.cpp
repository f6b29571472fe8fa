// The filter chain of the image decoder and its codec paths (DCT, JPX, JBIG2, CCITT fax).
#include <algorithm>
#include <cmath>

#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFAsciiHex.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFLZW.h"
#include "engine/object/uPDFRunLength.h"
#include "engine/object/uPDFStructure.h"

#include "engine/images/JBig2.h"
#include "engine/images/uPDFFaxDecoder.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFTIFF.h"
#include "platform/pfFaxTIFF.h"
#include "platform/pfJPEG2000.h"
#include "platform/pfLibrary.h"

namespace kavrel {

namespace {

using TParameterList = std::vector<std::pair<std::string, std::string>>;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The integer a parameter line holds; the default for a missing key or a value that is no integer.
int32_t ParamInt(const TParameterList& list, std::string_view key, int32_t fallback) {
  for (const auto& [k, v] : list) {
    if (k != key) continue;
    if (v.empty()) return fallback;
    size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
    if (i == v.size()) return fallback;
    int64_t n = 0;
    for (; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9') return fallback;
      n = std::min<int64_t>(n * 10 + (v[i] - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(v[0] == '-' ? -n : n);
  }
  return fallback;
}

bool ParamTrue(const TParameterList& list, std::string_view key) {
  for (const auto& [k, v] : list)
    if (k == key) return v == "true";
  return false;
}

// Inverts what a bitmap shows: the index bits of a 1-bit bitmap, every colour byte of any other.
void InvertBitmap(TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  if (bitmap.BitsPerPixel() == 1) {
    const size_t bytes = (static_cast<size_t>(bitmap.Width()) + 7) / 8;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
    return;
  }
  if (bitmap.BitsPerPixel() != 24) bitmap.SetPixelFormat(24);
  const size_t bytes = static_cast<size_t>(bitmap.Width()) * 3;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  }
}

// A 1-bit bitmap at another size, nearest pixel, keeping its palette.
void StretchOneBit(TBitmap& bitmap, int32_t width, int32_t height) {
  TBitmap result;
  result.SetPixelFormat(1);
  result.Palette() = bitmap.Palette();
  result.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bitmap.ScanLine(static_cast<int32_t>(static_cast<int64_t>(y) * bitmap.Height() / height));
    uint8_t* out = result.ScanLine(y);
    std::fill(out, out + result.RowBytes(), 0);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * bitmap.Width() / width;
      if ((in[sx >> 3] >> (7 - (sx & 7))) & 1) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
    }
  }
  bitmap = std::move(result);
}

}  // namespace

std::string TPDFImageDecoder::RunLengthDecode(std::string_view data, size_t limit) {
  return DecodeRunLength(data, limit);
}

void TPDFImageDecoder::DecodeFilters() {
  // The filter and parameter lists: the dictionary's own objects, or what the texts parse to.
  std::vector<TPDFObject*> filters, parms;
  auto items = [this](TPDFObject* o, std::vector<TPDFObject*>& out) {
    o = ResolveReference(o);
    if (auto* a = PDFCast<TPDFArray>(o)) {
      for (int32_t i = 0; i < a->Count() && i < 64; ++i) out.push_back(ResolveReference(a->GetItem(i)));
    } else if (o) {
      out.push_back(o);
    }
  };
  if (FImageObject) {
    items(FFilterObject, filters);
    items(FParmsObject, parms);
  } else {
    if (!FInlineStructure) FInlineStructure = std::make_unique<TPDFStructure>();
    FInlineStructure->SetObjectLimit(4096);
    const std::string filterText =
        FFilter.find('[') == std::string::npos && !FFilter.empty() ? "[ " + std::string(FFilter) + " ]" : FFilter;
    if (!filterText.empty()) items(PDFCast<TPDFArray>(FInlineStructure->ParseObject(filterText)), filters);
    if (!FDecodeParms.empty()) items(PDFCast<TPDFArray>(FInlineStructure->ParseObject(FDecodeParms)), parms);
  }
  enum { fpRaw, fpDCT, fpJBIG2, fpJPX, fpCCITT } path = fpRaw;
  FStreamFlate = false;
  FReducedSamples = false;
  TPDFDictionary* finalParms = nullptr;
  const size_t limit = DecodedSizeLimit(FStoredSize);
  auto lines = [this](TPDFDictionary* d) {
    TParameterList list;
    if (!d) return list;
    for (int32_t i = 0; i < d->Count() && i < 256; ++i) {
      const auto pair = d->GetPair(i);
      if (!pair.first || !pair.second) continue;
      TPDFObject* v = ResolveReference(pair.second);
      if (v && !PDFCast<TPDFStream>(v)) list.emplace_back(pair.first->Value, v->WriteToString());
    }
    return list;
  };
  // The stored data is read where the stream holds it: copied only when no filter step makes it anew.
  const std::string* in = FImageObject ? &FImageObject->GetData() : &FData;
  for (size_t i = 0; i < filters.size(); ++i) {
    const auto* name = PDFCast<TPDFName>(filters[i]);
    if (!name) continue;
    TPDFDictionary* p = i < parms.size() ? PDFCast<TPDFDictionary>(parms[i]) : nullptr;
    std::string f = ExpandInlineAbbreviation("/" + name->Value).substr(1);
    if (f == "LZWDecode") {
      const TParameterList list = lines(p);
      TPDFLZWDecompressor lzw;
      lzw.MSBFirst = true;
      lzw.InitialCodeWidth = 9;
      lzw.EarlyChange = ParamInt(list, "EarlyChange", 1) == 1;
      lzw.OutputLimit = limit;
      FData = lzw.Decode(*in);
      in = &FData;
      const int32_t predictor = ParamInt(list, "Predictor", 1);
      if (predictor > 1) {
        TPredictorParams pp;
        pp.Predictor = predictor;
        pp.Colors = ParamInt(list, "Colors", 1);
        pp.BitsPerComponent = ParamInt(list, "BitsPerComponent", 8);
        pp.Columns = ParamInt(list, "Columns", 1);
        FData = UndoPredictor(FData, pp);
      }
    } else if (f == "RunLengthDecode") {
      FData = RunLengthDecode(*in, limit);
      in = &FData;
    } else if (f == "FlateDecode") {
      const TParameterList list = lines(p);
      int32_t reducedWidth = 0, reducedHeight = 0;
      if (i + 1 == filters.size() && path == fpRaw && ReducedSize(reducedWidth, reducedHeight)) {
        // Plain samples drawn reduced: inflated a row at a time as they are averaged down.
        FStreamFlate = true;
        FStreamInput = *in;
        FStreamPredictor[0] = list.empty() ? 1 : ParamInt(list, "Predictor", 1);
        FStreamPredictor[1] = ParamInt(list, "Colors", 1);
        FStreamPredictor[2] = ParamInt(list, "BitsPerComponent", 8);
        FStreamPredictor[3] = ParamInt(list, "Columns", 1);
      } else if (list.empty()) {
        // The last filter of plain samples gives a size known from the dictionary: the output is made at
        // that size at once instead of growing to it. A size the data could never inflate to (Flate
        // makes at most about a thousand bytes of one) is not believed.
        size_t estimate = 0;
        if (i + 1 == filters.size() && FHeight > 0) {
          const uint64_t expected = RawRowBytes() * static_cast<uint64_t>(FHeight);
          estimate = static_cast<size_t>(std::min<uint64_t>({expected, limit, uint64_t{1032} * in->size()}));
        }
        FData = FlateDecodeString(*in, limit, estimate);
        in = &FData;
      } else {
        TPredictorParams pp;
        pp.Predictor = ParamInt(list, "Predictor", 1);
        pp.Colors = ParamInt(list, "Colors", 1);
        pp.BitsPerComponent = ParamInt(list, "BitsPerComponent", 8);
        pp.Columns = ParamInt(list, "Columns", 1);
        FData = FlateDecodeWithPredictor(*in, pp, limit);
        in = &FData;
      }
    } else if (f == "ASCIIHexDecode") {
      FData = DecodeASCIIHex(*in);
      in = &FData;
    } else if (f == "ASCII85Decode") {
      FData = DecodeAscii85(*in, limit);
      in = &FData;
    } else if (f == "DCTDecode" || f == "JPEGDecode") {
      path = fpDCT;
    } else if (f == "JBIG2Decode") {
      path = fpJBIG2;
    } else if (f == "JPXDecode") {
      path = fpJPX;
    } else if (f == "CCITTFaxDecode") {
      path = fpCCITT;
      finalParms = p;
    } else {
      path = fpRaw;
    }
  }
  if (in != &FData && !FStreamFlate) FData = *in;
  switch (path) {
    case fpDCT:
      DecodeDCT();
      break;
    case fpJBIG2:
      DecodeJBIG2();
      break;
    case fpJPX:
      DecodeJPX();
      break;
    case fpCCITT:
      DecodeCCITT(lines(finalParms));
      break;
    default:
      DecodeRawSamples();
      break;
  }
  // Only a JPEG is decoded again (at another reduction): the other paths' input is let go.
  if (path != fpDCT) std::string().swap(FData);
  FStreamFlate = false;
  FStreamInput = {};
}

void TPDFImageDecoder::FinishCodecBitmap(bool invert) {
  if (FBitmap.Empty()) return;
  if (FWidth > 0 && FHeight > 0 && (FBitmap.Width() != FWidth || FBitmap.Height() != FHeight) &&
      static_cast<int64_t>(FWidth) * FHeight <=
          std::max(SamplePixelBudget(FStoredSize), static_cast<int64_t>(FBitmap.Width()) * FBitmap.Height())) {
    if (FBitmap.BitsPerPixel() == 1) {
      StretchOneBit(FBitmap, FWidth, FHeight);
    } else {
      TBitmap scaled;
      scaled.SetSize(FWidth, FHeight);
      scaled.StretchFrom(FBitmap);
      FBitmap = std::move(scaled);
    }
  }
  const bool stencil = FMaskKind == mkStencil;
  if (invert && !stencil && !FImageMaskInMask) InvertBitmap(FBitmap);
  // A stencil: the mask from the samples as the codec shows them (sample 0 black).
  if (stencil) MakeStencil(std::move(FBitmap));
}

void TPDFImageDecoder::DecodeDCT() {
  FDecoded = true;
  FBitmap = TBitmap();
  if (static_cast<int64_t>(std::max(FWidth, 0)) * std::max(FHeight, 0) > kMaxBitmapPixels) {
    FDecoded = false;
    return;
  }
  // The bitmap comes from the JPEG's own size; FinishCodecBitmap scales it within the bounds.
  const TImageColorSpace::TFamily family = FSpace ? FSpace->Family : TImageColorSpace::cfUnknown;
  // Some producers put bytes (a line end, padding) before the start-of-image marker: the JPEG begins
  // at the first FF D8 FF.
  if (!StartsWith(FData, "\xFF\xD8")) {
    const size_t start = FData.find("\xFF\xD8\xFF");
    if (start != std::string::npos) FData.erase(0, start);
  }
  TBitmap decoded;
  bool ok = false;
  const bool cmyk = family == TImageColorSpace::cfCMYK && (FDecode.empty() || FDecode == "[ 0 1 0 1 0 1 0 1 ]");
  // Decoded at the size it is drawn where nothing else is built from its samples: not for stencils or
  // images whose samples go through the colour space again below.
  const bool oneComponent = FSpace && FSpace->Components == 1 && family == TImageColorSpace::cfIndexed;
  const bool decodeArray = !FDecode.empty() && FDecode != "[ 0 1 ]" && FDecode != "[ 0 1 0 1 0 1 ]" &&
                           (family == TImageColorSpace::cfGray || family == TImageColorSpace::cfRGB);
  const bool reducible = FMaskKind != mkStencil && !FImageMaskInMask && !FIsMask && !oneComponent && !decodeArray;
  FDecodeScale = 0;
  if (cmyk || FColorSpace == "Separation") {
    TPDFJPEGImage jpeg;
    jpeg.SetColorManager(FColorManager);
    jpeg.LoadFromString(FData);
    if (reducible) jpeg.Scale = FDecodeScale = JPEGScaleFor(jpeg.Width(), jpeg.Height(), DrawnWidth, DrawnHeight);
    jpeg.DecodePDFSamples();
    decoded = jpeg.GetBitmap();
    ok = !decoded.Empty();
  } else {
    if (reducible && DrawnWidth > 0) {
      const TJPEGData header = ReadJPEGHeader(FData);
      FDecodeScale = JPEGScaleFor(header.Width, header.Height, DrawnWidth, DrawnHeight);
      // Without a mask, its rows (at that reduction, ceil(side / 2^scale) a side) go straight into the
      // drawing's size; four-component (CMYK, YCCK) rows are not taken that way, so they are not tried.
      const int32_t divisor = 1 << FDecodeScale;
      if (header.Width > 0 && header.Height > 0 && header.Components != 4 &&
          DecodeDCTForDrawing(FDecodeScale, (header.Width - 1) / divisor + 1, (header.Height - 1) / divisor + 1))
        return;
    }
    ok = DecodeJPEGBytes(FData, decoded, FDecodeScale);
  }
  if (!ok) {
    // Nothing decodes: the image is not drawn.
    FDecodeScale = 0;
    FDecoded = false;
    FBitmap = TBitmap();
    return;
  }
  // One-component data in a space other than gray (Indexed) and gray or RGB with a Decode array go
  // through the colour space; the rest is as the JPEG shows.
  if ((oneComponent || decodeArray) && decoded.BitsPerPixel() == 24) {
    const int32_t n = oneComponent ? 1 : FSpace->Components;
    std::string samples;
    samples.reserve(static_cast<size_t>(decoded.Width()) * decoded.Height() * n);
    for (int32_t y = 0; y < decoded.Height(); ++y) {
      const uint8_t* row = decoded.ScanLine(y);
      for (int32_t x = 0; x < decoded.Width(); ++x) {
        if (n == 1) {
          samples += static_cast<char>(row[3 * x + 2]);
        } else {
          samples += static_cast<char>(row[3 * x + 2]);
          samples += static_cast<char>(row[3 * x + 1]);
          samples += static_cast<char>(row[3 * x]);
        }
      }
    }
    ConvertSamples(samples, decoded.Width(), decoded.Height(), n, *FSpace, true);
    FDecodeApplied = true;
  } else {
    if (decoded.BitsPerPixel() != 24) decoded.SetPixelFormat(24);
    FBitmap = std::move(decoded);
  }
  // A reduced decoding keeps its size: drawing joins it with the mask at the larger of the two.
  if (FDecodeScale == 0) FinishCodecBitmap(false);
}

void TPDFImageDecoder::DecodeJPX() {
  TJPEG2000Image image;
  // An Indexed image's samples are palette indexes: they keep their coded values.
  const bool indexed = FSpace && FSpace->Family == TImageColorSpace::cfIndexed;
  if (!DecodeJPEG2000(FData, image, indexed) || image.Width <= 0 || image.Height <= 0 || image.Components <= 0) return;
  const size_t pixels = static_cast<size_t>(image.Width) * image.Height;
  if (image.Samples.size() < pixels * image.Components) return;
  // The space: the dictionary's when it has one whose components the data holds, else the JPX's own.
  TImageColorSpace own;
  const TImageColorSpace* space =
      FSpace && FSpace->Family != TImageColorSpace::cfUnknown && FSpace->Components <= image.Components ? FSpace.get()
                                                                                                        : nullptr;
  int32_t colour = space ? space->Components : 0;
  if (!space) {
    const int32_t c = image.Components;
    const bool cmyk = image.ColorSpace == 4 || (image.ColorSpace == 0 && c >= 4 && FSMaskInData == 0);
    if (cmyk && c >= 4) {
      own.Family = TImageColorSpace::cfCMYK;
      own.Components = 4;
    } else if (c >= 3 && image.ColorSpace != 1) {
      own.Family = TImageColorSpace::cfRGB;
      own.Components = 3;
    } else {
      own.Family = TImageColorSpace::cfGray;
      own.Components = 1;
    }
    space = &own;
    colour = own.Components;
  }
  ConvertSamples(image.Samples, image.Width, image.Height, image.Components, *space, false);
  FDecoded = true;
  if (FSMaskInData != 0 && !FIsMask && FMaskKind == mkNone && image.Components > colour) {
    // The alpha component as an 8-bit gray mask (index = opacity).
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(8);
    mask->SetSize(image.Width, image.Height);
    for (int32_t y = 0; y < image.Height; ++y) {
      uint8_t* out = mask->ScanLine(y);
      for (int32_t x = 0; x < image.Width; ++x) {
        const size_t at = (static_cast<size_t>(y) * image.Width + x) * image.Components + image.Components - 1;
        out[x] = static_cast<uint8_t>(image.Samples[at]);
      }
    }
    FMaskBitmap = std::move(mask);
    FMaskDecode.clear();
    FMaskKind = mkSoftMask;
  }
  FinishCodecBitmap(false);
}

void TPDFImageDecoder::DecodeJBIG2() {
  FBitmap = TBitmap();
  FDecoded = false;
  try {
    std::string pnm;
    if (!kavrel::DecodeJBIG2(FData, FJBIG2Globals, pnm, &FFailure, &FDataRefused)) return;
    TBitmap decoded;
    if (!decoded.LoadFromPNM(pnm) || decoded.Empty()) {
      FFailure = "the JBIG2 decoder's output cannot be read as a bitmap";
      FDataRefused = true;
      return;
    }
    FBitmap = std::move(decoded);
    FDecoded = true;
    FinishCodecBitmap(StartsWith(FDecode, "[ 1 0"));
  } catch (const ELibraryUnavailable&) {
    throw;
  } catch (const Exception& e) {
    FDecoded = false;
    FBitmap = TBitmap();
    FFailure = "the JBIG2 image cannot be decoded: " + e.Message();
    FDataRefused = true;
  }
}

void TPDFImageDecoder::DecodeCCITT(const std::vector<std::pair<std::string, std::string>>& parameters) {
  FDecoded = true;
  FBitmap = TBitmap();
  const int64_t pixels = static_cast<int64_t>(std::max(FWidth, 0)) * std::max(FHeight, 0);
  // Fax data: a blank row costs a bit or two, so the page is allowed more pixels than plain samples are.
  if (pixels > FaxPixelBudget(FStoredSize)) {
    FDecoded = false;
    return;
  }
  // A white page of the image's size where its rows do not decode (made only then: the rows decode into
  // a bitmap of their own).
  auto white = [this] {
    FBitmap = TBitmap();
    FBitmap.SetPixelFormat(1);
    FBitmap.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    FBitmap.SetSize(1, 1);
    FBitmap.SetSize(std::max(FWidth, 0), std::max(FHeight, 0));
  };
  TPDFTIFFMaker maker;
  maker.Rows = static_cast<uint32_t>(std::max(FHeight, 0));
  maker.Columns = ParamInt(parameters, "Columns", 1728);
  if (DisplayWidth > 0 && DisplayHeight > 0) {
    maker.ResolutionX = static_cast<int32_t>(std::clamp(std::nearbyint(FWidth / DisplayWidth), 0.0, 1e6));
    maker.ResolutionY = static_cast<int32_t>(std::clamp(std::nearbyint(FHeight / DisplayHeight), 0.0, 1e6));
  }
  const int32_t k = ParamInt(parameters, "K", 0);
  maker.Coding = k < 0 ? 1 : (k == 0 ? 4 : 5);
  maker.ByteAligned = ParamTrue(parameters, "EncodedByteAlign");
  // The TIFF says how the image looks: black runs are black unless BlackIs1 turns the samples round.
  maker.BlackIsZero = ParamTrue(parameters, "BlackIs1");
  // The data as it stands in a TIFF file of its coding, made only where libtiff reads it or the file keeps it.
  auto codedTIFF = [&] {
    maker.Data = FData;
    return maker.WriteToString();
  };
  // One-dimensional rows without EncodedByteAlign follow each other bit after bit.
  const bool packedRows = k == 0 && !maker.ByteAligned;
  TFaxParameters own;
  own.K = k;
  own.EndOfLine = ParamTrue(parameters, "EndOfLine");
  own.EncodedByteAlign = maker.ByteAligned;
  own.Columns = maker.Columns;
  own.Rows = std::max(FHeight, 0);
  own.BlackIs1 = ParamTrue(parameters, "BlackIs1");
  own.DamagedRowsBeforeError = ParamInt(parameters, "DamagedRowsBeforeError", 0);
  const bool opensWithEOL = FaxDataStartsWithEOL(FData);
  // libtiff looks for an end-of-line code before every two-dimensional T.4 row, so K > 0 rows without
  // them (each opening with its tag bit) would decode blank, or stop after the first row when only that
  // one has a code: the engine's own decoder takes every K > 0 image whose data does not open with such a
  // code, and every one whose rows are not promised them (EndOfLine false; it passes over any it meets).
  // No TIFF tag says that T.6 rows begin on byte boundaries, and libtiff would read the fill bits after
  // the first row as codes and leave the rest white: the own decoder takes those too.
  const bool ownRows = (k > 0 && (!opensWithEOL || !own.EndOfLine)) || (k < 0 && maker.ByteAligned);
  if (KeepEncoded) {
    white();
    // Rows the own decoder takes, and packed one-dimensional rows without end-of-line codes, are no coding
    // a TIFF file can name: the file keeps the decoded rows, uncompressed. The rest keeps its data unchanged.
    std::string tiff = ownRows ? std::string() : codedTIFF();
    TBitmap rows;
    const bool rowsDecoded =
        ownRows ? DecodeCCITTFax(FData, own, rows) : packedRows && !opensWithEOL && DecodeFaxTIFF(tiff, rows, true);
    if (rowsDecoded && !rows.Empty()) {
      TPDFTIFFMaker plain;
      plain.Columns = rows.Width();
      plain.Rows = static_cast<uint32_t>(rows.Height());
      plain.Coding = tcNone;
      plain.BlackIsZero = true;  // the rows show the image as it looks: 0 black
      plain.ResolutionX = maker.ResolutionX;
      plain.ResolutionY = maker.ResolutionY;
      const size_t rowBytes = (static_cast<size_t>(rows.Width()) + 7) / 8;
      plain.Data.reserve(rowBytes * static_cast<size_t>(rows.Height()));
      for (int32_t y = 0; y < rows.Height(); ++y)
        plain.Data.append(reinterpret_cast<const char*>(rows.ScanLine(y)), rowBytes);
      tiff = plain.WriteToString();
    } else if (ownRows) {
      tiff = codedTIFF();
    }
    FKeptData = std::move(tiff);
    FKeptDataKind = kdTIFF;
    return;
  }
  TBitmap decoded;
  bool drawn = false;
  if (ownRows) {
    drawn = DecodeCCITTFax(FData, own, decoded);
  } else {
    drawn = DecodeFaxTIFF(codedTIFF(), decoded, packedRows);
    // Two-dimensional T.4 data that libtiff cannot read at all goes to the own decoder too.
    if (!drawn && k > 0) drawn = DecodeCCITTFax(FData, own, decoded);
  }
  if (drawn && !decoded.Empty())
    FBitmap = std::move(decoded);
  else
    white();
  // The fax decoder honours the photometric the TIFF declares (from BlackIs1), so only Decode [1 0]
  // inverts what it shows. Its bits are the samples: the colour space shows them (a palette whose first
  // colour is white draws the black runs white, as the readers draw them).
  FinishCodecBitmap(StartsWith(FDecode, "[ 1 0"));
  ColourOneBitSamples();
}

}  // namespace kavrel
