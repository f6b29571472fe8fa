// The function objects of PDF files: the functions shadings use to map a parameter to a colour and
// Separation and DeviceN colour spaces use to map tints to their alternate space. CreatePDFFunction
// builds one from its object; Evaluate computes the outputs of one set of inputs.
//
// Four kinds exist: sampled (type 0), exponential interpolation (type 2), stitching (type 3) and the
// PostScript calculator (type 4), which runs a small interpreter of its own over the program text.
//
// Damaged or hostile objects never crash, hang or exhaust memory: the samples of a sampled function are
// read from the stream's data as far as it reaches (what lies beyond reads as 0; no table is allocated
// from the declared sizes), stitching functions nest at most kMaxFunctionDepth deep and a whole tree
// holds at most kMaxFunctionNodes functions (a Functions array that refers back to itself, directly or
// through others, gets nil entries where a sub-function would close the loop), all functions of a tree
// together hold at most kMaxFunctionBytes of decoded stream data, number arrays and compiled programs
// (a stream named by many functions counts once; what passes the budget reads as data or arrays that
// end there), and a calculator
// program is cut to kMaxCalculatorTokens tokens and kMaxCalculatorNesting levels of braces, keeps at
// most kMaxCalculatorStack operands and ignores operators it does not know.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFObject;
class TPDFDictionary;

// Raised by Evaluate on a division by zero: "div", "idiv" or "mod" of a calculator program with a zero
// divisor, or a sampled function whose Domain interval is empty or whose BitsPerSample is not 1 to 32
// (no sample range to scale from). The message is "Division by zero".
class EPDFFunctionError : public Exception {
 public:
  using Exception::Exception;
};

// Limits of what one function tree takes on.
constexpr int32_t kMaxFunctionDepth = 16;               // stitching levels below the top function
constexpr int32_t kMaxFunctionNodes = 1024;             // functions in one tree, the top one included
constexpr size_t kMaxCalculatorTokens = 65536;          // tokens of a calculator program read; the rest ignored
constexpr int32_t kMaxCalculatorNesting = 100;          // brace levels; the program ends where it goes deeper
constexpr size_t kMaxCalculatorStack = 1000;            // operands held; a push onto a full stack is dropped
constexpr size_t kMaxFunctionBytes = size_t{64} << 20;  // data, arrays and programs of one tree

struct TPDFFunctionBuild;

// The base of the four kinds. Every entry is read once, when the function is made: an entry that is
// an indirect reference is followed; a number array ("Domain", "Range", "Size", "Encode", "Decode",
// "C0", "C1", "Bounds") gives one value per element (a non-number counts as 0; a missing or non-array
// entry gives none); a missing or non-number "N", "BitsPerSample" or "Order" gives the default.
//
// Evaluate never changes the caller's inputs. An input the caller does not give reads as 0; a value a
// function needs from an array that is too short reads as 0 unless the kind states otherwise.
// Clipping into an interval takes a NaN value to the interval's lower end.
class TPDFFunction {
 public:
  TPDFFunction(const TPDFFunction&) = delete;
  TPDFFunction& operator=(const TPDFFunction&) = delete;
  virtual ~TPDFFunction();

