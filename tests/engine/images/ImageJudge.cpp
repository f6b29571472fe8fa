/*
 * Runs poppler's pdfimages on a PDF, reads back the images it writes and measures how far an
 * engine bitmap lies from them. Run lists the images, then extracts them into a temporary folder;
 * the image getters find a file by row number and decode it to 8-bit gray or RGB samples. The
 * comparisons walk the pixels of both pictures, gather counts in a TDifference and turn the
 * squared error into a PSNR. Separately, the colour space is reduced to flags, which together with
 * codec and bit depth select a tolerance, and Within holds the difference against it.
 */
#include "tests/engine/images/ImageJudge.h"

#include <zlib.h>

#include <iterator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/object/uPDFStructure.h"

namespace kavrel::test {

namespace {

// Put directly in front of a command, so the trailing space is needed. A run cut off after 20
// seconds ends with a non-zero exit code, which Run treats as failure.
constexpr const char* kToolTimeout = "timeout 20 ";
// 2^26 is 67,108,864 pixels. Both readers check it before they allocate the samples, which take up
// to three bytes a pixel.
constexpr size_t kMaxJudgePixels = size_t{1} << 26;
// Large images are compared on evenly spread rows, about this many pixels in all.
constexpr int64_t kComparedPixels = int64_t{1} << 20;

// Rounds the quotient up, so the compared rows hold no more than about 2^20 pixels. 4096 x 1024 is
// 4 * 2^20 pixels and gives step 4: 256 rows of 4096 pixels. One pixel above the limit already
// gives step 2.
int32_t RowStep(const TPlainImage& image) {
  const int64_t pixels = static_cast<int64_t>(image.Width) * image.Height;
  return pixels <= kComparedPixels ? 1 : static_cast<int32_t>((pixels + kComparedPixels - 1) / kComparedPixels);
}

// The caller must make sure that four bytes exist at the offset. The cast to uint8_t keeps a char
// of 0x80 or more from being sign-extended over the higher bytes.
uint32_t BigEndian32(std::string_view data, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3]));
}

// The output is sized up front because a PNG header fixes the length of the raw data. Too little
// data fails, since the buffer does not fill up.
bool Inflate(const std::string& in, size_t expected, std::string& out) {
  out.assign(expected, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // A full buffer is what counts: inflate may return Z_OK or Z_BUF_ERROR when the output space ran
  // out before it saw the end of the stream.
  const bool full = z.avail_out == 0;
  inflateEnd(&z);
  return full && (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR);
}

// The PNG predictor: of left (a), above (b) and upper left (c), the one nearest to a + b - c. Ties
// go to a, then b, an order the format prescribes. With a = 10, b = 20, c = 15 the estimate is 15,
// the distances are 5, 5 and 0, and c is returned.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace

std::vector<TListedImage> ParsePdfimagesList(const std::string& out) {
  std::vector<TListedImage> rows;
  size_t start = 0;
  int32_t line = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::vector<std::string> w = Words(std::string_view(out).substr(start, end - start));
    start = end + 1;
    // The first line must be the table's header; any other text means this is not a list, and the
    // result is empty.
    if (line++ == 0) {
      if (w.empty() || w[0] != "page") return {};
      continue;
    }
    // Also passes over the dashed line under the header. Eleven words are the least a row can
    // have, because an inline image shows the single word [inline] where others show object and
    // generation.
    if (w.size() < 11 || !AllDigits(w[0]) || !AllDigits(w[1])) continue;
    TListedImage row;
    row.Page = std::stoi(w[0]);
    row.Number = std::stoi(w[1]);
    row.Type = w[2];
    // A column that is not a plain number, such as "-", counts as 0 instead of dropping the row.
    row.Width = AllDigits(w[3]) ? std::stoi(w[3]) : 0;
    row.Height = AllDigits(w[4]) ? std::stoi(w[4]) : 0;
    row.Color = w[5];
    row.Components = AllDigits(w[6]) ? std::stoi(w[6]) : 0;
    row.Bits = AllDigits(w[7]) ? std::stoi(w[7]) : 0;
    row.Encoding = w[8];
    if (w[10] == "[inline]") {
      row.Inline = true;
    } else if (w.size() >= 12 && AllDigits(w[10]) && AllDigits(w[11])) {
      row.Object = std::stoi(w[10]);
      row.Generation = std::stoi(w[11]);
    }
    rows.push_back(row);
  }
  return rows;
}

