/*
 * Builds callable functions from PDF function objects and evaluates them: sampled tables,
 * exponential interpolation, stitching of sub-functions and calculator programs. CreatePDFFunction
 * starts one TPDFFunctionBuild and passes it down the tree, so limits on depth, node count and
 * bytes hold for the tree as a whole. The base constructor reads stream data, Domain and Range,
 * and each derived constructor adds its own entries. Evaluate then clips the inputs to the domain,
 * computes, and clips the outputs to the range. Decoded data and compiled programs are held by
 * shared pointers, so they outlive the build. The stitching and calculator kinds keep working
 * buffers in the object, so one instance must not be evaluated by two threads at once.
 */
#include "engine/graphics/uPDFFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string_view>
#include <utility>

#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

// What the functions of one tree share while they are made: the depth reached, the functions made so
// far, the objects being made (a sub-function among them would close a loop) and the decoded data of
// the streams met, so that a stream named many times is decoded and held once.
struct TPDFFunctionBuild {
  int32_t Depth = 0;
  // Counts functions made over the whole tree and never goes down, unlike Depth and Chain, which
  // are restored when a branch is finished.
  int32_t Nodes = 0;
  // Holds resolved objects from the root down to the one being made. An object may appear twice in
  // a tree as a sibling, but not below itself.
  std::vector<const TPDFObject*> Chain;
  size_t Bytes = 0;  // of kMaxFunctionBytes taken
  // A stream whose data could not be decoded is entered too, with the empty string, so it is not
  // tried again.
  std::map<const TPDFStream*, std::shared_ptr<const std::string>> Data;
  std::map<const TPDFStream*, std::shared_ptr<const std::vector<TPDFType4Function::TToken>>> Programs;

  // The test before the subtraction keeps the unsigned difference from wrapping round to a huge
  // allowance once the budget is used up.
  size_t Room() const { return Bytes < kMaxFunctionBytes ? kMaxFunctionBytes - Bytes : 0; }
};

namespace {

// One shared empty string stands in wherever there is no data, so a function's data pointer is
// never null and Data() can dereference it unchecked.
const std::shared_ptr<const std::string>& EmptyData() {
  static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
  return empty;
}

// Raised during evaluation, not while functions are made. Nothing here catches it, so it passes
// through any enclosing stitching function to whoever called Evaluate.
[[noreturn]] void RaiseDivisionByZero() {
  throw EPDFFunctionError("Division by zero");
}

// Lets arrays from the document be shorter than the function needs: an absent entry reads as the
// fallback instead of past the end.
double At(const std::vector<double>& values, size_t i, double fallback) {
  return i < values.size() ? values[i] : fallback;
}

// x into [lo, hi]; NaN goes to lo.
double Clip(double x, double lo, double hi) {
  // Written as a negated comparison because every comparison with NaN is false, which is what
  // sends NaN to lo. If lo is greater than hi, the result is hi.
  if (!(x >= lo)) x = lo;
  if (x > hi) x = hi;
  return x;
}

// Nearest integer, halves to even, saturated to 32 bits; NaN gives 0.
int32_t RoundToInt32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  // The limits are tested before the cast, since converting a double outside the 32-bit range to
  // an integer is undefined behaviour.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// A function may be a stream, whose entries sit in the stream's dictionary, or a bare dictionary.
// Anything else gives null.
TPDFDictionary* DictionaryOf(TPDFObject* object) {
  if (auto* stream = PDFCast<TPDFStream>(object)) return stream->Dictionary();
  return PDFCast<TPDFDictionary>(object);
}

std::vector<double> ReadNumbers(const TPDFDictionary* dictionary, TPDFFunctionBuild& build, std::string_view name) {
  std::vector<double> result;
  auto* array = dictionary ? PDFCast<TPDFArray>(dictionary->GetValue(name, true)) : nullptr;
  if (!array) return result;
  // The array is cut to what the byte budget still allows, so a huge array cannot force a huge
  // allocation. With 20 bytes left, for example, two doubles are read and the rest ignored.
  const int32_t count =
      static_cast<int32_t>(std::min(static_cast<size_t>(array->Count()), build.Room() / sizeof(double)));
  build.Bytes += static_cast<size_t>(count) * sizeof(double);
  result.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TPDFNumeric* number = PDFNumberItem(array, i);
    // An item that is not a number becomes 0 rather than being dropped, because the arrays are
    // read by position and a gap would shift the pairs after it.
    result.push_back(number ? number->GetValue() : 0.0);
  }
  return result;
}

double ReadNumber(const TPDFDictionary* dictionary, std::string_view name, double fallback) {
  auto* number = dictionary ? PDFCast<TPDFNumeric>(dictionary->GetValue(name, true)) : nullptr;
  return number ? number->GetValue() : fallback;
}

int32_t ReadInteger(const TPDFDictionary* dictionary, std::string_view name, int32_t fallback) {
  auto* number = dictionary ? PDFCast<TPDFNumeric>(dictionary->GetValue(name, true)) : nullptr;
  return number ? number->GetAsInteger() : fallback;
}

