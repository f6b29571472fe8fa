// Ghostscript's library in the tests: whether it is installed, and keeping it mapped so that its own
// leaks can be told apart from ours.
#pragma once

#include <functional>
#include <string>

#include "engine/render/uPDFGhostScript.h"

// Skips the test (from its body or its fixture's SetUp) when Ghostscript's library is not installed.
#define SKIP_WITHOUT_GHOSTSCRIPT()             \
  if (!::kavrel::test::GhostscriptInstalled()) \
  GTEST_SKIP() << "Ghostscript's library " << ::kavrel::kDefaultGhostscriptLibrary << " is missing"

namespace kavrel::test {

// True when Debian's Ghostscript library (kDefaultGhostscriptLibrary) can be loaded here.
bool GhostscriptInstalled();

// Keeps the Ghostscript library mapped for the rest of the process (a handle of its own, never closed,
// RTLD_NODELETE), so that LeakSanitizer can still name the library that made an allocation when the
// bridge has unloaded it: the allocations Ghostscript 10.0 never frees (once per instance) are then
// matched by the test executable's suppressions of libgs.so.10 and its liblcms2.so.2 (GhostscriptSupport.cpp),
// and everything else stays reported. Every test that runs Ghostscript in the test process calls it first;
// tests that judge whether the bridge unmaps the library run in a process of their own.
void PinGhostscriptLibrary();

// Points the process's temporary path ($TMPDIR) at a folder for the life of the object and puts the
// old value back: Ghostscript's temporary folder under -dSAFER is read from it, so a test that shows
// what a run may do there keeps it inside the test's own folder.
class TTemporaryPathIn {
 public:
  explicit TTemporaryPathIn(const std::string& folder);
  ~TTemporaryPathIn();
  TTemporaryPathIn(const TTemporaryPathIn&) = delete;
  TTemporaryPathIn& operator=(const TTemporaryPathIn&) = delete;

 private:
  bool FHadOld = false;
  std::string FOld;
};

// A one-page file whose page tree is nested 50 000 deep: its walk overflows the stack inside Ghostscript
// 10.0 (the gs program itself dies of it).
std::string DeepPageTreePdf();
// A page of 200 x 200 points whose content is a million "q" (2 MB, some kilobytes deflated), which
// Ghostscript takes minutes over.
std::string MillionSavesPdf();

// What the process's standard output and error receive while the call runs ("(no capture file)" when
// no file could be made to receive them).
std::string CapturedStreams(const std::function<void()>& call);

}  // namespace kavrel::test