  // Computes the outputs of the inputs; the outputs are resized to what the function produces.
  virtual void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) = 0;

  // m: half the length of Domain.
  int32_t InputCount() const { return FM; }
  // n: half the length of Range; without Range, for type 2 the length of C0 and for type 3 the output
  // count of its first sub-function; 0 otherwise.
  int32_t OutputCount() const { return FN; }

  TPDFDictionary* Dictionary() const { return FDictionary; }
  const std::vector<double>& Domain() const { return FDomain; }
  const std::vector<double>& Range() const { return FRange; }

  // ymin + (x - xmin) * (ymax - ymin) / (xmax - xmin), computed as slope * x + (ymax - xmax * slope);
  // raises EPDFFunctionError when xmax = xmin.
  static double Interpolate(double x, double xmin, double xmax, double ymin, double ymax);

 protected:
  // Reads Domain and Range of the object (a dictionary, or a stream whose dictionary is used and whose
  // decoded data is kept; data that cannot be decoded is kept as empty).
  TPDFFunction(TPDFObject* object, TPDFFunctionBuild& build);
  // The decoded stream data (empty for a dictionary).
  const std::string& Data() const;
  // The input i (0 when not given) clipped into the domain's interval i (unclipped without one).
  double ClippedInput(const std::vector<double>& inputs, int32_t i) const;
  // Clips every output into its Range interval, when Range gives one.
  void ClipToRange(std::vector<double>& outputs) const;

  TPDFDictionary* FDictionary = nullptr;
  std::shared_ptr<const std::string> FData;
  std::vector<double> FDomain;
  std::vector<double> FRange;
  int32_t FM = 0;
  int32_t FN = 0;
};

// Sampled function. Size, BitsPerSample (default 0), Order (default 1), Encode (default 0 and Size[i] - 1
// for every input i), Decode (default a copy of Range). A Size entry that is missing or below 1 counts
// as 1.
//
// Evaluate: each input is clipped into its Domain interval and encoded into [0, Size[i] - 1]; the
// samples around it are interpolated, linearly along each input (a cubic through the four nearest
// samples for a function of one input whose Order is 3); a function of more than 12 inputs takes the
// nearest sample (halves to even). Sample values are read most significant bit first, the result is
// decoded from [0, 2^bits - 1] into the Decode interval and clipped into the Range interval. Outputs:
// n values.
class TPDFType0Function final : public TPDFFunction {
 public:
  explicit TPDFType0Function(TPDFObject* object);
  TPDFType0Function(TPDFObject* object, TPDFFunctionBuild& build);
  void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) override;

  const std::vector<double>& Size() const { return FSize; }
  int32_t BitsPerSample() const { return FBitsPerSample; }
  int32_t Order() const { return FOrder; }
  const std::vector<double>& Encode() const { return FEncode; }
  const std::vector<double>& Decode() const { return FDecode; }

 private:
  std::vector<double> FSize;
  int32_t FBitsPerSample = 0;
  int32_t FOrder = 1;
  std::vector<double> FEncode;
  std::vector<double> FDecode;
};

// Exponential interpolation. C0 (default the one value 0), C1 (default the one value 1), N (default 1).
//
// Evaluate: x, the first input clipped into the first Domain interval; output j = C0[j] + x^N * (C1[j] -
// C0[j]), clipped into the Range interval when Range gives one. Outputs: n values.
class TPDFType2Function final : public TPDFFunction {
 public:
  explicit TPDFType2Function(TPDFObject* object);
  TPDFType2Function(TPDFObject* object, TPDFFunctionBuild& build);
  void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) override;

  const std::vector<double>& C0() const { return FC0; }
  const std::vector<double>& C1() const { return FC1; }
  double N() const { return FExponent; }

 private:
  std::vector<double> FC0;
  std::vector<double> FC1;
  double FExponent = 1;
};