bool ReadPNG(std::string_view png, TPlainImage& image) {
  // The explicit length 8 states how many signature bytes the comparison covers.
  if (png.size() < 8 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return false;
  uint32_t width = 0, height = 0;
  int depth = 0, type = -1;
  std::string idat, palette;
  // Each chunk is a 4-byte length, a 4-byte tag, the body and a 4-byte CRC, hence 12 bytes besides
  // the body. The CRC is not checked. The loop condition also keeps the subtraction in the length
  // test from wrapping below zero.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = BigEndian32(png, at);
    if (length > png.size() - at - 12) return false;
    const std::string_view tag = png.substr(at + 4, 4), body = png.substr(at + 8, length);
    at += 12 + length;
    if (tag == "IHDR" && length >= 13) {
      width = BigEndian32(body, 0);
      height = BigEndian32(body, 4);
      depth = static_cast<uint8_t>(body[8]);
      type = static_cast<uint8_t>(body[9]);
      if (body[12] != 0) return false;  // interlaced
    } else if (tag == "PLTE") {
      palette = body;
    } else if (tag == "IDAT") {
      // One zlib stream may be split over several IDAT chunks at any byte, so the bodies are
      // joined before inflating.
      idat.append(body);
    } else if (tag == "IEND") {
      break;
    }
  }
  // Samples per pixel as stored, alpha included. Without an IHDR chunk the type is still -1, which
  // gives 0 channels and a false result.
  const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 0;
  if (channels == 0 || width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxJudgePixels)
    return false;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  const size_t bitsPerPixel = static_cast<size_t>(channels) * static_cast<size_t>(depth);
  // Rows are padded to whole bytes, and filters look back by whole bytes, at least one. A 1-bit
  // gray row 10 pixels wide takes 2 bytes with a look-back of 1; 16-bit RGB looks back 6.
  const size_t rowBytes = (width * bitsPerPixel + 7) / 8, pixelBytes = std::max<size_t>(1, bitsPerPixel / 8);
  std::string raw;
  // Every row is preceded by one filter byte, hence rowBytes + 1.
  if (!Inflate(idat, (rowBytes + 1) * height, raw)) return false;
  // The row above the first one counts as zeros, as the filters require.
  std::vector<uint8_t> previous(rowBytes, 0), row(rowBytes);
  image.Width = static_cast<int32_t>(width);
  image.Height = static_cast<int32_t>(height);
  // Channels of the result, not of the file: palette images expand to RGB, and alpha is dropped.
  image.Channels = type == 2 || type == 3 || type == 6 ? 3 : 1;
  image.Samples.assign(static_cast<size_t>(width) * height * static_cast<size_t>(image.Channels), 0);
  const int maxSample = (1 << depth) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(raw.data()) + y * (rowBytes + 1);
    const uint8_t filter = in[0];
    for (size_t i = 0; i < rowBytes; ++i) {
      // Filters work on bytes, not samples: a is the byte one pixel to the left, already restored
      // in this row, b the byte above and c the one above a. Left of the row's start, a and c are
      // 0. Sums wrap modulo 256 through the cast.
      const int a = i >= pixelBytes ? row[i - pixelBytes] : 0, b = previous[i],
                c = i >= pixelBytes ? previous[i - pixelBytes] : 0;
      const int x = in[1 + i];
      switch (filter) {
        case 0:
          row[i] = static_cast<uint8_t>(x);
          break;
        case 1:
          row[i] = static_cast<uint8_t>(x + a);
          break;
        case 2:
          row[i] = static_cast<uint8_t>(x + b);
          break;
        case 3:
          row[i] = static_cast<uint8_t>(x + (a + b) / 2);
          break;
        case 4:
          row[i] = static_cast<uint8_t>(x + Paeth(a, b, c));
          break;
        default:
          // The image is already sized and may be partly filled here, so its content means nothing
          // after a false result.
          return false;
      }
    }
    auto sample = [&](size_t index) -> int {  // sample number index of the row, unscaled
      // 16-bit samples are stored high byte first, so this takes the high byte.
      if (depth == 16) return row[2 * index];
      if (depth == 8) return row[index];
      const size_t bit = index * static_cast<size_t>(depth);
      // Samples below 8 bits are packed from the high bits down. At depth 2, sample 1 starts at
      // bit 2, so the byte is shifted right by 8 - 2 - 2 = 4 and masked with 3.
      return (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & maxSample;
    };
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* out = &image.Samples[(static_cast<size_t>(y) * width + x) * static_cast<size_t>(image.Channels)];
      const size_t first = static_cast<size_t>(x) * static_cast<size_t>(channels);
      // Palette indexes are used as they are, without scaling to 0..255. An index beyond the
      // palette gives black.
      if (type == 3) {
        const size_t index = static_cast<size_t>(sample(first));
        for (size_t c = 0; c < 3; ++c)
          out[c] = 3 * index + c < palette.size() ? static_cast<uint8_t>(palette[3 * index + c]) : 0;
        continue;
      }
      // Runs over the result's channels while the position advances by the stored ones, so a
      // trailing alpha is skipped: pixel 2 of an RGBA row starts at sample 8 and uses 8, 9 and 10.
      for (int c = 0; c < image.Channels; ++c) {
        const int v = sample(first + static_cast<size_t>(c));
        // Stretches short samples to the full range: at depth 4 the value 8 becomes 8 * 255 / 15 =
        // 136.
        out[c] = static_cast<uint8_t>(depth >= 8 ? v : v * 255 / maxSample);
      }
    }
    // The restored row becomes the one above for the next pass. The old buffer needs no clearing,
    // because each byte is written before it is read as a left neighbour.
    previous.swap(row);
  }
  return true;
}

