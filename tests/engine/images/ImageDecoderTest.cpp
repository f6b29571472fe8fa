// Tests of the image decoder: image dictionaries read into bitmaps (colour spaces, bit depths, Decode
// arrays, lookups), masks and colour keys, the filter chain, size bounds, the drawing's joint bitmap and
// corners, and agreement with pdfimages on a small file.
#include "engine/images/uPDFImageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include <unistd.h>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/JBig2.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/images/uPDFTIFF.h"
#include "engine/object/uPDFAscii85.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "tests/engine/images/ImageObjects.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// Bytes from hexadecimal digits; blanks between them are passed over.
std::string Hex(std::string_view digits) {
  return test::FromHex(digits);
}

// The colours of row y.
std::vector<TColor> Row(const TBitmap& bitmap, int32_t y) {
  std::vector<TColor> colours;
  for (int32_t x = 0; x < bitmap.Width(); ++x) colours.push_back(bitmap.GetPixelColor(x, y));
  return colours;
}

// A TColor keeps red in its lowest byte, then green, then blue, so 0x0000FF is red and 0xFF0000 is
// blue. Reading these constants as web-style RRGGBB would swap the two.
constexpr TColor kWhite = 0xFFFFFF, kBlack = 0, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
constexpr TColor Gray(uint8_t g) {
  return RGBToTColor(g, g, g);
}

// One image dictionary with its samples and the colours expected from them. The entries go into
// the stream dictionary as written, so a case sets size, space, depth and Decode together.
struct TRawCase {
  const char* Name;
  std::string Entries;
  std::string Data;  // hexadecimal
  // Expected colours of row 0, left to right. Lower rows are not compared, so a case with two rows
  // uses the second one to fix the row length or to leave data missing.
  std::vector<TColor> FirstRow;
};

// Loads small unfiltered images and compares the top row. Samples are unpacked from the high bit
// down: 1B at 2 bits is 00 01 10 11, which gives grays 0, 85, 170 and 255. With Decode [0 0.5] a
// sample of FF becomes 0.5, and 127.5 rounds to gray 128.
TEST(ImageDecoder, PlainSamplesOfEveryColourSpaceAndDepth) {
  // In the Indexed cases an index above hival is lowered to it, so index 2 with hival 1 gives
  // entry 1, green. Lookup bytes that are absent count as zero: entry 2 of the seven-byte RGB
  // table comes out black. Decode applies to the index before the lookup: at 1 bit with [1 0],
  // byte 80 holds samples 1 and 0, which become entries 0 and 1.
  const std::vector<TRawCase> cases = {
      {"1-bit gray",
       "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1",
       "A0",
       {kWhite, kBlack, kWhite, kBlack}},
      {"1-bit gray inverted",
       "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
       "A0",
       {kBlack, kWhite, kBlack, kWhite}},
      {"8-bit gray inverted",
       "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
       "00FF",
       {kWhite, kBlack}},
      {"8-bit gray narrowed",
       "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 0.5]",
       "00FF",
       {kBlack, Gray(128)}},
      {"2-bit gray",
       "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2",
       "1B",
       {kBlack, Gray(85), Gray(170), kWhite}},
      {"4-bit gray", "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4", "F1", {kWhite, Gray(17)}},
      {"16-bit gray",
       "/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
       "0000 80FF FFFF",
       {kBlack, Gray(128), kWhite}},
      {"CalGray as gray",
       "/Width 1 /Height 1 /ColorSpace [/CalGray << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
       "40",
       {Gray(0x40)}},
      {"8-bit RGB", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", "FF0000 0000FF", {kRed, kBlue}},
      {"4-bit RGB, rows of 5 bytes",
       "/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 4",
       "F00 0F0 00F0 0000 0000 00",
       {kRed, kGreen, kBlue}},
      {"RGB inverted",
       "/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [1 0 1 0 1 0]",
       "FF0000",
       {RGBToTColor(0, 255, 255)}},
      {"16-bit RGB",
       "/Width 1 /Height 1 /ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 16",
       "FFFF 0000 FF00",
       {RGBToTColor(255, 0, 255)}},
      {"CMYK",
       "/Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
       "FF000000 000000FF",
       {RGBToTColor(0, 255, 255), kBlack}},
      {"Indexed RGB lowered to hival",
       "/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 00FF00>] /BitsPerComponent 8",
       "000102",
       {kRed, kGreen, kGreen}},
      {"Indexed without hival is black",
       "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB /x <FF0000 00FF00>] /BitsPerComponent 8",
       "0001",
       {kBlack, kBlack}},
      {"Indexed short lookup",
       "/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 <FF0000 00FF00 00>] /BitsPerComponent 8",
       "000102",
       {kRed, kGreen, kBlack}},
      {"Indexed gray 4-bit",
       "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceGray 15 <00 11 22>] /BitsPerComponent 4",
       "12",
       {Gray(0x11), Gray(0x22)}},
      {"Indexed CMYK",
       "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 0 <00FF0000>] /BitsPerComponent 8",
       "00",
       {RGBToTColor(255, 0, 255)}},
      {"Indexed 1-bit with Decode [1 0]",
       "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>] /BitsPerComponent 1 /Decode [1 0]",
       "80",
       {kRed, kBlue}},
      {"Indexed over Lab",
       "/Width 1 /Height 1 /ColorSpace [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] "
       "0 <FF8080>] /BitsPerComponent 8",
       "00",
       {kWhite}},
      {"Lab white and black",
       "/Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] "
       "/BitsPerComponent 8",
       "FF8080 008080",
       {kWhite, kBlack}},
      {"Separation All without transform",
       "/Width 2 /Height 1 /ColorSpace [/Separation /All /DeviceGray /None] /BitsPerComponent 8",
       "00FF",
       {kWhite, kBlack}},
      {"unknown space stays white",
       "/Width 2 /Height 1 /ColorSpace /CS0 /BitsPerComponent 8",
       "0000",
       {kWhite, kWhite}},
      {"short data reads as zero samples",
       "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
       "FF",
       {kWhite, kBlack}},
  };
  // Each case gets its own object store and decoder, so no state passes from one case to the next.
  for (const TRawCase& c : cases) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(c.Entries, Hex(c.Data)));
    // A failed ASSERT leaves the whole test, so the row below is read only from a decoded image.
    // The EXPECT after it lets the remaining cases run.
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    EXPECT_EQ(Row(decoder.Bitmap(), 0), c.FirstRow) << c.Name;
  }
}

// A manager whose red mixes cyan and magenta (by weights that leave no value halfway between two bytes):
// no table over one ink and black serves it. Counts calls.
class TMixingColorManager : public TPDFColorManager {
 public:
  // The ink weights add up to less than 1 for red (0.9068) and for blue (0.8352), so inks within 0
  // to 1 give channels within 0 to 1 and no clamping hides a wrong mix. Green depends on the
  // product of M and K, another pair that cannot be handled one ink at a time.
  void CMYKToRGB(const TCMYKColor& cmyk, TRGBColor& rgb) const override {
    ++Calls;
    rgb = {1 - 0.3137 * cmyk.C - 0.5931 * cmyk.M, 1 - cmyk.M * cmyk.K, 1 - 0.6173 * cmyk.Y - 0.2179 * cmyk.K};
  }
  // Only the ink mixing differs from the simple manager. Rounding to bytes is shared with it, so
  // the expected colours below can be formed with a plain TPDFSimpleColorManager.
  TColor RGBToColor(const TRGBColor& rgb) const override { return Simple.RGBToColor(rgb); }
  TPDFSimpleColorManager Simple;
  // Mutable because CMYKToRGB is const in the interface and still has to count.
  mutable int Calls = 0;
};

