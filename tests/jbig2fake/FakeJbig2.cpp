// Stand-ins for the JBIG2 decoder library that record how the bridge calls them. One source, four
// builds: FAKE_JBIG2_ECHO (the run gives back the input it was handed; the file call copies the data
// file to the output), FAKE_JBIG2_GLOBALSONLY (the file call only), FAKE_JBIG2_EMPTYREAD (the run
// reads nothing), FAKE_JBIG2_FAILINIT (the run does not start). The fake_* functions let a test that
// holds the library open read the record.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<int32_t> pieces;
std::string input;
size_t position = 0;
int32_t closes = 0;
uint32_t modes[2] = {0, 0};
std::string names[3];
}  // namespace

extern "C" {

int32_t fake_piece_count() {
  return static_cast<int32_t>(pieces.size());
}
int32_t fake_piece_size(int32_t i) {
  return pieces.at(static_cast<size_t>(i));
}
int32_t fake_close_count() {
  return closes;
}
uint32_t fake_file_mode(int32_t i) {
  return modes[i];
}
const char* fake_file_name(int32_t i) {
  return names[i].c_str();
}
void fake_reset() {
  pieces.clear();
  input.clear();
  position = 0;
  closes = 0;
}

int32_t jbig2decodeglobals(const char* globals, const char* data, const char* output) {
  names[0] = globals;
  names[1] = data;
  names[2] = output;
  struct stat st {};
  modes[0] = stat(globals, &st) == 0 ? st.st_mode & 07777 : 0;
  modes[1] = stat(data, &st) == 0 ? st.st_mode & 07777 : 0;
  std::FILE* in = std::fopen(data, "rb");
  if (!in) return 1;
  std::FILE* out = std::fopen(output, "wb");
  if (!out) {
    std::fclose(in);
    return 1;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) std::fwrite(buffer, 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return 0;
}

#ifndef FAKE_JBIG2_GLOBALSONLY
int32_t jbig2image_init() {
#ifdef FAKE_JBIG2_FAILINIT
  return 1;
#else
  pieces.clear();
  input.clear();
  position = 0;
  return 0;
#endif
}

int32_t jbig2image_write(const void* data, int32_t size) {
  pieces.push_back(size);
  input.append(static_cast<const char*>(data), static_cast<size_t>(size));
  return 0;
}

int32_t jbig2image_read(void* buffer, int32_t size) {
#ifdef FAKE_JBIG2_EMPTYREAD
  return 0;
#else
  const size_t n = std::min(static_cast<size_t>(size), input.size() - position);
  std::memcpy(buffer, input.data() + position, n);
  position += n;
  return static_cast<int32_t>(n);
#endif
}

int32_t jbig2image_close() {
  ++closes;
  return 0;
}
#endif
}
