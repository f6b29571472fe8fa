/*
 * Runs the bytes of one charstring on a small stack machine and records what it draws as lines of
 * text in the glyph's Commands. DecodeType2Glyph resets the result, finds the charstring and
 * starts a TType2Interpreter, whose Interpret loop pushes numbers and dispatches operators, with
 * Escape for the two-byte ones and Accent for an endchar that builds an accented character. The
 * operand stack, the transient array and the budget are shared by the glyph, its subroutines and
 * its accent components. Path operators read their operands from the bottom of the stack and then
 * clear it, while arithmetic operators pop from the top.
 */
#include "engine/fonts/uPDFType2Charstring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

// The bias is added to a call's operand to give the index, so small lists are reached with short
// negative numbers: with 3 entries, operand -107 calls entry 0 and -105 calls entry 2.
int32_t Type2SubrBias(size_t Count) {
  if (Count < 1240) return 107;
  if (Count < 33900) return 1131;
  return 32768;
}

std::string FormatType2Number(double Value) {
  // Infinity and NaN become 0, as neither can be cast to an integer or written as a number.
  if (!std::isfinite(Value)) Value = 0;
  // The 1e15 bound keeps the cast below inside the int64_t range; larger values take the
  // six-decimal form. 12.0 gives "12" and 0.5 gives "0.500000".
  if (Value == std::floor(Value) && std::fabs(Value) < 1e15) {
    if (Value == 0) return "0";
    return std::to_string(static_cast<int64_t>(Value));
  }
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.6f", Value);
  return buf.data();
}

namespace {

// Passed by reference into subroutines, so stems declared in a subroutine count for a mask in its
// caller. An accent component starts with a fresh one.
struct THintState {
  int64_t Stems = 0;
  bool WidthSeen = false;
};

// Keeps references to the program and the glyph, so both must outlive it. RunGlyph does not refill
// Budget, so an instance serves one glyph.
class TType2Interpreter {
 public:
  TType2Interpreter(const TPDFCFFProgram& program, TPDFType2Glyph& glyph) : Program(program), Glyph(glyph) {}

  // Interprets one glyph program (the glyph or a component of an accented character).
  void RunGlyph(std::string_view charstring, int32_t fd, int32_t depth) {
    THintState hints;
    const int32_t savedFD = FD;
    FD = fd;
    Ended = false;
    Interpret(charstring, hints, depth);
    Ended = false;
    FD = savedFD;
  }

 private:
  // Counts from the bottom of the stack, the order in which the program wrote the operands, and
  // removes nothing.
  double Arg(size_t i) const { return i < Stack.size() ? Stack[i] : 0.0; }
  double Pop() {
    if (Stack.empty()) return 0;
    const double v = Stack.back();
    Stack.pop_back();
    return v;
  }
  // Results of arithmetic come back through here too, so the stack holds finite values only. On a
  // full stack the new value is dropped and the older ones stay.
  void Push(double v) {
    if (!std::isfinite(v)) v = 0;
    if (Stack.size() < kMaxType2Stack) Stack.push_back(v);
  }
  // The charge is made even when it overdraws, so Operations can end above the budget, and once
  // this returns false it stays false for the rest of the glyph.
  bool Spend(int64_t units) {
    Budget -= units;
    Glyph.Operations += units;
    if (Budget < 0) Glyph.BudgetExceeded = true;
    return Budget >= 0;
  }

  // Formats one command: the name rlineto with 10 and 0 gives "rlineto(10,0)", and a label follows
  // after a space, as in "rrcurveto(0,1,2,3,4,0) vh1".
  void Append(const char* name, std::initializer_list<double> args, const char* label = nullptr) {
    std::string c = name;
    c += '(';
    bool first = true;
    for (const double a : args) {
      if (!first) c += ',';
      first = false;
      c += FormatType2Number(a);
    }
    c += ')';
    if (label) {
      c += ' ';
      c += label;
    }
    Glyph.Commands.push_back(std::move(c));
  }