// Many pixels of every sample value through each space, depth and Decode: each pixel gets the colour
// its samples give on their own (components decoded, then converted), whatever table or cache the
// decoder reads it from.
TEST(ImageDecoder, EveryPixelGetsTheColourOfItsOwnSamples) {
  struct TCase {
    const char* Name;
    const char* Space;
    int Components;
    int Bits;
    // Otherwise two numbers for each component, low then high. They may run downwards or pass 1,
    // as in 0.2 to 1.4, where the result has to be cut at full intensity.
    std::vector<double> Decode;  // empty: 0 1 for each component
    bool Mixing;                 // under TMixingColorManager
  };
  const std::vector<TCase> cases = {
      {"Gray 8-bit, Decode [0.93 0.07]", "/DeviceGray", 1, 8, {0.93, 0.07}, false},
      {"RGB 8-bit", "/DeviceRGB", 3, 8, {}, false},
      {"RGB 8-bit, Decode per component", "/DeviceRGB", 3, 8, {1, 0, 0, 0.5, 0.2, 1.4}, false},
      {"RGB 4-bit", "/DeviceRGB", 3, 4, {1, 0, 0, 1, 0.5, 1}, false},
      {"RGB 16-bit", "/DeviceRGB", 3, 16, {0, 1, 1, 0, 0, 1}, false},
      {"CMYK 8-bit", "/DeviceCMYK", 4, 8, {}, false},
      {"CMYK 8-bit inverted", "/DeviceCMYK", 4, 8, {1, 0, 1, 0, 1, 0, 1, 0}, false},
      {"CMYK 2-bit, Decode per component", "/DeviceCMYK", 4, 2, {0, 1, 0, 0.5, 0.2, 1.3, 1, 0}, false},
      {"CMYK 8-bit, mixing manager", "/DeviceCMYK", 4, 8, {}, true},
      {"CMYK 8-bit inverted, mixing manager", "/DeviceCMYK", 4, 8, {1, 0, 1, 0, 1, 0, 1, 0}, true},
  };
  // Clamps before scaling, so a decoded 1.4 gives 255 and does not wrap. nearbyint rounds halves
  // to the even number in the default rounding mode: 127.5 gives 128, while 126.5 would give 126.
  auto byte = [](double v) { return static_cast<uint8_t>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255)); };
  constexpr int kWidth = 600;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Samples from a fixed sequence, packed most significant bit first.
    std::vector<uint32_t> samples;
    std::string data;
    // pending collects the bits and bitsHeld counts those not yet written. Fewer than 8 remain
    // after each sample, so adding 16 more makes at most 23 and fits in 32 bits. Older bits above
    // them are dropped by the shift or by the cast to char.
    uint32_t seed = 12345, bitsHeld = 0, pending = 0;
    for (int i = 0; i < kWidth * c.Components; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the sequence is the same
      // on every platform and a failing pixel number can be reproduced.
      seed = seed * 1103515245 + 12345;
      // The sample is taken from bit 8 upwards, because the lowest bits of such a generator repeat
      // after very few steps and would leave many sample values out.
      const uint32_t sample = (seed >> 8) & ((1u << c.Bits) - 1);
      samples.push_back(sample);
      pending = (pending << c.Bits) | sample;
      // Writes the oldest eight bits held until fewer than eight are left. Two 4-bit samples A and
      // 5 make the byte A5, and a 16-bit sample leaves as its high byte followed by its low byte.
      for (bitsHeld += c.Bits; bitsHeld >= 8; bitsHeld -= 8) data += static_cast<char>(pending >> (bitsHeld - 8));
    }
    // A row that ends inside a byte is filled up with zero bits on the right, as PDF sample rows
    // start on byte boundaries.
    if (bitsHeld > 0) data += static_cast<char>(pending << (8 - bitsHeld));
    std::string entries = "/Width " + std::to_string(kWidth) + " /Height 1 /ColorSpace " + c.Space +
                          " /BitsPerComponent " + std::to_string(c.Bits);
    if (!c.Decode.empty()) {
      entries += " /Decode [";
      // to_string writes six decimals, enough to carry the Decode values of the cases unchanged,
      // so the decoder and the expectation below start from the same numbers.
      for (double d : c.Decode) entries += std::to_string(d) + " ";
      entries += "]";
    }
    test::TImageObjects objects;
    // Declared before the decoder, which is handed its address, and therefore destroyed after it.
    TMixingColorManager mixing;
    TPDFImageDecoder decoder;
    if (c.Mixing) decoder.SetColorManager(&mixing);
    decoder.LoadFromObject(objects.Stream(entries, data));
    ASSERT_TRUE(decoder.Decoded());
    // Sixteen-bit samples count by their high byte.
    const int bits = std::min(c.Bits, 8);
    // The largest sample value, which maps to the high end of Decode: 3 at 2 bits, 15 at 4, 255 at
    // 8 and also at 16, where the shift below keeps only the high byte.
    const double top = (1 << bits) - 1;
    int wrong = 0;
    // Works out the colour of each pixel directly from the recorded samples, without any table or
    // cache, so it is an independent answer to hold the bitmap against.
    for (int x = 0; x < kWidth; ++x) {
      double v[4];
      for (int i = 0; i < c.Components; ++i) {
        const double low = c.Decode.empty() ? 0 : c.Decode[2 * i], high = c.Decode.empty() ? 1 : c.Decode[2 * i + 1];
        const uint32_t s = samples[static_cast<size_t>(x * c.Components + i)] >> (c.Bits - bits);
        // Linear mapping from 0..top to low..high. With Decode [0.93 0.07] at 8 bits, sample 0
        // gives 0.93 and sample 255 gives 0.07, which becomes byte 18.
        v[i] = low + s * (high - low) / top;
      }
      TColor expected;
      if (c.Components == 1) {
        expected = RGBToTColor(byte(v[0]), byte(v[0]), byte(v[0]));
      } else if (c.Components == 3) {
        expected = RGBToTColor(byte(v[0]), byte(v[1]), byte(v[2]));
      } else {
        // Black is added to each ink before the ink is taken from white: an amount C under black K
        // covers K + (1 - K) * C of its channel, capped at 1. With K = 1 all three channels are 0
        // whatever the other inks are. The mixing branch repeats the formula of
        // TMixingColorManager and must change together with it.
        TRGBColor rgb;
        TPDFSimpleColorManager simple;
        if (c.Mixing)
          rgb = {1 - 0.3137 * v[0] - 0.5931 * v[1], 1 - v[1] * v[3], 1 - 0.6173 * v[2] - 0.2179 * v[3]};
        else
          rgb = {1 - std::min(1.0, v[3] + (1 - v[3]) * v[0]), 1 - std::min(1.0, v[3] + (1 - v[3]) * v[1]),
                 1 - std::min(1.0, v[3] + (1 - v[3]) * v[2])};
        expected = simple.RGBToColor(rgb);
      }
      const TColor got = decoder.Bitmap().GetPixelColor(x, 0);
      // Counts every wrong pixel but describes just the first three, so a fault across the whole
      // row does not print 600 messages. The total is checked after the loop.
      if (got != expected && ++wrong <= 3)
        ADD_FAILURE() << "pixel " << x << ": " << std::hex << got << " for " << expected;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The simple conversion, counting its calls.
class TCountingSimpleManager : public TPDFSimpleColorManager {
 public:
  // The colours stay those of the simple manager, since the call is passed on to the base class.
  // Only the count is added.
  void CMYKToRGB(const TCMYKColor& cmyk, TRGBColor& rgb) const override {
    ++Calls;
    TPDFSimpleColorManager::CMYKToRGB(cmyk, rgb);
  }
  mutable int Calls = 0;
};

// A large CMYK image of three colours converts each colour once, whatever its size, under a manager
// that keeps the inks apart and under one that mixes them.
TEST(ImageDecoder, CMYKColoursOfALargeImageConvertOnce) {
  // Three CMYK colours as bytes in the order C, M, Y, K. The first one covers pixel 0 and is the
  // one whose converted colour is checked.
  const uint8_t colours[3][4] = {{0, 255, 255, 0}, {20, 40, 60, 80}, {255, 0, 0, 10}};
  std::string data;
  // The index mixes a step every 7 pixels with a cycle of 5, so colours change between neighbours
  // and return often. A cache that remembered just the previous pixel would convert far more than
  // three times over these 65536 pixels.
  for (int i = 0; i < 256 * 256; ++i) data.append(reinterpret_cast<const char*>(colours[(i / 7 + i % 5) % 3]), 4);
  TCountingSimpleManager simple;
  TMixingColorManager mixing;
  // The counters are passed as pointers because the loop sees the managers through their base
  // class, which has no Calls, and must read the count after the load. The mixed colour of pixel 0
  // follows from C 0, M 1, Y 1, K 0: red 1 - 0.5931 is 104, green is 255 and blue 1 - 0.6173 is
  // 98.
  const std::vector<std::tuple<const char*, TPDFColorManager*, const int*, TColor>> cases = {
      {"apart", &simple, &simple.Calls, RGBToTColor(255, 0, 0)},
      {"mixed", &mixing, &mixing.Calls, RGBToTColor(104, 255, 98)},
  };
  for (const auto& [name, manager, calls, first] : cases) {
    SCOPED_TRACE(name);
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.SetColorManager(manager);
    decoder.LoadFromObject(objects.Stream("/Width 256 /Height 256 /ColorSpace /DeviceCMYK /BitsPerComponent 8", data));
    ASSERT_TRUE(decoder.Decoded());
    // An upper bound and not an exact count: a decoder that needs fewer conversions still passes.
    EXPECT_LE(*calls, 3);
    EXPECT_EQ(decoder.Bitmap().GetPixelColor(0, 0), first);
  }
}

// Colour spaces given as indirect objects, and ICC profiles whose bytes are no real profile, so
// the space has to come from N or Alternate. The numbered objects are set up first because the
// spaces of the cases refer to them by number.
TEST(ImageDecoder, ColourSpacesThroughReferencesAndProfiles) {
  test::TImageObjects objects;
  objects.Stream("/N 3", "profile", 5);
  // N and Alternate disagree here on purpose of the check: read as gray, the first byte 00 gives
  // black, while four inks starting 00 20 30 would give a light colour.
  objects.Stream("/N 4 /Alternate /DeviceGray", "profile", 6);
  objects.Stream("/N 1", "", 7);
  objects.Object(8, "[/Indexed [/ICCBased 5 0 R] 1 9 0 R]");
  // The lookup table is itself a stream. Entry 0 is the bytes 00 00 FF, blue, which is what the
  // first sample byte 00 selects through object 8.
  objects.Stream("", Hex("0000FF FFFFFF"), 9);
  objects.Object(10, "[/Indexed 8 0 R 0 <00>]");  // an Indexed base of an Indexed space: not converted
  const std::vector<std::pair<std::string, TColor>> cases = {
      {"[/ICCBased 5 0 R]", RGBToTColor(0, 0x20, 0x30)},
      {"[/ICCBased 6 0 R]", kBlack},  // the Alternate wins over N
      {"8 0 R", kBlue},
      {"10 0 R", kWhite},
  };
  for (const auto& [space, expected] : cases) {
    TPDFImageDecoder decoder;
    int32_t resolved = 0;
    // Replaces the resolving step with one that counts and then resolves as usual. It holds
    // resolved by reference, and both live for one round of the loop.
    decoder.OnResolveReference = [&resolved](TPDFIndRef* r) {
      ++resolved;
      return r->Resolve();
    };
    decoder.LoadFromObject(
        objects.Stream("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " + space, Hex("002030")));
    EXPECT_GT(resolved, 0) << "references go through the resolver";
    EXPECT_EQ(decoder.Bitmap().GetPixelColor(0, 0), expected) << space;
  }
  TPDFImageDecoder indexed;
  // The profile with N 3 is reported as DeviceRGB, so the lookup space names the space the entries
  // are read in and not the ICCBased array.
  indexed.LoadFromObject(objects.Stream("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 8 0 R", Hex("00")));
  EXPECT_EQ(indexed.ColorSpaceName(), "Indexed");
  EXPECT_EQ(indexed.LookupSpace(), "DeviceRGB");
  EXPECT_EQ(indexed.IndexHigh(), 1);
}

// Spot colours are turned into their alternate space by a function. Type 2 with N 1 is a straight
// line from C0 to C1, so a full tint of FF gives C1 itself: red for the first case and gray 0,
// black, for the second.
TEST(ImageDecoder, SeparationAndDeviceNThroughTheirTintTransform) {
  test::TImageObjects objects;
  const std::vector<std::pair<std::string, TColor>> cases = {
      {"[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]", kRed},
      {"[/Separation /All /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", kBlack},
      // Two tints (1, 0) to the RGB colour (A, B, A) by a calculator program.
      {"[/DeviceN [/A /B] /DeviceRGB 20 0 R]", RGBToTColor(255, 0, 255)},
      {"[/Indexed [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] 1 "
       "<00FF>]",
       kBlue},
  };
  // The calculator function starts with A and B on the stack, and "1 index" copies A to the top,
  // leaving A, B, A as the RGB colour. Samples FF 00 thus give magenta. The object has to exist
  // before the loop, where the DeviceN case refers to it.
  objects.Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 1 index }", 20);
  for (const auto& [space, expected] : cases) {
    TPDFImageDecoder decoder;
    // The sample bytes depend on the space: DeviceN takes two components per pixel, Indexed takes
    // the index 1 to reach the tint FF in its table, and a Separation takes one full tint.
    decoder.LoadFromObject(objects.Stream("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace " + space,
                                          space.find("DeviceN") != std::string::npos   ? Hex("FF00")
                                          : space.find("Indexed") != std::string::npos ? Hex("01")
                                                                                       : Hex("FF")));
    EXPECT_EQ(decoder.Bitmap().GetPixelColor(0, 0), expected) << space;
  }
  // Every colorant "None": decoded, but nothing is drawn.
  TPDFImageDecoder none;
  none.LoadFromObject(
      objects.Stream("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Separation /None /DeviceGray << "
                     "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]",
                     "x"));
  TPDFRecordingCanvas canvas;
  none.DrawOnCanvas(canvas, {});
  // The colorant None marks no output at all, so the tint transform beside it must not lead to a
  // drawing.
  EXPECT_EQ(canvas.Images, 0);
}

