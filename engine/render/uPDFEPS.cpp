#include "engine/render/uPDFEPS.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/images/uPDFDither.h"
#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFFlate.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

int64_t RoundedInteger(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::nearbyint(v);
  return static_cast<int64_t>(std::clamp(v, -9.0e15, 9.0e15));
}

constexpr std::string_view kProlog[] = {
    "/c { curveto } def",  "/cm { concat } def",   "/cp { currentpoint } def", "/f { fill } def",
    "/f* { eofill } def",  "/h { closepath } def", "/j { setlinejoin } def",   "/J { setlinecap } def",
    "/l { lineto } def",   "/m { moveto } def",    "/n { newpath } def",       "/q { gsave } def",
    "/Q { grestore } def", "/s { stroke } def",    "/w { setlinewidth } def",  "/W { clip } def",
    "/W* { eoclip } def",
};

// The end of the text from `from` through the first ")" that no backslash escapes (a backslash and the
// byte after it are passed over together); the text's size when there is none.
size_t ThroughName(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == ')')
      return i + 1;
  }
  return text.size();
}

}  // namespace

std::string EscapePSString(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      result += '\\';
      result += ch;
    } else if (c < 32 || c > 126) {
      result += '\\';
      result += static_cast<char>('0' + (c >> 6));
      result += static_cast<char>('0' + ((c >> 3) & 7));
      result += static_cast<char>('0' + (c & 7));
    } else {
      result += ch;
    }
  }
  return result;
}

// ---- Lines ------------------------------------------------------------------------------------------------

void TPDFEPSExport::AppendNumber(std::string& out, double value) {
  // Most coordinates lie between 1e-4 and 1e9, where the text has at least six decimals before it is cut:
  // the cut value is the whole part of value x 10^4, unless that product lies so near a whole number that
  // the rounding to 15 digits, or of the product itself, could carry across it. Those and all others take
  // the text itself.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e9) {
    const double scaled = magnitude * 1e4;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (fraction > 0.01 && fraction < 0.99) {
      const auto cut = static_cast<uint64_t>(whole);
      char buf[32];
      char* p = buf;
      if (value < 0) *p++ = '-';
      p = std::to_chars(p, buf + sizeof buf, cut / 10000).ptr;
      if (uint32_t decimals = static_cast<uint32_t>(cut % 10000); decimals != 0) {
        int digits = 4;
        while (decimals % 10 == 0) decimals /= 10, --digits;
        *p++ = '.';
        for (int i = digits - 1; i >= 0; --i, decimals /= 10) p[i] = static_cast<char>('0' + decimals % 10);
        p += digits;
      }
      *p++ = ' ';
      out.append(buf, static_cast<size_t>(p - buf));
      return;
    }
  }
  // The shortest text of 15 significant digits, as FormatPDFNumber takes it (a text that needs an
  // exponent is 0), cut after the fourth decimal; trailing zeros and a trailing "." dropped.
  char buf[64];
  const auto result = std::isfinite(value) ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15)
                                           : std::to_chars_result{buf, std::errc::value_too_large};
  size_t n = result.ec == std::errc() ? static_cast<size_t>(result.ptr - buf) : 0;
  if (std::memchr(buf, 'e', n)) n = 0;
  if (const char* dot = static_cast<const char*>(std::memchr(buf, '.', n))) {
    n = std::min(n, static_cast<size_t>(dot - buf) + 5);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
  }
  if (n == 0 || (n == 2 && buf[0] == '-' && buf[1] == '0')) {
    out += "0 ";
    return;
  }
  out.append(buf, n);
  out += ' ';
}

void TPDFEPSExport::Integer(int64_t value) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  *end++ = ' ';
  FText.append(buf, static_cast<size_t>(end - buf));
}

void TPDFEPSExport::EndLine() {
  // The image data waiting above a procedure counts as written.
  if (FFull || FText.size() + FHoisted.size() > MaxTextBytes) {
    // Past the budget: the line is taken back, and so is every later one.
    FFull = true;
    FText.resize(FLineStart);
    return;
  }
  if (FText.size() > FLineStart && FText.back() == ' ') FText.pop_back();
  FText += "\r\n";
  FLineStart = FText.size();
  ++FLines;
}