  // Takes the width from the bottom of the stack when the glyph program has not given one yet and the
  // entry count has the parity of a width (odd when oddMeansWidth, else even and not 0).
  void TakeWidth(THintState& hints, bool oddMeansWidth) {
    if (hints.WidthSeen) return;
    // Set even when no width is found: only the first operator that may carry one is examined, so
    // a later odd operand count is not taken for a width.
    hints.WidthSeen = true;
    const bool odd = Stack.size() % 2 == 1;
    const bool has = oddMeansWidth ? odd : (!odd && !Stack.empty());
    const TPDFCFFPrivate& priv = Program.PrivateFor(FD);
    if (has) {
      // With a nominal width of 500 and the stack 20 5 6 before rmoveto, Width becomes 520 and 5 6
      // remain. A component's width is removed as well, but without touching Width, since Arg(0)
      // must be the first real operand.
      if (Top) Glyph.Width = priv.NominalWidthX + Stack.front();
      Stack.erase(Stack.begin());
    } else if (Top) {
      Glyph.Width = priv.DefaultWidthX;
    }
  }

  // Writes the stem operands as the program gave them, without summing the relative edges, and
  // counts the pairs, because the length of a hint mask depends on that count.
  void Stems(THintState& hints, const char* name) {
    TakeWidth(hints, true);
    // A stack left with the width alone declares no stem: counting one there would make every later
    // hint mask a byte longer than the program wrote it.
    const size_t pairs = Stack.size() / 2;
    hints.Stems += static_cast<int64_t>(pairs);
    std::string c = name;
    c += '(';
    for (size_t i = 0; i < Stack.size(); ++i) {
      if (i) c += ',';
      c += FormatType2Number(Stack[i]);
    }
    c += ')';
    Glyph.Commands.push_back(std::move(c));
    Stack.clear();
  }

  // Follows FD, so a component of an accented character calls the subroutines of its own font
  // dictionary.
  const std::vector<std::string>& LocalSubrs() const { return Program.PrivateFor(FD).SubrList(); }

  // A curve that starts vertically and ends horizontally, so the first dx and the last dy are 0.
  // When exactly five operands remain, the fifth is that last dy: 1 2 3 4 5 gives
  // rrcurveto(0,1,2,3,4,5). Advances i past what it used.
  void CurveV(size_t& i, size_t n, const char* label) {
    const double last = n - i == 5 ? Arg(i + 4) : 0;
    Append("rrcurveto", {0, Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), last}, label);
    i += n - i == 5 ? 5 : 4;
  }
  // The mirror of CurveV: starts horizontally and ends vertically. A fifth operand is the last dx,
  // which is written before the last dy: 1 2 3 4 5 gives rrcurveto(1,0,2,3,5,4).
  void CurveH(size_t& i, size_t n, const char* label) {
    const double last = n - i == 5 ? Arg(i + 4) : 0;
    Append("rrcurveto", {Arg(i), 0, Arg(i + 1), Arg(i + 2), last, Arg(i + 3)}, label);
    i += n - i == 5 ? 5 : 4;
  }
  // vhcurveto (vertical first) and hvcurveto: curves alternate between vertical and horizontal starts.
  void AlternatingCurves(bool vertical) {
    const size_t n = Stack.size();
    // The count must be a multiple of four, or one more; otherwise nothing is drawn. With 9
    // operands the first curve takes 4 and the second takes the remaining 5, which ends the loop.
    if (n >= 4 && n % 4 <= 1) {
      size_t i = 0;
      bool v = vertical;
      bool first = true;
      while (n - i >= 4) {
        if (v)
          CurveV(i, n, vertical ? (first ? "vh1" : "vh3") : "hv2");
        else
          CurveH(i, n, vertical ? "vh2" : (first ? "hv1" : "hv3"));
        v = !v;
        first = false;
      }
    }
    Stack.clear();
  }