// A canvas that keeps the images drawn with their corners.
class TImageCanvas : public TPDFRecordingCanvas {
 public:
  // The base class is called first, as it keeps the Images count that the tests check. The bitmap
  // comes by reference, so it is stored here to be examined after the drawing call has returned.
  void DrawImage(const TBitmap& bitmap, double x1, double y1, double x2, double y2, double x3, double y3) override {
    TPDFRecordingCanvas::DrawImage(bitmap, x1, y1, x2, y2, x3, y3);
    Last = bitmap;
    // Three corners as x, y pairs: the images of (0, 1), (1, 1) and (0, 0) of the unit square, as
    // the test of the corners shows.
    Corners = {x1, y1, x2, y2, x3, y3};
  }
  // Alpha of pixel (x, y) of the last image.
  uint8_t Alpha(int32_t x, int32_t y) const { return Last.ScanLine(y)[4 * x + 3]; }
  // The bytes of a pixel are blue, green, red, alpha, hence the reversed order. Like Alpha this
  // steps four bytes per pixel, so it is valid only for a 32-bit bitmap.
  TColor Colour(int32_t x, int32_t y) const {
    const uint8_t* p = Last.ScanLine(y) + 4 * x;
    return RGBToTColor(p[2], p[1], p[0]);
  }
  TBitmap Last;
  std::vector<double> Corners;
};

struct TMaskCase {
  const char* Name;
  std::string Entries;  // of the image, which refers to object 5 as its mask
  std::string MaskEntries;
  std::string MaskData;
  // The expected MaskKind() as a number: 2 for an image under /Mask, 3 for an /SMask and 4 for a
  // colour key array on RGB samples.
  uint8_t Kind;
  std::vector<uint8_t> Alphas;  // of the first row, left to right
};

