#include "engine/render/uPDFGhostScript.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pfLibrary.h"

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
                    std::string* messages) {
  code = 0;
  if (messages) messages->clear();
  // Made first: a run refused here ends a retained reference too.
  TUnloadAtEnd unload;
  for (const std::string& argument : arguments)
    if (argument.find('\0') != std::string::npos) return false;
  if (LoadGhostscript(libraryFile.c_str()) != kGhostscriptReady) return false;
  TGhostscriptLibrary& gs = Ghostscript();
  // Ghostscript takes char** and may keep pointers into the texts for the run: copies it may hold.
  std::vector<std::string> texts(arguments);
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  void* instance = nullptr;
  // The caller handle is what the output functions get.
  if (gs.NewInstance(&instance, messages) < 0 || !instance) return false;
  gs.SetStdio(instance, nullptr, TakeOutput, TakeOutput);
  code = gs.InitWithArgs(instance, static_cast<int>(texts.size()), argv.data());
  // gsapi_exit closes the device (pdfwrite finishes its file there): its failure fails the run; after a
  // normal quit (-101) only a failure replaces that answer.
  const int exitCode = gs.Exit(instance);
  if (code == 0 || (code == kGhostscriptQuit && exitCode < 0)) code = exitCode;
  gs.DeleteInstance(instance);
  return true;
}

}  // namespace kavrel