void TPDFEPSExport::AddLine(std::string_view text) {
  if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  FText.append(text);
  EndLine();
}

void TPDFEPSExport::AddLines(std::string_view text) {
  if (FFull) return;
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (FText.size() + FHoisted.size() + text.size() + lines > MaxTextBytes) {
    FFull = true;
    FText.resize(FLineStart);
    return;
  }
  AddSplitLines(text);
}

void TPDFEPSExport::AddSplitLines(std::string_view text) {
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    AddLine(text.substr(at, end - at));
    at = end + 1;
  }
}

// ---- Canvas operations -------------------------------------------------------------------------------------

void TPDFEPSExport::NewPath() {
  Line("n");
}

void TPDFEPSExport::MoveTo(double x, double y) {
  WriteMoveTo(x, y);
  CurrentX = x;
  CurrentY = y;
}

void TPDFEPSExport::LineTo(double x, double y) {
  WriteLineTo(x, y);
  CurrentX = x;
  CurrentY = y;
}

void TPDFEPSExport::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  WriteCurveTo(x1, y1, x2, y2, x3, y3);
  CurrentX = x3;
  CurrentY = y3;
}

void TPDFEPSExport::QuadraticCurveTo(double cx, double cy, double x, double y) {
  CurveToForQuadratic(*this, CurrentX, CurrentY, cx, cy, x, y);
}

void TPDFEPSExport::ClosePath() {
  Line("h");
}
void TPDFEPSExport::Stroke(bool) {
  Line("s");
}
void TPDFEPSExport::Fill(bool) {
  Line("f");
}

void TPDFEPSExport::FillAndStroke() {
  SaveState();
  Line("f");
  RestoreState();
  Line("s");
}

// ---- Document ----------------------------------------------------------------------------------------------

void TPDFEPSExport::BeginDocument(double x1, double y1, double x2, double y2) {
  FText.clear();
  // Room for a page of text at once (pages the allocator leaves untouched cost nothing), so that the text
  // is not copied over and over while it grows.
  FText.reserve(kReservedBytes);
  FLineStart = 0;
  FFull = false;
  FLines = 0;
  FImageBytes = 0;
  FWrittenImages.clear();
  FCustomColors.clear();
  FCustomColorKeys.clear();
  FColorStack.clear();
  FLastColor.clear();
  FProcedures.clear();
  FHoisted.clear();
  FHoisting = false;
  Line("%!PS-Adobe-3.0 EPSF-3.0");
  Raw("%%BoundingBox: ");
  Integer(RoundedInteger(x1));
  Integer(RoundedInteger(y1));
  Integer(RoundedInteger(x2));
  Integer(RoundedInteger(y2));
  EndLine();
  Line("%%Creator: (Marsk Kavrel)");
  Line("%%DocumentProcessColors: (Cyan) (Magenta) (Yellow) (Black)");
  FEndComments = FText.size();
  Line("%%EndComments");
  // A budget too small for the header leaves no line to put the custom colours above.
  if (FFull) FEndComments = std::string::npos;
  Line("%%Kavrel-Start");
  for (std::string_view definition : kProlog) Line(definition);
  Line("%%Kavrel-End");
}

void TPDFEPSExport::EndDocument() {
  while (InProcedure()) EndProcedure();
  if (FEndComments != std::string::npos && !FCustomColors.empty()) {
    std::string comments;
    for (size_t i = 0; i < FCustomColors.size(); ++i) {
      const std::string& colour = FCustomColors[i];
      const size_t open = colour.find('(');
      comments += i == 0 ? "%%DocumentCustomColors: " : "%%+ ";
      if (open != std::string::npos) comments.append(colour, open, ThroughName(colour, open) - open);
      comments += "\r\n";
    }
    for (size_t i = 0; i < FCustomColors.size(); ++i) {
      comments += i == 0 ? "%%CMYKCustomColor: " : "%%+ ";
      comments.append(FCustomColors[i], 0, ThroughName(FCustomColors[i], 0));
      comments += "\r\n";
    }
    FText.insert(FEndComments, comments);
    FLineStart = FText.size();
    FLines += 2 * FCustomColors.size();
  }
  // The end is written whatever the budget left: first a Q for every q still open (more q than Q in the
  // content, or a text the budget cut), so that the including document gets its own state back.
  FFull = false;
  FText.resize(FLineStart);
  FLines += FColorStack.size();
  for (; !FColorStack.empty(); FColorStack.pop_back()) FText += "Q\r\n";
  FText += "%%EOF\r\n";
  FLineStart = FText.size();
  ++FLines;
}