// Saturation matters for sample positions: a wrapped product could land back inside the data and
// read an unrelated sample, while UINT64_MAX stays past its end.
uint64_t MulSat(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t AddSat(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Returns null when the object is no usable function or a limit is reached. A stitching parent
// stores that null in the sub-function's place.
std::unique_ptr<TPDFFunction> CreateFunction(TPDFObject* object, TPDFFunctionBuild& build) {
  // Resolved first, so that the loop test and the stream caches compare the object itself and not
  // different references to it.
  object = PDFResolved(object);
  TPDFDictionary* dictionary = DictionaryOf(object);
  if (!dictionary) return nullptr;
  auto* type = PDFCast<TPDFNumeric>(dictionary->GetValue("FunctionType", true));
  if (!type) return nullptr;
  const double kind = type->GetValue();
  // Compared as a double, so a fractional type such as 2.5 is refused instead of being cut to 2.
  if (kind != 0 && kind != 2 && kind != 3 && kind != 4) return nullptr;
  if (build.Nodes >= kMaxFunctionNodes || build.Depth > kMaxFunctionDepth) return nullptr;
  // A function that names itself, directly or through its sub-functions, ends here with null for
  // the inner occurrence.
  if (std::find(build.Chain.begin(), build.Chain.end(), object) != build.Chain.end()) return nullptr;
  ++build.Nodes;
  build.Chain.push_back(object);
  std::unique_ptr<TPDFFunction> result;
  try {
    if (kind == 0)
      result = std::make_unique<TPDFType0Function>(object, build);
    else if (kind == 2)
      result = std::make_unique<TPDFType2Function>(object, build);
    else if (kind == 3)
      result = std::make_unique<TPDFType3Function>(object, build);
    else
      result = std::make_unique<TPDFType4Function>(object, build);
  } catch (...) {
    // The chain is restored on failure as well, so it still matches the branch being built if a
    // caller goes on with the same build.
    build.Chain.pop_back();
    throw;
  }
  build.Chain.pop_back();
  return result;
}

}  // namespace

// ---- TPDFFunction ----------------------------------------------------------------------------------------

TPDFFunction::TPDFFunction(TPDFObject* object, TPDFFunctionBuild& build) : FData(EmptyData()) {
  object = PDFResolved(object);
  FDictionary = DictionaryOf(object);
  if (auto* stream = PDFCast<TPDFStream>(object)) {
    // A stream already met in this tree shares its data, and its bytes are charged to the budget
    // once only.
    auto found = build.Data.find(stream);
    if (found != build.Data.end()) {
      FData = found->second;
    } else {
      std::shared_ptr<const std::string> data = EmptyData();
      const size_t room = build.Room();
      if (room > 0) {
        try {
          bool whole = true;
          // Decoding is bounded by the room left, so a small stream that expands enormously is cut
          // off. The resize below holds the charge to that room whatever length comes back.
          std::string bytes = stream->GetDecodedPrefix(room, whole);
          if (bytes.size() > room) bytes.resize(room);
          build.Bytes += bytes.size();
          data = std::make_shared<const std::string>(std::move(bytes));
        } catch (const Exception&) {
          // Data that cannot be decoded reads as none.
        }
      }
      // Entered after success, failure or an exhausted budget alike, so later uses of the stream
      // in this tree see the same bytes.
      build.Data.emplace(stream, data);
      FData = std::move(data);
    }
  }
  FDomain = ReadNumbers(FDictionary, build, "Domain");
  FRange = ReadNumbers(FDictionary, build, "Range");
  // Two numbers describe one input or output, so an odd last number is ignored: a Domain of five
  // numbers gives two inputs.
  FM = static_cast<int32_t>(FDomain.size() / 2);
  FN = static_cast<int32_t>(FRange.size() / 2);
}

TPDFFunction::~TPDFFunction() = default;

const std::string& TPDFFunction::Data() const {
  return *FData;
}

// Maps x on the line through (xmin, ymin) and (xmax, ymax) without clipping, so callers clip where
// they need to. Example: x 5 from 0..10 to 0..1 has slope 0.1 and gives 0.5 + (1 - 1) = 0.5. Equal
// xmin and xmax raise the error.
double TPDFFunction::Interpolate(double x, double xmin, double xmax, double ymin, double ymax) {
  if (xmax - xmin == 0) RaiseDivisionByZero();
  const double slope = (ymax - ymin) / (xmax - xmin);
  return slope * x + (ymax - xmax * slope);
}

// A missing input counts as 0 before clipping, so with Domain [1 2] an empty input vector yields
// 1. An input with no Domain pair is returned unclipped.
double TPDFFunction::ClippedInput(const std::vector<double>& inputs, int32_t i) const {
  const double x = i >= 0 && static_cast<size_t>(i) < inputs.size() ? inputs[static_cast<size_t>(i)] : 0.0;
  if (i < 0 || i >= FM) return x;
  return Clip(x, FDomain[2 * static_cast<size_t>(i)], FDomain[2 * static_cast<size_t>(i) + 1]);
}

// Outputs without a complete Range pair are left as they are, so a function without Range is not
// clipped at all.
void TPDFFunction::ClipToRange(std::vector<double>& outputs) const {
  for (size_t j = 0; j < outputs.size() && 2 * j + 1 < FRange.size(); ++j)
    outputs[j] = Clip(outputs[j], FRange[2 * j], FRange[2 * j + 1]);
}

// ---- Type 0: sampled -------------------------------------------------------------------------------------

TPDFType0Function::TPDFType0Function(TPDFObject* object)
    : TPDFType0Function(object, *std::make_unique<TPDFFunctionBuild>()) {}

TPDFType0Function::TPDFType0Function(TPDFObject* object, TPDFFunctionBuild& build) : TPDFFunction(object, build) {
  FSize = ReadNumbers(FDictionary, build, "Size");
  FBitsPerSample = ReadInteger(FDictionary, "BitsPerSample", 0);
  FOrder = ReadInteger(FDictionary, "Order", 1);
  FEncode = ReadNumbers(FDictionary, build, "Encode");
  // The default maps each input onto its whole row of samples: Size [3 4] gives 0 2 0 3. A missing
  // size counts as 1 and gives 0 0.
  if (FEncode.empty()) {
    FEncode.reserve(2 * static_cast<size_t>(FM));
    for (size_t i = 0; i < static_cast<size_t>(FM); ++i) {
      FEncode.push_back(0);
      FEncode.push_back(At(FSize, i, 1) - 1);
    }
  }
  FDecode = ReadNumbers(FDictionary, build, "Decode");
  // Must follow the base constructor, which has read FRange. By default the lowest and highest
  // sample values then map to the ends of the output range.
  if (FDecode.empty()) FDecode = FRange;
}

// Encodes each input to a position in the sample grid, blends the samples around that point, then
// maps the blend through Decode. The first input varies fastest in the data, and the outputs of
// one sample lie next to each other.
void TPDFType0Function::Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) {
  const int32_t bits = FBitsPerSample;
  // Widths outside 1 to 32 are refused up front. A width of 0 would make maxSample 0 and leave the
  // decoding step below without an interval.
  if (FN > 0 && (bits < 1 || bits > 32)) RaiseDivisionByZero();
  const std::string& data = Data();
  const uint64_t dataBits = static_cast<uint64_t>(data.size()) * 8;
  // The largest sample value, 255 for 8 bits.
  const double maxSample = std::ldexp(1.0, bits) - 1;
  const auto bitsPerSample = static_cast<uint64_t>(std::max(bits, 0));
  // The value of output j of the sample at a sample index, saturating: a position past the data reads
  // zeros.
  auto sample = [&](uint64_t index, size_t j) {
    // Samples are packed bit by bit with no padding. With 4 bits, two outputs, index 3 and j 1 the
    // position is (3 * 2 + 1) * 4 = 28, the low half of byte 3.
    uint64_t position = MulSat(AddSat(MulSat(index, static_cast<uint64_t>(FN)), j), bitsPerSample);
    uint64_t value = 0;
    for (int32_t b = 0; b < bits; ++b, position = AddSat(position, 1)) {
      uint64_t bit = 0;
      // Tested for each bit, so a sample that straddles the end of the data keeps its real leading
      // bits and gets zeros for the others.
      if (position < dataBits)
        bit = (static_cast<uint8_t>(data[static_cast<size_t>(position / 8)]) >> (7 - position % 8)) & 1u;
      value = (value << 1) | bit;
    }
    return static_cast<double>(value);
  };

  // Each input encoded into its sample interval: the sample at or below it, the next one's stride and
  // the fraction of the way to it.
  // At most 2^4 corners an evaluation (shadings evaluate per pixel): more inputs take the nearest sample.
  constexpr int32_t kMaxInterpolatedInputs = 4;
  // Corners double with each input, so interpolation stops at the limit. It also keeps k within
  // the two fixed arrays below, which are written only when this is true.
  const bool interpolated = FM <= kMaxInterpolatedInputs;
  uint64_t base = 0, stride = 1;
  std::array<uint64_t, kMaxInterpolatedInputs> steps{};
  std::array<double, kMaxInterpolatedInputs> fractions{};
  int32_t firstLow = 0, firstSize = 1;
  for (int32_t i = 0; i < FM; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double x = ClippedInput(inputs, i);
    // At least one sample per input, so the stride never becomes 0 and the upper clip limit below
    // is never negative.
    const int32_t size = std::max(1, RoundToInt32(At(FSize, k, 1)));
    double e = Interpolate(x, FDomain[2 * k], FDomain[2 * k + 1], At(FEncode, 2 * k, 0), At(FEncode, 2 * k + 1, 0));
    // Encode may point outside the grid. Clipping also turns NaN into 0, which has to happen
    // before the casts to integer below.
    e = Clip(e, 0, static_cast<double>(size) - 1);
    int32_t low;
    if (interpolated) {
      // The lower neighbour stops at size - 2 so that a next sample exists. With size 4 and e = 3,
      // low is 2 and the fraction 1, which puts the whole weight on sample 3.
      low = std::min(static_cast<int32_t>(std::floor(e)), std::max(size - 2, 0));
      fractions[k] = size > 1 ? e - low : 0;
      // With a single sample there is no neighbour, so both the step and the fraction are 0.
      steps[k] = size > 1 ? stride : 0;
    } else {
      low = std::max(0, RoundToInt32(e));
    }
    if (i == 0) {
      firstLow = low;
      firstSize = size;
    }
    // Adds this input's share of the linear index, then widens the stride. For Size [3 4] and lows
    // 1 and 2 the base is 1 + 2 * 3 = 7, with steps 1 and 3.
    base = AddSat(base, MulSat(static_cast<uint64_t>(low), stride));
    stride = MulSat(stride, static_cast<uint64_t>(size));
  }

  outputs.assign(static_cast<size_t>(FN), 0.0);
  // One corner for every low/high choice over the inputs: two inputs give 4. Without interpolation
  // the base sample alone is used.
  const size_t corners = interpolated ? size_t{1} << FM : 1;
  // A cubic of one input through the four samples around it (the end samples repeated at the ends).
  const bool cubic = interpolated && FOrder == 3 && FM == 1 && firstSize > 2;
  for (size_t j = 0; j < outputs.size(); ++j) {
    double value = 0;
    if (cubic) {
      const int32_t low = firstLow, last = firstSize - 1;
      auto at = [&](int32_t index) { return sample(static_cast<uint64_t>(std::clamp(index, 0, last)), j); };
      const double p0 = at(low - 1), p1 = at(low), p2 = at(low + 1), p3 = at(low + 2), t = fractions[0];
      // The curve passes through the two inner samples: t = 0 gives p1 and t = 1 gives p2. p0 and
      // p3 only shape the slopes at those points.
      value = p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
      // The cubic can overshoot its samples, so the value is brought back to what a sample can
      // hold before decoding.
      value = Clip(value, 0, maxSample);
    } else {
      for (size_t corner = 0; corner < corners; ++corner) {
        double weight = 1;
        uint64_t index = base;
        for (size_t k = 0; interpolated && k < static_cast<size_t>(FM); ++k) {
          // Bit k of the corner number picks the low or high neighbour for input k. With fractions
          // 0.25 and 0.5, corner 1 takes the high one for input 0 only, and its weight is 0.25 *
          // 0.5 = 0.125.
          const bool high = (corner >> k) & 1;
          weight *= high ? fractions[k] : 1 - fractions[k];
          if (high) index = AddSat(index, steps[k]);
        }
        // Corners without weight are skipped, which saves reading their samples bit by bit when an
        // input falls exactly on a sample.
        if (weight != 0) value += weight * sample(index, j);
      }
    }
    // From sample scale to output scale: an 8-bit value of 51 with Decode [0 1] becomes 51 / 255 =
    // 0.2.
    const double decoded = Interpolate(value, 0, maxSample, At(FDecode, 2 * j, 0), At(FDecode, 2 * j + 1, 0));
    outputs[j] = Clip(decoded, FRange[2 * j], FRange[2 * j + 1]);
  }
}

