// Tests of the Type 1 font program reader and charstring interpreter: small programs built here for the
// reading rules and damaged input, and the URW base35 fonts against fontTools' outlines.

#include "engine/fonts/uPDFType1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fonts/uPDFGlyphCommands.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/FontPrograms.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using Commands = std::vector<std::string>;

using CS = test::TType1CharString;

// One entry of the CharStrings dictionary. The bytes stay plain here because Private adds the
// leading bytes and the encryption when it writes the entry.
struct TGlyph {
  std::string Name;
  std::string CharString;  // plain, without the lenIV bytes
};

// Plain description of a font that Private and FontFile turn into a readable program. The defaults
// give a complete font, so a test sets just the fields its case is about.
struct TProgram {
  std::vector<std::string> Subrs;  // plain
  // The index each subroutine is put under ("dup index"), in file order; 0, 1, 2, ... when empty, and
  // none written at all (the entry starts with its byte count) for -1.
  std::vector<int32_t> SubrIndices;
  std::vector<TGlyph> Glyphs;
  // Kept as text so that "no entry" and an explicit value stay apart. It has to be empty or a
  // number, since LeadBytes hands it to std::stoi, which throws on other text.
  std::string LenIV = "";  // the /lenIV entry's value; none when empty
  // Names of the procedures that read a binary string, define a glyph and store a subroutine.
  // Private uses them both in the definitions and at each entry, so changing one here keeps the
  // program consistent.
  std::string RD = "RD", ND = "ND", NP = "NP";
  // Has to end with the eexec line, because FontFile puts the encrypted bytes directly behind it.
  std::string ClearText =
      "%!FontType1-1.0: Test\n/FontName /Test def\n/Encoding StandardEncoding def\n"
      "currentfile eexec\n";
};

// Without a /lenIV entry the Type 1 default of 4 applies. A negative value is returned as it is,
// and Private takes it as the sign for unencrypted charstrings.
int32_t LeadBytes(const TProgram& p) {
  return p.LenIV.empty() ? 4 : std::stoi(p.LenIV);
}

// Builds the plain text of the eexec part. The four x's at its start stand where eexec decryption
// drops four bytes, so FontFile can encrypt the result without adding any. Binary strings are
// written as count, RD name, one space, bytes; the reader relies on the count, as the bytes
// themselves may contain spaces or delimiters.
std::string Private(const TProgram& p) {
  // Clamped at zero before the cast: -1 cast to size_t would ask for a string of enormous length.
  const std::string lead(static_cast<size_t>(std::max(0, LeadBytes(p))), 'x');
  // A negative lenIV leaves the charstrings unencrypted.
  const auto encrypt = [&](const std::string& plain) {
    // 4330 is the charstring key of the Type 1 format. A lenIV of 0 still encrypts, just without
    // leading bytes; a negative one returns the bytes unchanged.
    return LeadBytes(p) < 0 ? plain : test::Type1Encrypt(lead + plain, 4330);
  };
  std::string s = "xxxxdup /Private 8 dict dup begin\n/" + p.RD +
                  "{string currentfile exch readstring pop}executeonly def\n/" + p.ND +
                  "{noaccess def}executeonly def\n/" + p.NP + "{noaccess put}executeonly def\n";
  if (!p.LenIV.empty()) s += "/lenIV " + p.LenIV + " def\n";
  s += "/Subrs " + std::to_string(p.Subrs.size()) + " array\n";
  for (size_t i = 0; i < p.Subrs.size(); ++i) {
    // The count written below is the size after encryption, leading bytes included: a plain
    // subroutine of 3 bytes is written with count 7 under the default lenIV.
    const std::string e = encrypt(p.Subrs[i]);
    // Subroutines beyond the end of SubrIndices fall back to their place in the file, which is how
    // an empty list yields 0, 1, 2 and so on.
    const int32_t index = i < p.SubrIndices.size() ? p.SubrIndices[i] : static_cast<int32_t>(i);
    if (index >= 0) s += "dup " + std::to_string(index) + " ";
    s += std::to_string(e.size()) + " " + p.RD + " " + e + " " + p.NP + "\n";
  }
  s += p.ND + "\n2 index /CharStrings " + std::to_string(p.Glyphs.size()) + " dict dup begin\n";
  for (const TGlyph& g : p.Glyphs) {
    const std::string e = encrypt(g.CharString);
    s += "/" + g.Name + " " + std::to_string(e.size()) + " " + p.RD + " " + e + " " + p.ND + "\n";
  }
  s += "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\nmark currentfile closefile\n";
  return s;
}

// Joins the clear text, the eexec part under its key 55665 and a short trailer. The trailer has
// four zeros instead of the usual 512, so this form suits the decoder here but the fontTools test
// builds its own file.
std::string FontFile(const TProgram& p) {
  return p.ClearText + test::Type1Encrypt(Private(p), 55665) + "\n0000\ncleartomark\n";
}

// The split has to come first, since both parses work on the parts it stores. Its result is
// dropped, so damaged files still go on to the parses, and callers that care check the split
// themselves.
void Load(TPDFType1Decoder& d, const std::string& file) {
  d.SplitFontProgram(file);
  d.ParseFontDictionary();
  d.ParsePrivateDictionary();
}

// Decodes one glyph with a fresh decoder and returns a copy of its command list, as the decoder
// ends with the call. The success flag is dropped, so a glyph that cannot be decoded shows up as
// an empty list.
Commands Decode(const TProgram& p, const std::string& glyph = "g") {
  TPDFType1Decoder d;
  Load(d, FontFile(p));
  d.DecodeType1Glyph(glyph);
  return d.GlyphCommands();
}

// ---- Reading the program ----------------------------------------------------------------------------

TEST(Type1, DecryptionDropsTheLeadingBytes) {
  const std::string plain = "abcdefgh";
  struct TCase {
    // 8 is exactly the length of the data and 65535 the largest value the type holds. Both must
    // give an empty string and not a read past the end.
    uint16_t Skip;
    std::string Expected;
  } cases[] = {{0, plain}, {4, "efgh"}, {8, ""}, {65535, ""}};
  for (const TCase& c : cases)
    EXPECT_EQ(DecryptType1(test::Type1Encrypt(plain, 4330), 4330, c.Skip), c.Expected) << c.Skip;
  EXPECT_EQ(DecryptType1(test::Type1Encrypt(plain, 55665), 55665, 0), plain);
  // The key decides the first byte already: its high byte is 217 for 55665 and 16 for 4330, so 'a'
  // (97) comes back as 97 xor 217 xor 16 = 168.
  EXPECT_NE(DecryptType1(test::Type1Encrypt(plain, 55665), 4330, 0), plain);
}

