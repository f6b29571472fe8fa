/*
 * Keeps a process-wide list of registered font files, each entered under the path it was added by.
 * That path may be a font or a small text file naming one; adding follows such a file for one
 * step, so what it names must itself look like a font. Adding and removing change the list and a
 * generation counter together under one mutex. The two getters copy out the list and the counter,
 * so a caller can tell by a changed number that its copy is stale.
 */
#include "platform/pfFonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// First line of a resource file; the second line is the font file's path, the third the hidden flag.
constexpr std::string_view kResourceMagic = "KAVREL-FONT-RESOURCE 1\n";
// A resource file is tiny; anything longer is not one of ours.
constexpr size_t kMaxResourceSize = PATH_MAX + 64;

struct TFontRegistration {
  std::string Key;       // the resource path as canonicalised at registration
  std::string FontFile;  // the font file itself
};

std::mutex gMutex;
std::vector<TFontRegistration> gRegistrations;
// Goes up by one on each successful add or remove and never falls, so an add followed by its
// remove still shows as a change.
uint64_t gGeneration = 0;

bool UsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return UsablePath(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves links and relative parts so that different spellings of one file give the same key.
// When the path can't be resolved, for example because the file is gone, it comes back unchanged.
std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (UsablePath(path) && ::realpath(path.c_str(), buffer)) return buffer;
  return path;
}

// Reads up to limit bytes from the start of a regular file.
bool ReadHead(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  const int fd = OpenRegularFileUtf8(path, O_RDONLY);
  if (fd < 0) return false;
  out.resize(limit);
  size_t done = 0;
  while (done < limit) {
    ssize_t n = ::read(fd, out.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file shorter than limit, or a read error part way, leaves just the bytes read; callers must
  // check the length.
  out.resize(done);
  return true;
}

bool LooksLikeFont(const std::string& head) {
  if (head.size() < 4) return false;
  // memcmp looks at all four bytes, whereas a comparison with a C string would stop at the first
  // zero byte.
  if (std::memcmp(head.data(), "\x00\x01\x00\x00", 4) == 0) return true;
  if (head.compare(0, 4, "true") == 0 || head.compare(0, 4, "OTTO") == 0 || head.compare(0, 4, "ttcf") == 0)
    return true;
  return static_cast<unsigned char>(head[0]) == 0x80 && head[1] == 0x01;
}

// The font file a resource file names, empty when the file is not a resource file.
std::string ResourceTarget(const std::string& content) {
  if (content.compare(0, kResourceMagic.size(), kResourceMagic) != 0) return {};
  size_t start = kResourceMagic.size();
  size_t end = content.find('\n', start);
  if (end == std::string::npos) return {};
  return content.substr(start, end - start);
}

}  // namespace

int32_t AddFontResourceUtf8(const std::string& path) {
  std::string head;
  // The limit leaves room for the longest path: with PATH_MAX 4096 it is 4160, and 23 bytes of
  // first line, 4095 of path, a newline and 7 of flag make 4126.
  if (!ReadHead(path, kMaxResourceSize, head)) return 0;
  std::string fontFile;
  if (LooksLikeFont(head)) {
    fontFile = Canonical(path);
  } else {
    std::string target = ResourceTarget(head);
    std::string fontHead;
    if (target.empty() || !ReadHead(target, 4, fontHead) || !LooksLikeFont(fontHead)) return 0;
    fontFile = Canonical(target);
  }
  std::lock_guard<std::mutex> lock(gMutex);
  // Duplicates are kept: a path added twice is listed twice and needs two removals.
  gRegistrations.push_back({Canonical(path), std::move(fontFile)});
  ++gGeneration;
  return 1;
}

bool RemoveFontResourceUtf8(const std::string& path) {
  if (!UsablePath(path)) return false;
  std::string key = Canonical(path);
  std::lock_guard<std::mutex> lock(gMutex);
  // The latest registration goes first, so repeated add/remove pairs nest.
  for (auto it = gRegistrations.rbegin(); it != gRegistrations.rend(); ++it) {
    // The second test still finds an entry whose recorded path has since become a link to another
    // place.
    if (it->Key == key || it->Key == path) {
      // A reverse iterator's base() lies one element past the one it refers to; for the last of
      // three entries, next(it).base() is index 2, the entry itself.
      gRegistrations.erase(std::next(it).base());
      ++gGeneration;
      return true;
    }
  }
  return false;
}

bool CreateFontResourceFile(uint32_t hidden, const std::string& resourceFile, const std::string& fontFile,
                            const std::string& currentPath) {
  if (!UsablePath(resourceFile) || !UsablePath(fontFile)) return false;
  std::string font = fontFile;
  if (font[0] != '/' && !currentPath.empty()) {
    font = currentPath;
    if (font.back() != '/') font.push_back('/');
    font += fontFile;
  }
  // The path takes one line of the resource file, so a newline in it would cut it short when read
  // back.
  if (!IsRegularFile(font) || font.find('\n') != std::string::npos) return false;
  font = Canonical(font);
  std::string content(kResourceMagic);
  content += font;
  content += '\n';
  content += hidden ? "hidden\n" : "shared\n";
  int fd = ::open(resourceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // Removes a partly written file, which could otherwise be read back with a cut path.
  if (!ok) ::unlink(resourceFile.c_str());
  return ok;
}

std::vector<std::string> GetPrivateFontFiles() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> files;
  files.reserve(gRegistrations.size());
  for (const auto& r : gRegistrations) files.push_back(r.FontFile);
  return files;
}

uint64_t GetPrivateFontGeneration() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gGeneration;
}

}  // namespace kavrel
