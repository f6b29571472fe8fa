/*
 * Moves bytes for the streams: descriptor streams pass through to read, write and lseek, while the
 * memory stream walks a position over its string. The base class builds its size and read-to-end
 * on the virtual Seek and Read. Reads and writes share one position, kept by the kernel for a
 * descriptor and in FPosition for memory. Descriptor failures come back as short counts or -1.
 */
#include "platform/pfClasses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kavrel {

// Measures by seeking to the end and back, so the position moves briefly; a stream that cannot
// seek answers -1 before anything has moved.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  if (pos < 0) return -1;
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

std::string TStream::ReadAll() {
  std::string result;
  int64_t pos = GetPosition();
  int64_t size = GetSize();
  // The size only saves reallocations: the loop below reads until nothing comes, so an unseekable
  // stream or one that grows is still read.
  if (pos >= 0 && size > pos) result.reserve(static_cast<size_t>(size - pos));
  char chunk[65536];
  for (;;) {
    int64_t n = Read(chunk, sizeof chunk);
    if (n <= 0) break;
    result.append(chunk, static_cast<size_t>(n));
  }
  return result;
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (FHandle < 0 || count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    // A signal before any byte moved is no failure, so the call is repeated; end of file or
    // another error returns what was gathered so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (FHandle < 0 || count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FHandle < 0) return -1;
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int OpenRegularFileUtf8(const std::string& path, int flags, int* error) {
  int failure = 0;
  int fd = -1;
  if (path.empty() || path.find('\0') != std::string::npos) {
    failure = ENOENT;
  } else {
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    // The type is checked on the open descriptor, not the name, so the file checked is the file
    // returned.
    struct stat st;
    if (fd < 0) {
      failure = errno;
    } else if (::fstat(fd, &st) != 0) {
      failure = errno;
    } else if (!S_ISREG(st.st_mode)) {
      failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
      const int fl = ::fcntl(fd, F_GETFL);
      // O_NONBLOCK was only needed for the open itself; the other status flags are kept.
      if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (failure != 0 && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (error) *error = failure;
  return fd;
}

TFileStream::TFileStream(const std::string& utf8Name) : THandleStream(OpenRegularFileUtf8(utf8Name, O_RDONLY)) {}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition + count);
  // Grows only when writing past the end: 3 bytes with the position at 5 and 2 written become 7,
  // bytes 3 and 4 zero. An overwrite inside keeps the tail.
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? FPosition
                                                    : static_cast<int64_t>(FData.size());
  int64_t pos = base + offset;
  // A position past the end is accepted, where Read delivers 0; one before the start leaves the
  // old position.
  if (pos < 0) return -1;
  FPosition = pos;
  return pos;
}

}  // namespace kavrel
