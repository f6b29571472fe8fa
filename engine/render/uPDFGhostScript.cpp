#include "engine/render/uPDFGhostScript.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_GHOSTSCRIPT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_GHOSTSCRIPT_ASAN 1
#endif
#endif

namespace kavrel {

namespace {

// What gsapi_init_with_args answers when the command line ends with "quit" (gs_error_Quit).
constexpr int kGhostscriptQuit = -101;

// Ghostscript's library interface (iapi.h); on this platform its calling convention is the default one.
using TGsNewInstance = int (*)(void** instance, void* callerHandle);
using TGsInitWithArgs = int (*)(void* instance, int argc, char** argv);
using TGsDeleteInstance = void (*)(void* instance);
using TGsExit = int (*)(void* instance);
using TGsStdinFunction = int (*)(void* callerHandle, char* buffer, int length);
using TGsOutputFunction = int (*)(void* callerHandle, const char* text, int length);
using TGsSetStdio = int (*)(void* instance, TGsStdinFunction in, TGsOutputFunction out, TGsOutputFunction err);

// The process-wide library; its destructor unloads it when the module that holds the engine is unloaded
// or the process ends.
struct TGhostscriptLibrary {
  TDynamicLibrary Library;
  TDynamicLibrary Retained;  // RetainGhostscriptUntilNextRun
  uint8_t State = kGhostscriptNotLoaded;
  TGsNewInstance NewInstance = nullptr;
  TGsInitWithArgs InitWithArgs = nullptr;
  TGsDeleteInstance DeleteInstance = nullptr;
  TGsExit Exit = nullptr;
  TGsSetStdio SetStdio = nullptr;