TEST(Type1, BuiltInEncoding) {
  // An Encoding array is laid over the standard encoding: the case that puts just Z at 65 still
  // has "space" at 32 and "B" at 66. Its code 300 lies outside the 256 entries and is passed over.
  // The word /Encoding inside a comment must not start a second array.
  struct TCase {
    std::string ClearText;
    // False when the clear text has no Encoding entry. GetEncoding then still has to deliver the
    // standard names, as the last case shows.
    bool Found;
    std::string At32, At65, At66;
  } cases[] = {
      {"/FontName /T def\n/Encoding StandardEncoding def\ncurrentfile eexec\n", true, "space", "A", "B"},
      {"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n% a comment /Encoding\r\ndup 32 /space put\n"
       "dup 65 /A put\nreadonly def\ncurrentfile eexec\n",
       true, "space", "A", "B"},
      {"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /Z put\ndup 300 /Q put\n"
       "readonly def\ncurrentfile eexec\n",
       true, "space", "Z", "B"},
      {"/FontName /T def\ncurrentfile eexec\n", false, "space", "A", "B"},
  };
  for (const TCase& c : cases) {
    TProgram p;
    p.ClearText = c.ClearText;
    // A new decoder for each case, so an encoding read in one case cannot supply names to the
    // next.
    TPDFType1Decoder d;
    ASSERT_TRUE(d.SplitFontProgram(FontFile(p))) << c.ClearText;
    EXPECT_EQ(d.ParseFontDictionary(), c.Found) << c.ClearText;
    TGlyphNames names;
    d.GetEncoding(names);
    EXPECT_EQ(names[32], c.At32) << c.ClearText;
    EXPECT_EQ(names[65], c.At65) << c.ClearText;
    EXPECT_EQ(names[66], c.At66) << c.ClearText;
  }
}

TEST(Type1, TokensOfProgramText) {
  TPDFType1Decoder d;
  std::vector<std::string> tokens;
  // Names without a slash get the prefix /ps:, which keeps the operator readonly apart from a
  // literal name /readonly. A string keeps its parentheses, with inner pairs counted and an
  // escaped one not closing it, while a hex string loses its angle brackets. The comment ends at
  // the line break, so /b is still read.
  d.TokenizeProgram("/a 12 -3.5 - x{readonly}[(a(b)\\)c) <41> %note\n/b", tokens);
  EXPECT_EQ(tokens,
            (Commands{"/a", "12", "-3.5", "-", "/ps:x", "{", "/ps:readonly", "}", "[", "(a(b)\\)c)", "41", "/b"}));
  // An unexpected character ends the reading: the tokens before it stay and /b is not reached. The
  // list is also replaced at each call, since none of the earlier tokens remain.
  d.TokenizeProgram("/a 1 ! /b", tokens);
  EXPECT_EQ(tokens, (Commands{"/a", "1"}));
  // A string that is still open at the end of the text yields no token, not even a partial one.
  d.TokenizeProgram("/a (open", tokens);
  EXPECT_EQ(tokens, (Commands{"/a"}));
  // A comment may run up to the end of the text without a line break.
  d.TokenizeProgram("/a %", tokens);
  EXPECT_EQ(tokens, (Commands{"/a"}));
}

TEST(Type1, ProcedureNamesAreLearned) {
  const std::string glyph = CS().N(0).N(500).Op(13).N(0).Op(10).Op(14).Bytes;
  // There is no return at its end. Running out of bytes has to lead back to the caller, or the
  // endchar of the glyph would be missing from the list below.
  const std::string subr = CS().N(10).N(20).Op(21).Bytes;
  TProgram standard;
  standard.Subrs = {subr};
  standard.Glyphs = {{"g", glyph}, {"h", glyph}};
  TProgram dashes = standard;
  // The other set of names in common use. Both programs must give the same glyphs, so the reader
  // cannot depend on the literal words RD, ND and NP.
  dashes.RD = "-|";
  dashes.ND = "|-";
  dashes.NP = "|";
  for (const TProgram* p : {&standard, &dashes}) {
    TPDFType1Decoder d;
    Load(d, FontFile(*p));
    EXPECT_EQ(d.RDName(), p->RD);
    EXPECT_EQ(d.NDName(), p->ND);
    EXPECT_EQ(d.NPName(), p->NP);
    EXPECT_EQ(d.SubrCount(), 1u);
    // Glyph names come in file order.
    EXPECT_EQ(d.GlyphNames(), (Commands{"g", "h"}));
    EXPECT_TRUE(d.DecodeType1Glyph("g"));
    EXPECT_EQ(d.GlyphCommands(), (Commands{"hsbw(0,500)", "rmoveto(10,20)", "endchar"}));
  }
}

TEST(Type1, SubroutinesAreNumberedByTheirIndex) {
  // Each subroutine draws a line as long as its place in the file plus one.
  const auto line = [](int32_t n) { return CS().N(n).N(0).Op(5).Op(11).Bytes; };
  struct TCase {
    const char* Name;
    // Index written for each of the four subroutines. The length of a drawn line tells which file
    // entry was called: in the sparse case, calling 100 reaches the fourth entry and gives
    // rlineto(4,0), while calls of 2 and 3 find no subroutine and add nothing.
    std::vector<int32_t> Indices;
    std::vector<int32_t> Calls;
    Commands Expected;
  } cases[] = {
      {"in order", {0, 1, 2, 3}, {3, 0}, {"rlineto(4,0)", "rlineto(1,0)"}},
      {"written the other way round", {3, 2, 1, 0}, {3, 0}, {"rlineto(1,0)", "rlineto(4,0)"}},
      {"sparse, as dup 0, dup 1, dup 10, dup 100",
       {0, 1, 10, 100},
       {100, 10, 1, 0, 2, 3},
       {"rlineto(4,0)", "rlineto(3,0)", "rlineto(2,0)", "rlineto(1,0)"}},
      {"the last one put under an index wins", {0, 1, 1, 2}, {1, 2}, {"rlineto(3,0)", "rlineto(4,0)"}},
      {"without indices, in file order", {-1, -1, -1, -1}, {3, 0}, {"rlineto(4,0)", "rlineto(1,0)"}},
  };
  for (const TCase& c : cases) {
    TProgram p;
    p.Subrs = {line(1), line(2), line(3), line(4)};
    p.SubrIndices = c.Indices;
    CS glyph;
    // Pushes the number, then callsubr (10), so the order of Calls is the order of the expected
    // lines.
    for (const int32_t n : c.Calls) glyph.N(n).Op(10);
    p.Glyphs = {{"g", glyph.Bytes}};
    TPDFType1Decoder d;
    Load(d, FontFile(p));
    // Counts the entries read and not the indices in use: it is 4 as well when two entries share
    // index 1 or when the highest index is 100.
    EXPECT_EQ(d.SubrCount(), 4u) << c.Name;
    ASSERT_TRUE(d.DecodeType1Glyph("g")) << c.Name;
    EXPECT_EQ(d.GlyphCommands(), c.Expected) << c.Name;
  }
}