// The list is taken before extraction, so Rows stays filled when only the second command fails.
bool TPdfimagesRun::Run(const std::string& pdfPath, bool writePNG) {
  FRows.clear();
  FPath = pdfPath;
  // Such files are turned away before any command is started.
  if (PopplerLoopsOn(pdfPath)) return false;
  const TCommandResult listed = RunCommand(std::string(kToolTimeout) + "pdfimages -list " + ShellQuote(pdfPath));
  if (listed.ExitCode != 0) return false;
  FRows = ParsePdfimagesList(listed.Output);
  if (FRows.empty()) return false;
  FFolder.emplace();
  FPNG = writePNG;
  // Standard error is what the run reports; its standard output is dropped.
  const TCommandResult written =
      RunCommand("{ " + std::string(kToolTimeout) + "pdfimages " + (writePNG ? "-png " : "") + ShellQuote(pdfPath) +
                 " " + ShellQuote(FFolder->File("i")) + " 2>&1 >/dev/null; }");
  // Complaints do not make the run fail: pdfimages can report an error and still exit with 0, so
  // callers ask Complained separately.
  FComplained = written.Output.find("Error") != std::string::npos;
  return written.ExitCode == 0;
}

namespace {

// Image number of a pdfimages run in its default formats (PPM, PGM or PBM) in the folder.
std::optional<TPlainImage> AnyMapImage(const TTempDir& folder, int32_t number) {
  // The extension depends on the image, so each is tried in turn; a file that exists but does not
  // read lets the search go on. Number 7 is looked up as i-007.ppm first.
  for (const char* extension : {"ppm", "pgm", "pbm"}) {
    char name[32];
    std::snprintf(name, sizeof name, "i-%03d.%s", static_cast<int>(number), extension);
    std::error_code ec;
    // With the error_code overload a missing file gives false, not an exception.
    if (!std::filesystem::is_regular_file(folder.File(name), ec)) continue;
    TPlainImage image;
    if (ReadPNM(ReadFileBytes(folder.File(name)), image)) return image;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TPlainImage> TPdfimagesRun::Image(int32_t number) const {
  if (!FFolder) return std::nullopt;
  if (!FPNG) return AnyMapImage(*FFolder, number);
  char name[32];
  std::snprintf(name, sizeof name, "i-%03d.png", static_cast<int>(number));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FFolder->File(name), ec)) return std::nullopt;
  TPlainImage image;
  if (!ReadPNG(ReadFileBytes(FFolder->File(name)), image)) return std::nullopt;
  return image;
}

std::optional<TPlainImage> TPdfimagesRun::DefaultFormatImage(int32_t number) {
  // A run that already wrote the default formats needs no second one.
  if (!FPNG) return Image(number);
  // The folder doubles as the mark that the second run was made; later calls only read from it.
  // The command's exit code is not looked at, so a failure shows as no image.
  if (!FDefaultFolder) {
    FDefaultFolder.emplace();
    RunCommand(std::string(kToolTimeout) + "pdfimages " + ShellQuote(FPath) + " " +
               ShellQuote(FDefaultFolder->File("i")));
  }
  return AnyMapImage(*FDefaultFolder, number);
}

bool ReadPNM(std::string_view pnm, TPlainImage& image) {
  if (pnm.size() < 2 || pnm[0] != 'P' || (pnm[1] != '4' && pnm[1] != '5' && pnm[1] != '6')) return false;
  const bool bits = pnm[1] == '4';
  size_t at = 2;
  int64_t values[3] = {0, 0, 0};
  for (int64_t& value : values) {
    // A PBM header has only width and height; 255 stands in so that the maxval test below passes
    // for it too.
    if (bits && &value == &values[2]) {
      value = 255;  // no maxval in a PBM
      break;
    }
    while (at < pnm.size() && (pnm[at] == ' ' || pnm[at] == '\n' || pnm[at] == '\r' || pnm[at] == '\t')) ++at;
    if (at >= pnm.size() || pnm[at] < '0' || pnm[at] > '9') return false;
    while (at < pnm.size() && pnm[at] >= '0' && pnm[at] <= '9' && value < (int64_t{1} << 40))
      value = value * 10 + (pnm[at++] - '0');
  }
  // This can step past the end when the data stops right after the header, which is why the size
  // tests below check the position before subtracting it.
  ++at;  // the one white-space character before the samples
  const int32_t channels = pnm[1] == '6' ? 3 : 1;
  if (values[2] != 255 || values[0] <= 0 || values[1] <= 0 ||
      static_cast<uint64_t>(values[0]) * static_cast<uint64_t>(values[1]) > kMaxJudgePixels)
    return false;
  if (bits) {
    // PBM rows are padded to whole bytes: a width of 10 takes 2 bytes a row, and pixel 9 is bit 6
    // of the second byte.
    const size_t rowBytes = static_cast<size_t>((values[0] + 7) / 8);
    if (at > pnm.size() || pnm.size() - at < rowBytes * static_cast<size_t>(values[1])) return false;
    image.Width = static_cast<int32_t>(values[0]);
    image.Height = static_cast<int32_t>(values[1]);
    image.Channels = 1;
    image.Samples.resize(static_cast<size_t>(values[0] * values[1]));
    for (int32_t y = 0; y < image.Height; ++y)
      for (int32_t x = 0; x < image.Width; ++x) {
        const uint8_t byte =
            static_cast<uint8_t>(pnm[at + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)]);
        image.Samples[static_cast<size_t>(y) * static_cast<size_t>(image.Width) + static_cast<size_t>(x)] =
            (byte >> (7 - x % 8)) & 1 ? 0 : 255;
      }
    return true;
  }
  const size_t bytes = static_cast<size_t>(values[0] * values[1] * channels);
  if (at > pnm.size() || pnm.size() - at < bytes) return false;
  image.Width = static_cast<int32_t>(values[0]);
  image.Height = static_cast<int32_t>(values[1]);
  image.Channels = channels;
  image.Samples.assign(pnm.begin() + static_cast<std::ptrdiff_t>(at),
                       pnm.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  return true;
}

std::string TDifference::Describe() const {
  if (SizeDiffers) return "sizes differ";
  char text[200];
  std::snprintf(text, sizeof text,
                "%lld of %lld samples differ, max %d, PSNR %.1f dB, first at (%d, %d): ours %06X, theirs %06X",
                static_cast<long long>(Differing), static_cast<long long>(Samples), MaxDifference, PSNR, FirstX, FirstY,
                Ours, Theirs);
  return text;
}

namespace {

// Adds one pixel's samples to the difference.
void Account(TDifference& d, double& squares, int32_t x, int32_t y, const int* ours, const int* theirs, int count) {
  bool differs = false;
  for (int c = 0; c < count; ++c) {
    const int delta = std::abs(ours[c] - theirs[c]);
    ++d.Samples;
    squares += static_cast<double>(delta) * delta;
    // Equal samples still count in Samples, which is the base of the PSNR.
    if (delta == 0) continue;
    ++d.Differing;
    differs = true;
    d.MaxDifference = std::max(d.MaxDifference, delta);
  }
  // FirstX is negative only until the first difference, so the values are recorded once. All
  // channels of that pixel are packed, equal ones too: 16, 32, 48 becomes 0x102030.
  if (differs && d.FirstX < 0) {
    d.FirstX = x;
    d.FirstY = y;
    for (int c = 0; c < count; ++c) {
      d.Ours = d.Ours << 8 | static_cast<uint32_t>(ours[c]);
      d.Theirs = d.Theirs << 8 | static_cast<uint32_t>(theirs[c]);
    }
  }
}

void Finish(TDifference& d, double squares) {
  // No error would divide by zero, so identical images get 99, and so does a comparison of no
  // samples at all. If every sample is off by 1, the result is 10 * log10(65025), about 48.1 dB.
  d.PSNR = d.Samples == 0 || squares == 0 ? 99.0
                                          : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(d.Samples) / squares);
}

}  // namespace

