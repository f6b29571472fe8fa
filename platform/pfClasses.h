// Byte streams of the class library: the abstract stream, a stream over an operating-system file
// descriptor, the one open of a regular file by name, a stream over a regular file it owns and an
// in-memory stream.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel {

// Opens a regular file by its UTF-8 name. The open does not block (a FIFO without a writer or a device
// never holds the caller) and the descriptor is kept only for a regular file, blocking again and closed
// on exec. flags are the access (O_RDONLY, O_WRONLY, O_RDWR), optionally with O_CREAT and O_TRUNC
// (created files get mode 0666 less the umask). Answers the descriptor, or -1 with error (when given)
// set to the errno value: EISDIR for a directory, EINVAL for another file that is not regular, ENOENT
// for an empty name or one that holds a NUL.
int OpenRegularFileUtf8(const std::string& path, int flags, int* error = nullptr);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns the number delivered (0 at the end or on failure).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, -1 on failure.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual int64_t GetSize();

  // Reads the whole rest of the stream from the current position.
  std::string ReadAll();
  void WriteString(const std::string& bytes) { Write(bytes.data(), static_cast<int64_t>(bytes.size())); }
};

// A stream over a file descriptor. A negative handle is the invalid handle: reads deliver nothing,
// the size and the position read as -1.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle;
};

// A stream over a descriptor it owns and closes; from a name, a regular file opened for reading by
// OpenRegularFileUtf8 (the invalid handle when that fails).
class TFileStream : public THandleStream {
 public:
  explicit TFileStream(int handle) : THandleStream(handle) {}
  explicit TFileStream(const std::string& utf8Name);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
};

// A stream over a byte string it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  const std::string& Data() const { return FData; }
  std::string& Data() { return FData; }
  void Clear() {
    FData.clear();
    FPosition = 0;
  }

 private:
  std::string FData;
  int64_t FPosition = 0;
};

}  // namespace kavrel