// Draws a two-pixel image under different masks and reads the alpha from the joint bitmap. A soft
// mask sample is the alpha itself, turned round by Decode [1 0]: 40 becomes 255 - 64, BF. In a
// stencil used as /Mask the bits 01 make the first pixel opaque and the second transparent, as 0
// paints.
TEST(ImageDecoder, MasksGiveTheAlphaOfTheDrawing) {
  const std::string image = "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  const std::vector<TMaskCase> cases = {
      {"SMask",
       image + "/SMask 5 0 R",
       "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       "FF40",
       3,
       {255, 0x40}},
      {"SMask with Decode [1 0]",
       image + "/SMask 5 0 R",
       "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
       "FF40",
       3,
       {0, 0xBF}},
      {"Mask image mask: sample 0 paints",
       image + "/Mask 5 0 R",
       "/Width 2 /Height 1 /ImageMask true /BitsPerComponent 1",
       "40",
       2,
       {255, 0}},
      {"Mask image mask with Decode [1 0]",
       image + "/Mask 5 0 R",
       "/Width 2 /Height 1 /ImageMask true /BitsPerComponent 1 /Decode [1 0]",
       "40",
       2,
       {0, 255}},
      {"SMask wins over Mask",
       image + "/Mask 6 0 R /SMask 5 0 R",
       "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       "00FF",
       3,
       {0, 255}},
      {"mask of another size",
       image + "/SMask 5 0 R",
       "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       "80",
       3,
       {0x80, 0x80}},
      {"colour key on RGB", image + "/Mask [0 16 0 255 255 255]", "", "", 4, {0, 255}},
  };
  for (const TMaskCase& c : cases) {
    test::TImageObjects objects;
    // The colour key case has its ranges in the image dictionary and no mask stream, so object 5
    // is left out there.
    if (!c.MaskEntries.empty()) objects.Stream(c.MaskEntries, Hex(c.MaskData), 5);
    // A mask of zero bits, which would make both pixels opaque. The case that names both masks
    // expects alpha 0 at the first pixel, so it fails if this one is taken in place of the soft
    // mask.
    objects.Stream("/Width 2 /Height 1 /ImageMask true /BitsPerComponent 1", Hex("00"), 6);
    TPDFImageDecoder decoder;
    // The pixels are (10, 00, FF) and (40, FF, 00). The key [0 16 0 255 255 255] includes its
    // bounds, so red 16 of the first pixel is inside and the pixel disappears, while red 64 of the
    // second is outside.
    decoder.LoadFromObject(objects.Stream(c.Entries, Hex("1000FF 40FF00")));
    EXPECT_EQ(decoder.MaskKind(), c.Kind) << c.Name;
    TImageCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Images, 1) << c.Name;
    // Alpha() and Colour() read four bytes per pixel, so the depth must be confirmed before either
    // is used.
    ASSERT_EQ(canvas.Last.BitsPerPixel(), 32) << c.Name;
    std::vector<uint8_t> alphas;
    for (int32_t x = 0; x < canvas.Last.Width(); ++x) alphas.push_back(canvas.Alpha(x, 0));
    EXPECT_EQ(alphas, c.Alphas) << c.Name;
    // Checked also where the first pixel is fully transparent: the colour stays as decoded and is
    // neither cleared nor multiplied by the alpha.
    EXPECT_EQ(canvas.Colour(0, 0), RGBToTColor(0x10, 0, 0xFF)) << c.Name;
  }
}

// On an Indexed image the key applies to the index and not to the looked-up colour. The range [1
// 1] hides index 1, which the mask bitmap shows as black between two white pixels, and the kind
// becomes mkMaskImage, unlike a key on RGB.
TEST(ImageDecoder, IndexedColourKeyBecomesAMaskImage) {
  test::TImageObjects objects;
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(objects.Stream(
      "/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>] /BitsPerComponent 8 /Mask [1 1]",
      Hex("000102")));
  EXPECT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkMaskImage);
  ASSERT_NE(decoder.MaskBitmap(), nullptr);
  EXPECT_EQ(Row(*decoder.MaskBitmap(), 0), (std::vector<TColor>{kWhite, kBlack, kWhite}));
  // Fewer key values than two per component key nothing out.
  TPDFImageDecoder few;
  // RGB needs six key values, a low and a high for each component, and two are given.
  few.LoadFromObject(
      objects.Stream("/Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 255]", "abc"));
  EXPECT_EQ(few.MaskBitmap(), nullptr);
}

// A stencil has no colours of its own: bits that paint take the mask colour. Byte 90 starts with
// 1001, so the two middle pixels are painted, and with Decode [1 0] the two outer ones.
TEST(ImageDecoder, StencilMasks) {
  const std::vector<std::tuple<std::string, std::vector<uint8_t>>> cases = {
      {"", {0, 255, 255, 0}},
      {"/Decode [1 0]", {255, 0, 0, 255}},
  };
  for (const auto& [decode, alphas] : cases) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.SetMaskColor(kGreen);
    decoder.LoadFromObject(
        objects.Stream("/Width 4 /Height 1 /ImageMask true /BitsPerComponent 1 " + decode, Hex("90")));
    EXPECT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkStencil);
    // Pixel 1 is unpainted in the second case but is still green. The shape of the stencil lies in
    // the mask, and the bitmap holds the mask colour on both sides of it.
    EXPECT_EQ(decoder.Bitmap().GetPixelColor(1, 0), kGreen);
    // The mask shows its opacity, white where the stencil paints.
    ASSERT_NE(decoder.MaskBitmap(), nullptr);
    std::vector<TColor> opacity;
    for (uint8_t a : alphas) opacity.push_back(a ? kWhite : kBlack);
    EXPECT_EQ(Row(*decoder.MaskBitmap(), 0), opacity);
    TImageCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Images, 1);
    std::vector<uint8_t> drawn;
    for (int32_t x = 0; x < 4; ++x) drawn.push_back(canvas.Alpha(x, 0));
    EXPECT_EQ(drawn, alphas) << decode;
  }
}

// One decoder and one canvas go through the whole test, so the steps build on each other: first
// drawing with nothing loaded, then after a load with the default matrix, then with a scaled and
// moved one.
TEST(ImageDecoder, DrawingCornersAndState) {
  test::TImageObjects objects;
  TPDFImageDecoder decoder;
  TImageCanvas canvas;
  decoder.DrawOnCanvas(canvas, {});
  EXPECT_EQ(canvas.Images, 0) << "nothing decoded";
  EXPECT_TRUE(decoder.DrawingBitmap().Empty());
  decoder.LoadFromObject(
      objects.Stream("/Width 10 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(200, '\x80')));
  decoder.DrawOnCanvas(canvas, {});
  ASSERT_EQ(canvas.Images, 1);
  // The unit square itself: no margins around the samples.
  const std::vector<double> expected = {0, 1, 1, 1, 0, 0};
  ASSERT_EQ(canvas.Corners.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(canvas.Corners[i], expected[i]) << i;
  TFloatMatrix m;
  // Scales by 100 and 200 and moves by (5, 7). The corner (0, 1) goes to (5, 200 + 7), and (0, 0)
  // ends at height 7.
  SetMatrix(m, 100, 0, 0, 200, 5, 7);
  decoder.DrawOnCanvas(canvas, m);
  EXPECT_DOUBLE_EQ(canvas.Corners[0], 5);
  EXPECT_DOUBLE_EQ(canvas.Corners[1], 207);
  EXPECT_DOUBLE_EQ(canvas.Corners[5], 7);
  EXPECT_EQ(canvas.Colour(3, 3), Gray(0x80));
  EXPECT_EQ(canvas.Alpha(3, 3), 255);
  // All 200 samples are equal, so the expected centre does not depend on how the middle of an
  // even-sized image is chosen.
  EXPECT_EQ(decoder.GetCenterColor(), Gray(0x80));
  const std::string bmp = decoder.GetBitmapData();
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  TBitmap back;
  if (back.LoadFromBMP(bmp)) {
    EXPECT_EQ(back.Width(), 10);
  }
}

// Sizes claimed by the dictionary must not lead to an allocation of that size. Such an image is
// left undecoded with an empty bitmap, and the centre colour and the drawing still have to cope
// with that.
TEST(ImageDecoder, SizesBeyondTheBoundsAreNotDecoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Width 16384 /Height 16384 /ColorSpace /DeviceRGB /BitsPerComponent 8", "x"},     // 2^28 pixels from one byte
      {"/Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 1", "x"},  // beyond the bitmap cap
      {"/Width 2147483647 /Height 2147483647 /ImageMask true /BitsPerComponent 1", "x"},
      // No rows: a width past 32 bits (read as the largest) must not size a row of samples.
      {"/Width 21474836483 /ColorSpace /DeviceRGB /BitsPerComponent 16", "x"},
      {"/Width 2147483647 /Height 0 /ColorSpace [/DeviceN [/A /B] /DeviceRGB 1 0 R] /BitsPerComponent 16", "x"},
  };
  for (const auto& [entries, data] : cases) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(entries, data));
    EXPECT_FALSE(decoder.Decoded()) << entries;
    EXPECT_TRUE(decoder.Bitmap().Empty()) << entries;
    EXPECT_EQ(decoder.GetCenterColor(), 0u);
    TPDFRecordingCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    EXPECT_EQ(canvas.Images, 0);
  }
  // A mask beyond the bounds leaves the image unmasked.
  test::TImageObjects objects;
  // 400 million pixels claimed by one byte of data. Losing the mask is accepted here, but losing
  // the image with it is not: the image stays decoded and its mask kind is none.
  objects.Stream("/Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8", "x", 5);
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(
      objects.Stream("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 5 0 R", "x"));
  EXPECT_TRUE(decoder.Decoded());
  EXPECT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkNone);
}

