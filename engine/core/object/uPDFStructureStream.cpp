// Storing data into streams and taking it out again through the general-purpose stream filters.
#include <algorithm>
#include <vector>

#include "engine/core/object/uPDFAscii85.h"
#include "engine/core/object/uPDFFlate.h"
#include "engine/core/object/uPDFLZW.h"
#include "engine/core/object/uPDFStructure.h"

namespace kavrel {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

}  // namespace

// ASCIIHexDecode: pairs of hexadecimal digits up to ">"; white space and other bytes are skipped, and a
// final single digit counts as if followed by 0.
std::string DecodeASCIIHex(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 2 + 1);
  int high = -1;
  for (char c : data) {
    if (c == '>') break;
    const int v = HexDigitValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high * 16);
  return out;
}

// RunLengthDecode: a length byte 0..127 copies the next length + 1 bytes, 129..255 repeats the next byte
// 257 - length times, 128 ends the data. Truncated data yields what was decoded.
static std::string DecodeRunLengthLimited(std::string_view data, size_t limit) {
  std::string out;
  out.reserve(std::min(data.size() * 2, limit));
  size_t i = 0;
  const size_t n = data.size();
  while (i < n && out.size() < limit) {
    const unsigned len = static_cast<unsigned char>(data[i++]);
    if (len == 128) break;
    if (len < 128) {
      const size_t count = std::min<size_t>(len + 1, n - i);
      out.append(data.substr(i, count));
      i += count;
      if (count < len + 1) break;
    } else {
      if (i >= n) break;
      out.append(257 - len, data[i++]);
    }
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string DecodeRunLength(std::string_view data) {
  return DecodeRunLengthLimited(data, SIZE_MAX);
}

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
    const std::string& f = filters[i];
    const TPDFDictionary* p = parms[i];
    // A Flate predictor other than 1 (none) is undone, and an unknown one empties the data; LZW undoes
    // only the known ones.
    const int32_t predictor = p ? PredictorParams(p).Predictor : 1;
    const bool isFlate = f == "FlateDecode" || f == "Fl";
    const bool predicted = isFlate ? predictor != 1 : predictor > 1;
    // Only the last step may stop early (an earlier one would cut the input of the next), and only
    // where the output of a shorter run is the start of the full output: not through a predictor,
    // whose rows would be cut.
    size_t stepLimit = limit;
    if (i + 1 == filters.size() && wanted < limit && !predicted &&
        (isFlate || f == "LZWDecode" || f == "LZW" || f == "RunLengthDecode" || f == "RL" || f == "ASCII85Decode" ||
         f == "A85"))
      stepLimit = wanted;
    if (isFlate) {
      result = predicted ? FlateDecodeWithPredictor(result, PredictorParams(p), limit)
                         : FlateDecodeString(result, stepLimit);
    } else if (f == "ASCII85Decode" || f == "A85") {
      result = DecodeAscii85(result, stepLimit);
    } else if (f == "LZWDecode" || f == "LZW") {
      TPDFLZWDecompressor lzw;
      lzw.MSBFirst = true;
      lzw.InitialCodeWidth = 9;
      lzw.EarlyChange = ParamInteger(p, "EarlyChange", 1) == 1;
      lzw.OutputLimit = stepLimit;
      result = lzw.Decode(result);
      // LZW data takes the same predictors as Flate data.
      if (predicted) result = UndoPredictor(result, PredictorParams(p));
    } else if (f == "ASCIIHexDecode" || f == "AHx") {
      result = DecodeASCIIHex(result);
    } else if (f == "RunLengthDecode" || f == "RL") {
      result = DecodeRunLengthLimited(result, stepLimit);
    }
    // Image filters and unknown names leave the data as it is.
    if (i + 1 == filters.size() && stepLimit < limit && result.size() >= stepLimit) whole = false;
  }
  return result;
}

}  // namespace kavrel
