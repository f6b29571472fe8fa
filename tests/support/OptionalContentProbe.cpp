/*
 * Runs pdftoppm, and qpdf piped into a Python script, on a PDF file and turns their output into
 * values a test can compare. RenderGray captures the image from standard output, ReadPgm checks
 * and unpacks it, and MeanGray later maps a rectangle in points onto the pixels through the
 * Resolution kept with them. OCPropertiesSummary hands back the script's printed lines unchanged.
 * A failed command or a malformed image comes back as nullopt.
 */
#include "tests/support/OptionalContentProbe.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

// Reads the header of a binary gray map ("P5", width, height, maximum, one white-space byte).
bool ReadPgm(const std::string& bytes, TGrayRaster& raster) {
  if (bytes.size() < 2 || bytes.compare(0, 2, "P5") != 0) return false;
  size_t at = 2;
  int values[3] = {0, 0, 0};
  for (int& value : values) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    // A '#' comment in the header is refused too, since only white space may stand before a
    // number.
    if (at >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[at]))) return false;
    // The bound ends the loop once a value reaches 100000, so it is at most 999999 and the int
    // cannot overflow.
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && value < 100000)
      value = value * 10 + (bytes[at++] - '0');
  }
  ++at;  // the one white-space byte before the pixels
  if (values[2] != 255 || values[0] <= 0 || values[1] <= 0) return false;
  const size_t count = static_cast<size_t>(values[0]) * static_cast<size_t>(values[1]);
  // When the data ends with the last digit, the step above leaves at one past the end; testing
  // that first keeps the unsigned subtraction from wrapping. Bytes after the pixels are ignored.
  if (at > bytes.size() || bytes.size() - at < count) return false;
  raster.Width = values[0];
  raster.Height = values[1];
  raster.Pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  return true;
}

// Walks qpdf's JSON objects from the trailer to OCProperties and prints its arrays by group name.
constexpr const char* kSummaryScript = R"(import json, sys
q = json.load(sys.stdin)["qpdf"][1]
def get(v):
    seen = 0
    while isinstance(v, str) and ("obj:" + v) in q and seen < 100:
        v = q["obj:" + v]["value"]
        seen += 1
    return v
root = get(q["trailer"]["value"]["/Root"])
oc = get(root.get("/OCProperties", {}))
d = get(oc.get("/D", {}))
def names(src, key):
    a = get(src.get(key))
    if not isinstance(a, list):
        return "none"
    out = []
    for r in a:
        g = get(r)
        n = g.get("/Name", "?") if isinstance(g, dict) else "?"
        out.append(n[2:] if n.startswith("u:") else n)
    return ",".join(out)
print("ocgs=" + names(oc, "/OCGs"))
print("order=" + names(d, "/Order"))
b = get(d.get("/BaseState"))
print("base=" + (b if isinstance(b, str) else "none"))
print("on=" + names(d, "/ON"))
print("off=" + names(d, "/OFF"))
)";

}  // namespace

double TGrayRaster::MeanGray(double left, double bottom, double width, double height) const {
  const double scale = Resolution / 72.0;
  // Edges round inwards, so partly covered pixels at the border do not count. At 144 dpi the scale
  // is 2: left 10.25 and width 5 span 20.5 to 30.5, which gives columns 21 to 29.
  const int x0 = std::max(0, static_cast<int>(std::ceil(left * scale)));
  const int x1 = std::min(Width, static_cast<int>(std::floor((left + width) * scale)));
  // Rows run downwards while points run upwards, so the top edge gives the first row: with Height
  // 200 and scale 2, bottom 10 and height 20 give rows 140 to 179.
  const int y0 = std::max(0, static_cast<int>(std::ceil(Height - (bottom + height) * scale)));
  const int y1 = std::min(Height, static_cast<int>(std::floor(Height - bottom * scale)));
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      sum += Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
      ++count;
    }
  return count == 0 ? -1 : sum / count;
}

std::optional<TGrayRaster> RenderGray(const std::string& pdfFile, int resolution) {
  std::string out;
  if (!RunCapture(
          "pdftoppm -r " + std::to_string(resolution) + " -gray -f 1 -l 1 " + ShellQuote(pdfFile) + " 2>/dev/null",
          out))
    return std::nullopt;
  TGrayRaster raster;
  // The image header holds no resolution, and without it MeanGray would scale everything to 0.
  raster.Resolution = resolution;
  if (!ReadPgm(out, raster)) return std::nullopt;
  return raster;
}

std::optional<std::string> OCPropertiesSummary(const std::string& pdfFile) {
  TTempDir dir;
  const std::string script = dir.File("summary.py");
  WriteFileBytes(script, kSummaryScript);
  std::string out;
  // The pipe's status is that of python3. If qpdf writes nothing, json.load raises and python3
  // exits with an error, so that failure still shows.
  if (!RunCapture(
          "qpdf --json=2 --json-key=qpdf " + ShellQuote(pdfFile) + " 2>/dev/null | python3 " + ShellQuote(script), out))
    return std::nullopt;
  return out;
}

}  // namespace kavrel::test