  void Clear() {
    Library.Unload();
    State = kGhostscriptNotLoaded;
    NewInstance = nullptr;
    InitWithArgs = nullptr;
    DeleteInstance = nullptr;
    Exit = nullptr;
    SetStdio = nullptr;
  }
};

TGhostscriptLibrary& Ghostscript() {
  static TGhostscriptLibrary library;
  return library;
}

template <typename T>
T Resolve(const TDynamicLibrary& library, const char* name, bool& complete) {
  void* address = library.Symbol(name);
  if (!address) complete = false;
  return reinterpret_cast<T>(address);
}

// Takes a block Ghostscript writes, answering it as written in full: dropped, or kept (up to
// kMaxGhostscriptMessages bytes) in the string the caller handle points to.
int TakeOutput(void* callerHandle, const char* text, int length) {
  if (callerHandle && text && length > 0) {
    std::string& messages = *static_cast<std::string*>(callerHandle);
    const size_t room = kMaxGhostscriptMessages - std::min(messages.size(), kMaxGhostscriptMessages);
    messages.append(text, std::min(room, static_cast<size_t>(length)));
  }
  return length;
}

// Unloads the library when a run ends, however it ends, and ends a retained reference.
struct TUnloadAtEnd {
  TUnloadAtEnd() = default;
  TUnloadAtEnd(const TUnloadAtEnd&) = delete;
  TUnloadAtEnd& operator=(const TUnloadAtEnd&) = delete;
  ~TUnloadAtEnd() {
    UnloadGhostscript();
    Ghostscript().Retained.Unload();
  }
};

// How often the parent looks at the child while it runs (its resident set, the clock).
constexpr int kWatchMilliseconds = 20;
// The answer record the child writes before its messages.
constexpr uint32_t kAnswerMagic = 0x4B475321;  // "KGS!"
struct TChildAnswer {
  uint32_t Magic = 0;
  uint32_t Ran = 0;  // 1 when an instance ran the command line
  int32_t Code = 0;
  uint32_t MessageLength = 0;
};

// Writes the whole buffer to the descriptor; false on a failure.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// The child's part of a run, which never returns: the bounds, the host's streams replaced by
// /dev/null (nothing the child or the sanitizers print reaches them), the private temporary folder,
// then the run through the library, and the answer through the pipe. The memory limit counts what the
// child adds to what it shares with the caller at the fork. The parent's watch of the resident set ends
// the child at the limit; the address space it may reach (the caller's, addressSpace, and twice the
// limit) only stops an allocation faster than the watch looks, so that Ghostscript's own VMerror never
// answers for a run the limit ends.
[[noreturn]] void RunInChild(const std::string& libraryFile, std::vector<char*>& argv, int answerFd,
                             const std::string& temporaryFolder, const TGhostscriptLimits& limits,
                             uint64_t addressSpace, bool keepMessages) {
  try {
    // A crash ends the child by its signal, not through the caller's handlers.
    for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGPIPE, SIGTERM, SIGINT})
      ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit cpu = {static_cast<rlim_t>(limits.CpuSeconds), static_cast<rlim_t>(limits.CpuSeconds) + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const rlimit core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#ifndef KAVREL_GHOSTSCRIPT_ASAN
    const auto reach = static_cast<rlim_t>(addressSpace + 2 * limits.MemoryBytes);
    const rlimit memory = {reach, reach};
    ::setrlimit(RLIMIT_AS, &memory);
#else
    (void)addressSpace;
#endif
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::setenv("TMPDIR", temporaryFolder.c_str(), 1);
    ::setenv("TEMP", temporaryFolder.c_str(), 1);
    TChildAnswer answer;
    answer.Magic = kAnswerMagic;
    std::string messages;
    TGhostscriptLibrary& gs = Ghostscript();
    void* instance = nullptr;
    if (LoadGhostscript(libraryFile.c_str()) == kGhostscriptReady &&
        gs.NewInstance(&instance, keepMessages ? &messages : nullptr) >= 0 && instance) {
      gs.SetStdio(instance, nullptr, TakeOutput, TakeOutput);
      int code = gs.InitWithArgs(instance, static_cast<int>(argv.size() - 1), argv.data());
      // gsapi_exit closes the device (pdfwrite finishes its file there): its failure fails the run; after
      // a normal quit (-101) only a failure replaces that answer.
      const int exitCode = gs.Exit(instance);
      if (code == 0 || (code == kGhostscriptQuit && exitCode < 0)) code = exitCode;
      gs.DeleteInstance(instance);
      answer.Ran = 1;
      answer.Code = code;
    }
    answer.MessageLength = static_cast<uint32_t>(messages.size());
    const bool sent = WriteAll(answerFd, reinterpret_cast<const char*>(&answer), sizeof answer) &&
                      WriteAll(answerFd, messages.data(), messages.size());
    ::_exit(sent ? 0 : 1);
  } catch (...) {
    ::_exit(1);
  }
}

// The address space and the resident set of the process in bytes; false when they cannot be read.
bool ProcessMemory(pid_t pid, int64_t& size, int64_t& resident) {
  const std::string name = "/proc/" + std::to_string(pid) + "/statm";
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // "size resident shared ...", in pages.
  char* end = nullptr;
  const long long sizePages = std::strtoll(text, &end, 10);
  const long long residentPages = std::strtoll(end, nullptr, 10);
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  size = static_cast<int64_t>(sizePages) * page;
  resident = static_cast<int64_t>(residentPages) * page;
  return true;
}

// Reads what is waiting on the descriptor (non-blocking) into the answer, up to the record and the
// messages; false at the end of the data or on a failure.
bool ReadAvailable(int fd, std::string& received) {
  constexpr size_t kMostKept = sizeof(TChildAnswer) + kMaxGhostscriptMessages;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length > 0) {
      const size_t room = kMostKept - std::min(received.size(), kMostKept);
      received.append(buffer, std::min(room, static_cast<size_t>(length)));
      continue;
    }
    if (length < 0 && errno == EINTR) continue;
    return length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Closes the descriptor when the object ends.
struct TDescriptor {
  int Fd = -1;
  TDescriptor() = default;
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() { Close(); }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

}  // namespace

uint8_t LoadGhostscript(const char* fileName) {
  TGhostscriptLibrary& gs = Ghostscript();
  gs.Clear();
  const std::string name = fileName && fileName[0] ? fileName : kDefaultGhostscriptLibrary;
  if (!gs.Library.Load(name)) {
    gs.State = kGhostscriptLoadFailed;
    return gs.State;
  }
  bool complete = true;
  // gsapi_revision is one of the six, though a run never asks it.
  if (!gs.Library.Symbol("gsapi_revision")) complete = false;
  gs.NewInstance = Resolve<TGsNewInstance>(gs.Library, "gsapi_new_instance", complete);
  gs.InitWithArgs = Resolve<TGsInitWithArgs>(gs.Library, "gsapi_init_with_args", complete);
  gs.DeleteInstance = Resolve<TGsDeleteInstance>(gs.Library, "gsapi_delete_instance", complete);
  gs.Exit = Resolve<TGsExit>(gs.Library, "gsapi_exit", complete);
  gs.SetStdio = Resolve<TGsSetStdio>(gs.Library, "gsapi_set_stdio", complete);
  gs.State = complete ? kGhostscriptReady : kGhostscriptIncomplete;
  return gs.State;
}

void UnloadGhostscript() {
  Ghostscript().Clear();
}

void RetainGhostscriptUntilNextRun(const char* fileName) {
  Ghostscript().Retained.Load(fileName && fileName[0] ? fileName : kDefaultGhostscriptLibrary);
}

uint8_t GhostscriptState() {
  return Ghostscript().State;
}

bool RunGhostscript(const std::string& libraryFile, const std::vector<std::string>& arguments, int32_t& code,
                    std::string* messages, const TGhostscriptLimits& limits, TGhostscriptEnd* end) {
  code = 0;
  if (messages) messages->clear();
  TGhostscriptEnd ended = TGhostscriptEnd::NotRun;
  if (end) *end = ended;
  // Made first: a run refused here ends a retained reference too.
  TUnloadAtEnd unload;
  for (const std::string& argument : arguments)
    if (argument.find('\0') != std::string::npos) return false;
  // Ghostscript takes char** and may keep pointers into the texts for the run: copies it may hold, made
  // before the fork (the child allocates as little as it can before the library runs).
  std::vector<std::string> texts(arguments);
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const TTemporaryFolder folder("kavrel-gs-");
  if (folder.Path().empty()) return false;
  TDescriptor reading, writing;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  reading.Fd = ends[0];
  writing.Fd = ends[1];
  int64_t addressSpace = 0, sharedResident = 0;
  ProcessMemory(::getpid(), addressSpace, sharedResident);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0)
    RunInChild(libraryFile, argv, writing.Fd, folder.Path(), limits, static_cast<uint64_t>(addressSpace),
               messages != nullptr);
  writing.Close();
  ::fcntl(reading.Fd, F_SETFL, ::fcntl(reading.Fd, F_GETFL) | O_NONBLOCK);