// Sends the same four pixels through different filters and expects the same two rows each time, so
// a failure points to the filter and not to the colour handling.
TEST(ImageDecoder, FilterChain) {
  // Two rows of 2 RGB pixels: red, green / blue, white.
  const std::string samples = Hex("FF000000FF00 0000FFFFFFFF");
  std::string predicted;  // PNG "Up" on row 2, "None" on row 1
  // Each row of PNG-predicted data starts with a byte naming its predictor. It is added as a char,
  // because a string literal "\0" would append nothing.
  predicted += '\0';
  predicted += samples.substr(0, 6);
  predicted += '\2';
  // Up stores the difference to the byte above, modulo 256. The second row 00 00 FF FF FF FF under
  // FF 00 00 00 FF 00 becomes 01 00 FF FF 00 FF.
  for (size_t i = 0; i < 6; ++i) predicted += static_cast<char>(samples[6 + i] - samples[i]);
  const std::string image = "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 ";
  struct TFilterCase {
    const char* Name;
    std::string Entries;
    std::string Data;
  };
  // The predictor needs Colors 3 and Columns 2 to know that a row is 6 bytes after its tag. The
  // RunLength data reads as one literal FF, three zeros, FF, three zeros, then 257 - 253 = 4 times
  // FF and the end byte 80, which makes the 12 sample bytes.
  const std::vector<TFilterCase> cases = {
      {"Flate", "/Filter /FlateDecode", FlateEncodeString(samples)},
      {"Flate with predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 2 >>",
       FlateEncodeString(predicted)},
      {"Flate in an array with an array of parameters",
       "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 15 /Colors 3 /Columns 2 >>]", FlateEncodeString(predicted)},
      {"ASCII85 then Flate", "/Filter [/ASCII85Decode /FlateDecode]", EncodeAscii85(FlateEncodeString(samples))},
      {"ASCIIHex", "/Filter /ASCIIHexDecode", "FF0000 00FF00 0000FF FFFFFF>"},
      {"abbreviated names", "/Filter [/AHx /Fl]", test::ToHex(FlateEncodeString(samples)) + ">"},
      {"RunLength", "/Filter /RunLengthDecode", Hex("00FF FE00 00FF FE00 FDFF 80")},
      {"LZW", "/Filter /LZWDecode", Hex("803FC0000003FC0000003FDFEFF7FC04")},
      {"DCT then Crypt takes the raw path", "/Filter [/DCTDecode /Crypt]", samples},
  };
  // Both rows are compared, since a predictor that ignored the row above would spoil only the
  // second one.
  for (const TFilterCase& c : cases) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(image + c.Entries, c.Data));
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    EXPECT_EQ(Row(decoder.Bitmap(), 0), (std::vector<TColor>{kRed, kGreen})) << c.Name;
    EXPECT_EQ(Row(decoder.Bitmap(), 1), (std::vector<TColor>{kBlue, kWhite})) << c.Name;
  }
}

// A length byte below 128 is followed by that many bytes plus one, a length above 128 repeats the
// next byte 257 minus length times, and 128 ends the data. So 02 copies 41 42 43 and FE 44 gives
// 44 three times. Input that stops early yields what was complete up to there.
TEST(ImageDecoder, RunLengthDecode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"02414243FE4480", "414243444444"},
      {"044142", "4142"},      // ends inside a literal run
      {"FE", ""},              // a repeat without its byte
      {"80414243", ""},        // end of data first
      {"0041FF42", "414242"},  // 257 - 255 = 2 repeats
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TPDFImageDecoder::RunLengthDecode(Hex(in)), Hex(out)) << in;
}

// Entries of unexpected types do not stop the reading: a real Width is cut to 2, and a string as
// Height gives 0. The text getters return the values written out again, with names keeping their
// slash and array items set apart by blanks.
TEST(ImageDecoder, DictionaryTextsAsRead) {
  test::TImageObjects objects;
  objects.Stream("", "globals", 9);
  TPDFImageDecoder decoder;
  decoder.LoadFromObject(
      objects.Stream("/Width 2.5 /Height (x) /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [0 1] /Filter /Crypt "
                     "/DecodeParms << /K -1 >>",
                     "ab"));
  EXPECT_EQ(decoder.Width(), 2);
  EXPECT_EQ(decoder.Height(), 0);
  EXPECT_EQ(decoder.Decode(), "[ 0 1 ]");
  EXPECT_EQ(decoder.Filter(), "/Crypt");
  // A lone dictionary of parameters is reported as an array with one item, the same form as for a
  // chain of filters.
  EXPECT_EQ(decoder.DecodeParms().substr(0, 2), "[ ");
  EXPECT_NE(decoder.DecodeParms().find("/K -1"), std::string::npos);
}

// ---- Codec paths --------------------------------------------------------------------------------------