TDifference CompareColours(const TBitmap& ours, const TPlainImage& theirs, int32_t rows) {
  TDifference d;
  if (ours.Width() != theirs.Width || ours.Height() != theirs.Height) {
    d.SizeDiffers = true;
    return d;
  }
  double squares = 0;
  const int32_t step = RowStep(theirs);
  // A row limit and the step apply together: with 10 rows and step 4, rows 0, 4 and 8 are
  // compared.
  for (int32_t y = 0; y < (rows >= 0 ? std::min(rows, theirs.Height) : theirs.Height); y += step)
    for (int32_t x = 0; x < theirs.Width; ++x) {
      const TColor c = ours.GetPixelColor(x, y);
      const int o[3] = {TColorRed(c), TColorGreen(c), TColorBlue(c)};
      const int t[3] = {theirs.At(x, y, 0), theirs.At(x, y, 1), theirs.At(x, y, 2)};
      Account(d, squares, x, y, o, t, 3);
    }
  Finish(d, squares);
  return d;
}

TDifference CompareGray(const TBitmap& ours, const TPlainImage& theirs, bool alpha, bool invert, int32_t rows) {
  TDifference d;
  // Alpha can only be read from a 32-bit bitmap; any other depth is reported as differing sizes.
  if (ours.Width() != theirs.Width || ours.Height() != theirs.Height || (alpha && ours.BitsPerPixel() != 32)) {
    d.SizeDiffers = true;
    return d;
  }
  double squares = 0;
  const int32_t step = RowStep(theirs);
  for (int32_t y = 0; y < (rows >= 0 ? std::min(rows, theirs.Height) : theirs.Height); y += step)
    for (int32_t x = 0; x < theirs.Width; ++x) {
      const int o = alpha ? ours.ScanLine(y)[4 * x + 3] : TColorRed(ours.GetPixelColor(x, y));
      const int t = invert ? 255 - theirs.At(x, y, 0) : theirs.At(x, y, 0);
      Account(d, squares, x, y, &o, &t, 1);
    }
  Finish(d, squares);
  return d;
}