// A program that defines Subrs twice (a hybrid font's second array) is read with its first array, as
// FreeType reads it.
TEST(Type1, ASecondSubrsArrayIsDropped) {
  const auto line = [](int32_t n) { return CS().N(n).N(0).Op(5).Op(11).Bytes; };
  TProgram p;
  p.Subrs = {line(1), line(2)};
  // Calls subroutine 1 and then 0, so both entries of the first array show up in the result.
  p.Glyphs = {{"g", CS().N(1).Op(10).N(0).Op(10).Bytes}};
  std::string text = Private(p);
  // Encrypted by hand, because Private writes one array only. The four x's are the leading bytes
  // for the default lenIV.
  const std::string other = test::Type1Encrypt("xxxx" + line(9), 4330);
  // The second array goes between the end of the first and CharStrings. The edit has to be made in
  // the plain text, before the eexec encryption, whose every byte depends on the ones before it.
  const size_t at = text.find("\n2 index /CharStrings");
  ASSERT_NE(at, std::string::npos);
  // Uses the same indices 0 and 1 with a line of length 9. If this array were read, rlineto(9,0)
  // would take the place of the expected lines.
  text.insert(at, "\n/Subrs 2 array\ndup 0 " + std::to_string(other.size()) + " RD " + other + " NP\ndup 1 " +
                      std::to_string(other.size()) + " RD " + other + " NP\nND");
  TPDFType1Decoder d;
  Load(d, p.ClearText + test::Type1Encrypt(text, 55665) + "\n0000\ncleartomark\n");
  EXPECT_EQ(d.SubrCount(), 2u);
  ASSERT_TRUE(d.DecodeType1Glyph("g"));
  EXPECT_EQ(d.GlyphCommands(), (Commands{"rlineto(2,0)", "rlineto(1,0)"}));
}

// callothersubr takes its arguments off the stack: hint replacement (othersubr 3) gives back the number
// of the subroutine of the new hints, which the charstring then calls, directly or through the usual
// subroutine 3; counter control (12, 13) keeps its arguments; any other othersubr gives them back in
// their order for pop. Nothing is left behind on the stack.
TEST(Type1, OtherSubrsGiveBackWhatFreeTypeGivesBack) {
  const auto line = [](int32_t n) { return CS().N(n).N(0).Op(5).Op(11).Bytes; };
  // Expects the number of the hint subroutine on the stack. With 1 pushed by the glyph the stack
  // is 1, 1, 3: one argument for othersubr 3. It gives 1 back, pop fetches it, and callsubr runs
  // subroutine 1, which draws rlineto(2,0).
  const std::string hintReplacement = CS().N(1).N(3).Esc(16).Esc(17).Op(10).Op(11).Bytes;
  // Arguments lie below their count and the othersubr number. In the unknown case 10, 20, 2, 99
  // means two arguments for othersubr 99, and two pops restore 10 and 20 for rlineto. Where five
  // are asked for and just the 7 is there, the call has to make do with that one.
  struct TCase {
    const char* Name;
    std::string Glyph;
    Commands Expected;
  } cases[] = {
      {"hint replacement called directly", CS().N(2).N(1).N(3).Esc(16).Esc(17).Op(10).Bytes, {"rlineto(3,0)"}},
      {"hint replacement through subroutine 3", CS().N(1).N(3).Op(10).Bytes, {"rlineto(2,0)"}},
      {"counter control", CS().N(5).N(6).N(7).N(3).N(12).Esc(16).N(30).N(40).Op(5).Bytes, {"rlineto(30,40)"}},
      {"an unknown othersubr", CS().N(10).N(20).N(2).N(99).Esc(16).Esc(17).Esc(17).Op(5).Bytes, {"rlineto(10,20)"}},
      {"more arguments asked for than given", CS().N(7).N(5).N(99).Esc(16).Esc(17).N(0).Op(5).Bytes, {"rlineto(7,0)"}},
  };
  for (const TCase& c : cases) {
    TProgram p;
    // hintReplacement has to stay fourth in the list, as the second case calls it under number 3.
    p.Subrs = {line(1), line(2), line(3), hintReplacement};
    p.Glyphs = {{"g", c.Glyph}};
    EXPECT_EQ(Decode(p), c.Expected) << c.Name;
  }
}

TEST(Type1, LenIV) {
  const std::string glyph = CS().N(5).N(6).Op(5).Bytes;
  struct TCase {
    std::string LenIV;
    int16_t Expected;
  } cases[] = {{"", 4}, {"4", 4}, {"0", 0}, {"-1", -1}};
  for (const TCase& c : cases) {
    TProgram p;
    p.LenIV = c.LenIV;
    // lenIV -1: the charstrings and subroutines are written without encryption.
    p.Subrs = {CS().N(1).N(2).Op(5).Op(11).Bytes};
    // The glyph draws a line of its own and then calls subroutine 0, so one decode proves that
    // lenIV is applied to glyphs and to subroutines.
    p.Glyphs = {{"g", glyph + CS().N(0).Op(10).Bytes}};
    TPDFType1Decoder d;
    Load(d, FontFile(p));
    EXPECT_EQ(d.LenIV(), c.Expected) << c.LenIV;
    EXPECT_TRUE(d.DecodeType1Glyph("g")) << c.LenIV;
    EXPECT_EQ(d.GlyphCommands(), (Commands{"rlineto(5,6)", "rlineto(1,2)"})) << c.LenIV;
  }
}

