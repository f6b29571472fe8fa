// Run-time basics the engine builds on: the one exception base and the assertion helper.
#pragma once

#include <exception>
#include <string>

namespace kavrel {

// Base of every exception the engine raises. The message is 8-bit text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A failed internal check: "<message> (<unit>, line <n>)".
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Index out of range in one of the list classes.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be created.
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be opened, read or written.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void RaiseAssertion(const char* message, const char* unit, int line);

// Checks an internal condition; the message names the unit and the line.
#define KAVREL_ASSERT(cond, msg)                                      \
  do {                                                                \
    if (!(cond)) ::kavrel::RaiseAssertion((msg), __FILE__, __LINE__); \
  } while (0)

// The list index error: "List index out of bounds (<i>)".
[[noreturn]] void RaiseListIndexError(long long index);

}  // namespace kavrel