void TPDFEPSExport::SetColor(const std::string& text) {
  if (text == FLastColor) return;
  // One custom colour a colorant: the key is the line through the colorant's name, without the tint.
  if (text.find("findcmykcustomcolor") != std::string::npos &&
      FCustomColorKeys.insert(Lower(std::string_view(text).substr(0, ThroughName(text, 0)))).second)
    FCustomColors.push_back(text);
  AddLine(text);
  FLastColor = text;
}

void TPDFEPSExport::SaveState() {
  Line("q");
  // A q the budget took back is not open; nothing is written after it anyway.
  if (!FFull) FColorStack.push_back(FLastColor);
}

void TPDFEPSExport::RestoreState() {
  // A Q without its q would restore the state of the text that includes this one (or, in a procedure, a
  // state of the text around it).
  if (FColorStack.size() <= (FProcedures.empty() ? 0 : FProcedures.back().Floor)) return;
  Line("Q");
  if (FFull) return;  // taken back: its q stays open for EndDocument
  FLastColor = std::move(FColorStack.back());
  FColorStack.pop_back();
}

void TPDFEPSExport::Matrix(const TFloatMatrix& m) {
  Raw("[ ");
  Number(m.A);
  Number(m.B);
  Number(m.C);
  Number(m.D);
  Number(m.E);
  Number(m.F);
  Raw("] ");
}

void TPDFEPSExport::ConcatMatrix(const TFloatMatrix& m) {
  Matrix(m);
  Line("cm");
}

void TPDFEPSExport::CallUnderMatrix(const TFloatMatrix& m, std::string_view name, int64_t number) {
  Matrix(m);
  Raw(name);
  Integer(number);
  EndLine();
}

void TPDFEPSExport::SetLineWidth(double width) {
  Number(width);
  Line("w");
}

void TPDFEPSExport::SetLineCap(uint8_t cap) {
  Integer(cap);
  Line("J");
}

void TPDFEPSExport::SetLineJoin(uint8_t join) {
  Integer(join);
  Line("j");
}

void TPDFEPSExport::WriteMoveTo(double x, double y) {
  Number(x);
  Number(y);
  Line("m");
}

void TPDFEPSExport::WriteLineTo(double x, double y) {
  Number(x);
  Number(y);
  Line("l");
}

void TPDFEPSExport::WriteCurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  Number(x1);
  Number(y1);
  Number(x2);
  Number(y2);
  Number(x3);
  Number(y3);
  Line("c");
}

void TPDFEPSExport::WriteCurveToV(double x2, double y2, double x3, double y3) {
  Raw("cp ");
  Number(x2);
  Number(y2);
  Number(x3);
  Number(y3);
  Line("c");
}

void TPDFEPSExport::WriteCurveToY(double x1, double y1, double x3, double y3) {
  Number(x1);
  Number(y1);
  Number(x3);
  Number(y3);
  Number(x3);
  Number(y3);
  Line("c");
}

void TPDFEPSExport::WriteNewPath() {
  Line("n");
}
void TPDFEPSExport::WriteClosePath() {
  Line("h");
}
void TPDFEPSExport::StrokePath() {
  Line("s");
}
void TPDFEPSExport::FillPath(bool evenOdd) {
  Line(evenOdd ? "f*" : "f");
}
void TPDFEPSExport::Clip(bool evenOdd) {
  Line(evenOdd ? "W*" : "W");
}

// ---- Procedures ------------------------------------------------------------------------------------------

void TPDFEPSExport::Hoist(bool on) {
  if (on == FHoisting) return;
  FText.swap(FHoisted);
  if (on) {
    FTextLineStart = FLineStart;
    FLineStart = FText.size();
  } else {
    FLineStart = FTextLineStart;
  }
  FHoisting = on;
}