// ---- Charstrings --------------------------------------------------------------------------------------

// The standard flex, hint replacement and end-of-flex subroutines.
std::vector<std::string> StandardSubrs() {
  // Subroutine 0 ends a flex: three arguments for othersubr 0, two pops and setcurrentpoint.
  // Subroutine 1 starts one and 2 records a point. Subroutine 3 draws rlineto(7,7) here, a mark by
  // which the hint replacement case shows that it was called.
  return {CS().N(3).N(0).Esc(16).Esc(17).Esc(17).Esc(33).Op(11).Bytes, CS().N(0).N(1).Esc(16).Op(11).Bytes,
          CS().N(0).N(2).Esc(16).Op(11).Bytes, CS().N(7).N(7).Op(5).Op(11).Bytes};
}

// Writes a flex with the given number of points. The format needs seven; with six the interpreter
// gives out no flex command and just the final setcurrentpoint remains.
std::string Flex(int32_t points) {
  CS c;
  c.N(1).Op(10);
  // Point k is the move (k, 10+k) followed by subroutine 2. Seven of them are gathered into the
  // one command flex(0,10,1,11, ... ,6,16), and no rmoveto is left in the list.
  for (int32_t k = 0; k < points; ++k) c.N(k).N(10 + k).Op(21).N(2).Op(10);
  // The flex height 50 and the end point 300, 400 are the three arguments of othersubr 0. The two
  // pops in subroutine 0 bring back the end point for setcurrentpoint.
  c.N(50).N(300).N(400).N(0).Op(10);
  return c.Bytes;
}

TEST(Type1, CharstringCommands) {
  // The command list serves as the operand stack too: an operator takes entries off its end and
  // puts its own text there. Numbers that no operator took therefore stay in the result, such as
  // the "1" of a charstring that ends early. If a finished command is taken as an operand it reads
  // as 0, which turns rlineto(1,1), 2, rlineto into rlineto(0,2).
  struct TCase {
    const char* Name;
    // Damaged input has to be survived here. In the last case 0x8c is 140 and means 140 - 139 = 1,
    // while 0xf8 starts a two-byte number whose second byte is missing and adds nothing. An escape
    // byte at the end is dropped likewise, and a division by zero gives 0.
    std::string CharString;
    // Horizontal and vertical forms are written out with a 0 for the other axis, so hlineto 1000
    // becomes rlineto(1000,0). For seac the base glyph comes first, then seac with its three
    // offsets, then the accent. A code without a standard name draws nothing, but a name the font
    // lacks still leaves the base.
    Commands Expected;
  } cases[] = {
      {"outline",
       CS().N(20)
           .N(600)
           .Op(13)
           .N(10)
           .N(-300)
           .Op(21)
           .N(1000)
           .Op(6)
           .N(-2000)
           .Op(7)
           .N(5)
           .Op(22)
           .N(6)
           .Op(4)
           .Op(9)
           .Op(14)
           .Bytes,
       {"hsbw(20,600)", "rmoveto(10,-300)", "rlineto(1000,0)", "rlineto(0,-2000)", "rmoveto(5,0)", "rmoveto(0,6)",
        "closepath", "endchar"}},
      {"curves",
       CS().N(1).N(2).N(3).N(4).N(5).N(6).Op(8).N(1).N(2).N(3).N(4).Op(30).N(1).N(2).N(3).N(4).Op(31).Bytes,
       {"rrcurveto(1,2,3,4,5,6) rr", "rrcurveto(0,1,2,3,4,0) vh", "rrcurveto(1,0,2,3,0,4) hv"}},
      {"hints",
       CS().N(1).N(2).Op(1).N(3).N(4).Op(3).N(1).N(2).N(3).N(4).N(5).N(6).Esc(2).Esc(0).Bytes,
       {"hstem(1,2)", "vstem(3,4)", "1", "2", "3", "4", "5", "6", "hstem3", "dotsection"}},
      {"sbw and 32-bit number", CS().N(1).N(2).N(100000).N(-4).Esc(7).Bytes, {"sbw(1,2,100000,-4)"}},
      {"div", CS().N(7).N(2).Esc(12).N(7).N(0).Esc(12).Bytes, {"3.500000", "0.000000"}},
      {"flex", Flex(7), {"flex(0,10,1,11,2,12,3,13,4,14,5,15,6,16)", "setcurrentpoint(300,400)"}},
      {"short flex", Flex(6), {"setcurrentpoint(300,400)"}},
      // The subroutine of the new hints is the one called; nothing is left on the stack.
      {"hint replacement", CS().N(3).N(1).N(3).Esc(16).Esc(17).Op(10).Bytes, {"rlineto(7,7)"}},
      {"pop on an empty stack", CS().Esc(17).Bytes, {"0"}},
      {"missing operands read as empty", CS().N(5).Op(5).Bytes, {"rlineto(,5)"}},
      {"commands are not nested into arguments", CS().N(1).N(1).Op(5).N(2).Op(5).Bytes, {"rlineto(0,2)"}},
      {"missing subroutine", CS().N(40).Op(10).N(-5).Op(10).N(1).N(1).Op(5).Bytes, {"rlineto(1,1)"}},
      {"callsubr on an empty list ends the glyph", CS().Op(10).N(1).N(1).Op(5).Bytes, {}},
      {"seac",
       CS().N(0).N(500).Op(13).N(5).N(100).N(200).N(65).N(194).Esc(6).Bytes,
       {"hsbw(0,500)", "hsbw(10,700)", "rlineto(1,0)", "seac(5,100,200)", "hsbw(3,300)", "rlineto(0,1)"}},
      {"seac with a code without a glyph", CS().N(5).N(100).N(200).N(65).N(0).Esc(6).Bytes, {}},
      {"seac with a glyph the font lacks",
       CS().N(5).N(100).N(200).N(65).N(168).Esc(6).Bytes,
       {"hsbw(10,700)", "rlineto(1,0)", "seac(5,100,200)"}},
      {"escape in the last position", CS().N(1).Op(12).Bytes, {"1"}},
      {"cut numbers are passed over", std::string("\x8c\xf8", 2), {"1"}},
  };
  for (const TCase& c : cases) {
    TProgram p;
    p.Subrs = StandardSubrs();
    // The accent cases need the two extra glyphs: code 65 is A and 194 is acute in the standard
    // encoding. Their side bearings, widths and lines differ, so the list shows which glyph each
    // command came from.
    p.Glyphs = {{"g", c.CharString},
                {"A", CS().N(10).N(700).Op(13).N(1).Op(6).Bytes},
                {"acute", CS().N(3).N(300).Op(13).N(1).Op(7).Bytes}};
    EXPECT_EQ(Decode(p), c.Expected) << c.Name;
  }
  // These names explain the seac cases above: 168 is a valid code whose glyph the test font lacks,
  // while 0 has no name. 300 lies past the 256 codes and has to give an empty name too.
  EXPECT_EQ(StandardEncodingGlyphName(168), "currency");
  EXPECT_EQ(StandardEncodingGlyphName(194), "acute");
  EXPECT_EQ(StandardEncodingGlyphName(0), "");
  EXPECT_EQ(StandardEncodingGlyphName(300), "");
}

