// Storing data into streams and taking it out again through the general-purpose stream filters.
#include <algorithm>
#include <vector>

#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFAsciiHex.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFLZW.h"
#include "engine/object/uPDFRunLength.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

int32_t ParamInteger(const TPDFDictionary* parms, std::string_view key, int32_t defaultValue) {
  if (!parms) return defaultValue;
  auto* n = PDFCast<TPDFNumeric>(parms->GetValue(key, true, true));
  return n ? n->GetAsInteger() : defaultValue;
}

TPredictorParams PredictorParams(const TPDFDictionary* parms) {
  TPredictorParams p;
  p.Predictor = ParamInteger(parms, "Predictor", 1);
  p.Colors = ParamInteger(parms, "Colors", 1);
  p.BitsPerComponent = ParamInteger(parms, "BitsPerComponent", 8);
  p.Columns = ParamInteger(parms, "Columns", 1);
  return p;
}

// One step of a filter chain: the filter's parameters, whether a predictor is to be undone after it, and
// the most bytes it may produce.
struct TFilterStep {
  const TPDFDictionary* Parms;
  bool Predicted;
  size_t Limit;
};

std::string DecodeFlateStep(const std::string& data, const TFilterStep& step) {
  return step.Predicted ? FlateDecodeWithPredictor(data, PredictorParams(step.Parms), step.Limit)
                        : FlateDecodeString(data, step.Limit);
}

std::string DecodeLZWStep(const std::string& data, const TFilterStep& step) {
  TPDFLZWDecompressor lzw;
  lzw.MSBFirst = true;
  lzw.InitialCodeWidth = 9;
  lzw.EarlyChange = ParamInteger(step.Parms, "EarlyChange", 1) == 1;
  lzw.OutputLimit = step.Limit;
  std::string result = lzw.Decode(data);
  // LZW data takes the same predictors as Flate data.
  if (step.Predicted) result = UndoPredictor(result, PredictorParams(step.Parms));
  return result;
}

std::string DecodeAscii85Step(const std::string& data, const TFilterStep& step) {
  return DecodeAscii85(data, step.Limit);
}

// Hexadecimal text decodes to at most half its size, so it needs no limit of its own.
std::string DecodeASCIIHexStep(const std::string& data, const TFilterStep& step) {
  return DecodeASCIIHex(data);
}

std::string DecodeRunLengthStep(const std::string& data, const TFilterStep& step) {
  return DecodeRunLength(data, step.Limit);
}

// How a filter reads the Predictor entry: Flate undoes every value other than 1 (none), and an unknown
// one empties the data; the others undo only values above 1.
enum class TPredictorRule : uint8_t { AnyButOne, AboveOne };

struct TStreamDecoder {
  std::string_view Name;
  std::string_view ShortName;  // empty when the filter has none
  // nullptr for the filters whose data is not decoded here (the image filters): the data is left as it is.
  std::string (*Decode)(const std::string& data, const TFilterStep& step);
  // A shorter run gives the start of the full output, so the last filter of a chain may stop early.
  bool Stops;
  TPredictorRule Predictor;
};

constexpr TStreamDecoder kStreamDecoders[] = {
    {"FlateDecode", "Fl", DecodeFlateStep, true, TPredictorRule::AnyButOne},
    {"LZWDecode", "LZW", DecodeLZWStep, true, TPredictorRule::AboveOne},
    {"ASCII85Decode", "A85", DecodeAscii85Step, true, TPredictorRule::AboveOne},
    {"ASCIIHexDecode", "AHx", DecodeASCIIHexStep, false, TPredictorRule::AboveOne},
    {"RunLengthDecode", "RL", DecodeRunLengthStep, true, TPredictorRule::AboveOne},
    {"DCTDecode", "DCT", nullptr, false, TPredictorRule::AboveOne},
    {"JPXDecode", "", nullptr, false, TPredictorRule::AboveOne},
    {"JBIG2Decode", "", nullptr, false, TPredictorRule::AboveOne},
    {"CCITTFaxDecode", "CCF", nullptr, false, TPredictorRule::AboveOne},
};