// Colours equal within a tolerance per channel (lossy codecs).
bool Near(TColor a, TColor b, int32_t tolerance) {
  // Compares the three channels one by one. The casts to signed integers matter, since an unsigned
  // difference such as 3 - 5 would wrap to a huge value.
  for (int32_t shift : {0, 8, 16})
    if (std::abs(static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// A JPEG of 16 x 8 pixels: the left half red, the right half blue (or black and white when gray).
std::string TwoHalvesJPEG(bool gray) {
  // The colours change at x = 8, the edge of an 8 x 8 JPEG block. The tests read near opposite
  // corners, away from that edge, where the coding loss is small.
  TBitmap bitmap;
  bitmap.SetSize(16, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x)
      bitmap.SetPixelColor(x, y, x < 8 ? (gray ? kBlack : kRed) : (gray ? kWhite : kBlue));
  TPDFJPEGImage jpeg;
  jpeg.Assign(bitmap);
  jpeg.CompressionQuality = 100;
  jpeg.Grayscale = gray;
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return stream.Data();
}

// JPEG samples still go through the dictionary's Decode, lookup and size. With Decode [1 0 1 0 1
// 0] red turns into cyan and blue into yellow.
TEST(ImageDecoderCodecs, DCTImagesThroughTheirColourSpace) {
  const std::string colour = TwoHalvesJPEG(false), gray = TwoHalvesJPEG(true);
  ASSERT_GT(colour.size(), 100u);
  // Bytes before the start marker, as some producers write them.
  const std::string led = std::string("\r\n\0 ", 4) + colour;
  struct TCase {
    const char* Name;
    std::string Entries;
    // Refers to one of the strings above, which live longer than the cases, so the JPEG data is
    // not copied into each of them.
    const std::string& Data;
    TColor Left, Right;
  };
  // The lookup table has 128 black entries followed by 128 white ones. Gray samples that the codec
  // has moved slightly off 0 or 255 therefore still pick the expected colour.
  const std::vector<TCase> cases = {
      {"RGB", "/Width 16 /Height 8 /ColorSpace /DeviceRGB", colour, kRed, kBlue},
      {"RGB scaled to the dictionary's size", "/Width 32 /Height 16 /ColorSpace /DeviceRGB", colour, kRed, kBlue},
      {"RGB with Decode [1 0 1 0 1 0]", "/Width 16 /Height 8 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]", colour,
       RGBToTColor(0, 255, 255), RGBToTColor(255, 255, 0)},
      {"gray", "/Width 16 /Height 8 /ColorSpace /DeviceGray", gray, kBlack, kWhite},
      {"gray with Decode [1 0]", "/Width 16 /Height 8 /ColorSpace /DeviceGray /Decode [1 0]", gray, kWhite, kBlack},
      {"gray samples through a lookup",
       "/Width 16 /Height 8 /ColorSpace [/Indexed /DeviceRGB 255 <" + test::ToHex(std::string(3 * 128, '\0')) +
           test::ToHex(std::string(3 * 128, '\xFF')) + ">]",
       gray, kBlack, kWhite},
      {"ASCII85 then DCT", "/Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter [/ASCII85Decode /DCTDecode]", colour,
       kRed, kBlue},
      {"bytes before the start marker", "/Width 16 /Height 8 /ColorSpace /DeviceRGB", led, kRed, kBlue},
  };
  for (const TCase& c : cases) {
    test::TImageObjects objects;
    // The ASCII85 case brings its own filter array, so the data is encoded to match and the single
    // DCT filter is not added a second time.
    const bool a85 = c.Entries.find("ASCII85") != std::string::npos;
    std::string entries = c.Entries + " /BitsPerComponent 8";
    if (!a85) entries += " /Filter /DCTDecode";
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(entries, a85 ? EncodeAscii85(c.Data) : c.Data));
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    const TBitmap& b = decoder.Bitmap();
    // The bitmap must have the dictionary's size, also where the JPEG itself is half as large. The
    // positions below are counted from the bitmap's far corner for the same reason.
    ASSERT_EQ(b.Width(), decoder.Width()) << c.Name;
    ASSERT_EQ(b.Height(), decoder.Height()) << c.Name;
    EXPECT_PRED3(Near, b.GetPixelColor(1, 1), c.Left, 12) << c.Name;
    EXPECT_PRED3(Near, b.GetPixelColor(b.Width() - 2, b.Height() - 2), c.Right, 12) << c.Name;
  }
  // Damaged JPEG data decodes nothing and draws nothing.
  test::TImageObjects objects;
  TPDFImageDecoder damaged;
  damaged.LoadFromObject(objects.Stream(
      "/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", "not a JPEG file"));
  TPDFRecordingCanvas canvas;
  damaged.DrawOnCanvas(canvas, {});
  EXPECT_EQ(canvas.Images, 0);
  // A small JPEG claiming a huge size keeps its own size rather than growing to the claim.
  TPDFImageDecoder claimed;
  claimed.LoadFromObject(objects.Stream(
      "/Width 16384 /Height 16000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", colour));
  ASSERT_TRUE(claimed.Decoded());
  EXPECT_EQ(claimed.Bitmap().Width(), 16);
  EXPECT_EQ(claimed.Bitmap().Height(), 8);
}

// The first strip of a TIFF file.
std::string FirstStrip(const std::string& tiff) {
  // Pages are numbered from 1. An unreadable file, a missing page or a page without strips gives
  // an empty string, which the caller has to check.
  TPDFTIFF reader;
  reader.LoadFromString(tiff);
  TTIFFPage page;
  if (!reader.Valid() || !reader.GetPage(1, page) || page.Strips.empty()) return {};
  return page.Strips[0];
}

// The expected pixels come from the bits written here and the coded data from another program, so
// the decoder is not tested against its own encoder.
TEST(ImageDecoderCodecs, CCITTFaxImages) {
  if (!test::ToolAvailable("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  // 16 x 4 pixels, PBM sense (1 black), coded as CCITT T.6 by ImageMagick.
  const std::string rows = Hex("F00F 0FF0 AA55 00FF");
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in.pbm"), "P4\n16 4\n" + rows);
  ASSERT_EQ(test::RunCommand("convert " + test::ShellQuote(dir.File("in.pbm")) + " -compress Group4 " +
                             test::ShellQuote(dir.File("out.tif")))
                .ExitCode,
            0);
  // A PDF stream holds the bare T.6 data without the TIFF around it. The test relies on the four
  // rows being in one strip.
  const std::string strip = FirstStrip(test::ReadFileBytes(dir.File("out.tif")));
  ASSERT_FALSE(strip.empty());
  // Two bytes per row, highest bit first. For x = 9, y = 1 it takes byte 3, F0, and shifts it by
  // 6, which gives 1, black.
  auto black = [&rows](int32_t x, int32_t y) { return (static_cast<uint8_t>(rows[2 * y + x / 8]) >> (7 - x % 8)) & 1; };
  struct TCase {
    const char* Name;
    std::string Extra;
    bool Inverted;
  };
  // BlackIs1 and Decode [1 0] each swap black and white, so together they cancel out and the image
  // looks as coded.
  const std::vector<TCase> cases = {
      {"as coded", "", false},
      {"BlackIs1", "/BlackIs1 true", true},
      {"Decode [1 0]", "", true},
      {"BlackIs1 and Decode [1 0]", "/BlackIs1 true", false},
  };
  for (const TCase& c : cases) {
    test::TImageObjects objects;
    std::string entries =
        "/Width 16 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
        "/DecodeParms << /K -1 /Columns 16 " +
        c.Extra + " >>";
    // The last two cases get their Decode array by the word in their name, so renaming them
    // changes what is tested.
    if (std::string(c.Name).find("Decode") != std::string::npos) entries += " /Decode [1 0]";
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(entries, strip));
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    ASSERT_EQ(decoder.Bitmap().Width(), 16) << c.Name;
    int32_t wrong = 0;
    // Counts the pixels whose blackness differs from the source bits, swapped where the case
    // inverts them, and reports one total instead of up to 64 failures.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 16; ++x)
        wrong += (decoder.Bitmap().GetPixelColor(x, y) == kBlack) != (black(x, y) != c.Inverted);
    EXPECT_EQ(wrong, 0) << c.Name;
  }
  // Kept encoded: the TIFF file, nothing drawn into the bitmap.
  test::TImageObjects objects;
  TPDFImageDecoder kept;
  // Set before the load, which then wraps the coded strip in a TIFF file. The parameters leave out
  // Columns, so the TIFF gets the filter's default width and not the 16 of the dictionary.
  kept.KeepEncoded = true;
  kept.LoadFromObject(objects.Stream(
      "/Width 16 /Height 4 /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 >>", strip));
  EXPECT_EQ(kept.KeptDataKind(), TPDFImageDecoder::kdTIFF);
  // A TIFF header takes 8 bytes, starting with the byte order mark II or MM.
  ASSERT_GE(kept.KeptData().size(), 8u);
  EXPECT_TRUE(kept.KeptData().starts_with("II") || kept.KeptData().starts_with("MM"));
  TTIFFPage page;
  TPDFTIFF reader;
  reader.LoadFromString(kept.KeptData());
  ASSERT_TRUE(reader.GetPage(1, page));
  EXPECT_EQ(page.Width, 1728u) << "Columns defaults to 1728";
  EXPECT_EQ(page.Compression, tcCCITT6);
  // A stencil: black (painted) pixels opaque in the drawing, in the mask colour.
  TPDFImageDecoder stencil;
  stencil.SetMaskColor(kRed);
  // Without BlackIs1 a black pixel decodes to 0, and 0 is the bit that paints in a stencil. Black
  // in the source therefore means alpha 255 in the drawing.
  stencil.LoadFromObject(objects.Stream(
      "/Width 16 /Height 4 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >>", strip));
  EXPECT_EQ(stencil.MaskKind(), TPDFImageDecoder::mkStencil);
  TImageCanvas canvas;
  stencil.DrawOnCanvas(canvas, {});
  ASSERT_EQ(canvas.Images, 1);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x) wrong += (canvas.Alpha(x, y) == 255) != (black(x, y) == 1);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(canvas.Colour(0, 0), kRed);
}

std::string JBIG2Fixture(const std::string& name) {
  return test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/jbig2/" + name);
}

// Compares decoded pages with a reference bitmap pixel by pixel. The width of 203 is not a
// multiple of 8, so each row ends in padding bits that must not show up as pixels.
TEST(ImageDecoderCodecs, JBIG2Images) {
  SetJBIG2LibraryFolder("");
  TBitmap reference;
  ASSERT_TRUE(reference.LoadFromPNM(JBIG2Fixture("ref.pbm")));
  const std::string page = JBIG2Fixture("page.jb2"), pageWithGlobals = JBIG2Fixture("page_g.jb2");
  struct TCase {
    const char* Name;
    std::string Entries;
    const std::string& Data;
    bool Inverted;
  };
  const std::vector<TCase> cases = {
      {"embedded", "", page, false},
      {"with globals", "/DecodeParms << /JBIG2Globals 7 0 R >>", pageWithGlobals, false},
      {"Decode [1 0]", "/Decode [1 0]", page, true},
  };
  for (const TCase& c : cases) {
    test::TImageObjects objects;
    // Object 7 holds the shared segments. It exists in each round, but only the second case refers
    // to it through its JBIG2Globals.
    objects.Stream("", JBIG2Fixture("glob.jb2"), 7);
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream(
        "/Width 203 /Height 61 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode " + c.Entries, c.Data));
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    ASSERT_EQ(decoder.Bitmap().Width(), 203) << c.Name;
    int32_t wrong = 0;
    for (int32_t y = 0; y < 61; ++y)
      for (int32_t x = 0; x < 203; ++x)
        wrong += (decoder.Bitmap().GetPixelColor(x, y) == kBlack) !=
                 ((reference.GetPixelColor(x, y) == kBlack) != c.Inverted);
    EXPECT_EQ(wrong, 0) << c.Name;
  }
  // Damaged data: not decoded, an empty bitmap, nothing drawn, the centre read safely.
  test::TImageObjects objects;
  TPDFImageDecoder damaged;
  // Refused data has to be visible in several ways at once: Decoded is false, Failure holds a
  // text, DataRefused is set, and the bitmap stays empty so that later calls find nothing to read.
  damaged.LoadFromObject(objects.Stream("/Width 203 /Height 61 /BitsPerComponent 1 /Filter /JBIG2Decode", "not jbig2"));
  EXPECT_FALSE(damaged.Decoded());
  EXPECT_NE(damaged.Failure().find("could not decode"), std::string::npos) << damaged.Failure();
  EXPECT_TRUE(damaged.DataRefused());
  EXPECT_TRUE(damaged.Bitmap().Empty());
  EXPECT_EQ(damaged.GetCenterColor(), 0u);
  TPDFRecordingCanvas canvas;
  damaged.DrawOnCanvas(canvas, {});
  EXPECT_EQ(canvas.Images, 0);
}

// A JPX image may leave out its colour space and bit depth, as the codestream carries them. A
// space in the dictionary takes precedence over the one in the file.
TEST(ImageDecoderCodecs, JPXImagesWithTheirOwnOrTheDictionarysSpace) {
  if (!test::ToolAvailable("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  test::TTempDir dir;
  // 2 x 1 pixels: red, blue; coded losslessly.
  test::WriteFileBytes(dir.File("in.ppm"), "P6\n2 1\n255\n" + Hex("FF0000 0000FF"));
  // One resolution level, because a picture of two pixels is too small to be halved several times.
  ASSERT_EQ(test::RunCommand("opj_compress -n 1 -i " + test::ShellQuote(dir.File("in.ppm")) + " -o " +
                             test::ShellQuote(dir.File("out.jp2")) + " >/dev/null 2>&1")
                .ExitCode,
            0);
  const std::string jp2 = test::ReadFileBytes(dir.File("out.jp2"));
  // As gray, only the first component counts: red has FF there and becomes white, blue has 00 and
  // becomes black. The Indexed case uses the same component as index, so FF reaches entry 255, the
  // one green entry after 255 black ones.
  const std::vector<std::pair<std::string, std::vector<TColor>>> cases = {
      {"", {kRed, kBlue}},
      {"/ColorSpace /DeviceRGB", {kRed, kBlue}},
      {"/ColorSpace /DeviceGray", {kWhite, kBlack}},  // the first component as gray
      {"/ColorSpace [/Indexed /DeviceRGB 255 <" + test::ToHex(std::string(3 * 255, '\0')) + "00FF00>]",
       {kGreen, kBlack}},
  };
  for (const auto& [space, expected] : cases) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(objects.Stream("/Width 2 /Height 1 /Filter /JPXDecode " + space, jp2));
    ASSERT_TRUE(decoder.Decoded()) << space;
    EXPECT_EQ(Row(decoder.Bitmap(), 0), expected) << space;
  }
  // An alpha component with SMaskInData 1 becomes the soft mask.
  if (test::ToolAvailable("convert") &&
      test::RunCommand("convert -size 2x1 xc:none -fill 'rgba(255,0,0,1)' -draw 'point 0,0' " +
                       test::ShellQuote(dir.File("a.png")) + " && opj_compress -n 1 -i " +
                       test::ShellQuote(dir.File("a.png")) + " -o " + test::ShellQuote(dir.File("a.jp2")) +
                       " >/dev/null 2>&1")
              .ExitCode == 0) {
    test::TImageObjects objects;
    TPDFImageDecoder decoder;
    decoder.LoadFromObject(
        objects.Stream("/Width 2 /Height 1 /Filter /JPXDecode /SMaskInData 1", test::ReadFileBytes(dir.File("a.jp2"))));
    ASSERT_TRUE(decoder.Decoded());
    EXPECT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkSoftMask);
    TImageCanvas canvas;
    decoder.DrawOnCanvas(canvas, {});
    ASSERT_EQ(canvas.Images, 1);
    // The picture starts out transparent and only its first pixel is drawn, opaque red, so the two
    // alphas must come out as 255 and 0.
    EXPECT_EQ(canvas.Alpha(0, 0), 255);
    EXPECT_EQ(canvas.Alpha(1, 0), 0);
    EXPECT_EQ(canvas.Colour(0, 0), kRed);
  }
}

// ---- Agreement with pdfimages ------------------------------------------------------------------------

// The pixels of a binary PNM file (P4, P5, P6) as colours; empty when it cannot be read.
std::vector<TColor> PNMPixels(const std::string& pnm, int32_t& width, int32_t& height) {
  // Reads the header numbers first, then finds each pixel by its offset. Data that is too short
  // gives an empty result, though width and height are already set by then, so callers need to
  // compare the number of pixels too.
  std::vector<TColor> result;
  if (pnm.size() < 2 || pnm[0] != 'P') return result;
  const char kind = pnm[1];
  size_t pos = 2;
  std::vector<int32_t> numbers;
  // P4 has just width and height, while P5 and P6 add the maximum value. That number is read to
  // get past it but not applied: samples count as bytes from 0 to 255.
  const size_t wanted = kind == '4' ? 2 : 3;
  while (numbers.size() < wanted && pos < pnm.size()) {
    while (pos < pnm.size() && isspace(static_cast<unsigned char>(pnm[pos]))) ++pos;
    // A comment runs to the end of its line and can stand before any of the numbers, so the search
    // for a number starts again after it.
    if (pos < pnm.size() && pnm[pos] == '#') {
      while (pos < pnm.size() && pnm[pos] != '\n') ++pos;
      continue;
    }
    int32_t v = 0;
    while (pos < pnm.size() && isdigit(static_cast<unsigned char>(pnm[pos]))) v = v * 10 + (pnm[pos++] - '0');
    numbers.push_back(v);
  }
  // Exactly one blank separates the header from the pixels. Skipping more would swallow samples
  // that happen to have the value of a blank.
  ++pos;
  if (numbers.size() < wanted) return result;
  width = numbers[0];
  height = numbers[1];
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      if (kind == '4') {
        // P4 rows are padded to whole bytes, so 5 pixels take one byte. The other kinds have no
        // padding.
        const size_t at = pos + static_cast<size_t>(y) * ((width + 7) / 8) + x / 8;
        if (at >= pnm.size()) return {};
        // In P4 a set bit is black, the opposite of a 1-bit DeviceGray sample in a PDF.
        result.push_back((pnm[at] >> (7 - x % 8)) & 1 ? kBlack : kWhite);
      } else if (kind == '5') {
        const size_t at = pos + static_cast<size_t>(y) * width + x;
        if (at >= pnm.size()) return {};
        result.push_back(Gray(static_cast<uint8_t>(pnm[at])));
      } else {
        const size_t at = pos + (static_cast<size_t>(y) * width + x) * 3;
        if (at + 2 >= pnm.size()) return {};
        result.push_back(RGBToTColor(pnm[at], pnm[at + 1], pnm[at + 2]));
      }
    }
  return result;
}