namespace {

// Flags are only ever set, so nested spaces add up: an Indexed space over an ICCBased one with N =
// 4 and no Alternate sets both ICC and CMYK. The depth limit ends the recursion when spaces refer
// back to themselves.
void AddFamily(TPDFObject* space, TColourFamily& family, int32_t depth) {
  space = PDFResolved(space);
  if (!space || depth > 8) return;
  std::string name;
  auto* array = PDFCast<TPDFArray>(space);
  if (auto* n = PDFCast<TPDFName>(space)) name = n->Value;
  if (array && array->Count() > 0)
    if (auto* n = PDFCast<TPDFName>(PDFResolved(array->GetItem(0)))) name = n->Value;
  if (name == "DeviceCMYK" || name == "CMYK") family.CMYK = true;
  if (name == "Lab") family.Lab = true;
  if (name == "CalRGB" || name == "CalGray") family.Calibrated = true;
  if (!array) return;
  if (name == "Indexed" || name == "I") AddFamily(array->GetItem(1), family, depth + 1);
  if (name == "Separation" || name == "DeviceN") {
    family.Tint = true;
    AddFamily(array->GetItem(2), family, depth + 1);
  }
  if (name == "ICCBased") {
    family.ICC = true;
    auto* profile = PDFCast<TPDFStream>(PDFResolved(array->GetItem(1)));
    if (profile && profile->Dictionary()) {
      // The alternate space says more than the component count, so N is consulted only without
      // one.
      if (TPDFObject* alternate = profile->Dictionary()->GetValue("Alternate"))
        AddFamily(alternate, family, depth + 1);
      else if (profile->Dictionary()->GetInteger("N", true, 0) == 4)
        family.CMYK = true;
    }
  }
}

// The first case that applies decides (ToleranceFor).
const TTolerance kTolerances[] = {
    {"CMYK", 255, 12.0,
     "CMYK goes to RGB through our colour manager (1 - min(1, k + (1 - k) s)); poppler blends the corners of "
     "the CMYK cube; only the gross sense is compared"},
    {"Lab", 3, 40.0, "Lab to RGB: both adapt the white point to D65; the curves round apart by a level or two"},
    {"ICC", 255, 24.0, "ICC profiles: we take the alternate space or N; poppler applies the profile through lcms"},
    {"calibrated", 255, 20.0, "CalGray / CalRGB: we take the samples as gray / RGB; poppler applies gamma and matrix"},
    {"DCT or JPX", 255, 30.0, "lossy codecs: other upsampling and IDCT settings than poppler's"},
    {"tint transform", 2, 40.0, "Separation / DeviceN: tint functions evaluated in floating point, rounded otherwise"},
    {"16-bit", 1, 48.0, "16-bit samples: judged by pdfimages' PPM output (8 bits), which reduces them in its own way"},
    {"lossless", 0, 99.0, "no codec that loses data, no colour conversion of another design: sample for sample"},
};

}  // namespace