TEST(Type1, MissingGlyphsDecodeToNothing) {
  TProgram p;
  // "empty" is in the font but holds nothing except its leading bytes, and decoding it counts as a
  // failure like an unknown name. A single leftover number is enough for success.
  p.Glyphs = {{"g", CS().N(1).Bytes}, {"empty", ""}};
  TPDFType1Decoder d;
  Load(d, FontFile(p));
  EXPECT_FALSE(d.DecodeType1Glyph("nothere"));
  EXPECT_TRUE(d.GlyphCommands().empty());
  EXPECT_FALSE(d.DecodeType1Glyph("empty"));
  EXPECT_TRUE(d.DecodeType1Glyph("g"));
}

TEST(Type1, PfaAndPfbFilesReadAlike) {
  // The fuzzing seeds: the same font as PFA with RD, ND and NP, and as PFB with -|, |- and |.
  for (const char* file : {"seed.pfa", "seed.pfb"}) {
    TPDFType1Decoder d;
    ASSERT_TRUE(
        d.SplitFontProgram(test::ReadFileBytes(std::string(KAVREL_SOURCE_DIR "/tests/fuzz/seeds/type1/") + file)))
        << file;
    EXPECT_TRUE(d.ParseFontDictionary());
    d.ParsePrivateDictionary();
    TGlyphNames names;
    d.GetEncoding(names);
    EXPECT_EQ(names[65], "A") << file;
    EXPECT_EQ(names[66], "B") << file;
    EXPECT_EQ(d.GlyphNames(), (Commands{".notdef", "A", "acute", "Aacute", "o"})) << file;
    EXPECT_EQ(d.SubrCount(), 5u) << file;
    // An accented glyph built with seac. The endchar of A ends just the base glyph: seac and the
    // commands of acute still follow it in the list.
    ASSERT_TRUE(d.DecodeType1Glyph("Aacute")) << file;
    EXPECT_EQ(d.GlyphCommands(),
              (Commands{"hsbw(0,600)", "hsbw(20,600)", "rmoveto(0,0)", "rlineto(500,0)", "rlineto(-250,700)",
                        "closepath", "rlineto(10,10)", "endchar", "seac(0,150,100)", "hsbw(10,300)", "rmoveto(100,600)",
                        "rrcurveto(50,0,100,10,0,20) hv", "rlineto(3.500000,0)", "closepath", "endchar"}))
        << file;
    ASSERT_TRUE(d.DecodeType1Glyph("o")) << file;
    std::vector<TPDFGlyphPathSegment> path;
    // Checks that the command list can be turned into path segments, beyond having the right text.
    EXPECT_TRUE(BuildGlyphCommandPath(d.GlyphCommands(), path)) << file;
    EXPECT_EQ(
        std::count(d.GlyphCommands().begin(), d.GlyphCommands().end(), "flex(0,10,1,11,2,12,3,13,4,14,5,15,6,16)"), 1)
        << file;
  }
}

// ---- Damaged programs ---------------------------------------------------------------------------------

TEST(Type1, SplittingChecksLengths) {
  // Each digit is its own offset, so the expected parts show directly where the cuts fall: lengths
  // 3, 5 and 2 give 012, 34567 and 89.
  const std::string data = "0123456789";
  struct TCase {
    // Lengths as a font file states them. One that is too large is cut to what is left: 3 and 50
    // leave the seven bytes 3456789. A first length of zero or a negative second one leaves all
    // parts empty. With INT64_MAX three times, adding up the lengths would overflow, so they have
    // to be compared with the remaining size.
    int64_t L1, L2, L3;
    bool Complete;
    std::string Clear, Encrypted, Trailer;
  } cases[] = {
      {3, 5, 2, true, "012", "34567", "89"},
      {3, 5, 0, true, "012", "34567", ""},
      {3, 50, 2, false, "012", "3456789", ""},
      {20, 5, 0, false, "0123456789", "", ""},
      {0, 5, 0, false, "", "", ""},
      {3, -1, 0, false, "", "", ""},
      {INT64_MAX, INT64_MAX, INT64_MAX, false, "0123456789", "", ""},
  };
  for (const TCase& c : cases) {
    TPDFType1Decoder d;
    EXPECT_EQ(d.SplitFontFile(data, c.L1, c.L2, c.L3), c.Complete) << c.L1 << " " << c.L2;
    EXPECT_EQ(d.ClearTextPart(), c.Clear);
    EXPECT_EQ(d.EncryptedPart(), c.Encrypted);
    EXPECT_EQ(d.TrailerPart(), c.Trailer);
  }
}

// Writes a PFB segment: the byte 0x80, the type (1 for text, 2 for binary) and a four-byte length,
// then the data. The length is passed apart from the data so that a test can claim more than it
// delivers.
std::string Segment(int type, const std::string& data, uint32_t claimed) {
  std::string s = {'\x80', static_cast<char>(type)};
  // The length is stored low byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((claimed >> (8 * k)) & 0xFF));
  return s + data;
}

