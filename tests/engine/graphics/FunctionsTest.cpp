/*
 * Builds function objects from short PDF texts and checks them against values worked out by hand.
 * The fixture parses a text into an object tree, a resolver callback turns references into objects
 * from a map, and CreatePDFFunction makes the evaluator from that tree. Tests then call Evaluate
 * and compare the output vector, or for calculator programs the operand stack that the function
 * object keeps after the call. An object must be in the map before a function that refers to it is
 * created, and registering the same number again replaces the earlier object. Later tests build
 * looping, fanning and oversized inputs to pin down the limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/graphics/uPDFFunctions.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {
namespace {

// Function objects made from their PDF text; "n 0 R" names the object registered as number n.
class FunctionsTest : public ::testing::Test {
 protected:
  // The callback captures this and reads the map at the moment a reference is resolved, so an
  // object may be registered after the text that names it was parsed. The generation number is
  // ignored, and an unregistered number resolves to nullptr, which is how a dangling reference is
  // simulated.
  FunctionsTest() {
    S.OnResolve = [this](TPDFObject*, int32_t number, int32_t, TPDFObject*& object) {
      auto found = Objects.find(number);
      object = found == Objects.end() ? nullptr : found->second;
    };
  }

  // A parse failure is recorded with the text but does not stop the test, so a caller can still
  // receive nullptr from here.
  TPDFObject* Parse(const std::string& text) {
    TPDFObject* object = S.ParseObject(text);
    EXPECT_NE(object, nullptr) << text;
    return object;
  }

  // A dictionary, or with data a stream with that dictionary.
  TPDFObject* Object(const std::string& dictionary, const std::string* data = nullptr) {
    // The pointer decides, not the length of the data: a non-null pointer to an empty string still
    // makes a stream. Sampled and calculator functions carry their samples or program in the
    // stream body, the other two kinds are plain dictionaries.
    TPDFObject* object = Parse(dictionary);
    if (!data) return object;
    TPDFStream* stream = S.NewStream(*data);
    stream->SetDictionary(PDFCast<TPDFDictionary>(object));
    return stream;
  }

  // Registering a number twice overwrites the first object. The loop and fan test relies on this
  // when it uses number 1 again.
  TPDFObject* Register(int32_t number, TPDFObject* object) {
    Objects[number] = object;
    return object;
  }

  // The extra entries are pasted into the dictionary, for example "/Range [0 10]" to get one
  // output. Left empty, the function has neither Domain nor Range, so it takes no inputs and pops
  // no outputs.
  std::unique_ptr<TPDFFunction> Calculator(const std::string& program, const std::string& entries = "") {
    return CreatePDFFunction(Object("<< /FunctionType 4 " + entries + " >>", &program));
  }

  // The operand stack a program leaves (no inputs, no outputs popped).
  std::vector<double> Run(const std::string& program) {
    // A new function is made for each run because the operand stack lives in the function object
    // and would otherwise carry over. With no Range nothing is popped, so the stack shows exactly
    // what the program left, bottom first. It is returned by value, since f is destroyed on
    // return.
    auto f = Calculator(program);
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    std::vector<double> outputs;
    f->Evaluate({}, outputs);
    EXPECT_TRUE(outputs.empty());
    auto* calculator = dynamic_cast<TPDFType4Function*>(f.get());
    return calculator ? calculator->OperandStack() : std::vector<double>{};
  }

  TPDFStructure S;
  // Plain pointers, not owned by the map. It is filled through Register and read by the resolver
  // callback.
  std::map<int32_t, TPDFObject*> Objects;
};

void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
  // The fatal check leaves only this helper, which keeps the loop below from indexing past a short
  // vector. The calling test goes on with its next case.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " [" << i << "]";
}

// With exponent 1 from 0 to 1 this is the identity on its Domain, so 0.75 gives 0.75. Inside a
// stitching function the result therefore shows directly which encoded input arrived.
const std::string kHalfAndHalf = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

TEST_F(FunctionsTest, EvaluatesEveryKindAsComputedByHand) {
  struct Case {
    const char* Name;
    std::string Dictionary;
    // Decides whether Data is handed over at all. The rows of types 0 and 4 set it, the rows of
    // types 2 and 3 leave Data unused.
    bool IsStream;
    std::string Data;
    std::vector<double> Inputs;
    // Also fixes the number of outputs, since the sizes must match before the values are compared.
    std::vector<double> Expected;
  };
  // The length is given because the first byte is zero and would end a C string. Divided by 255
  // the samples are 0, 1/3, 2/3 and 1. In a 2 by 2 table with the first dimension fastest, input
  // (1, 0) gives 1/3 and (0, 1) gives 2/3. Input (0, 0.25) gives a quarter of 2/3, which is 1/6,
  // and the middle is the mean of the four, 0.5.
  const std::string bytes0055AAFF("\x00\x55\xAA\xFF", 4);
  // There is no N entry, and the expected values show that the exponent then acts as 1. This
  // function returns its input, while the next one returns 10 to 20, so a stitched result tells
  // which of the two ran.
  const std::string sub0 = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>";
  const std::string sub1 = "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] >>";
  // Left open at the end so that a case can append its Bounds and Encode. With Bounds [0.5] and
  // Encode [1 0 1 0], input 0.75 lies half way through the second subdomain, is encoded to 0.5 and
  // gives 15. With Bounds [1] the last subdomain has no width, so input 1 takes the low Encode
  // value 0.25 and gives 12.5 instead of dividing by zero.
  const std::string stitch = "/FunctionType 3 /Domain [0 1] /Functions [" + sub0 + " " + sub1 + "] ";
  // Some rows need a trace. The Order 3 case reads 0, 0, 1, 1 at position 1.25, and Catmull-Rom
  // weights give 0.203125, which is 51.796875 / 255. The 5-D case expects 0 because 0.4 is nearest
  // to sample 0, where interpolation would give about 0.92. The huge Size rows describe 10^27
  // samples, more than 64 bits can count, so an index that wrapped round could land inside the two
  // data bytes.
  const std::vector<Case> cases = {
      // Exponential.
      {"square", "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>", false, "", {0.5}, {0.25}},
      {"C1 only: one output", "<< /FunctionType 2 /Domain [0 1] /C1 [1 0 0] >>", false, "", {0.5}, {0.5}},
      {"root, three outputs",
       "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 2] /N 0.5 >>",
       false,
       "",
       {0.25},
       {0.5, 0.5, 1}},
      {"input clipped into Domain", "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [4] >>", false, "", {3}, {4}},
      {"output clipped into Range",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [4] /Range [0 1] >>",
       false,
       "",
       {0.5},
       {1}},
      {"NaN input goes to the Domain's low end",
       "<< /FunctionType 2 /Domain [0 1] /C0 [3] /C1 [4] >>",
       false,
       "",
       {std::numeric_limits<double>::quiet_NaN()},
       {3}},
      // Stitching.
      {"stitch below the bound", "<< " + stitch + "/Bounds [0.5] /Encode [0 1 0 1] >>", false, "", {0.25}, {0.5}},
      {"stitch at the bound: second function",
       "<< " + stitch + "/Bounds [0.5] /Encode [0 1 0 1] >>",
       false,
       "",
       {0.5},
       {10}},
      {"stitch at the top: last function includes its end",
       "<< " + stitch + "/Bounds [0.5] /Encode [0 1 0 1] >>",
       false,
       "",
       {1},
       {20}},
      {"stitch reversed encoding", "<< " + stitch + "/Bounds [0.5] /Encode [1 0 1 0] >>", false, "", {0.75}, {15}},
      {"stitch empty last subdomain", "<< " + stitch + "/Bounds [1] /Encode [0 1 0.25 1] >>", false, "", {1}, {12.5}},
      {"stitch without Encode pair for the second",
       "<< " + stitch + "/Bounds [0.5] /Encode [0 1] >>",
       false,
       "",
       {0.75},
       {15}},
      {"stitch clips into Range",
       "<< " + stitch + "/Bounds [0.5] /Encode [0 1 0 1] /Range [0 12] >>",
       false,
       "",
       {1},
       {12}},
      // Sampled.
      // Between samples the values are interpolated, not taken from the nearest one.
      {"two samples, 0.4 of the way",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
       true,
       std::string("\x00\xFF", 2),
       {0.4},
       {0.4}},
      {"two samples, half way",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
       true,
       std::string("\x00\xFF", 2),
       {0.5},
       {0.5}},
      {"three samples, between the last two",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>",
       true,
       std::string("\x00\x00\xFF", 3),
       {0.75},
       {0.5}},
      {"2-D table, bilinear in the middle",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       true,
       bytes0055AAFF,
       {0.5, 0.5},
       {0.5}},
      {"2-D table, along the second input",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       true,
       bytes0055AAFF,
       {0, 0.25},
       {1.0 / 6}},
      // Four inputs are interpolated (16 corners); more take the nearest sample, so that an evaluation
      // costs at most 16 samples.
      {"4-D table, interpolated",
       "<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1] /Range [0 1] /Size [2 2 2 2] /BitsPerSample 8 >>",
       true,
       std::string("\x00\xFF", 2) + std::string(14, '\0'),
       {0.5, 0, 0, 0},
       {0.5}},
      {"5-D table, nearest sample",
       "<< /FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1] /Size [2 2 2 2 2] /BitsPerSample 8 >>",
       true,
       std::string(1, '\0') + std::string(31, '\xFF'),
       {0.4, 0.4, 0.4, 0.4, 0.4},
       {0}},
      {"Order 3: a cubic through the four nearest samples",
       "<< /FunctionType 0 /Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample 8 /Order 3 >>",
       true,
       std::string("\x00\x00\xFF\xFF", 4),
       {1.25},
       {51.796875 / 255}},
      {"Order 3 on a straight line stays on it",
       "<< /FunctionType 0 /Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample 8 /Order 3 >>",
       true,
       bytes0055AAFF,
       {1.5},
       {0.5}},
      {"Order 3 with two samples is linear",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Order 3 >>",
       true,
       std::string("\x00\xFF", 2),
       {0.25},
       {0.25}},
      {"2-D table, first dimension fastest",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       true,
       bytes0055AAFF,
       {1, 0},
       {1.0 / 3}},
      {"2-D table, second dimension",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       true,
       bytes0055AAFF,
       {0, 1},
       {2.0 / 3}},
      {"4-bit samples, two outputs",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [1] /BitsPerSample 4 >>",
       true,
       "\x1F",
       {0},
       {1.0 / 15, 1}},
      {"12-bit samples",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 12 >>",
       true,
       std::string("\x00\x0F\xFF", 3),
       {1},
       {1}},
      {"32-bit samples",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1] /BitsPerSample 32 >>",
       true,
       "\xFF\xFF\xFF\xFF",
       {0},
       {1}},
      {"1-bit samples",
       "<< /FunctionType 0 /Domain [0 7] /Range [0 1] /Size [8] /BitsPerSample 1 >>",
       true,
       "\x20",
       {2},
       {1}},
      {"Decode inverts",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Decode [1 0] /Size [1] /BitsPerSample 8 >>",
       true,
       std::string("\x00", 1),
       {0},
       {1}},
      {"Encode picks one sample",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Encode [1 1] /Size [2] /BitsPerSample 8 >>",
       true,
       std::string("\x00\xFF", 2),
       {0},
       {1}},
      {"input clipped into Domain",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
       true,
       std::string("\x00\xFF", 2),
       {-5},
       {0}},
      {"short data reads 0",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>",
       true,
       "\xFF",
       {1},
       {0}},
      {"huge Size, sample inside the data",
       "<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [1000000000 1000000000 1000000000] /BitsPerSample "
       "16 >>",
       true,
       "\xFF\xFF",
       {0, 0, 0},
       {1}},
      {"huge Size, sample past the data",
       "<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [1000000000 1000000000 1000000000] /BitsPerSample "
       "16 >>",
       true,
       "\xFF\xFF",
       {1, 1, 1},
       {0}},
      {"Size missing counts as one sample",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 >>",
       true,
       "\xFF",
       {1},
       {1}},
      // Calculator.
      {"smaller of two",
       "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>",
       true,
       "{ 2 copy gt { exch } if pop }",
       {0.7, 0.3},
       {0.3}},
      {"smaller of two, other order",
       "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>",
       true,
       "{ 2 copy gt { exch } if pop }",
       {0.2, 0.9},
       {0.2}},
      {"inputs clipped into Domain", "<< /FunctionType 4 /Domain [0 1] /Range [-9 9] >>", true, "{ }", {5}, {1}},
      {"outputs clipped into Range",
       "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] >>",
       true,
       "{ pop 3 -2 }",
       {0},
       {1, 0}},
      {"cmyk from tint",
       "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
       true,
       "{ dup 0.5 mul exch dup 0 exch 0.25 mul }",
       {0.8},
       {0.4, 0.8, 0, 0.2}},
  };
  for (const Case& c : cases) {
    auto f = CreatePDFFunction(Object(c.Dictionary, c.IsStream ? &c.Data : nullptr));
    // Fatal, since f is used below. The first case that yields no function ends the test, and the
    // cases after it do not run.
    ASSERT_NE(f, nullptr) << c.Name;
    // Starts with six stale values, more than any case returns. Evaluate has to replace both the
    // size and the contents, because a leftover 99 would fail the comparison.
    std::vector<double> outputs{99, 99, 99, 99, 99, 99};
    const std::vector<double> inputs = c.Inputs;
    f->Evaluate(inputs, outputs);
    ExpectNear(outputs, c.Expected, c.Name);
    EXPECT_EQ(inputs.size(), c.Inputs.size()) << c.Name;
  }
}

TEST_F(FunctionsTest, CalculatorOperators) {
  struct Case {
    const char* Program;
    // The whole stack after the program, bottom first. Booleans appear here as 1 and 0.
    std::vector<double> Stack;
  };
  // Some rows show more than the operator's name. Integers are 32 bits wide: -8 shifted right by
  // one fills with zero and gives 0x7FFFFFFC, or 2147483644. A true is told apart from the number
  // 1, as "true not" gives 0 but "1 not" gives -2. A condition of 2 does not count as true, so
  // ifelse runs its second block. A missing operand reads as 0, so "pop pop 3 add" leaves 3. A
  // roll by 4 over three values equals a roll by 1.
  const std::vector<Case> cases = {
      {"1 2 add", {3}},
      {"5 3 sub", {2}},
      {"4 2.5 mul", {10}},
      {"7 2 div", {3.5}},
      {"7 2 idiv", {3}},
      {"-7 2 idiv", {-3}},
      {"7.5 2 idiv", {4}},  // 7.5 rounds to the even 8
      {"7 3 mod", {1}},
      {"-7 3 mod", {-1}},
      {"3 neg", {-3}},
      {"-3 abs", {3}},
      {"1.2 ceiling -1.2 ceiling", {2, -1}},
      {"1.8 floor -1.2 floor", {1, -2}},
      {"2.5 round 3.5 round -2.5 round 2.4 round", {2, 4, -2, 2}},
      {"-2.7 truncate 2.7 truncate", {-2, 2}},
      {"2.5 cvi 2.6 cvi", {2, 3}},
      {"3.25 cvr", {3.25}},
      {"16 sqrt", {4}},
      {"30 sin 180 sin -90 sin 390 sin", {0.5, 0, -1, 0.5}},
      {"60 cos 90 cos 180 cos 0 cos", {0.5, 0, -1, 1}},
      {"1 1 atan 0 -1 atan -1 0 atan 1 0 atan", {45, 180, 270, 90}},
      {"2 10 exp 4 0.5 exp", {1024, 2}},
      {"1 ln 1000 log 0.01 log", {0, 3, -2}},
      {"1 1 eq 1 2 eq 1 2 ne 2 1 gt 1 1 gt", {1, 0, 1, 1, 0}},
      {"1 1 ge 0 1 ge 2 1 lt 1 2 lt 1 1 le 2 1 le", {1, 0, 0, 1, 1, 0}},
      {"12 10 and 12 10 or 12 10 xor", {8, 14, 6}},
      {"1 not 0 not", {-2, -1}},
      {"true not false not 1 2 gt not", {0, 1, 1}},
      {"true false or true false and true true xor", {1, 0, 0}},
      {"-8 1 bitshift 8 -1 bitshift 5 0 bitshift 1 40 bitshift", {-16, 4, 5, 0}},
      {"-8 -1 bitshift", {2147483644}},
      {"true false", {1, 0}},
      {"1 0 gt { 7 } { 9 } ifelse", {7}},
      {"0 1 gt { 7 } { 9 } ifelse", {9}},
      {"2 { 7 } { 9 } ifelse", {9}},
      {"true { 7 } ifelse", {}},  // a single pending block: nothing runs
      {"2 { 7 } if", {}},
      {"true { 7 } if 1 { 8 } if false { 9 } if", {7, 8}},
      {"true { false { 1 } { 2 } ifelse 3 } if", {2, 3}},
      {"true{5}if", {5}},
      {"0 { 1 } { 2 } true if", {0, 1}},
      {"{ 1 } { 2 } true if", {1, 2}},  // the leading "{" is not a block
      {"1 2 pop", {1}},
      {"1 2 exch", {2, 1}},
      {"3 dup", {3, 3}},
      {"1 2 3 2 copy", {1, 2, 3, 2, 3}},
      {"1 2 3 0 copy", {1, 2, 3}},
      {"1 2 3 0 index 2 index", {1, 2, 3, 3, 2}},
      {"1 2 3 3 1 roll", {3, 1, 2}},
      {"1 2 3 3 -1 roll", {2, 3, 1}},
      {"1 2 3 3 4 roll", {3, 1, 2}},
      {"1 2 3 2 1 roll", {1, 3, 2}},
      // Text the calculator reads leniently.
      {"{ 1 2 add }", {3}},
      {"1 foo 2 Bar", {1, 2, 0}},
      {"1 } 2", {1, 2}},
      {"pop pop 3 add", {3}},
      {"1.5e3", {0}},
      {"1\t2\n3\r4\f5", {1, 2, 3, 4, 5}},
      {"1 { 6 } if true { 7", {6, 1}},  // a block without its "}"
      // Operators that reach deeper than the stack.
      {"5 copy", {}},
      {"1 3 index", {1, 0}},
      {"1 5 2 roll", {1}},
  };
  for (const Case& c : cases) ExpectNear(Run(c.Program), c.Stack, c.Program);
}

// The error comes from Evaluate and not from creation: a function with unusable entries is still
// made and fails only when it is used.
TEST_F(FunctionsTest, DivisionByZeroRaises) {
  // Two of these hide their zero. In "1 0.4 mod" the divisor is rounded to the integer 0 first,
  // and a bare "div" finds an empty stack and reads 0 for both operands.
  for (const char* program : {"1 0 div", "1 0 idiv", "1 0 mod", "1 0.4 mod", "div"}) {
    auto f = Calculator(program);
    std::vector<double> outputs;
    EXPECT_THROW(f->Evaluate({}, outputs), EPDFFunctionError) << program;
  }
  // The sampled counterparts. A Domain of [0 0] has no width to scale the input by, and a missing
  // BitsPerSample reads as 0, which leaves no largest sample value to divide by. Widths of 33 and
  // -8 bits are refused in the same way.
  for (const char* entries :
       {"/Domain [0 0] /Range [0 1] /Size [2] /BitsPerSample 8", "/Domain [0 1] /Range [0 1] /Size [2]",
        "/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 33",
        "/Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample -8"}) {
    // Two ordinary sample bytes, so that the error can only come from the entries under test.
    const std::string data("\x00\xFF", 2);
    auto f = CreatePDFFunction(Object(std::string("<< /FunctionType 0 ") + entries + " >>", &data));
    ASSERT_NE(f, nullptr) << entries;
    std::vector<double> outputs;
    EXPECT_THROW(f->Evaluate({0.5}, outputs), EPDFFunctionError) << entries;
  }
}

// Creation reports an unusable object by returning nullptr. It does not throw for the inputs
// below.
TEST_F(FunctionsTest, FactoryKnowsFourKinds) {
  const std::string program = "{ }";
  struct Case {
    std::string Text;
    bool IsStream;
    bool Made;
  };
  // The type must be exactly a supported number: 2.5 is not rounded to a neighbour, and a name is
  // not accepted. An array that holds the right key and value is no dictionary and is refused. The
  // last row shows that FunctionType itself may be a reference.
  const std::vector<Case> cases = {
      {"<< /FunctionType 0 >>", true, true},
      {"<< /FunctionType 2 >>", false, true},
      {"<< /FunctionType 3 >>", false, true},
      {"<< /FunctionType 4 >>", true, true},
      {"<< /FunctionType 1 >>", false, false},
      {"<< /FunctionType 5 >>", false, false},
      {"<< /FunctionType 2.5 >>", false, false},
      {"<< /FunctionType /Two >>", false, false},
      {"<< /Domain [0 1] >>", false, false},
      {"[ /FunctionType 2 ]", false, false},
      {"2", false, false},
      {"<< /FunctionType 7 0 R >>", false, true},
  };
  // The rows are only text up to this point and are parsed in the loop, so object 7 is in place
  // before its reference is read.
  Register(7, S.NewNumeric(2));
  for (const Case& c : cases) {
    auto f = CreatePDFFunction(Object(c.Text, c.IsStream ? &program : nullptr));
    EXPECT_EQ(f != nullptr, c.Made) << c.Text;
  }
  EXPECT_EQ(CreatePDFFunction(nullptr), nullptr);
  // A reference is followed to the function.
  Register(8, Parse(kHalfAndHalf));
  auto f = CreatePDFFunction(Parse("8 0 R"));
  ASSERT_NE(f, nullptr);
  // Checks the concrete class too, since a non-null result alone would not show which kind the
  // reference led to.
  EXPECT_NE(dynamic_cast<TPDFType2Function*>(f.get()), nullptr);
  // Number 9 is not registered, so the resolver hands back nullptr and the factory treats it like
  // a missing object.
  EXPECT_EQ(CreatePDFFunction(Parse("9 0 R")), nullptr);
}

TEST_F(FunctionsTest, EntriesAndCounts) {
  // These two serve as indirect entries: object 1 stands for a whole Domain array and object 2 for
  // a single number inside one.
  Register(1, Parse("[0 2]"));
  Register(2, S.NewNumeric(0.5));
  struct Case {
    std::string Text;
    int32_t Inputs, Outputs;
    std::vector<double> Domain;
  };
  // Range decides the output count before C0 does: two pairs give 2 although C0 has one value.
  // Without Range the length of C0 counts, and without both the result is 1. An odd Range of three
  // numbers makes one pair. In a Domain a name in place of a number reads as 0, so [0 2 0 R /x 1]
  // becomes 0, 0.5, 0, 1. A stitching function takes its output count from its sub-functions and
  // has 0 without them.
  const std::vector<Case> cases = {
      {"<< /FunctionType 2 >>", 0, 1, {}},
      {"<< /FunctionType 2 /C0 [0 0 0 0] >>", 0, 4, {}},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /C0 [0] >>", 1, 2, {0, 1}},
      {"<< /FunctionType 2 /Domain 1 0 R >>", 1, 1, {0, 2}},
      {"<< /FunctionType 2 /Domain [0 2 0 R /x 1] >>", 2, 1, {0, 0.5, 0, 1}},
      {"<< /FunctionType 2 /Domain /Wrong /Range [0 1 0] >>", 0, 1, {}},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + kHalfAndHalf + "] >>", 1, 1, {0, 1}},
      {"<< /FunctionType 3 /Domain [0 1] >>", 1, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    auto f = CreatePDFFunction(Parse(c.Text));
    ASSERT_NE(f, nullptr) << c.Text;
    EXPECT_EQ(f->InputCount(), c.Inputs) << c.Text;
    EXPECT_EQ(f->OutputCount(), c.Outputs) << c.Text;
    EXPECT_EQ(f->Domain(), c.Domain) << c.Text;
  }
  // The sampled defaults: Encode from Size, Decode from Range, Order 1.
  const std::string data("\x00", 1);
  auto f = CreatePDFFunction(Object("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [3 5] >>", &data));
  // A dynamic_cast of a null pointer gives null, so the check below covers both a failed creation
  // and a wrong class.
  auto* sampled = dynamic_cast<TPDFType0Function*>(f.get());
  ASSERT_NE(sampled, nullptr);
  // The default Encode runs from 0 to Size - 1 in each dimension, so sizes 3 and 5 give the pairs
  // 0 2 and 0 4.
  EXPECT_EQ(sampled->Encode(), (std::vector<double>{0, 2, 0, 4}));
  EXPECT_EQ(sampled->Decode(), (std::vector<double>{0, 1}));
  EXPECT_EQ(sampled->Order(), 1);
  // The missing entry is kept as 0 here. It becomes an error only when such a function is
  // evaluated.
  EXPECT_EQ(sampled->BitsPerSample(), 0);
}

// Evaluation does not clear the operand stack, so a calculator function carries state from call to
// call. A caller that shares one object among several uses sees this.
TEST_F(FunctionsTest, CalculatorKeepsItsStackBetweenEvaluations) {
  auto f = Calculator("{ 5 6 7 }", "/Range [0 10]");
  auto* calculator = dynamic_cast<TPDFType4Function*>(f.get());
  ASSERT_NE(calculator, nullptr);
  std::vector<double> outputs;
  f->Evaluate({}, outputs);
  // The single Range pair pops one value from the top, the 7, and leaves 5 and 6 below it. The
  // second run pushes its three numbers on top of those and pops the new 7, so the stack grows by
  // two.
  ExpectNear(outputs, {7}, "first");
  ExpectNear(calculator->OperandStack(), {5, 6}, "first stack");
  f->Evaluate({}, outputs);
  ExpectNear(outputs, {7}, "second");
  ExpectNear(calculator->OperandStack(), {5, 6, 5, 6}, "second stack");
}

TEST_F(FunctionsTest, StitchingLoopsAndFansAreBounded) {
  // A function whose Functions array names itself: the inner entry closes the loop and is nil.
  Register(1, Parse("<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R " + kHalfAndHalf + "] /Bounds [0.5] >>"));
  auto self = CreatePDFFunction(Parse("1 0 R"));
  auto* stitching = dynamic_cast<TPDFType3Function*>(self.get());
  ASSERT_NE(stitching, nullptr);
  // The closed loop still takes a slot. Dropping the nil entry would shift the later sub-functions
  // against Bounds and Encode.
  ASSERT_EQ(stitching->FunctionCount(), 2);
  EXPECT_EQ(stitching->Function(0), nullptr);
  EXPECT_NE(stitching->Function(1), nullptr);
  // Filled beforehand so that the emptying can be seen: an input that falls to the nil
  // sub-function must clear old results and not leave them standing.
  std::vector<double> outputs{1, 2};
  self->Evaluate({0.25}, outputs);
  EXPECT_TRUE(outputs.empty());
  // There is no Encode, so the subdomain 0.5 to 1 is mapped onto 0 to 1. Input 0.75 becomes 0.5,
  // which the identity function returns unchanged.
  self->Evaluate({0.75}, outputs);
  ExpectNear(outputs, {0.5}, "second sub-function");

  // Forty levels, each naming the next eight times: 8^40 paths, cut by depth and node count.
  for (int32_t level = 1; level <= 40; ++level) {
    std::string list;
    for (int i = 0; i < 8; ++i) list += std::to_string(level + 1) + " 0 R ";
    // Level 1 replaces the looping object registered above. That is harmless to the functions
    // already made, whose checks are finished.
    Register(level, Parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + list + "] >>"));
  }
  Register(41, Parse(kHalfAndHalf));
  auto fan = CreatePDFFunction(Parse("1 0 R"));
  ASSERT_NE(fan, nullptr);
  int32_t nodes = 0, depth = 0;
  // Held in a std::function because a lambda cannot name itself otherwise. A null entry marks a
  // branch that was cut and is not counted as a node.
  std::function<void(TPDFFunction*, int32_t)> walk = [&](TPDFFunction* f, int32_t level) {
    if (!f) return;
    ++nodes;
    depth = std::max(depth, level);
    if (auto* s = dynamic_cast<TPDFType3Function*>(f))
      for (int32_t i = 0; i < s->FunctionCount(); ++i) walk(s->Function(i), level + 1);
  };
  walk(fan.get(), 0);
  EXPECT_LE(nodes, kMaxFunctionNodes);
  // The root counts as level 0, and the tree may reach one level past the constant.
  EXPECT_LE(depth, kMaxFunctionDepth + 1);
  fan->Evaluate({0.5}, outputs);  // whatever it gives, it gives it without harm
}

TEST_F(FunctionsTest, TreeHoldsItsArraysWithinTheBudget) {
  // Two levels of sixteen references to one exponential function with 40000 values: its 256 copies
  // would take 80 MB.
  std::string zeros;
  // One zero takes two characters of text but eight bytes as a double, so 256 leaves of 40000
  // values come to 81,920,000 bytes.
  for (int i = 0; i < 40000; ++i) zeros += "0 ";
  Register(3, Parse("<< /FunctionType 2 /Domain [0 1] /C0 [" + zeros + "] >>"));
  std::string list;
  for (int i = 0; i < 16; ++i) list += "2 0 R ";
  std::string leaves;
  for (int i = 0; i < 16; ++i) leaves += "3 0 R ";
  Register(2, Parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + leaves + "] >>"));
  auto tree = CreatePDFFunction(Parse("<< /FunctionType 3 /Domain [0 1] /Functions [" + list + "] >>"));
  ASSERT_NE(tree, nullptr);
  size_t values = 0, leafCount = 0;
  auto* top = dynamic_cast<TPDFType3Function*>(tree.get());
  for (int32_t i = 0; i < top->FunctionCount(); ++i)
    if (auto* middle = dynamic_cast<TPDFType3Function*>(top->Function(i)))
      for (int32_t j = 0; j < middle->FunctionCount(); ++j)
        if (auto* leaf = dynamic_cast<TPDFType2Function*>(middle->Function(j))) {
          ++leafCount;
          values += leaf->C0().size();
        }
  // The budget must not remove nodes: the 256 leaves are still there, and only the arrays they
  // hold may be cut short.
  EXPECT_EQ(leafCount, 256u);
  EXPECT_LE(values * sizeof(double), kMaxFunctionBytes);
  // The lower bound is 4,000,000 values, or 32,000,000 bytes. It keeps a limit that empties the
  // arrays too early from passing the upper bound alone.
  EXPECT_GE(values, 40000u * 100);  // the first leaves are whole
  std::vector<double> outputs;
  // The result is not compared. The call shows that a tree with shortened arrays can still be
  // evaluated.
  tree->Evaluate({0.99}, outputs);
}

TEST_F(FunctionsTest, CalculatorLimits) {
  // The operand stack holds at most its limit.
  std::string many;
  // Pushes past the limit are dropped without an error, so the stack ends up at exactly the limit.
  for (int i = 0; i < 5000; ++i) many += "1 ";
  EXPECT_EQ(Run(many).size(), kMaxCalculatorStack);
  // Braces nested deeper than the limit end the program there.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "true { ";
  deep += "7 ";
  for (int i = 0; i < 300; ++i) deep += "} if ";
  // The 1 is the outermost true. Its block is nested too deeply to be read, so the program ends
  // before the if that would have consumed it, and the 7 is not reached.
  ExpectNear(Run(deep), {1}, "three hundred levels");
  std::string shallow;
  for (int i = 0; i < 50; ++i) shallow += "true { ";
  shallow += "7 ";
  for (int i = 0; i < 50; ++i) shallow += "} if ";
  // Below the limit each if consumes its own true, and only the innermost 7 remains.
  ExpectNear(Run(shallow), {7}, "fifty levels");
  // Tokens beyond the limit are not read.
  std::string longProgram;
  // A pop on an empty stack changes nothing, so these tokens only use up the allowance. Were the
  // final 1 read, the stack would not be empty.
  for (size_t i = 0; i < kMaxCalculatorTokens; ++i) longProgram += "pop ";
  longProgram += "1";
  EXPECT_TRUE(Run(longProgram).empty());
  // Numbers at the ends of the double range and non-finite results stay harmless.
  ExpectNear(Run("2147483647 dup mul not 2147483647 dup mul cvi"), {-2147483648.0, 4611686014132420609.0},
             "integers saturate, cvi does not");
  // Six values that could trap or leave the double range, each clipped to 0 to 1. Squaring
  // 2147483647 six times gives about 2^1984, beyond a double, and ends at 1. Dividing -2147483648
  // by -1 does not fit 32 bits and also ends at 1. A shift by -2147483648 gives 0, and the last
  // value saturates before the not, giving -2147483648 and so 0.
  auto f = Calculator(
      "{ 0 ln -1 sqrt 2147483647 dup mul dup mul dup mul dup mul dup mul dup mul -2147483647 1 sub -1 idiv "
      "3 -2147483647 1 sub bitshift 2147483647 dup mul not }",
      "/Range [0 1 0 1 0 1 0 1 0 1 0 1]");
  std::vector<double> outputs;
  f->Evaluate({}, outputs);
  ExpectNear(outputs, {0, 0, 1, 1, 0, 0}, "clipped");
}

}  // namespace
}  // namespace kavrel
