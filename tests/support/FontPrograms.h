// Helpers for the tests and benchmarks of font programs: Type 1 encryption and charstrings, the font
// files of a folder, the CFF table of an OpenType file and the FontFile stream of an installed Type 1
// file, and the URW folders set for a test. Needs no GoogleTest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {
class TPDFStream;
class TPDFStructure;
}  // namespace kavrel

namespace kavrel::test {

// The plain bytes encrypted the Type 1 way (eexec key 55665, charstring key 4330), without lead bytes.
std::string Type1Encrypt(const std::string& plain, uint16_t key);

// Type 1 charstring bytes: numbers in their shortest form, operators as given (escape operators as 12 n).
struct TType1CharString {
  std::string Bytes;
  TType1CharString& N(int32_t v);
  TType1CharString& Op(int b);
  TType1CharString& Esc(int b) { return Op(12).Op(b); }
};

// The files of a folder whose names end in the extension (".otf"), sorted; none when the folder cannot
// be read.
std::vector<std::string> FilesWithExtension(const std::string& folder, const std::string& extension);

// The CFF table of an OpenType file, or empty when the file has none whose bytes lie inside the file.
std::string CFFTable(const std::string& font);

// A new FontFile stream of a Type 1 file as installed (PFA): Length1 up to and including the line
// breaks after "eexec", Length2 to the trailer of zeros, Length3 the rest.
TPDFStream* PfaFontFileStream(TPDFStructure& s, const std::string& file);

// The folders searched for URW's font programs (pfFontFaces.h) set to the ones given for the guard's
// life (none: no URW program is installed), then put back.
class TURWFoldersGuard {
 public:
  explicit TURWFoldersGuard(std::vector<std::string> folders);
  ~TURWFoldersGuard();
  TURWFoldersGuard(const TURWFoldersGuard&) = delete;
  TURWFoldersGuard& operator=(const TURWFoldersGuard&) = delete;

 private:
  std::vector<std::string> FSaved;
};

}  // namespace kavrel::test