TEST(Type1, PfbSegmentsAreCheckedAgainstTheData) {
  TProgram p;
  p.Glyphs = {{"g", CS().N(1).N(2).Op(5).Bytes}};
  const std::string encrypted = test::Type1Encrypt(Private(p), 55665);
  struct TCase {
    const char* Name;
    std::string File;
    // Result of the split, separate from Decoded because a bad length need not lose the glyph:
    // when the binary segment claims too much, the split reports false, yet the whole eexec part
    // is there and "g" decodes. If the clear-text segment claims too much, no eexec part is left.
    bool Complete;
    bool Decoded;
  } cases[] = {
      {"whole",
       Segment(1, p.ClearText, p.ClearText.size()) + Segment(2, encrypted, encrypted.size()) + Segment(1, "0000", 4) +
           "\x80\x03",
       true, true},
      {"binary length beyond the data",
       Segment(1, p.ClearText, p.ClearText.size()) + Segment(2, encrypted, 0xFFFFFFF0u), false, true},
      {"clear-text length beyond the data", Segment(1, p.ClearText, 0x7FFFFFFFu), false, false},
      {"cut header", Segment(1, p.ClearText, p.ClearText.size()) + "\x80\x02\x10", false, false},
      {"cut eexec part",
       Segment(1, p.ClearText, p.ClearText.size()) +
           Segment(2, encrypted.substr(0, encrypted.size() / 2), encrypted.size()),
       false, false},
  };
  for (const TCase& c : cases) {
    TPDFType1Decoder d;
    EXPECT_EQ(d.SplitFontProgram(c.File), c.Complete) << c.Name;
    // Parsing goes on after a failed split, since a viewer wants whatever can still be read.
    d.ParseFontDictionary();
    d.ParsePrivateDictionary();
    EXPECT_EQ(d.DecodeType1Glyph("g"), c.Decoded) << c.Name;
  }
}

TEST(Type1, DamagedProgramsEndSafely) {
  TProgram base;
  base.Subrs = StandardSubrs();
  base.Glyphs = {{"g", CS().N(1).N(2).Op(5).Bytes}};
  // The undamaged private part, from which the cut cases take their beginnings.
  const std::string whole = Private(base);
  struct TCase {
    const char* Name;
    // The cut inside the charstring falls 6 characters after the start of " RD ", which is 4 long,
    // so 2 of the 7 charstring bytes remain. The counts in the other cases go past 32 bits, past
    // 64 bits and below zero, and the dictionary size of 4000000000 must not be taken as an amount
    // to reserve.
    std::string PlainPrivate;
  } cases[] = {
      {"cut eexec part", whole.substr(0, whole.size() / 2)},
      {"cut inside a charstring", whole.substr(0, whole.find(" RD ", whole.find("/g ")) + 6)},
      {"huge RD count",
       "xxxx/Private /Subrs 1 array dup 0 99999999999 RD x NP ND /CharStrings 1 dict begin "
       "/g 99999999999999999999 RD " +
           test::Type1Encrypt("xxxx\x8c\x8d\x05", 4330) + " ND end"},
      {"negative RD count", "xxxx/Subrs 1 array dup 0 -5 RD xyz NP ND /CharStrings 1 dict begin /g -7 RD abc ND end"},
      {"huge CharStrings count", "xxxx/CharStrings 4000000000 dict begin /g 3 RD abc ND end"},
      {"nothing", ""},
  };
  for (const TCase& c : cases) {
    TPDFType1Decoder d;
    Load(d, base.ClearText + test::Type1Encrypt(c.PlainPrivate, 55665));
    // Decoding may fail here, so the results are dropped; what counts is that it comes back for
    // every name the parser kept.
    for (const std::string& g : d.GlyphNames()) d.DecodeType1Glyph(g);
    // These programs define no glyph but "g", so damaged bytes must not turn into further names.
    EXPECT_LE(d.GlyphNames().size(), 1u) << c.Name;
  }
}

TEST(Type1, EndlessCallsEnd) {
  const double start = test::ThreadCpuSeconds();
  struct TCase {
    const char* Name;
    // A limit on call depth would not be enough: a subroutine calling itself eight times makes 8
    // to the power of 10, about a billion, calls at depth 10. The total number of operations has
    // to be bounded as well. The accent cases reach the same loop through seac, where 65 and 66
    // stand for A and B.
    std::vector<std::string> Subrs;
    std::vector<TGlyph> Glyphs;
  } cases[] = {
      {"subroutine calling itself", {CS().N(1).N(0).Op(10).Bytes}, {{"g", CS().N(0).Op(10).Bytes}}},
      {"subroutine calling itself eight times",
       {CS().N(0).Op(10).N(0).Op(10).N(0).Op(10).N(0).Op(10).N(0).Op(10).N(0).Op(10).N(0).Op(10).N(0).Op(10).Bytes},
       {{"g", CS().N(0).Op(10).Bytes}}},
      {"subroutines calling each other",
       {CS().N(1).Op(10).N(1).Op(10).Bytes, CS().N(0).Op(10).N(0).Op(10).Bytes},
       {{"g", CS().N(0).Op(10).Bytes}}},
      {"subroutine flooding the list",
       {CS().N(1).N(1).N(1).N(1).N(0).Op(10).N(0).Op(10).N(0).Op(10).Bytes},
       {{"g", CS().N(0).Op(10).Bytes}}},
      {"accent on itself",
       {},
       {{"g", CS().N(0).N(0).N(0).N(65).N(65).Esc(6).Bytes}, {"A", CS().N(0).N(0).N(0).N(65).N(65).Esc(6).Bytes}}},
      {"base and accent on each other",
       {},
       {{"g", CS().N(0).N(0).N(0).N(65).N(66).Esc(6).Bytes},
        {"A", CS().N(0).N(0).N(0).N(66).N(65).Esc(6).Bytes},
        {"B", CS().N(0).N(0).N(0).N(65).N(66).Esc(6).Bytes}}},
  };
  for (const TCase& c : cases) {
    TProgram p;
    p.Subrs = c.Subrs;
    p.Glyphs = c.Glyphs;
    TPDFType1Decoder d;
    Load(d, FontFile(p));
    // Hitting the limit ends the glyph but still counts as decoded, and what was collected stays
    // in the list.
    EXPECT_TRUE(d.DecodeType1Glyph("g")) << c.Name;
    // The flooding case leaves four numbers in the list on every pass, so the list needs the bound
    // as much as the running time.
    EXPECT_LE(static_cast<int64_t>(d.GlyphCommands().size()), kMaxType1Operations) << c.Name;
  }
  // Took 0.63 s of CPU under the sanitizers on a busy machine: 32x headroom.
  EXPECT_CPU_WITHIN(start, 20.0);
}