// ---- Type 2: exponential interpolation -------------------------------------------------------------------

TPDFType2Function::TPDFType2Function(TPDFObject* object)
    : TPDFType2Function(object, *std::make_unique<TPDFFunctionBuild>()) {}

TPDFType2Function::TPDFType2Function(TPDFObject* object, TPDFFunctionBuild& build) : TPDFFunction(object, build) {
  FC0 = ReadNumbers(FDictionary, build, "C0");
  if (FC0.empty()) FC0 = {0.0};
  FC1 = ReadNumbers(FDictionary, build, "C1");
  if (FC1.empty()) FC1 = {1.0};
  FExponent = ReadNumber(FDictionary, "N", 1);
  // Without Range the base class has set FN to 0, so the output count is taken from C0. With
  // Range, its pair count stands.
  if (FRange.empty()) FN = static_cast<int32_t>(FC0.size());
}

void TPDFType2Function::Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) {
  const double x = ClippedInput(inputs, 0);
  const double power = std::pow(x, FExponent);
  outputs.assign(static_cast<size_t>(FN), 0.0);
  for (size_t j = 0; j < outputs.size(); ++j) {
    const double c0 = At(FC0, j, 0);
    // Moves from C0 towards C1 by x to the power N. With C0 0.2, C1 1, N 2 and x 0.5 the result is
    // 0.2 + 0.25 * 0.8 = 0.4.
    outputs[j] = c0 + power * (At(FC1, j, 0) - c0);
  }
  ClipToRange(outputs);
}