  // Runs one byte string, calling itself for subroutines and components. It stops at the end of
  // the bytes, at a return operator, at endchar or when the budget is spent; a number cut off by
  // the end of the bytes is not pushed.
  void Interpret(std::string_view cs, THintState& hints, int32_t depth) {
    // The glyph's own program has depth 0. A call that is too deep is skipped and marked, and its
    // caller goes on behind it.
    if (depth > kMaxType2Depth) {
      Glyph.BudgetExceeded = true;
      return;
    }
    size_t pos = 0;
    const size_t size = cs.size();
    // The cast through uint8_t keeps bytes above 127 positive where char is signed.
    auto byte = [&](size_t at) -> int32_t { return static_cast<uint8_t>(cs[at]); };
    while (pos < size && !Ended) {
      if (!Spend(1)) return;
      const int32_t b = byte(pos++);
      // One-byte numbers cover -107 to 107.
      if (b >= 32 && b <= 246) {
        Push(b - 139);
        continue;
      }
      // Two-byte numbers continue that range on both sides: 247 0 is 108, 250 255 is 1131, 251 0
      // is -108 and 254 255 is -1131.
      if (b >= 247 && b <= 254) {
        if (pos >= size) break;
        const int32_t w = byte(pos++);
        Push(b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108);
        continue;
      }
      if (b == 28) {
        if (pos + 2 > size) break;
        // The step through int16_t restores the sign: the bytes FF FE give -2.
        Push(static_cast<int16_t>(static_cast<uint16_t>(byte(pos) << 8 | byte(pos + 1))));
        pos += 2;
        continue;
      }
      if (b == 255) {
        if (pos + 4 > size) break;
        // A 16.16 fixed-point number: the signed upper half plus an unsigned fraction, so FF FF 80
        // 00 is -1 + 0.5 = -0.5. Rounding to millionths matches the decimals that
        // FormatType2Number writes.
        const auto whole = static_cast<int16_t>(static_cast<uint16_t>(byte(pos) << 8 | byte(pos + 1)));
        const int32_t frac = byte(pos + 2) << 8 | byte(pos + 3);
        Push(std::round((whole + frac / 65536.0) * 1e6) / 1e6);
        pos += 4;
        continue;
      }
      // An operator costs its operand count on top of the 1 for its byte. The result needs no
      // check here, as the Spend at the top of the loop fails next.
      Spend(static_cast<int64_t>(Stack.size()));
      const size_t n = Stack.size();
      switch (b) {
        case 1:
        case 18:
          Stems(hints, "hstem");
          break;
        case 3:
        case 23:
          Stems(hints, "vstem");
          break;
        case 19:
        case 20: {
          // Operands left before a mask are vertical stems without an operator of their own; they
          // must be counted before the mask length is worked out.
          if (!Stack.empty()) Stems(hints, "vstem");
          // One bit for each stem, rounded up to whole bytes: 9 stems take 2 bytes.
          const auto bytes = static_cast<size_t>((hints.Stems + 7) / 8);
          // The break leaves only the switch, so moving pos to the end is what stops the loop when
          // the mask is cut short.
          if (bytes > size - pos) {
            pos = size;
            break;
          }
          // The command grows with the number of stems, so writing it is charged as well.
          if (!Spend(hints.Stems)) return;
          std::string c = b == 19 ? "hintmask" : "cntrmask";
          for (int64_t s = 0; s < hints.Stems; ++s) {
            c += s == 0 ? '(' : ',';
            // The first stem is the highest bit: with 3 stems the byte A0 gives (1,0,1).
            c += (byte(pos + static_cast<size_t>(s / 8)) >> (7 - s % 8) & 1) ? '1' : '0';
          }
          if (hints.Stems > 0) c += ')';
          Glyph.Commands.push_back(std::move(c));
          // The mask bytes are data; left in place they would run as numbers and operators.
          pos += bytes;
          Stack.clear();
          break;
        }
        case 21:
          TakeWidth(hints, true);
          Append("rmoveto", {Arg(0), Arg(1)});
          Stack.clear();
          break;
        case 22:
          // A move along one axis has a single operand, so here a width shows as an even count,
          // unlike the odd count of rmoveto.
          TakeWidth(hints, false);
          Append("rmoveto", {Arg(0), 0});
          Stack.clear();
          break;
        case 4:
          TakeWidth(hints, false);
          Append("rmoveto", {0, Arg(0)});
          Stack.clear();
          break;
        case 5:
          for (size_t i = 0; i + 1 < n; i += 2) Append("rlineto", {Arg(i), Arg(i + 1)});
          Stack.clear();
          break;
        case 6:
        case 7: {
          // Lines alternate between the axes, and the operator only picks the first: operator 6
          // with 10 20 30 gives rlineto(10,0), rlineto(0,20) and rlineto(30,0).
          bool horizontal = b == 6;
          for (size_t i = 0; i < n; ++i, horizontal = !horizontal)
            Append("rlineto",
                   horizontal ? std::initializer_list<double>{Arg(i), 0} : std::initializer_list<double>{0, Arg(i)});
          Stack.clear();
          break;
        }
        case 8:
          for (size_t i = 0; i + 6 <= n; i += 6)
            Append("rrcurveto", {Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5)}, "rr");
          Stack.clear();
          break;
        case 24: {
          size_t i = 0;
          // A curve is taken only while 8 operands remain, which keeps 2 for the closing line: 14
          // operands make two curves and a line.
          for (; n >= 8 && i + 8 <= n; i += 6)
            Append("rrcurveto", {Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5)}, "rr");
          if (i + 2 <= n) Append("rlineto", {Arg(i), Arg(i + 1)}, "cl");
          Stack.clear();
          break;
        }
        case 25: {
          size_t i = 0;
          // A line is taken only while 8 operands remain, which keeps 6 for the closing curve: 10
          // operands make two lines and a curve.
          for (; i + 8 <= n; i += 2) Append("rlineto", {Arg(i), Arg(i + 1)});
          if (i + 6 <= n)
            Append("rrcurveto", {Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5)}, "lc");
          Stack.clear();
          break;
        }
        case 26:
        case 27: {
          size_t i = 0;
          double d1 = 0;
          // An odd count puts the cross-axis start of the first curve in front; later curves use
          // 0. The operands 1 2 3 4 5 give rrcurveto(1,2,3,4,0,5) for operator 26 and
          // rrcurveto(2,1,3,4,5,0) for 27.
          if (n % 2 == 1) d1 = Arg(i++);
          for (; i + 4 <= n; i += 4, d1 = 0) {
            if (b == 26)
              Append("rrcurveto", {d1, Arg(i), Arg(i + 1), Arg(i + 2), 0, Arg(i + 3)}, "vv");
            else
              Append("rrcurveto", {Arg(i), d1, Arg(i + 1), Arg(i + 2), Arg(i + 3), 0}, "hh");
          }
          Stack.clear();
          break;
        }
        case 30:
        case 31:
          AlternatingCurves(b == 30);
          break;
        case 10:
        case 29: {
          if (Stack.empty()) break;
          const std::vector<std::string>& subrs = b == 10 ? LocalSubrs() : Program.GlobalSubrs;
          // Kept as a double until the range check, so a huge operand fails the comparison instead
          // of overflowing an integer. An index outside the list skips the call, with its operand
          // already popped.
          const double index = std::trunc(Pop()) + Type2SubrBias(subrs.size());
          if (index >= 0 && index < static_cast<double>(subrs.size())) {
            // The stack is shared, so a subroutine may use operands its caller pushed and leave
            // new ones behind.
            Interpret(subrs[static_cast<size_t>(index)], hints, depth + 1);
            if (Budget < 0) return;
          }
          break;
        }
        case 11:
          return;
        case 14: {
          // One operand is a width alone, four are an accented character and five are both; taking
          // the width first leaves exactly the four.
          TakeWidth(hints, true);
          if (Stack.size() >= 4) {
            const double adx = Arg(0), ady = Arg(1), bchar = Arg(2), achar = Arg(3);
            Stack.clear();
            Accent(adx, ady, bchar, achar, depth);
          }
          Glyph.Commands.push_back("endchar");
          // The loop condition of the enclosing Interpret calls sees this too, so an endchar
          // inside a subroutine ends the whole program and not just that subroutine.
          Ended = true;
          break;
        }
        case 12:
          if (pos >= size) return;
          Escape(byte(pos++));
          break;
        default:
          Glyph.Commands.push_back("Unknown: " + std::to_string(b));
          Stack.clear();
          break;
      }
    }
  }

  // Builds a character from a base and an accent, given as codes of the standard encoding that are
  // turned into glyph names and looked up in this font. If either cannot be found, neither is
  // drawn.
  void Accent(double adx, double ady, double bchar, double achar, int32_t depth) {
    TGlyphNames names;
    GetEncodingGlyphNames(ekStandardEncoding, names);
    auto name = [&](double code) -> std::string {
      return code >= 0 && code <= 255 ? names[static_cast<size_t>(code)] : std::string();
    };
    const std::string base = name(bchar), accent = name(achar);
    if (base.empty() || accent.empty() || base == ".notdef" || accent == ".notdef") return;
    int32_t baseFD = -1, accentFD = -1;
    const std::string_view baseCS = Program.FindCharString(base, baseFD);
    const std::string_view accentCS = Program.FindCharString(accent, accentFD);
    if (baseCS.empty() || accentCS.empty()) return;
    const bool top = Top;
    // Keeps the components' widths from replacing the one the accented character has already set.
    Top = false;
    Stack.clear();
    RunComponent(baseCS, baseFD, depth + 1);
    // Operands left over by the base would otherwise be read as operands or a width of the accent.
    Stack.clear();
    // The accent's offset goes out as a command of its own between the two outlines; the accent's
    // coordinates are not changed here.
    Append("seac", {0, adx, ady});
    RunComponent(accentCS, accentFD, depth + 1);
    Stack.clear();
    Top = top;
  }

  void RunComponent(std::string_view cs, int32_t fd, int32_t depth) {
    THintState hints;
    const int32_t savedFD = FD;
    FD = fd;
    Interpret(cs, hints, depth);
    // Without this reset the endchar of the base would keep the accent from running.
    Ended = false;
    FD = savedFD;
    // the component's own endchar is dropped so that the glyph ends once
    if (!Glyph.Commands.empty() && Glyph.Commands.back() == "endchar") Glyph.Commands.pop_back();
  }

  // Runs the operators that follow byte 12. Where there are two operands the later one is popped
  // first: a b with operator 11 pushes a - b.
  void Escape(int32_t op) {
    const size_t n = Stack.size();
    switch (op) {
      case 3: {
        const double b = Pop(), a = Pop();
        Push(a != 0 && b != 0 ? 1 : 0);
        break;
      }
      case 4: {
        const double b = Pop(), a = Pop();
        Push(a != 0 || b != 0 ? 1 : 0);
        break;
      }
      case 5:
        Push(Pop() == 0 ? 1 : 0);
        break;
      case 9:
        Push(std::fabs(Pop()));
        break;
      case 10: {
        const double b = Pop(), a = Pop();
        Push(a + b);
        break;
      }
      case 11: {
        const double b = Pop(), a = Pop();
        Push(a - b);
        break;
      }
      case 12: {
        const double b = Pop(), a = Pop();
        // Division by zero gives 0.
        Push(b == 0 ? 0 : a / b);
        break;
      }
      case 14:
        Push(-Pop());
        break;
      case 15: {
        const double b = Pop(), a = Pop();
        Push(a == b ? 1 : 0);
        break;
      }
      case 18:
        Pop();
        break;
      case 20: {
        // The index lies above the value. An index outside Transient stores nothing, and reading
        // one in case 21 pushes nothing.
        const double i = Pop(), v = Pop();
        if (i >= 0 && i < static_cast<double>(Transient.size())) Transient[static_cast<size_t>(i)] = v;
        break;
      }
      case 21: {
        const double i = Pop();
        if (i >= 0 && i < static_cast<double>(Transient.size())) Push(Transient[static_cast<size_t>(i)]);
        break;
      }
      case 22: {
        const double v2 = Pop(), v1 = Pop(), s2 = Pop(), s1 = Pop();
        // With s1 s2 v1 v2 on the stack, s1 stays when v1 <= v2, else s2.
        Push(v1 > v2 ? s2 : s1);
        break;
      }
      case 23:
        // The seed is fixed, so a glyph decodes the same way every time. The result lies between
        // 1/65536 and 1, never 0.
        Random = Random * 1103515245u + 12345u;
        Push(static_cast<double>((Random >> 8) % 65536 + 1) / 65536.0);
        break;
      case 24: {
        const double b = Pop(), a = Pop();
        Push(a * b);
        break;
      }
      case 26: {
        const double a = Pop();
        Push(a >= 0 ? std::sqrt(a) : 0);
        break;
      }
      case 27:
        Push(Stack.empty() ? 0 : Stack.back());
        break;
      case 28:
        if (n >= 2) std::swap(Stack[n - 1], Stack[n - 2]);
        break;
      case 29: {
        double i = Pop();
        // A negative index copies the top entry; 1 copies the one below it, and an index past the
        // bottom gives 0.
        if (!(i >= 0)) i = 0;
        Push(i < static_cast<double>(Stack.size()) ? Stack[Stack.size() - 1 - static_cast<size_t>(i)] : 0);
        break;
      }
      case 30: {
        const double j = std::trunc(Pop()), count = std::trunc(Pop());
        if (count >= 1 && count <= static_cast<double>(Stack.size())) {
          const auto c = static_cast<int64_t>(count);
          // Brings the shift into 0 to count - 1, also for a negative j. With a b c, count 3 and j
          // 1 the result is c a b; with j -1 the shift becomes 2 and the result is b c a.
          int64_t shift = static_cast<int64_t>(std::fmod(j, count));
          if (shift < 0) shift += c;
          const auto first = Stack.end() - c;
          std::rotate(first, Stack.end() - shift, Stack.end());
        }
        break;
      }
      case 35:
        // The full form of t2flex: six dx,dy pairs and a thirteenth value. The three shorter
        // operators below are expanded to this form with 50 as the last value.
        Append("t2flex", {Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5), Arg(6), Arg(7), Arg(8), Arg(9), Arg(10),
                          Arg(11), Arg(12)});
        Stack.clear();
        break;
      case 34:
        // Only the second point moves vertically; the fifth takes that back with -Arg(2), so the
        // flex ends at its starting height.
        Append("t2flex", {Arg(0), 0, Arg(1), Arg(2), Arg(3), 0, Arg(4), 0, Arg(5), -Arg(2), Arg(6), 0, 50});
        Stack.clear();
        break;
      case 36:
        Append("t2flex", {Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), 0, Arg(5), 0, Arg(6), Arg(7), Arg(8),
                          -(Arg(1) + Arg(3) + Arg(7)), 50});
        Stack.clear();
        break;
      case 37: {
        const double dx = Arg(0) + Arg(2) + Arg(4) + Arg(6) + Arg(8);
        const double dy = Arg(1) + Arg(3) + Arg(5) + Arg(7) + Arg(9);
        // The eleventh operand moves along the axis that travelled further, and the other axis
        // returns to its start: with dx 100 and dy 3 the last pair is Arg(10),-3.
        const bool horizontal = std::fabs(dx) > std::fabs(dy);
        Append("t2flex", {Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5), Arg(6), Arg(7), Arg(8), Arg(9),
                          horizontal ? Arg(10) : -dx, horizontal ? -dy : Arg(10), 50});
        Stack.clear();
        break;
      }
      // Unlike an unknown one-byte operator, an unknown escape leaves no command and keeps the
      // stack.
      default:
        break;
    }
  }

  const TPDFCFFProgram& Program;
  TPDFType2Glyph& Glyph;
  std::vector<double> Stack;
  std::array<double, 33> Transient{};
  int64_t Budget = kType2OperationBudget;
  uint32_t Random = 1;
  // Selects the private dictionary that supplies widths and local subroutines; changed for the run
  // of a component and then restored.
  int32_t FD = -1;
  bool Ended = false;
  bool Top = true;  // the glyph's own program, whose width counts
};

}  // namespace

// True means only that a charstring was found and run; a glyph cut short also returns true, so
// look at BudgetExceeded as well. An empty charstring counts as lacking.
bool DecodeType2Glyph(const TPDFCFFProgram& Program, const std::string& Name, TPDFType2Glyph& Glyph) {
  Glyph = TPDFType2Glyph();
  Glyph.Commands.emplace_back("hsbw(0,0)");
  int32_t fd = -1;
  const std::string_view cs = Program.FindCharString(Name, fd);
  // Set before the run, so the width also holds when the glyph is lacking or its program ends
  // before an operator that could carry a width.
  Glyph.Width = Program.PrivateFor(fd).DefaultWidthX;
  if (cs.empty()) return false;
  TType2Interpreter interpreter(Program, Glyph);
  interpreter.RunGlyph(cs, fd, 0);
  return true;
}

}  // namespace kavrel
