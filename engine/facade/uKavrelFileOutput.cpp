// The one way the file-level methods write their output file.
#include <memory>
#include <vector>

#include "engine/direct/uPDFSmartAccess.h"
#include "engine/facade/uKavrel.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfClasses.h"
#include "platform/pfFiles.h"

namespace kavrel {

// Output is written through a callback that fills the stream, and the result is a code: 0 written,
// 402 target refused before anything is opened, 403 failed or raised, -1 when the callback itself
// declined. CopyFileByDirectAccess opens one input and passes its copy step to
// WriteRepairedOutputFile, which calls WriteOutputFile once or twice. The callback can therefore
// run twice and must start its output afresh each time, while the reader is kept between runs.
int32_t TKavrel::WriteOutputFile(const std::u16string& outputName, const std::vector<std::u16string>& inputs,
                                 const std::function<bool(TStream& output)>& write) {
  const std::string target = WideToUtf8(outputName);
  for (const std::u16string& input : inputs)
    if (SameFileWide(input, outputName)) return 402;
  if (FileExistsUtf8(target) && (FileGetAttrUtf8(target) & kFileAttributeReadOnly)) return 402;
  try {
    bool refused = false;
    const bool written = WriteFileAtomically(target, [&](TStream& output) {
      // Remembered apart from the result, so that a callback's refusal (-1) is not taken for a
      // failed write (403).
      refused = !write(output);
      return !refused;
    });
    if (refused) return -1;
    return written ? 0 : 403;
  } catch (...) {
    return 403;
  }
}

int32_t TKavrel::CopyFileByDirectAccess(const std::u16string& inputName, const std::u16string& outputName,
                                        const std::function<bool(TSmartPDFReader& reader, TStream& output)>& copy) {
  std::unique_ptr<TZeltFileStream> input;
  try {
    input = std::make_unique<TZeltFileStream>(inputName, fmZeltReadDenyWrite);
  } catch (...) {
    input.reset();
  }
  // A failed open shows either as an exception or as a negative handle; both give 401.
  if (!input || input->Handle() < 0) {
    FLastErrorCode = 401;
    return 0;
  }
  // The reader is made when the output may be written (a target that may not be replaced is told first)
  // and serves every attempt.
  std::unique_ptr<TSmartPDFReader> reader;
  return OutputAnswer(WriteRepairedOutputFile(
      outputName, {inputName},
      [&]() {
        return reader ? std::vector<const TSmartPDFReader*>{reader.get()} : std::vector<const TSmartPDFReader*>{};
      },
      [&](TStream& output) {
        if (!reader) reader = std::make_unique<TSmartPDFReader>(input.get());
        if (reader->Status != TSmartPDFReader::kReadable || !reader->Trailer) {
          // The code is set here because the -1 that follows from false carries no reason of its
          // own.
          FLastErrorCode = 409;
          return false;
        }
        return copy(*reader, output);
      }));
}

int32_t TKavrel::WriteRepairedOutputFile(const std::u16string& outputName, const std::vector<std::u16string>& inputs,
                                         const std::function<std::vector<const TSmartPDFReader*>()>& readers,
                                         const std::function<bool(TStream& output)>& write) {
  // The places of the readers before an attempt: readers made during it count from 0.
  auto changes = [&]() {
    int64_t sum = 0;
    for (const TSmartPDFReader* r : readers()) sum += r->PlaceChanges();
    return sum;
  };
  bool again = false;
  const int64_t before = changes();
  const int32_t code = WriteOutputFile(outputName, inputs, [&](TStream& output) {
    if (!write(output)) return false;
    // For example, a sum of 0 before and 2 after discards this attempt; the -1 it yields is never
    // returned.
    again = changes() != before;
    return !again;
  });
  if (!again) return code;
  // The second attempt's result is final: changes are not counted again, so there is no third.
  return WriteOutputFile(outputName, inputs, write);
}

}  // namespace kavrel
