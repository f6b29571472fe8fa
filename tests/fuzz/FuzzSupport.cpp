/*
 * Supplies PDF input to the fuzz targets, as a file on disk or as text in memory. WriteTempPdf
 * reuses one file per process, so each call replaces the bytes of the one before. Stream builds an
 * object's text, which PdfFileOfObjects can number and index by byte offset.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::fuzz {

namespace {

struct TTempFile {
  std::string Path;
  int Fd = -1;

  TTempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kavrel-fuzz-XXXXXX.pdf";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 4 is the length of ".pdf", which stays; the X's before it are replaced in place, hence
    // the writable, null-terminated copy.
    Fd = mkstemps(name.data(), 4);
    if (Fd < 0) {
      std::perror("mkstemps");
      std::abort();
    }
    Path = name.data();
  }
  ~TTempFile() {
    if (Fd >= 0) close(Fd);
    unlink(Path.c_str());
  }
};

TTempFile& Temp() {
  static TTempFile file;
  return file;
}

}  // namespace

const std::string& WriteTempPdf(const uint8_t* data, size_t size) {
  TTempFile& t = Temp();
  // Truncating does not move the file position, so without the seek a gap of zeros would precede
  // the new bytes.
  if (ftruncate(t.Fd, 0) != 0 || lseek(t.Fd, 0, SEEK_SET) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(t.Fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return t.Path;
}

std::string Stream(const std::string& entries, std::string_view data) {
  // /Length leaves out the line break before endstream.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
         "\nendstream";
}

std::string PdfFileOfObjects(const std::vector<std::string>& objects) {
  std::string text = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t table = text.size();
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    // Padded to ten digits: object 1 follows the 9-byte header, giving 0000000009.
    std::string digits = std::to_string(offset);
    text += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(table) + "\n%%EOF\n";
  return text;
}

}  // namespace kavrel::fuzz
