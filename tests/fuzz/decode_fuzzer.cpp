// The stream decoders. The first bytes choose the filter chain and the decode parameters; the rest is
// the stored stream data, decoded through TPDFStream as a document would, and through the decoders'
// own entry points (the Flate reader among them, against the one-shot decoder).
//   byte 0: filter chain (see kChains), byte 1: predictor, byte 2: colours, byte 3: bits per component,
//   byte 4: columns, byte 5: flags (bit 0 EarlyChange, bit 1 LZW bit order, bits 2-5 LZW code width).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFLZW.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfSysUtils.h"

using namespace kavrel;

namespace {

const char* const kChains[] = {
    "/FlateDecode",
    "/LZWDecode",
    "/ASCII85Decode",
    "/ASCIIHexDecode",
    "/RunLengthDecode",
    "[ /ASCII85Decode /FlateDecode ]",
    "[ /ASCIIHexDecode /LZWDecode ]",
    "[ /RunLengthDecode /ASCII85Decode ]",
    "[ /AHx /A85 /RL /Fl ]",
    "/Fl",
    "/LZW",
    "/A85",
    "/AHx",
    "/RL",
    "[ /FlateDecode /FlateDecode ]",
    "[ /Crypt /LZWDecode ]",
};
constexpr size_t kChainCount = sizeof(kChains) / sizeof(kChains[0]);
const int32_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 0, 3, -1, 255};
const int32_t kBits[] = {1, 2, 4, 8, 16, 0, 3, 32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t chain = data[0];
  TPredictorParams p;
  p.Predictor = kPredictors[data[1] % (sizeof(kPredictors) / sizeof(kPredictors[0]))];
  p.Colors = data[2] % 8;
  p.BitsPerComponent = kBits[data[3] % (sizeof(kBits) / sizeof(kBits[0]))];
  p.Columns = data[4] <= 200 ? data[4] : (data[4] - 200) * 97;
  const uint8_t flags = data[5];
  const std::string body(reinterpret_cast<const char*>(data) + 6, size - 6);

  std::string parms = "<< /Predictor " + std::to_string(p.Predictor) + " /Colors " + std::to_string(p.Colors) +
                      " /BitsPerComponent " + std::to_string(p.BitsPerComponent) + " /Columns " +
                      std::to_string(p.Columns) + " /EarlyChange " + std::to_string(flags & 1) + " >>";
  std::string dict = std::string("<< /Filter ") + kChains[chain % kChainCount];
  if (chain & 0x80) dict += " /DecodeParms " + parms;
  if (chain & 0x40) dict += " /DP [ null " + parms + " ]";
  dict += " >>";

  try {
    TPDFStructure s;
    TPDFStream* st = s.NewStream("");
    auto* d = PDFCast<TPDFDictionary>(s.ParseObject(dict));
    if (!d) __builtin_trap();
    st->SetDictionary(d);
    st->SetData(body);
    const std::string full = st->GetDecodedData();
    // A decode that may stop early gives the start of the full one, at least as much as asked for
    // unless it is the whole.
    const size_t wanted = static_cast<size_t>(flags >> 4) * 37 + 1;
    bool whole = false;
    const std::string prefix = st->GetDecodedPrefix(wanted, whole);
    if (whole ? prefix != full : prefix.size() < wanted || full.compare(0, prefix.size(), prefix) != 0)
      __builtin_trap();
  } catch (const Exception&) {
  }

  // The decoders by themselves; the Flate reader, in pieces of a size the flags choose, gives the one-shot
  // decoder's bytes.
  try {
    const size_t limit = flags & 2 ? static_cast<size_t>(flags) * 11 : SIZE_MAX;
    const std::string whole = FlateDecodeWithPredictor(body, p, limit);
    TFlateReader reader(body, p, limit);
    std::string pieces;
    uint8_t buffer[64];
    const size_t piece = 1 + (flags >> 2) % 64;
    for (size_t n; (n = reader.Read(buffer, piece)) > 0;) pieces.append(reinterpret_cast<char*>(buffer), n);
    if (pieces != whole) __builtin_trap();
  } catch (const Exception&) {
  }
  try {
    UndoPredictor(body, p);
  } catch (const Exception&) {
  }
  try {
    TPDFLZWDecompressor lzw;
    lzw.EarlyChange = flags & 1;
    lzw.MSBFirst = !(flags & 2);
    lzw.InitialCodeWidth = 1 + ((flags >> 2) & 15);
    lzw.Decode(body);
  } catch (const Exception&) {
  }
  try {
    const std::string full = DecodeAscii85(body);
    const size_t limit = static_cast<size_t>(flags) * 3;
    if (DecodeAscii85(body, limit) != full.substr(0, limit)) __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