void TPDFEPSExport::BeginProcedure() {
  if (FProcedures.empty()) {
    FProcedureStart = FLineStart;
    FHoisted.clear();
  }
  FProcedures.push_back({FColorStack.size(), FLastColor});
  // The procedure runs with the colour of wherever it is called from.
  FLastColor.clear();
}

void TPDFEPSExport::EndProcedure(std::string_view tail) {
  if (FProcedures.empty()) return;
  Hoist(false);
  TProcedure& top = FProcedures.back();
  for (; FColorStack.size() > top.Floor; FColorStack.pop_back()) Line("Q");
  if (!tail.empty()) AddSplitLines(tail);
  FLastColor = std::move(top.Color);
  FProcedures.pop_back();
  if (!FProcedures.empty()) return;
  if (FFull) {
    // Cut off inside: the procedure would be left open. Nothing after it is written anyway.
    const auto lines = [](std::string_view text) {
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    FLines -= lines(std::string_view(FText).substr(FProcedureStart)) + lines(FHoisted);
    FText.resize(FProcedureStart);
  } else {
    FText.insert(FProcedureStart, FHoisted);
  }
  FLineStart = FText.size();
  FHoisted.clear();
}

// ---- Images ------------------------------------------------------------------------------------------------

void TPDFEPSExport::WriteData(const std::string& rows, std::string_view name, std::string_view key) {
  Line("currentfile /ASCII85Decode filter /FlateDecode filter");
  Line("/ReusableStreamDecode filter");
  const size_t before = FText.size();
  // zlib's fastest level: the rows are written once and read once, and the default level takes most of
  // the time of an image-heavy page.
  std::string packed;
  try {
    packed = CompressString(rows, 1);
  } catch (const Exception&) {
    packed.clear();
  }
  FText += EncodeAscii85(packed);
  EndLine();
  FImageBytes += FText.size() - before;
  Raw("/");
  Raw(name);
  Raw(key);
  Line(" exch def");
}

void TPDFEPSExport::ImageDictionary(std::string_view kind, std::string_view key, int32_t width, int32_t height,
                                    int32_t bits, std::string_view source, std::string_view decode) {
  const std::string name = std::string(kind) + std::string(key);
  Line("/" + name + " 8 dict def");
  Line(name + " begin");
  Line("/ImageType 1 def");
  Raw("/Width ");
  Integer(width);
  Line("def");
  Raw("/Height ");
  Integer(height);
  Line("def");
  Raw("/BitsPerComponent ");
  Integer(bits);
  Line("def");
  Line("/DataSource " + std::string(source) + std::string(key) + " def");
  Line("/MultipleDataSources false def");
  Raw("/ImageMatrix [ ");
  Integer(width);
  Raw("0 0 ");
  Integer(-static_cast<int64_t>(height));
  Raw("0 ");
  Integer(height);
  Line("] def");
  Line("/Decode [ " + std::string(decode) + " ] def");
  Line("end");
}

bool TPDFEPSExport::HasImage(std::string_view key) const {
  return FWrittenImages.count(Lower(key)) != 0;
}

void TPDFEPSExport::DrawImageData(const TBitmap& image, const TBitmap* mask, std::string_view key, bool stretchMask) {
  // An image without pixels has nothing to paint (a dictionary of width 0 would be a PostScript error).
  if (image.Empty() || FFull) return;
  if (mask && mask->Empty()) mask = nullptr;
  const std::string lowered = Lower(key);
  const bool fresh = !FWrittenImages.count(lowered);
  if (fresh) {
    int32_t maskDataWidth = 0, maskDataHeight = 0;
    // Data that could pass the budget is not begun: a data line cut off would leave the rest of the text to
    // be read as image data.
    // The mask at twice its width and height while that stays within the bound, else at its own size.
    const int64_t maskWidth = mask ? mask->Width() : 0, maskHeight = mask ? mask->Height() : 0;
    const bool doubled = mask && stretchMask && 4 * maskWidth * maskHeight <= kMaxImagePixels;
    const double maskPixels = doubled ? 4.0 * maskWidth * maskHeight : 1.0 * maskWidth * maskHeight;
    const double rows = 3.0 * image.Width() * image.Height() + maskPixels / 8;
    if (static_cast<double>(FText.size() + FHoisted.size()) + 1.3 * rows + 4096 > static_cast<double>(MaxTextBytes)) {
      FFull = true;
      return;
    }
    FWrittenImages.insert(lowered);
    // In a procedure the data goes above it: a procedure cannot read from the file when it runs.
    Hoist(InProcedure());
    if (mask) {
      // One bit a pixel: 1 where the image shows.
      TBitmap mono;
      if (doubled) {
        TBitmap stretched;
        stretched.SetSize(static_cast<int32_t>(2 * maskWidth), static_cast<int32_t>(2 * maskHeight));
        stretched.StretchFrom(*mask);
        DitherToMonochrome(stretched, mono);
      } else {
        DitherToMonochrome(*mask, mono);
      }
      maskDataWidth = mono.Width();
      maskDataHeight = mono.Height();
      const int32_t w = mono.Width(), h = mono.Height();
      const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
      FRows.assign(rowBytes * static_cast<size_t>(h), '\0');
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* source = mono.ScanLine(y);
        char* row = FRows.data() + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < w; ++x)
          if (source[x]) row[x >> 3] = static_cast<char>(row[x >> 3] | (0x80 >> (x & 7)));
      }
      WriteData(FRows, "maskstreamfor", key);
    }
    const int32_t w = image.Width(), h = image.Height();
    const TBitmap* rgb = &image;
    TBitmap converted;
    if (image.BitsPerPixel() != 24) {
      converted = image;
      converted.SetPixelFormat(24);
      rgb = &converted;
    }
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    FRows.resize(rowBytes * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* source = rgb->ScanLine(y);
      char* row = FRows.data() + static_cast<size_t>(y) * rowBytes;
      for (size_t x = 0; x < rowBytes; x += 3) {
        row[x] = static_cast<char>(source[x + 2]);
        row[x + 1] = static_cast<char>(source[x + 1]);
        row[x + 2] = static_cast<char>(source[x]);
      }
    }
    WriteData(FRows, "datastreamfor", key);
    Line("/DeviceRGB setcolorspace");
    ImageDictionary("ImageDataDictionaryfor", key, w, h, 8, "datastreamfor", "0 1 0 1 0 1");
    if (mask) {
      ImageDictionary("ImageMaskDictionaryfor", key, maskDataWidth, maskDataHeight, 1, "maskstreamfor", "1 0");
      const std::string k(key);
      Line("/MaskedImageDictionaryfor" + k + " 7 dict def");
      Line("MaskedImageDictionaryfor" + k + " begin");
      Line("/ImageType 3 def");
      Line("/InterleaveType 3 def");
      Line("/MaskDict ImageMaskDictionaryfor" + k + " def");
      Line("/DataDict ImageDataDictionaryfor" + k + " def");
      Line("end");
    }
    Hoist(false);
  }
  const std::string k(key);
  // The colour space may have changed since the data was written: a later painting sets it again (and
  // so does one in a procedure, whose data went above it). The colour after a painting is always
  // written again.
  if (!fresh || InProcedure()) Line("/DeviceRGB setcolorspace");
  FLastColor.clear();
  if (mask) {
    Line("maskstreamfor" + k + " resetfile");
    Line("datastreamfor" + k + " resetfile");
    Line("MaskedImageDictionaryfor" + k + " image");
  } else {
    Line("datastreamfor" + k + " resetfile");
    Line("ImageDataDictionaryfor" + k + " image");
  }
}

// ---- Saving ------------------------------------------------------------------------------------------------

void TPDFEPSExport::SaveToStream(TStream& stream) const {
  const int64_t size = static_cast<int64_t>(FText.size());
  if (stream.Write(FText.data(), size) != size) throw EEPSError("The EPS text could not be written completely");
}

void TPDFEPSExport::SaveToFile(const std::string& fileName) const {
  if (!WriteBytesAtomically(fileName, FText)) throw EEPSError("The EPS file \"" + fileName + "\" could not be written");
}

}  // namespace kavrel