// Builds a PDF with one image per colour space and depth, lets pdfimages extract them, and
// compares each file with what the decoder makes of the same dictionary and samples.
TEST(ImageDecoder, AgreesWithPdfimagesOnLosslessImages) {
  if (!test::ToolAvailable("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  // Each image: its dictionary entries and samples; 5 x 3 pixels.
  std::vector<std::pair<std::string, std::string>> images;
  // Fixed bytes that differ by seed, starting 101, 139, 179 for seed 1. The length passed must
  // cover three rows, each rounded up to whole bytes: 5 RGB pixels of 4 bits are 60 bits, so 8
  // bytes a row and 24 in all.
  auto pattern = [](size_t bytes, int seed) {
    std::string s;
    for (size_t i = 0; i < bytes; ++i) s += static_cast<char>((i * 37 + seed * 101 + (i * i) % 13) & 0xFF);
    return s;
  };
  const std::string size = "/Width 5 /Height 3 ";
  images.push_back({size + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", pattern(3, 1)});
  images.push_back({size + "/ColorSpace /DeviceGray /BitsPerComponent 2", pattern(6, 2)});
  images.push_back({size + "/ColorSpace /DeviceGray /BitsPerComponent 4 /Decode [1 0]", pattern(9, 3)});
  images.push_back({size + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", pattern(15, 4)});
  images.push_back({size + "/ColorSpace /DeviceRGB /BitsPerComponent 8", pattern(45, 5)});
  images.push_back({size + "/ColorSpace /DeviceRGB /BitsPerComponent 4 /Decode [1 0 0 1 1 0]", pattern(24, 6)});
  images.push_back(
      {size + "/ColorSpace [/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF 808080>] /BitsPerComponent 2", pattern(6, 7)});
  images.push_back(
      {size + "/ColorSpace [/Indexed /DeviceRGB 255 <" + test::ToHex(pattern(768, 8)) + ">] /BitsPerComponent 8",
       pattern(15, 9)});
  images.push_back(
      {size + "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] /BitsPerComponent 8",
       pattern(45, 10)});
  images.push_back({size + "/ColorSpace /DeviceGray /BitsPerComponent 16", pattern(30, 11)});
  const std::string spot =
      "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0.2] /N 1 >>]";
  images.push_back({size + "/ColorSpace " + spot + " /BitsPerComponent 8", pattern(15, 12)});
  images.push_back({size + "/ColorSpace " + spot + " /BitsPerComponent 4 /Decode [1 0.2]", pattern(9, 13)});
  images.push_back(
      {size + "/ColorSpace [/Indexed " + spot + " 15 <" + test::ToHex(pattern(16, 14)) + ">] /BitsPerComponent 4",
       pattern(9, 15)});
  images.push_back({size + "/ColorSpace [/DeviceN [/A /B] /DeviceRGB 30 0 R] /BitsPerComponent 8", pattern(30, 16)});
  std::vector<std::pair<int, std::string>> objects;
  std::string resources, content;
  for (size_t i = 0; i < images.size(); ++i) {
    // Images take the object numbers from 10 upwards, between the content stream 9 and the
    // function 30. More than 20 images would run into the function's number.
    const int number = 10 + static_cast<int>(i);
    const std::string& data = images[i].second;
    objects.push_back({number, "<< /Type /XObject /Subtype /Image " + images[i].first + " /Length " +
                                   std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"});
    resources += "/Im" + std::to_string(i) + " " + std::to_string(number) + " 0 R ";
    // Images are drawn in the order of their index, which has to match the numbers pdfimages gives
    // its output files.
    content += "q 50 0 0 30 0 " + std::to_string(40 * i) + " cm /Im" + std::to_string(i) + " Do Q\n";
  }
  // Turns the tints A, B into the colour (A * B, A, B): "2 copy mul" puts the product on top and
  // "3 1 roll" moves it below the two tints. Tints 1 and 0.5 give (0.5, 1, 0.5), so swapped inputs
  // or outputs show up.
  const std::string program = "{ 2 copy mul 3 1 roll }";
  objects.push_back({30, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length " +
                             std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream"});
  // An inline image after the XObjects.
  const std::string inlineImage = "BI /W 5 /H 3 /BPC 8 /CS /RGB /F /AHx ID " + test::ToHex(pattern(45, 17)) + "> EI";
  // Drawn last, so its file has the number that follows those of the XObjects.
  content += "q 50 0 0 30 0 480 cm " + inlineImage + " Q\n";
  // The content already ends in a newline, so endstream follows it directly, unlike in the other
  // streams.
  objects.push_back({9, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"});
  const std::string pdf = test::OnePageDocument(
      "/MediaBox [0 0 100 500] /Contents 9 0 R /Resources << /XObject << " + resources + ">> >>", "", objects);
  // The process number in the folder name keeps test runs at the same time from overwriting each
  // other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kavrel-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  test::WriteFileBytes((folder / "in.pdf").string(), pdf);
  ASSERT_EQ(test::RunCommand("pdfimages " + test::ShellQuote((folder / "in.pdf").string()) + " " +
                             test::ShellQuote((folder / "im").string()))
                .ExitCode,
            0);
  // Goes one step past the list of images; that last round is the inline image.
  for (size_t i = 0; i <= images.size(); ++i) {
    std::string file;
    // pdfimages picks the format by the kind of image, so the extension is not known beforehand
    // and whichever file exists is taken.
    for (const char* ext : {".pbm", ".pgm", ".ppm"}) {
      char name[32];
      std::snprintf(name, sizeof(name), "im-%03zu%s", i, ext);
      if (std::filesystem::exists(folder / name)) file = (folder / name).string();
    }
    const bool inlined = i == images.size();
    const std::string name = inlined ? "inline image" : images[i].first;
    ASSERT_FALSE(file.empty()) << name;
    int32_t w = 0, h = 0;
    const std::vector<TColor> theirs = PNMPixels(test::ReadFileBytes(file), w, h);
    test::TImageObjects own;
    // The same function under the same number as in the PDF, so that 30 0 R in the DeviceN space
    // also resolves in this separate object store.
    own.Stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", program, 30);
    TPDFImageDecoder decoder;
    if (inlined) {
      TPDFInlineImage image;
      // Parsing starts just after "BI ", the three characters that open the inline image.
      int32_t position = 3;
      ASSERT_TRUE(ParseInlineImage(inlineImage, position, image));
      decoder.LoadInlineImage(image);
    } else {
      decoder.LoadFromObject(own.Stream(images[i].first, images[i].second));
    }
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    std::vector<TColor> ours;
    for (int32_t y = 0; y < 3; ++y)
      for (TColor c : Row(decoder.Bitmap(), y)) ours.push_back(c);
    // Lab may differ by the rounding of the curve.
    const int32_t tolerance = name.find("/Lab") != std::string::npos ? 1 : 0;
    // Also catches a file that PNMPixels could not read, which gives no pixels, before the loop
    // below indexes both lists together.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t p = 0; p < ours.size(); ++p) {
      for (int32_t shift : {0, 8, 16}) {
        const int32_t a = (ours[p] >> shift) & 0xFF, b = (theirs[p] >> shift) & 0xFF;
        EXPECT_LE(std::abs(a - b), tolerance) << name << " pixel " << p << " channel " << shift / 8;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kavrel
