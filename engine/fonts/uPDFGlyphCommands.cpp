#include "engine/fonts/uPDFGlyphCommands.h"

#include <array>
#include <string_view>

#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

// The arguments of a command text after its "(": each runs up to the next "," or ")", an empty one
// reads as 0, and arguments that the text lacks read as 0.
class TArguments {
 public:
  explicit TArguments(std::string_view rest) : FRest(rest) {}
  double Next() {
    const size_t end = FRest.find_first_of(",)");
    const std::string_view text = FRest.substr(0, end);
    FRest = end == std::string_view::npos ? std::string_view() : FRest.substr(end + 1);
    return ParsePDFNumber(text);
  }
  template <size_t N>
  std::array<double, N> Take() {
    std::array<double, N> a{};
    for (double& v : a) v = Next();
    return a;
  }

 private:
  std::string_view FRest;
};

}  // namespace

bool BuildGlyphCommandPath(const std::vector<std::string>& commands, std::vector<TPDFGlyphPathSegment>& path) {
  bool complete = false;
  bool seac = false;
  bool sideBearing = false;  // the glyph's own side bearing (its first hsbw or sbw) has been met
  double x = 0, y = 0, sbx = 0, sby = 0;
  double glyphSbx = 0;              // the glyph's own side bearing x
  double accentX = 0, accentY = 0;  // the accent's origin, once a seac was met
  const auto curve = [&](double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
    TPDFGlyphPathSegment s;
    s.Op = TPDFGlyphPathOp::CurveTo;
    s.X1 = x + dx1;
    s.Y1 = y + dy1;
    s.X2 = s.X1 + dx2;
    s.Y2 = s.Y1 + dy2;
    s.X3 = s.X2 + dx3;
    s.Y3 = s.Y2 + dy3;
    path.push_back(s);
    x = s.X3;
    y = s.Y3;
  };
  const auto point = [&](TPDFGlyphPathOp op) {
    TPDFGlyphPathSegment s;
    s.Op = op;
    s.X1 = x;
    s.Y1 = y;
    path.push_back(s);
  };
  for (const std::string& command : commands) {
    const std::string_view text(command);
    const size_t open = text.find('(');
    const std::string_view name = text.substr(0, open);
    TArguments args(open == std::string_view::npos ? std::string_view() : text.substr(open + 1));
    if (name == "hsbw" || name == "sbw") {
      sbx = args.Next();
      sby = name == "sbw" ? args.Next() : 0;
      if (!sideBearing) glyphSbx = sbx;
      sideBearing = true;
      if (seac) {
        x = accentX + sbx, y = accentY + sby;
      } else {
        x = sbx, y = sby;
      }
    } else if (name == "rmoveto") {
      x += args.Next();
      y += args.Next();
      point(TPDFGlyphPathOp::MoveTo);
    } else if (name == "setcurrentpoint") {
      x = args.Next();
      y = args.Next();
    } else if (name == "rlineto") {
      x += args.Next();
      y += args.Next();
      point(TPDFGlyphPathOp::LineTo);
    } else if (name == "rrcurveto") {
      const auto a = args.Take<6>();
      curve(a[0], a[1], a[2], a[3], a[4], a[5]);
    } else if (name == "flex") {
      const auto a = args.Take<14>();
      curve(a[0] + a[2], a[1] + a[3], a[4], a[5], a[6], a[7]);
      curve(a[8], a[9], a[10], a[11], a[12], a[13]);
    } else if (name == "t2flex") {
      const auto a = args.Take<12>();
      curve(a[0], a[1], a[2], a[3], a[4], a[5]);
      curve(a[6], a[7], a[8], a[9], a[10], a[11]);
    } else if (name == "closepath") {
      TPDFGlyphPathSegment s;
      s.Op = TPDFGlyphPathOp::ClosePath;
      path.push_back(s);
    } else if (name == "endchar") {
      complete = true;
    } else if (name == "seac") {
      // The accent's origin lies at (adx - asb, ady) from the glyph's origin moved by the glyph's own side
      // bearing; the accent's side bearing then places its first point from there.
      seac = true;
      const double asb = args.Next();
      const double adx = args.Next();
      const double ady = args.Next();
      accentX = adx + glyphSbx - asb;
      accentY = ady;
      x = accentX;
      y = accentY;
    }
  }
  return complete;
}

}  // namespace kavrel
