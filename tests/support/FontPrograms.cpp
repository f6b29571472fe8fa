/*
 * Makes and takes apart font program bytes for tests: it encrypts and encodes Type 1 data, cuts
 * the CFF table out of an OpenType file and measures the three parts of a PFA file. A guard swaps
 * the process-wide list of URW folders and restores it when destroyed, so nested guards must end
 * in reverse order.
 */
#include "tests/support/FontPrograms.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/object/uPDFStructure.h"
#include "platform/pfFontFaces.h"

namespace kavrel::test {

// Each cipher byte feeds the next state, so the result depends on all bytes before it. With key
// 55665 (hex D971) a first byte 0 becomes D9.
std::string Type1Encrypt(const std::string& plain, uint16_t key) {
  std::string cipher;
  uint32_t r = key;
  for (unsigned char p : plain) {
    const uint32_t c = p ^ (r >> 8);
    cipher.push_back(static_cast<char>(c));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  return cipher;
}

TType1CharString& TType1CharString::N(int32_t v) {
  if (v >= -107 && v <= 107) {
    Bytes.push_back(static_cast<char>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    // The first byte carries the multiple of 256: 1000 leaves 892 = 3 * 256 + 124 and gives 250,
    // 124.
    Bytes.push_back(static_cast<char>((v - 108) / 256 + 247));
    Bytes.push_back(static_cast<char>((v - 108) % 256));
  } else if (v <= -108 && v >= -1131) {
    Bytes.push_back(static_cast<char>((-v - 108) / 256 + 251));
    Bytes.push_back(static_cast<char>((-v - 108) % 256));
  } else {
    Bytes.push_back(static_cast<char>(255));
    for (int s = 24; s >= 0; s -= 8) Bytes.push_back(static_cast<char>((static_cast<uint32_t>(v) >> s) & 0xFF));
  }
  return *this;
}

TType1CharString& TType1CharString::Op(int b) {
  Bytes.push_back(static_cast<char>(b));
  return *this;
}

std::vector<std::string> FilesWithExtension(const std::string& folder, const std::string& extension) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == extension) files.push_back(e.path().string());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string CFFTable(const std::string& font) {
  if (font.size() < 12) return {};
  auto u = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(font[at + static_cast<size_t>(i)]);
    return v;
  };
  const uint32_t tables = u(4, 2);
  for (uint32_t t = 0; t < tables && 12 + 16 * (t + 1) <= font.size(); ++t) {
    const size_t rec = 12 + 16 * t;
    // The sum is made in 64 bits, so a large offset and length cannot wrap round and pass the
    // check.
    if (font.compare(rec, 4, "CFF ") == 0 && u(rec + 8, 4) + static_cast<uint64_t>(u(rec + 12, 4)) <= font.size())
      return font.substr(u(rec + 8, 4), u(rec + 12, 4));
  }
  return {};
}

TPDFStream* PfaFontFileStream(TPDFStructure& s, const std::string& file) {
  TPDFStream* stream = s.NewStream(file);
  const size_t eexec = file.find("eexec");
  size_t length1 = eexec == std::string::npos ? 0 : eexec + 5;
  while (length1 < file.size() && (file[length1] == '\r' || file[length1] == '\n')) ++length1;
  const size_t zeros = file.find("0000000000", length1);
  // Without a run of zeros the encrypted part reaches the end of the file and Length3 becomes 0;
  // the three lengths add up to the file's size.
  const size_t length2 = (zeros == std::string::npos ? file.size() : zeros) - length1;
  stream->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(length1)));
  stream->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(length2)));
  stream->Dictionary()->SetValue("Length3", s.NewNumeric(static_cast<double>(file.size() - length1 - length2)));
  return stream;
}

TURWFoldersGuard::TURWFoldersGuard(std::vector<std::string> folders) : FSaved(URWFontFolders()) {
  SetURWFontFolders(std::move(folders));
}

TURWFoldersGuard::~TURWFoldersGuard() {
  SetURWFontFolders(std::move(FSaved));
}

}  // namespace kavrel::test