  // The watch: the answer read as it comes, the child killed at the wall-clock limit or when its
  // resident set grows past the memory limit (over what it had at the fork: the caller's pages it
  // shares), until it is reaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.WallSeconds);
  std::string received;
  bool killed = false, reaped = false;
  TGhostscriptEnd killedFor = TGhostscriptEnd::Died;
  int status = 0;
  while (!reaped) {
    if (reading.Fd >= 0) {
      pollfd waiting = {reading.Fd, POLLIN, 0};
      if (::poll(&waiting, 1, kWatchMilliseconds) > 0 && !ReadAvailable(reading.Fd, received)) reading.Close();
    } else {
      ::poll(nullptr, 0, kWatchMilliseconds);
    }
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child || (waited < 0 && errno == ECHILD)) {
      // (ECHILD: the caller has SIGCHLD ignored and the system reaped the child; its answer tells.)
      if (waited < 0) status = received.size() >= sizeof(TChildAnswer) ? 0 : -1;
      reaped = true;
      break;
    }
    if (killed) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      killedFor = TGhostscriptEnd::TimeLimit;
    } else if (int64_t size = 0, resident = 0; ProcessMemory(child, size, resident) && resident > sharedResident &&
                                               static_cast<uint64_t>(resident - sharedResident) > limits.MemoryBytes) {
      killedFor = TGhostscriptEnd::MemoryLimit;
    } else {
      continue;
    }
    ::kill(child, SIGKILL);
    killed = true;
  }
  if (reading.Fd >= 0) ReadAvailable(reading.Fd, received);

  TChildAnswer answer;
  if (received.size() >= sizeof answer) std::memcpy(&answer, received.data(), sizeof answer);
  const bool answered = answer.Magic == kAnswerMagic && received.size() - sizeof answer >= answer.MessageLength;
  if (killed) {
    ended = killedFor;
  } else if (status != -1 && WIFSIGNALED(status)) {
    // The CPU limit ends the child with SIGXCPU, or at its hard limit with SIGKILL.
    ended =
        WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL ? TGhostscriptEnd::TimeLimit : TGhostscriptEnd::Died;
  } else if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !answered) {
    ended = TGhostscriptEnd::Died;
  } else {
    ended = answer.Ran ? TGhostscriptEnd::Finished : TGhostscriptEnd::NotRun;
  }
  if (end) *end = ended;
  if (ended != TGhostscriptEnd::Finished) return false;
  code = answer.Code;
  if (messages) messages->assign(received, sizeof answer, answer.MessageLength);
  return true;
}

}  // namespace kavrel
