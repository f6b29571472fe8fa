/*
 * Runs libqpdf through a function table loaded on first use. One qpdf_data handle reads the input,
 * is set up to write, is told to linearize and then writes the output. A wrapper object cleans the
 * handle up on each return after it is made, and an error bit in a step's result ends the job with
 * false.
 */
#include "platform/pfLinearizer.h"

#include <qpdf/qpdf-c.h>

#include <string>

#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

// clang-format off
#define KAVREL_QPDF_FUNCTIONS(X)   \
  X(qpdf_init)                     \
  X(qpdf_cleanup)                  \
  X(qpdf_silence_errors)           \
  X(qpdf_has_error)                \
  X(qpdf_get_error)                \
  X(qpdf_set_suppress_warnings)    \
  X(qpdf_read)                     \
  X(qpdf_init_write)               \
  X(qpdf_set_linearization)        \
  X(qpdf_write)
// clang-format on
KAVREL_LAZY_API(TQpdf, Qpdf, KAVREL_QPDF_LIBRARY, KAVREL_QPDF_FUNCTIONS)
#undef KAVREL_QPDF_FUNCTIONS

// One qpdf_data, cleaned up at the end of its life.
class TQpdfData {
 public:
  explicit TQpdfData(const TQpdf& api) : FApi(api), FData(api.qpdf_init()) {}
  ~TQpdfData() {
    if (!FData) return;
    // An error left unfetched is printed on standard error by the cleanup.
    while (FApi.qpdf_has_error(FData)) FApi.qpdf_get_error(FData);
    FApi.qpdf_cleanup(&FData);
  }
  TQpdfData(const TQpdfData&) = delete;
  TQpdfData& operator=(const TQpdfData&) = delete;
  qpdf_data Get() const { return FData; }

 private:
  const TQpdf& FApi;
  qpdf_data FData;
};

// Only the error bit counts: a result with just the warnings bit set, as for a damaged file that
// could be repaired, is still a success.
bool Failed(QPDF_ERROR_CODE code) {
  return (code & QPDF_ERRORS) != 0;
}

}  // namespace

bool LinearizePdfFile(const std::string& input, const std::string& output) {
  // c_str() ends at the first zero byte, so a name with one inside would reach libqpdf cut short
  // and mean another file.
  if (input.empty() || output.empty() || input.find('\0') != std::string::npos ||
      output.find('\0') != std::string::npos)
    return false;
  const TQpdf* api = Qpdf();  // raises ELibraryUnavailable without the library
  TQpdfData data(*api);
  qpdf_data q = data.Get();
  if (!q) return false;
  api->qpdf_silence_errors(q);
  api->qpdf_set_suppress_warnings(q, QPDF_TRUE);
  if (Failed(api->qpdf_read(q, input.c_str(), ""))) return false;
  if (Failed(api->qpdf_init_write(q, output.c_str()))) return false;
  // Writer settings belong between qpdf_init_write, which creates the writer, and qpdf_write.
  api->qpdf_set_linearization(q, QPDF_TRUE);
  return !Failed(api->qpdf_write(q));
}

}  // namespace kavrel
