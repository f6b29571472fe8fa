// The exports of Wendak: the facade's security answers mapped to small integers.
#include "libs/wendak/Wendak.h"

#include "engine/facade/uKavrel.h"
#include "libs/contract/uExportContract.h"

using namespace kavrel;
using namespace kavrel::exports;

namespace {

constexpr int32_t kNotAllowed = 5;
constexpr int32_t kPasswordSet = 3;
constexpr int32_t kAES = 12;

// Opens nothing itself: EngineInteger gets the path and the question, and its integer is handed on
// unchanged, so the mapping to a result happens inside the lambda.
int32_t Ask(const char* path, const std::function<int32_t(TKavrel&)>& question) {
  return EngineInteger(path, TPathForm::Trimmed, question);
}

// Only the answer 5 gives 0; any other answer, even one this code does not know, counts as
// allowed.
int32_t Permission(const char* path, int32_t question) {
  return Ask(path, [question](TKavrel& f) { return f.SecurityInfo(question) == kNotAllowed ? 0 : 1; });
}

// The opposite default of Permission: only the answer 3 gives 1, and an unknown answer counts as
// not set.
int32_t Password(const char* path, int32_t question) {
  return Ask(path, [question](TKavrel& f) { return f.SecurityInfo(question) == kPasswordSet ? 1 : 0; });
}

}  // namespace

KAVREL_EXPORT int KAVREL_STDCALL GetPDFPrintA(const char* path) {
  return Permission(path, 3);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFCopyA(const char* path) {
  return Permission(path, 5);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFChangeA(const char* path) {
  return Permission(path, 4);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFCommentA(const char* path) {
  return Permission(path, 6);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFFFieldA(const char* path) {
  return Permission(path, 7);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFContentA(const char* path) {
  return Permission(path, 8);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFDocAssemblyA(const char* path) {
  return Permission(path, 9);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFUPassw(const char* path) {
  return Password(path, 1);
}
KAVREL_EXPORT int KAVREL_STDCALL GetPDFMPassw(const char* path) {
  return Password(path, 2);
}

// Question 10 overrules question 0: with 1 from question 0 and 12 from question 10 the result is
// 2. A value outside 0 to 2, negative ones included, becomes 3.
KAVREL_EXPORT int KAVREL_STDCALL GetPDFSecMethod(const char* path) {
  return Ask(path, [](TKavrel& f) {
    int32_t result = f.SecurityInfo(0);
    if (f.SecurityInfo(10) == kAES) result = 2;
    return result >= 0 && result <= 2 ? result : 3;
  });
}

// Translates the engine's codes, which are not in order of strength: 11, 7, 8, 12 become 0, 1, 2,
// 3.
KAVREL_EXPORT int KAVREL_STDCALL GetPDFEncLevel(const char* path) {
  return Ask(path, [](TKavrel& f) {
    switch (f.SecurityInfo(10)) {
      case 11:
        return 0;
      case 7:
        return 1;
      case 8:
        return 2;
      case kAES:
        return 3;
      default:
        return 4;
    }
  });
}
