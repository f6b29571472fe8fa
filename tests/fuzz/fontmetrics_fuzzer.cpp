// The readers of font metrics and program files: the first byte picks the reader (PFM, AFM, PFB/PFA,
// packaged font file), the rest is the file. Every result must stay within what the data can hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/fonts/uPDFFont.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const TPFMInfo m = ReadPFMInfoFromBytes(file);
      if (m.Widths.size() > 256 || m.FontName.size() > file.size()) __builtin_trap();
      break;
    }
    case 1: {
      const TPFMInfo m = ReadAFMInfoFromBytes(file);
      if (m.Widths.size() > 256) __builtin_trap();
      if (!m.Widths.empty() && static_cast<int64_t>(m.Widths.size()) != m.LastChar - m.FirstChar + 1) __builtin_trap();
      break;
    }
    case 2: {
      const TPFBFile p = ReadPFBFromBytes(file);
      if (p.Program.size() > file.size() + 1) __builtin_trap();
      if (p.Length1 < 0 || p.Length2 < 0 || p.Length3 < 0 ||
          static_cast<uint64_t>(p.Length1 + p.Length2 + p.Length3) != p.Program.size())
        __builtin_trap();
      break;
    }
    default:
      try {
        const TPackagedFont p = ReadPackagedFontFromBytes(file);
        if (p.Name.size() + p.Program.size() + 4 * p.Widths.size() > file.size()) __builtin_trap();
      } catch (const EPDFFontError&) {
      }
      break;
  }
  return 0;
}