void AddColourFamily(TPDFObject* space, TColourFamily& family) {
  AddFamily(space, family, 0);
}

const TTolerance& ToleranceNamed(std::string_view name) {
  for (const TTolerance& t : kTolerances)
    if (name == t.Case) return t;
  // The fallback is the last table entry, so the lossless case must stay at the end. The reference
  // points into a static table and stays valid.
  return kTolerances[std::size(kTolerances) - 1];
}

// The order decides when several cases apply: a JPEG in CMYK is judged as CMYK, a JPEG in a
// Separation space as DCT. The names must match the table's Case strings exactly, or the strict
// lossless entry is returned.
const TTolerance& ToleranceFor(const TColourFamily& family, const std::string& encoding, int32_t bits) {
  if (family.CMYK) return ToleranceNamed("CMYK");
  if (family.Lab) return ToleranceNamed("Lab");
  if (family.ICC) return ToleranceNamed("ICC");
  if (family.Calibrated) return ToleranceNamed("calibrated");
  if (encoding == "jpeg" || encoding == "jpx") return ToleranceNamed("DCT or JPX");
  if (family.Tint) return ToleranceNamed("tint transform");
  if (bits == 16) return ToleranceNamed("16-bit");
  return ToleranceNamed("lossless");
}

bool Within(const TDifference& d, const TTolerance& t) {
  // Both bounds must hold. The largest difference limits single samples, the PSNR how many may be
  // off: under the Lab entry (3, 40 dB) a few samples off by 3 pass, but all of them off by 3 give
  // about 38.6 dB and fail.
  return !d.SizeDiffers && d.MaxDifference <= t.MaxDifference && d.PSNR >= t.MinPSNR;
}

std::string JudgeSilent(const TListedImage& row) {
  // Only rows of type "image" are concerned; masks hold opacities, not colours, and remain
  // comparable.
  if (row.Type == "image" && row.Bits == 1 && row.Components == 1 && row.Color != "gray")
    return "pdfimages writes 1-bit " + row.Color + " images as their samples, not their colours";
  return "";
}

std::string DescribeTolerance(const TTolerance& t) {
  // The cast cuts off decimals, which loses nothing for the table's whole numbers: "lossless: max
  // 0, PSNR 99".
  return std::string(t.Case) + ": max " + std::to_string(t.MaxDifference) + ", PSNR " +
         std::to_string(static_cast<int>(t.MinPSNR));
}

}  // namespace kavrel::test