// ---- Type 3: stitching -----------------------------------------------------------------------------------

TPDFType3Function::TPDFType3Function(TPDFObject* object)
    : TPDFType3Function(object, *std::make_unique<TPDFFunctionBuild>()) {}

TPDFType3Function::TPDFType3Function(TPDFObject* object, TPDFFunctionBuild& build) : TPDFFunction(object, build) {
  FBounds = ReadNumbers(FDictionary, build, "Bounds");
  FEncode = ReadNumbers(FDictionary, build, "Encode");
  if (FEncode.empty()) FEncode = {0.0, 1.0};
  auto* list = FDictionary ? PDFCast<TPDFArray>(FDictionary->GetValue("Functions", true)) : nullptr;
  if (list) {
    // The list's length comes from the document, so the advance reservation is capped by the node
    // limit.
    FFunctions.reserve(static_cast<size_t>(std::min(list->Count(), kMaxFunctionNodes)));
    ++build.Depth;
    try {
      // Failed sub-functions are stored as null so that position i still matches the i-th bounds
      // and Encode pair.
      for (int32_t i = 0; i < list->Count(); ++i) FFunctions.push_back(CreateFunction(list->GetItem(i), build));
    } catch (...) {
      --build.Depth;
      throw;
    }
    --build.Depth;
  }
  // Without Range the first sub-function that could be made decides the output count. This has to
  // come after the list is built.
  if (FRange.empty())
    for (const auto& f : FFunctions)
      if (f) {
        FN = f->OutputCount();
        break;
      }
}