// ---- Agreement with fontTools -------------------------------------------------------------------------

struct TPenStep {
  // M, L, C or Z for move, line, curve and close, the letters the reference file uses.
  char Op;
  // Absolute coordinates as x, y pairs: two values for M and L, six for C and none for Z.
  std::vector<double> Points;
};

// Pen calls with closes left out and a move that starts no drawing dropped: fontTools closes every open
// subpath before the next move, the command lists close only where the charstring says so.
std::vector<TPenStep> Normalized(std::vector<TPenStep> steps) {
  std::vector<TPenStep> out;
  // Closes have to go before the moves are looked at: in M Z M L the first move is followed by a
  // close and would otherwise be kept.
  steps.erase(std::remove_if(steps.begin(), steps.end(), [](const TPenStep& s) { return s.Op == 'Z'; }), steps.end());
  // A move stays only when a step other than a move follows it, so M M L M becomes M L. A move at
  // the very end has no follower and is dropped as well.
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].Op != 'M' || (i + 1 < steps.size() && steps[i + 1].Op != 'M')) out.push_back(steps[i]);
  return out;
}

// Subroutines written out of order and an accent whose side bearing is not its asb, drawn as fontTools
// draws them.
TEST(Type1, SubroutineIndicesAndAccentsAgreeWithFontTools) {
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.t1Lib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  TProgram p;
  p.Subrs = {CS().N(1).N(0).Op(5).Op(11).Bytes, CS().N(2).N(0).Op(5).Op(11).Bytes};
  // The first subroutine in the file gets number 1 and the second number 0. The glyph "g" calls 0
  // and then 1, so it draws a line of 2 and then one of 1; reading by file order would swap them.
  p.SubrIndices = {1, 0};
  // The side bearing of acute is 70, while Aacute states an asb of 5. Taking one for the other
  // would shift the accent by 65 units.
  p.Glyphs = {{"g", CS().N(0).N(500).Op(13).N(0).N(0).Op(21).N(0).Op(10).N(1).Op(10).Op(9).Op(14).Bytes},
              {"A", CS().N(30).N(700).Op(13).N(0).N(100).Op(21).N(200).N(0).Op(5).Op(9).Op(14).Bytes},
              {"acute", CS().N(70).N(300).Op(13).N(0).N(600).Op(21).N(10).N(10).Op(5).Op(9).Op(14).Bytes},
              {"Aacute", CS().N(20).N(700).Op(13).N(5).N(100).N(50).N(65).N(194).Esc(6).Bytes}};
  // Fuller than the default clear text, because fontTools interprets the program as PostScript and
  // needs a proper font dictionary around the entries.
  p.ClearText =
      "%!FontType1-1.0: Test\n12 dict begin\n/FontName /Test def\n/FontType 1 def\n/PaintType 0 def\n"
      "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 1000 1000} readonly def\n"
      "/Encoding StandardEncoding def\ncurrentdict end\ncurrentfile eexec\n";
  std::string file = p.ClearText + test::Type1Encrypt(Private(p), 55665) + "\n";
  // Eight lines of 64 zeros make up the 512 that the format places after the eexec part.
  for (int line = 0; line < 8; ++line) file += std::string(64, '0') + "\n";
  file += "cleartomark\n";
  test::TTempDir tmp;
  {
    // The inner block closes the stream at its end. Without it the file might not be fully written
    // when the Python script opens it.
    std::ofstream out(tmp.File("t.pfa"), std::ios::binary);
    out << file;
  }
  const std::string command = "/usr/bin/python3 " +
                              test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/type1_reference.py") + " " +
                              test::ShellQuote(tmp.File("ref.txt")) + " " + test::ShellQuote(tmp.File("t.pfa"));
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;
  TPDFType1Decoder d;
  Load(d, file);
  std::ifstream in(tmp.File("ref.txt"));
  std::string line, glyph;
  // Counted so that an empty or cut reference file fails at the end of the test and does not pass
  // for want of comparisons.
  int32_t compared = 0;
  while (std::getline(in, line)) {
    // Skips the line's letter and the space behind it. The min is needed because substr throws
    // when the start lies past the end, as it would for an empty line.
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    // A G line names the glyph that the following P line draws, so the name has to outlive the
    // loop pass.
    if (line[0] == 'G') s >> glyph;
    if (line[0] != 'P') continue;
    std::vector<TPenStep> theirs;
    std::string op;
    while (s >> op) {
      TPenStep step{op[0], {}};
      // Reads two values for anything but a close. Together with the loop over our path, which
      // passes over curves, this means that the glyphs of this test have to be made of lines
      // alone.
      for (int k = 0; k < (op == "Z" ? 0 : 2); ++k) {
        double v = 0;
        s >> v;
        step.Points.push_back(v);
      }
      theirs.push_back(step);
    }
    ASSERT_TRUE(d.DecodeType1Glyph(glyph)) << glyph;
    std::vector<TPDFGlyphPathSegment> path;
    BuildGlyphCommandPath(d.GlyphCommands(), path);
    std::vector<TPenStep> ours;
    for (const TPDFGlyphPathSegment& seg : path) {
      if (seg.Op == TPDFGlyphPathOp::ClosePath) ours.push_back({'Z', {}});
      if (seg.Op == TPDFGlyphPathOp::MoveTo || seg.Op == TPDFGlyphPathOp::LineTo)
        ours.push_back({seg.Op == TPDFGlyphPathOp::MoveTo ? 'M' : 'L', {seg.X1, seg.Y1}});
    }
    const std::vector<TPenStep> a = Normalized(ours), b = Normalized(theirs);
    ASSERT_EQ(a.size(), b.size()) << glyph;
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].Op, b[k].Op) << glyph << " step " << k;
      // Compared exactly: the glyphs of this test use whole numbers throughout, so there is no
      // rounding to allow for.
      EXPECT_EQ(a[k].Points, b[k].Points) << glyph << " step " << k;
    }
    ++compared;
  }
  // The four glyphs defined above.
  EXPECT_EQ(compared, 4);
}