// The decoder of a filter name, full or abbreviated; nullptr for an unknown name.
const TStreamDecoder* FindStreamDecoder(std::string_view name) {
  for (const TStreamDecoder& d : kStreamDecoders)
    if (name == d.Name || (!d.ShortName.empty() && name == d.ShortName)) return &d;
  return nullptr;
}

}  // namespace

void TPDFStream::StoreData(const std::string& bytes, bool compress) {
  if (compress) {
    SetData(FlateEncodeString(bytes));
    FDictionary->DeleteKey("Filter");
    // Parameters of the filters the data had before would corrupt the new data for every reader.
    FDictionary->DeleteKey("DecodeParms");
    FDictionary->DeleteKey("DP");
    FDictionary->SetValue("Filter", Owner->NewName("FlateDecode"));
  } else {
    SetData(bytes);
    FDictionary->DeleteKey("Filter");
  }
}

void TPDFStream::LoadFromStream(TStream& stream, bool compress) {
  stream.SetPosition(0);
  std::string bytes = stream.ReadAll();
  if (!bytes.empty())
    StoreData(bytes, compress);
  else
    SetData(std::string());
}

std::string TPDFStream::GetDecodedData() const {
  bool whole = true;
  return GetDecodedPrefix(SIZE_MAX, whole);
}

std::string TPDFStream::GetDecodedPrefix(size_t wanted, bool& whole) const {
  whole = true;
  if (FData.empty()) return std::string();

  std::vector<std::string> filters;
  TPDFObject* filter = FDictionary->GetValue("Filter", true, true);
  if (auto* name = PDFCast<TPDFName>(filter)) {
    filters.push_back(name->Value);
  } else if (auto* list = PDFCast<TPDFArray>(filter)) {
    for (int32_t i = 0; i < list->Count(); ++i)
      if (auto* item = PDFCast<TPDFName>(list->GetItem(i))) filters.push_back(item->Value);
  }
  if (filters.empty()) return FData;

  std::vector<const TPDFDictionary*> parms(filters.size(), nullptr);
  TPDFObject* parmsValue = FDictionary->IndexOf("DecodeParms", true) >= 0 ? FDictionary->GetValue("DecodeParms")
                                                                          : FDictionary->GetValue("DP");
  if (auto* dict = PDFCast<TPDFDictionary>(parmsValue)) {
    parms[0] = dict;
  } else if (auto* list = PDFCast<TPDFArray>(parmsValue)) {
    for (int32_t i = 0; i < list->Count() && i < static_cast<int32_t>(filters.size()); ++i)
      parms[static_cast<size_t>(i)] = PDFCast<TPDFDictionary>(PDFResolved(list->GetItem(i)));
  }

  // Every step of the chain is held to one limit taken from the stored size, so chained filters cannot
  // multiply their expansions.
  const size_t limit = DecodedSizeLimit(FData.size());
  std::string result = FData;
  for (size_t i = 0; i < filters.size(); ++i) {
    const TStreamDecoder* decoder = FindStreamDecoder(filters[i]);
    const TPDFDictionary* p = parms[i];
    const int32_t predictor = p ? PredictorParams(p).Predictor : 1;
    const bool predicted = decoder && decoder->Predictor == TPredictorRule::AnyButOne ? predictor != 1 : predictor > 1;
    // Only the last step may stop early (an earlier one would cut the input of the next), and only
    // where the output of a shorter run is the start of the full output: not through a predictor,
    // whose rows would be cut.
    size_t stepLimit = limit;
    if (i + 1 == filters.size() && wanted < limit && !predicted && decoder && decoder->Stops) stepLimit = wanted;
    // Image filters and unknown names leave the data as it is.
    if (decoder && decoder->Decode) result = decoder->Decode(result, TFilterStep{p, predicted, stepLimit});
    if (i + 1 == filters.size() && stepLimit < limit && result.size() >= stepLimit) whole = false;
  }
  return result;
}

}  // namespace kavrel