TPDFType3Function::~TPDFType3Function() = default;

// Null means either an index outside the list or a sub-function that could not be made.
TPDFFunction* TPDFType3Function::Function(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < FFunctions.size() ? FFunctions[static_cast<size_t>(i)].get() : nullptr;
}

// Finds the interval holding x, maps x into that sub-function's own input interval and lets it
// compute. The outputs come back empty when there is no sub-function to run, whatever the output
// count is.
void TPDFType3Function::Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) {
  const size_t k = FFunctions.size();
  if (k == 0) {
    outputs.clear();
    return;
  }
  const double domainLo = At(FDomain, 0, 0);
  const double domainHi = At(FDomain, 1, 0);
  const double x = ClippedInput(inputs, 0);
  // A value equal to a bound belongs to the interval above it. With Bounds [0.3 0.7], x = 0.3
  // selects function 1, and the top of the domain falls to the last function.
  size_t i = 0;
  while (i + 1 < k && !(x < At(FBounds, i, domainHi))) ++i;
  // The outer intervals end at the domain's limits, the inner ones at neighbouring bounds. For k
  // functions k - 1 bounds are used, and a missing one reads as the end of the domain.
  const double lower = i == 0 ? domainLo : At(FBounds, i - 1, domainHi);
  const double upper = i + 1 == k ? domainHi : At(FBounds, i, domainHi);
  const double e0 = At(FEncode, 2 * i, 0);
  const double e1 = At(FEncode, 2 * i + 1, 1);
  // The inputs with the first one encoded, in a vector kept between evaluations.
  FArguments.assign(inputs.begin(), inputs.end());
  if (FArguments.empty()) FArguments.resize(1);
  // An interval of no width has no slope and would raise the division error, so it takes the start
  // of its Encode pair. Otherwise x = 0.5 between 0.3 and 0.7 with Encode 0 1 becomes 0.5.
  FArguments[0] = upper == lower ? e0 : Interpolate(x, lower, upper, e0, e1);
  TPDFFunction* sub = FFunctions[i].get();
  if (!sub) {
    outputs.clear();
    return;
  }
  sub->Evaluate(FArguments, outputs);
  // The sub-function has already applied its own Range; this applies the one of the stitching
  // function on top.
  ClipToRange(outputs);
}

// ---- Type 4: PostScript calculator -----------------------------------------------------------------------