TEST(Type1, OutlinesAndWidthsAgreeWithFontTools) {
  if (test::RunCommand("/usr/bin/python3 -c 'import fontTools.t1Lib' 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "fontTools is missing (python3-fonttools)";
  std::vector<std::string> fonts;
  std::error_code ec;
  // With an error code the iterator does not throw for a missing directory but is at its end at
  // once. The list then stays empty and the test is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/fonts/type1/urw-base35", ec))
    if (entry.path().extension() == ".t1") fonts.push_back(entry.path().string());
  // Directory order is unspecified; sorting gives the same sequence, and so the same first
  // failure, on every run.
  std::sort(fonts.begin(), fonts.end());
  if (fonts.empty()) GTEST_SKIP() << "no URW base35 fonts (fonts-urw-base35)";
  test::TTempDir tmp;
  std::string command = "/usr/bin/python3 " +
                        test::ShellQuote(KAVREL_SOURCE_DIR "/tests/engine/fonts/type1_reference.py") + " " +
                        test::ShellQuote(tmp.File("ref.txt"));
  // One call of the script handles all the fonts and writes a single reference file, which saves
  // starting Python for each of them.
  for (const std::string& f : fonts) command += " " + test::ShellQuote(f);
  ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;

  std::ifstream in(tmp.File("ref.txt"));
  std::string line, font, glyph;
  auto decoder = std::make_unique<TPDFType1Decoder>();
  int32_t checkedFonts = 0, checkedGlyphs = 0, flexGlyphs = 0;
  std::vector<TPenStep> ours;
  double width = 0;
  // The file is read as a sequence: an F line loads a font, a G line decodes a glyph and leaves
  // its outline in ours, and a P line compares that outline. A P line is therefore only meaningful
  // after its G line.
  while (std::getline(in, line)) {
    std::istringstream s(line.substr(std::min<size_t>(2, line.size())));
    // An empty line is mapped to a blank, which ends in the default branch and fails the test.
    switch (line.empty() ? ' ' : line[0]) {
      case 'F': {
        size_t glyphs = 0;
        s >> font >> glyphs;
        // A new decoder for each font, so no glyphs or subroutines of the previous one can be
        // found by mistake.
        decoder = std::make_unique<TPDFType1Decoder>();
        ASSERT_TRUE(decoder->SplitFontProgram(test::ReadFileBytes(font))) << font;
        decoder->ParseFontDictionary();
        decoder->ParsePrivateDictionary();
        ASSERT_EQ(decoder->GlyphNames().size(), glyphs) << font;
        ++checkedFonts;
        break;
      }
      case 'G': {
        s >> glyph >> width;
        ASSERT_TRUE(decoder->DecodeType1Glyph(glyph)) << font << " " << glyph;
        const Commands& commands = decoder->GlyphCommands();
        // Stays at -1 when the glyph has no hsbw, which then fails against the reference width.
        // From "hsbw(20,600)" the text after the comma is "600)", and stod stops at the bracket
        // and gives 600.
        double ourWidth = -1;
        for (const std::string& c : commands)
          if (c.rfind("hsbw(", 0) == 0) ourWidth = std::stod(c.substr(c.find(',') + 1));
        ASSERT_EQ(ourWidth, width) << font << " " << glyph;
        if (std::any_of(commands.begin(), commands.end(),
                        [](const std::string& c) { return c.rfind("flex(", 0) == 0; }))
          ++flexGlyphs;
        std::vector<TPDFGlyphPathSegment> path;
        EXPECT_TRUE(BuildGlyphCommandPath(commands, path)) << font << " " << glyph;
        // ours lives outside the loop so that the next P line can use it, and has to be emptied
        // before each glyph.
        ours.clear();
        for (const TPDFGlyphPathSegment& p : path) {
          switch (p.Op) {
            case TPDFGlyphPathOp::MoveTo:
              ours.push_back({'M', {p.X1, p.Y1}});
              break;
            case TPDFGlyphPathOp::LineTo:
              ours.push_back({'L', {p.X1, p.Y1}});
              break;
            case TPDFGlyphPathOp::CurveTo:
              ours.push_back({'C', {p.X1, p.Y1, p.X2, p.Y2, p.X3, p.Y3}});
              break;
            case TPDFGlyphPathOp::ClosePath:
              ours.push_back({'Z', {}});
              break;
          }
        }
        break;
      }
      case 'P': {
        std::vector<TPenStep> theirs;
        std::string op;
        while (s >> op) {
          TPenStep step{op[0], {}};
          // The number of values that follow depends on the letter: two for a move or line, six
          // for a curve, none for a close. A wrong count would take the next letter for a number
          // and stop the reading.
          const int values = op == "M" || op == "L" ? 2 : op == "C" ? 6 : 0;
          for (int k = 0; k < values; ++k) {
            double v = 0;
            s >> v;
            step.Points.push_back(v);
          }
          theirs.push_back(step);
        }
        const std::vector<TPenStep> a = Normalized(ours), b = Normalized(theirs);
        ASSERT_EQ(a.size(), b.size()) << font << " " << glyph;
        for (size_t k = 0; k < a.size(); ++k) {
          ASSERT_EQ(a[k].Op, b[k].Op) << font << " " << glyph << " step " << k;
          // Has to hold before the loop below, which uses the size of one list to index both.
          ASSERT_EQ(a[k].Points.size(), b[k].Points.size());
          // A tolerance is needed because results of div pass through the command list as text
          // with six decimals.
          for (size_t m = 0; m < a[k].Points.size(); ++m)
            ASSERT_NEAR(a[k].Points[m], b[k].Points[m], 1e-3) << font << " " << glyph << " step " << k;
        }
        ++checkedGlyphs;
        break;
      }
      default:
        FAIL() << "unexpected reference line: " << line;
    }
  }
  // Guards against a reference file that leaves out fonts or ends early; the glyph count below
  // does the same for glyphs.
  EXPECT_EQ(checkedFonts, static_cast<int32_t>(fonts.size()));
  EXPECT_GT(checkedGlyphs, 1000);
  // Recorded in the test report. The number of flex glyphs is for information and is not checked.
  RecordProperty("glyphs", checkedGlyphs);
  RecordProperty("flexGlyphs", flexGlyphs);
}

}  // namespace
}  // namespace kavrel