// Stitching. Bounds, Encode (default the single pair 0, 1; a pair the array does not give is 0, 1),
// Functions (owned; an entry is nil when its object is missing, of an unknown type, too deep, beyond
// the tree's node budget, or one of the functions it is nested in).
//
// Evaluate (k sub-functions, x the first input clipped into the Domain interval): the subdomain that
// holds x is found among [Domain0, Bounds0), [Bounds0, Bounds1), ..., [Bounds(k-2), Domain1], the last
// one including its upper end; x is encoded from that subdomain into its Encode pair (an empty
// subdomain gives the pair's first value) and replaces the first input; the sub-function evaluates the
// inputs into the outputs, clipped into the Range intervals when Range gives them. A nil sub-function,
// or none at all, leaves the outputs empty.
class TPDFType3Function final : public TPDFFunction {
 public:
  explicit TPDFType3Function(TPDFObject* object);
  TPDFType3Function(TPDFObject* object, TPDFFunctionBuild& build);
  ~TPDFType3Function() override;
  void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) override;

  const std::vector<double>& Bounds() const { return FBounds; }
  const std::vector<double>& Encode() const { return FEncode; }
  int32_t FunctionCount() const { return static_cast<int32_t>(FFunctions.size()); }
  // Sub-function i, nullptr when nil or out of range.
  TPDFFunction* Function(int32_t i) const;

 private:
  std::vector<double> FBounds;
  std::vector<double> FEncode;
  std::vector<std::unique_ptr<TPDFFunction>> FFunctions;
  std::vector<double> FArguments;  // what the chosen sub-function evaluates
};

// PostScript calculator. The program is the stream's decoded data without a leading "{". Tokens are
// separated by the characters 0, 9, 10, 12, 13 and 32; "{" and "}" are tokens by themselves. A token
// that does not begin with "a" to "z" is a number (ParsePDFNumber; no number reads as 0), one that
// does is an operator (unknown ones do nothing); a stray "}" does nothing.
//
// Evaluate pushes the inputs (each clipped into its Domain interval, input 0 first) onto the operand
// stack, runs the program and pops n outputs (the top one becoming output n - 1), each clipped into
// its Range interval. The operand stack is kept between evaluations: what a program leaves below the
// outputs is there for the next one.
//
// Operands are numbers; "true", "false" and the comparisons push 1 and 0 marked as booleans, so that
// "not" negates a boolean and complements the bits of an integer. Popping an empty stack gives 0. An
// integer operand is the popped value rounded to the nearest integer (halves to even), saturated to 32
// bits (NaN gives 0). A "{ ... }" block is not executed where it stands but joins the pending blocks;
// "if" pops an integer and, when it is exactly 1 and a block is pending, runs the first pending block;
// "ifelse" pops an integer and, when two blocks are pending, runs the first (1) or the second (any other
// value); both drop every pending block. A block whose "}" is missing runs to the end of the text it
// stands in. "sin" and "cos" take degrees; "atan" of num den gives the angle of (den, num) in degrees,
// 0 to 360. "copy", "index" and "roll" that reach deeper than the stack holds push nothing more
// ("index" pushes 0). Division by zero raises EPDFFunctionError.
class TPDFType4Function final : public TPDFFunction {
 public:
  explicit TPDFType4Function(TPDFObject* object);
  TPDFType4Function(TPDFObject* object, TPDFFunctionBuild& build);
  ~TPDFType4Function() override;
  void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) override;

  // The operand stack as the last evaluation left it, bottom first.
  std::vector<double> OperandStack() const;

  // One token of the program: an operator code, or a number with its value; for "{" the index of the
  // matching "}" (the token count when there is none).
  struct TToken {
    uint8_t Op = 0;
    double Value = 0;
    uint32_t Match = 0;
  };
  // One operand; booleans are 1 and 0 with the flag set.
  struct TEntry {
    double Value = 0;
    bool IsBool = false;
  };

 private:
  // The program's tokens, shared by the functions of one tree made from the same stream.
  std::shared_ptr<const std::vector<TToken>> FProgram;
  // kMaxCalculatorStack entries made once, of which the first FDepth are on the stack: an evaluation
  // allocates nothing.
  std::vector<TEntry> FStack;
  size_t FDepth = 0;
};

// The function the object describes: for a stream its dictionary, for a dictionary itself (a reference
// is followed first) is asked for "FunctionType"; the number 0, 2, 3 or 4 gives a function of that
// kind, anything else, or an object of another kind, gives nullptr. The caller owns the result.
std::unique_ptr<TPDFFunction> CreatePDFFunction(TPDFObject* object);

}  // namespace kavrel