namespace {

enum : uint8_t {
  opNone = 0,  // unknown operator, stray "}"
  opNumber,
  opOpen,
  opAdd,
  opSub,
  opMul,
  opDiv,
  opIdiv,
  opMod,
  opNeg,
  opAbs,
  opCeiling,
  opFloor,
  opRound,
  opCvi,
  opTruncate,
  opCvr,
  opSqrt,
  opSin,
  opCos,
  opAtan,
  opExp,
  opLn,
  opLog,
  opEq,
  opNe,
  opGt,
  opGe,
  opLt,
  opLe,
  opAnd,
  opOr,
  opXor,
  opNot,
  opBitshift,
  opTrue,
  opFalse,
  opPop,
  opExch,
  opDup,
  opCopy,
  opIndex,
  opRoll,
  opIf,
  opIfelse,
};

// Sorted by name for the search.
constexpr std::array<std::pair<std::string_view, uint8_t>, 42> kOperators = {{
    {"abs", opAbs},       {"add", opAdd},           {"and", opAnd},
    {"atan", opAtan},     {"bitshift", opBitshift}, {"ceiling", opCeiling},
    {"copy", opCopy},     {"cos", opCos},           {"cvi", opCvi},
    {"cvr", opCvr},       {"div", opDiv},           {"dup", opDup},
    {"eq", opEq},         {"exch", opExch},         {"exp", opExp},
    {"false", opFalse},   {"floor", opFloor},       {"ge", opGe},
    {"gt", opGt},         {"idiv", opIdiv},         {"if", opIf},
    {"ifelse", opIfelse}, {"index", opIndex},       {"le", opLe},
    {"ln", opLn},         {"log", opLog},           {"lt", opLt},
    {"mod", opMod},       {"mul", opMul},           {"ne", opNe},
    {"neg", opNeg},       {"not", opNot},           {"or", opOr},
    {"pop", opPop},       {"roll", opRoll},         {"round", opRound},
    {"sin", opSin},       {"sqrt", opSqrt},         {"sub", opSub},
    {"true", opTrue},     {"truncate", opTruncate}, {"xor", opXor},
}};

// OperatorCode's binary search relies on this order, so a name added in the wrong place stops the
// build instead of becoming unfindable.
static_assert(std::is_sorted(kOperators.begin(), kOperators.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

uint8_t OperatorCode(std::string_view name) {
  auto found = std::lower_bound(kOperators.begin(), kOperators.end(), name,
                                [](const auto& entry, std::string_view key) { return entry.first < key; });
  // lower_bound returns the first name not below the key, which may be a different one: "foo"
  // lands on "ge". The equality test turns that into opNone, which evaluation passes over.
  return found != kOperators.end() && found->first == name ? found->second : static_cast<uint8_t>(opNone);
}

bool IsSeparator(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// sin and cos of degrees, exact at the multiples of 90.
double SinDegrees(double degrees) {
  // fmod keeps the sign of its argument, so negative angles are moved up by a turn: -90 becomes
  // 270 and gives exactly -1. Going through pi would leave small rounding errors at these angles.
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0 || r == 180) return 0;
  if (r == 90) return 1;
  if (r == 270) return -1;
  return std::sin(r * std::numbers::pi / 180.0);
}

double CosDegrees(double degrees) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  if (r == 90 || r == 270) return 0;
  if (r == 0) return 1;
  if (r == 180) return -1;
  return std::cos(r * std::numbers::pi / 180.0);
}

// Splits the program into tokens, matches the braces and takes the tokens' room from the budget. The
// program ends at the token limit, where braces nest deeper than allowed, or where the budget runs out.
void CompileProgram(const std::string& program, std::vector<TPDFType4Function::TToken>& tokens,
                    TPDFFunctionBuild& build) {
  using TToken = TPDFType4Function::TToken;
  std::string_view text(program);
  size_t at = 0;
  while (at < text.size() && IsSeparator(text[at])) ++at;
  // The program's outer brace is not stored. Its closing brace therefore finds nothing open and
  // becomes an opNone token that does nothing.
  if (at < text.size() && text[at] == '{') ++at;
  std::vector<uint32_t> open;  // indexes of the "{" not closed yet
  while (at < text.size() && tokens.size() < kMaxCalculatorTokens && build.Room() >= sizeof(TToken)) {
    const char c = text[at];
    if (IsSeparator(c)) {
      ++at;
      continue;
    }
    TToken token;
    if (c == '{') {
      if (open.size() >= static_cast<size_t>(kMaxCalculatorNesting)) break;
      token.Op = opOpen;
      // Recorded before the token is appended, so the current size is the index the brace is about
      // to get. The closing brace below uses the same order for Match.
      open.push_back(static_cast<uint32_t>(tokens.size()));
      ++at;
    } else if (c == '}') {
      token.Op = opNone;
      if (!open.empty()) {
        tokens[open.back()].Match = static_cast<uint32_t>(tokens.size());
        open.pop_back();
      }
      ++at;
    } else {
      const size_t start = at;
      while (at < text.size() && !IsSeparator(text[at]) && text[at] != '{' && text[at] != '}') ++at;
      const std::string_view word = text.substr(start, at - start);
      // A word starting with a lower-case letter is looked up as an operator; any other word is
      // taken as a number.
      if (c >= 'a' && c <= 'z') {
        token.Op = OperatorCode(word);
      } else {
        token.Op = opNumber;
        token.Value = ParsePDFNumber(word);
      }
    }
    tokens.push_back(token);
    // Charged token by token, in step with the loop's test that there is room for one more, so a
    // program cannot overrun the budget.
    build.Bytes += sizeof(TToken);
  }
  // Blocks still open when reading stopped end at the end of the program, so Evaluate finds a
  // usable Match on every opening brace.
  for (uint32_t index : open) tokens[index].Match = static_cast<uint32_t>(tokens.size());
}

}  // namespace

TPDFType4Function::TPDFType4Function(TPDFObject* object)
    : TPDFType4Function(object, *std::make_unique<TPDFFunctionBuild>()) {}

TPDFType4Function::TPDFType4Function(TPDFObject* object, TPDFFunctionBuild& build) : TPDFFunction(object, build) {
  const auto* stream = PDFCast<TPDFStream>(PDFResolved(object));
  // A function without a stream has a null key here. Its data is empty, so all such functions
  // share one empty program.
  auto found = build.Programs.find(stream);
  if (found != build.Programs.end()) {
    FProgram = found->second;
  } else {
    auto program = std::make_shared<std::vector<TToken>>();
    CompileProgram(Data(), *program, build);
    FProgram = program;
    build.Programs.emplace(stream, FProgram);
  }
  // The text is not needed once compiled.
  FData = EmptyData();
  // Sized once for good: Evaluate holds a raw pointer into this buffer and checks against the same
  // limit.
  FStack.resize(kMaxCalculatorStack);
}

TPDFType4Function::~TPDFType4Function() = default;

// Lists the entries currently held from bottom to top, without the flags that mark booleans.
std::vector<double> TPDFType4Function::OperandStack() const {
  std::vector<double> result;
  result.reserve(FDepth);
  for (size_t i = 0; i < FDepth; ++i) result.push_back(FStack[i].Value);
  return result;
}

// Pushes the clipped inputs, runs the compiled tokens with an explicit stack of block frames
// instead of recursion, then pops the outputs.
void TPDFType4Function::Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) {
  const std::vector<TToken>& tokens = *FProgram;
  // The operand stack is a fixed array of kMaxCalculatorStack entries, of which FDepth are held.
  TEntry* const stack = FStack.data();
  // A reference to the member, so the depth reached stays visible to OperandStack after the run.
  size_t& depth = FDepth;
  // A push onto a full stack is dropped, and a pop from an empty one yields a default entry, so a
  // badly balanced program cannot leave the array.
  auto push = [stack, &depth](double value, bool isBool = false) {
    if (depth < kMaxCalculatorStack) stack[depth++] = {value, isBool};
  };
  auto pop = [stack, &depth]() -> TEntry { return depth > 0 ? stack[--depth] : TEntry{}; };
  auto popInt = [&pop]() { return RoundToInt32(pop().Value); };

  for (int32_t i = 0; i < FM; ++i) push(ClippedInput(inputs, i));

  // A block is a range of tokens: what follows its "{", up to and including its "}". Running a block
  // reads its range as a frame of its own, after which reading goes on where it was.
  struct TRange {
    uint32_t Begin, End;
  };
  // A frame a brace level, and the program's own.
  std::array<TRange, kMaxCalculatorNesting + 2> frames;
  size_t frameCount = 0;
  frames[frameCount++] = {0, static_cast<uint32_t>(tokens.size())};
  std::array<TRange, 2> pending{};
  size_t pendingCount = 0;
  // Every token is read at most once per evaluation in a sound program; the ceiling guards the rest.
  uint64_t steps = 4 * static_cast<uint64_t>(tokens.size()) + 1024;

  // Running out of steps just ends the loop; the outputs are then taken from whatever the stack
  // holds.
  while (frameCount > 0 && steps > 0) {
    TRange& frame = frames[frameCount - 1];
    if (frame.Begin >= frame.End) {
      --frameCount;
      continue;
    }
    --steps;
    // The position moves on before the token runs, so a block started by this token returns to the
    // one after it.
    const uint32_t index = frame.Begin++;
    const TToken& token = tokens[index];
    switch (token.Op) {
      case opNone:
        break;
      case opNumber:
        push(token.Value);
        break;
      case opOpen: {
        // An unclosed block has Match equal to the token count, and the minimum keeps its end
        // inside the enclosing range.
        const uint32_t end = std::min(token.Match + 1, frame.End);
        if (pendingCount < pending.size()) pending[pendingCount] = {index + 1, end};
        ++pendingCount;
        // Blocks are stepped over here and run only from if or ifelse. In "0 gt { 1 } { 2 }
        // ifelse" the braces at tokens 2 and 5 leave the ranges 3..5 and 6..8, ends excluded, and
        // a positive input runs the first.
        frame.Begin = end;
        break;
      }
      case opIf:
      case opIfelse: {
        const int32_t condition = popInt();
        TRange chosen{0, 0};
        bool run = false;
        if (token.Op == opIf) {
          run = condition == 1 && pendingCount >= 1;
          chosen = pending[0];
        } else if (pendingCount >= 2) {
          run = true;
          chosen = condition == 1 ? pending[0] : pending[1];
        }
        // Cleared even when no block runs, so these blocks cannot be picked up by a later if.
        pendingCount = 0;
        // The program's frame plus one for each allowed brace level fit the frames array; this
        // test keeps the count within it.
        if (run && frameCount <= static_cast<size_t>(kMaxCalculatorNesting)) frames[frameCount++] = chosen;
        break;
      }
      case opAdd: {
        const double b = pop().Value, a = pop().Value;
        push(a + b);
        break;
      }
      case opSub: {
        // The right operand is on top, and the declarators are initialised from left to right, so
        // b is popped first: "7 2 sub" gives 5.
        const double b = pop().Value, a = pop().Value;
        push(a - b);
        break;
      }
      case opMul: {
        const double b = pop().Value, a = pop().Value;
        push(a * b);
        break;
      }
      case opDiv: {
        const double b = pop().Value, a = pop().Value;
        if (b == 0) RaiseDivisionByZero();
        push(a / b);
        break;
      }
      case opIdiv:
      case opMod: {
        // Held in 64 bits because -2147483648 divided by -1 does not fit in 32. Division goes
        // towards zero and the remainder takes the sign of a.
        const int64_t b = popInt(), a = popInt();
        if (b == 0) RaiseDivisionByZero();
        push(static_cast<double>(token.Op == opIdiv ? a / b : a % b));
        break;
      }
      case opNeg:
        push(-pop().Value);
        break;
      case opAbs:
        push(std::fabs(pop().Value));
        break;
      case opCeiling:
        push(std::ceil(pop().Value));
        break;
      case opFloor:
        push(std::floor(pop().Value));
        break;
      case opRound:
      case opCvi:
        push(std::nearbyint(pop().Value));
        break;
      case opTruncate:
        push(std::trunc(pop().Value));
        break;
      case opCvr:
        push(pop().Value);
        break;
      case opSqrt:
        push(std::sqrt(pop().Value));
        break;
      case opSin:
        push(SinDegrees(pop().Value));
        break;
      case opCos:
        push(CosDegrees(pop().Value));
        break;
      case opAtan: {
        const double den = pop().Value, num = pop().Value;
        double angle = std::atan2(num, den) * 180.0 / std::numbers::pi;
        // atan2 gives -180 to 180 and the negative half is moved up a turn: "1 0 atan" is 90 and
        // "-1 0 atan" is 270.
        if (angle < 0) angle += 360.0;
        push(angle);
        break;
      }
      case opExp: {
        const double b = pop().Value, a = pop().Value;
        push(std::pow(a, b));
        break;
      }
      case opLn:
        push(std::log(pop().Value));
        break;
      case opLog:
        push(std::log10(pop().Value));
        break;
      case opEq:
      case opNe:
      case opGt:
      case opGe:
      case opLt:
      case opLe: {
        const double b = pop().Value, a = pop().Value;
        bool r = false;
        switch (token.Op) {
          case opEq:
            r = a == b;
            break;
          case opNe:
            r = a != b;
            break;
          case opGt:
            r = a > b;
            break;
          case opGe:
            r = a >= b;
            break;
          case opLt:
            r = a < b;
            break;
          default:
            r = a <= b;
            break;
        }
        push(r ? 1 : 0, true);
        break;
      }
      case opAnd:
      case opOr:
      case opXor: {
        const TEntry b = pop(), a = pop();
        const int32_t x = RoundToInt32(a.Value), y = RoundToInt32(b.Value);
        const int32_t r = token.Op == opAnd ? (x & y) : token.Op == opOr ? (x | y) : (x ^ y);
        // The result counts as a boolean only if both operands do, which decides how a following
        // "not" treats it.
        push(r, a.IsBool && b.IsBool);
        break;
      }
      case opNot: {
        const TEntry b = pop();
        // A boolean is inverted logically, so true becomes 0; a number is inverted bit by bit, so
        // 5 becomes -6.
        if (b.IsBool)
          push(b.Value == 0 ? 1 : 0, true);
        else
          push(~RoundToInt32(b.Value));
        break;
      }
      case opBitshift: {
        // Held in 64 bits so that negating the lowest 32-bit value cannot overflow.
        const int64_t shift = popInt();
        const auto value = static_cast<uint32_t>(popInt());
        uint32_t r = value;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts give 0
        // explicitly. Right shifts work on the unsigned value and bring in zeros: -8 shifted by -1
        // gives 2147483644.
        if (shift > 0) r = shift >= 32 ? 0 : value << shift;
        if (shift < 0) r = -shift >= 32 ? 0 : value >> -shift;
        push(static_cast<int32_t>(r));
        break;
      }
      case opTrue:
        push(1, true);
        break;
      case opFalse:
        push(0, true);
        break;
      case opPop:
        pop();
        break;
      case opExch: {
        const TEntry b = pop(), a = pop();
        push(b.Value, b.IsBool);
        push(a.Value, a.IsBool);
        break;
      }
      case opDup: {
        const TEntry b = pop();
        push(b.Value, b.IsBool);
        push(b.Value, b.IsBool);
        break;
      }
      case opCopy: {
        const int32_t count = popInt();
        // The count itself is already popped, so it is compared with the entries below it. A count
        // that is negative or too large copies nothing.
        if (count > 0 && static_cast<size_t>(count) <= depth) {
          const size_t first = depth - static_cast<size_t>(count);
          for (size_t i = 0; i < static_cast<size_t>(count); ++i) push(stack[first + i].Value, stack[first + i].IsBool);
        }
        break;
      }
      case opIndex: {
        const int32_t i = popInt();
        if (i >= 0 && static_cast<size_t>(i) < depth) {
          // Index 0 is the top entry. An index outside the stack pushes 0 instead, so the operator
          // leaves one value either way.
          const TEntry e = stack[depth - 1 - static_cast<size_t>(i)];
          push(e.Value, e.IsBool);
        } else {
          push(0);
        }
        break;
      }
      case opRoll: {
        const int64_t j = popInt();
        const int64_t n = popInt();
        if (n > 0 && static_cast<uint64_t>(n) <= depth) {
          // Brings j into 0..n-1, negative values included: for n = 3, j = -1 becomes 2. "a b c 3
          // 1 roll" then gives c a b, and with -1 it gives b c a.
          const int64_t shift = ((j % n) + n) % n;
          TEntry* const end = stack + depth;
          std::rotate(end - n, end - shift, end);
        }
        break;
      }
      default:
        break;
    }
  }

  outputs.assign(static_cast<size_t>(FN), 0.0);
  // Filled from the last output to the first, because the last one is on top of the stack.
  for (size_t j = outputs.size(); j > 0; --j) outputs[j - 1] = pop().Value;
  ClipToRange(outputs);
}

// ---- Factory ---------------------------------------------------------------------------------------------

std::unique_ptr<TPDFFunction> CreatePDFFunction(TPDFObject* object) {
  // The build lives only for this call. Functions keep their own shares of the data and programs,
  // so dropping the caches leaves them intact.
  TPDFFunctionBuild build;
  return CreateFunction(object, build);
}

}  // namespace kavrel
