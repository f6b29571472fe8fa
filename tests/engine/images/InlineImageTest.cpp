// Tests of inline images: the parameters read with their abbreviations, the end of the data found for
// plain, JPEG and other filtered data, failures, and the decoder loaded from the record.
#include <gtest/gtest.h>

#include "engine/graphics/uPDFGenericCanvas.h"
#include "engine/images/uPDFImageDecoder.h"
#include "engine/images/uPDFJPEG.h"
#include "engine/object/uPDFAscii85.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

// Bytes from hexadecimal digits; blanks between them are passed over.
std::string Hex(std::string_view digits) {
  return test::FromHex(digits);
}
using namespace std::string_literals;

// Parses the image after the "BI" that the content starts with.
bool Parse(const std::string& content, TPDFInlineImage& image, int32_t& position) {
  // Positions are 1-based, so 3 is the byte right after "BI". ParseInlineImage moves the position
  // past "EI" on success and leaves it alone on failure, so each test starts from the same place.
  position = 3;
  return ParseInlineImage(content, position, image);
}

TEST(InlineImage, ExpandsAbbreviations) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/G", "/DeviceGray"},
      {"/RGB", "/DeviceRGB"},
      {"/CMYK", "/DeviceCMYK"},
      {"/I", "/Indexed"},
      {"/AHx", "/ASCIIHexDecode"},
      {"/A85", "/ASCII85Decode"},
      {"/LZW", "/LZWDecode"},
      {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"},
      {"/CCF", "/CCITTFaxDecode"},
      {"/DCT", "/DCTDecode"},
      {"/Gx", "/Gx"},
      {"G", "G"},
      {"", ""},
  };
  // Only whole names that start with a slash are replaced: "/Gx" begins like "/G" yet comes back
  // unchanged, as do "G" without its slash and the empty token.
  for (const auto& [token, expected] : cases) EXPECT_EQ(ExpandInlineAbbreviation(token), expected) << token;
}

TEST(InlineImage, ReadsParameters) {
  TPDFInlineImage image;
  int32_t position = 0;
  // "/I" stands here both as a value inside the colour space array, where it becomes /Indexed, and
  // as a key of its own. The value of the unknown key /Foo has to be consumed too, or the reader
  // would lose step before ID.
  const std::string content =
      "BI /W 4 /Height 2 /BPC 8 /CS [/I /RGB 1 <FF0000 00FF00>] /F [/A85 /Fl] /DP << /K -1 >> /D [1 0] "
      "/I true /Foo (x) ID abc EI Q";
  ASSERT_TRUE(Parse(content, image, position));
  EXPECT_EQ(image.Width, 4);
  EXPECT_EQ(image.Height, 2);
  EXPECT_EQ(image.BitsPerComponent, 8);
  // Arrays are rebuilt with one blank between tokens, while the hexadecimal string is a single
  // token and keeps its inner blank.
  EXPECT_EQ(image.ColorSpace, "[ /Indexed /DeviceRGB 1 <FF0000 00FF00> ]");
  EXPECT_EQ(image.Filter, "[ /ASCII85Decode /FlateDecode ]");
  // A lone dictionary is wrapped in an array, although the content gives it without brackets.
  EXPECT_EQ(image.DecodeParms, "[ << /K -1 >> ]");
  EXPECT_EQ(image.Decode, "[ 1 0 ]");
  EXPECT_FALSE(image.ImageMask);
  EXPECT_EQ(image.ImageBytes, "abc ") << "the blank before EI stays in the data";
  // The position is now the 1-based place just after "EI"; subtracting 1 turns it into an index
  // for substr.
  EXPECT_EQ(content.substr(static_cast<size_t>(position) - 1), " Q");
  EXPECT_EQ(image.ColorSpaceObject, nullptr);
  // 1-based positions around the bytes: the blank after ID, and the last byte.
  EXPECT_EQ(content[static_cast<size_t>(image.DataStart) - 1], ' ');
  // DataStart is the 1-based position of the blank, which is also the 0-based index of the first
  // data byte. DataEnd is the 1-based position of the last byte, so the difference is the length,
  // 4 here.
  EXPECT_EQ(content.substr(static_cast<size_t>(image.DataStart), static_cast<size_t>(image.DataEnd - image.DataStart)),
            "abc ");
  // Malformed numbers read as 0; an image mask gets the short gray name.
  ASSERT_TRUE(Parse("BI /W x /H 1.5 /IM true ID \x80 EI", image, position));
  EXPECT_EQ(image.Width, 0);
  EXPECT_EQ(image.Height, 0);
  EXPECT_TRUE(image.ImageMask);
  EXPECT_EQ(image.ColorSpace, "/G");
}

// One content string with the outcome expected of it. Bytes and After are compared only when Found
// is true.
struct TEndCase {
  const char* Name;
  std::string Content;
  bool Found;
  std::string Bytes;  // hexadecimal
  std::string After;  // what follows the position after EI
};

TEST(InlineImage, FindsTheEndOfTheData) {
  // "EI" (45 49) is planted twice: in the payload of the FFE0 segment, whose length 4 counts its
  // own two bytes, and in the scan data, where a blank follows it. A plain search would stop
  // there. The stuffed FF 00 and the restart marker FF D0 must not be taken for the end, which is
  // FF D9.
  const std::string jpeg = Hex("FFD8 FFE0 0004 4549 FFDA 0002 4549 20FF 00FF D0 11 FFD9");
  // Unfiltered data is measured, not searched: 4 pixels of 8-bit gray are 4 bytes, so the "EI"
  // inside "EI\nx" is skipped, and one RGB pixel takes the 3 bytes "EIE". Filtered data is
  // searched for an "EI" with a delimiter after it, so "EIx" does not count. For ASCII85 a line
  // feed after "EI" is not enough until "~>" has been seen.
  const std::vector<TEndCase> cases = {
      {"plain data holding EI", "BI /W 4 /H 1 /BPC 8 /CS /G ID EI\nxEI\n Q", true, test::ToHex("EI\nx"), "\n Q"},
      {"plain RGB skips three bytes a pixel", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID EIE EI Q", true, test::ToHex("EIE "),
       " Q"},
      {"plain data shorter than claimed", "BI /W 100 /H 1 /BPC 8 ID abc EI", false, "", ""},
      {"filtered data needs a delimiter", "BI /F /AHx ID 41EIx42 EI\rQ", true, test::ToHex("41EIx42 "), "\rQ"},
      {"ASCII85 needs a space", "BI /F /A85 ID 9jqo^EI\nBl EI Q", true, test::ToHex("9jqo^EI\nBl "), " Q"},
      {"ASCII85 ends at ~> and EI on its own line", "BI /F /A85 ID 9jqo^EI\nBl~>\nEI\nQ", true,
       test::ToHex("9jqo^EI\nBl~>\n"), "\nQ"},
      {"ASCII85 in an array, EI after a CR", "BI /F [/A85 /Fl] ID Bl~>\rEI\rQ", true, test::ToHex("Bl~>\r"), "\rQ"},
      {"EI at the end of the text", "BI /F /Fl ID xyz EI", true, test::ToHex("xyz "), ""},
      {"JPEG walked to its end marker", "BI /F /DCT ID " + jpeg + " EI Q", true, test::ToHex(jpeg + " "), " Q"},
      {"JPEG after bytes before its start marker", "BI /F /DCT ID \r\n" + jpeg + " EI Q", true,
       test::ToHex("\r\n" + jpeg + " "), " Q"},
      {"JPEG without its end marker searches", "BI /F /DCT ID " + Hex("FFD8FFE0") + " EI Q", true,
       test::ToHex(Hex("FFD8FFE0") + " "), " Q"},
      {"no ID", "BI /W 1 /H 1 EI", false, "", ""},
      {"ID at the end", "BI /W 1 ID", false, "", ""},
      {"no EI", "BI /F /Fl ID abc", false, "", ""},
      {"JPEG end but no EI", "BI /F /DCT ID " + jpeg + " Q", false, "", ""},
  };
  for (const TEndCase& c : cases) {
    TPDFInlineImage image;
    int32_t position = 0;
    const bool found = Parse(c.Content, image, position);
    EXPECT_EQ(found, c.Found) << c.Name;
    if (!found) {
      // A failed parse must leave the position where it was; the bytes and the rest of the text
      // are not compared then.
      EXPECT_EQ(position, 3) << c.Name;
      continue;
    }
    EXPECT_EQ(test::ToHex(image.ImageBytes), c.Bytes) << c.Name;
    EXPECT_EQ(c.Content.substr(static_cast<size_t>(position) - 1), c.After) << c.Name;
  }
}

TEST(InlineImage, TokensOfDictionariesAndStrings) {
  // A DecodeParms dictionary is one token; a string with parentheses and a name ending at "/".
  TPDFInlineImage image;
  int32_t position = 0;
  // Few blanks separate the tokens, so each must end by its own rule: the dictionary at its
  // closing ">>", /F at the next slash. In the string, the nested pair and the escaped parenthesis
  // must not close it early, or "c)" would be read as the next key.
  ASSERT_TRUE(Parse("BI /DP<</K -1/Columns 8>>/F/CCF/X (a(b)\\)c) ID q EI", image, position));
  // The dictionary's text is copied as written, with no blanks added inside it.
  EXPECT_EQ(image.DecodeParms, "[ <</K -1/Columns 8>> ]");
  EXPECT_EQ(image.Filter, "/CCITTFaxDecode");
  // Positions outside the text.
  for (int32_t start : {0, -5, 1000}) {
    // The position is set anew in each round because the parser takes it by reference. The text
    // has 10 characters, so 0 and -5 lie before its first position and 1000 beyond its end.
    position = start;
    EXPECT_FALSE(ParseInlineImage("BI ID x EI", position, image)) << start;
  }
}

// Row holds the expected pixels of the top line. TColor keeps red in the low byte, so 0x0000FF is
// red and 0xFF0000 is blue.
struct TLoadCase {
  const char* Name;
  std::string Content;
  std::vector<TColor> Row;
};

TEST(InlineImage, LoadsTheDecoder) {
  // Contents with a zero byte need the s suffix, since a plain literal would be cut at that byte.
  // In the hex lookup case the samples 1 and 0 pick the second entry, blue, and then the first,
  // red. In the literal lookup the slash is entry 0 and \377 is entry 1, so sample 1 gives white.
  // In the RunLength case FE repeats the next byte 257 - 254 = 3 times, and the second 80 ends the
  // data.
  const std::vector<TLoadCase> cases = {
      {"gray", "BI /W 2 /H 1 /BPC 8 /CS /G ID \x00\xFF EI"s, {0x000000, 0xFFFFFF}},
      {"indexed, hex lookup",
       "BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <FF0000 0000FF>] ID \x01\x00 EI"s,
       {0xFF0000, 0x0000FF}},
      {"indexed, literal lookup with a slash", "BI /W 1 /H 1 /BPC 8 /CS [/I /G 1 (/\\377)] ID \x01 EI", {0xFFFFFF}},
      {"hex filter", "BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID FF000000FF00> EI", {0x0000FF, 0x00FF00}},
      {"ASCII85 filter",
       "BI /W 1 /H 1 /BPC 8 /CS /RGB /F [/A85] ID " + EncodeAscii85(Hex("00FF00")) + " EI",
       {0x00FF00}},
      {"ASCII85 with EI on its own line",
       "BI /W 1 /H 1 /BPC 8 /CS /RGB /F /A85 ID " + EncodeAscii85(Hex("0000FF")) + "\nEI\n",
       {0xFF0000}},
      {"RunLength filter", "BI /W 3 /H 1 /BPC 8 /CS /G /F /RL ID \xFE\x80\x80 EI", {0x808080, 0x808080, 0x808080}},
      {"a resource name stays white", "BI /W 1 /H 1 /BPC 8 /CS /CS0 ID \x00 EI"s, {0xFFFFFF}},
  };
  for (const TLoadCase& c : cases) {
    TPDFInlineImage image;
    int32_t position = 0;
    ASSERT_TRUE(Parse(c.Content, image, position)) << c.Name;
    TPDFImageDecoder decoder;
    decoder.LoadInlineImage(image);
    ASSERT_TRUE(decoder.Decoded()) << c.Name;
    std::vector<TColor> row;
    // The loop runs over the decoded width, so a bitmap of the wrong width shows up as a row of a
    // different length.
    for (int32_t x = 0; x < decoder.Bitmap().Width(); ++x) row.push_back(decoder.Bitmap().GetPixelColor(x, 0));
    EXPECT_EQ(row, c.Row) << c.Name;
  }
}

TEST(InlineImage, JPEGAfterBytesBeforeItsStartMarker) {
  TBitmap bitmap;
  bitmap.SetSize(16, 8);
  // Pure red in TColor order; a single flat colour keeps the loss from JPEG compression small.
  bitmap.Fill(0x0000FF);
  TPDFJPEGImage jpeg;
  jpeg.Assign(bitmap);
  // The quality has to be set before SaveToStream, which does the writing.
  jpeg.CompressionQuality = 100;
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  TPDFInlineImage image;
  int32_t position = 0;
  // The two bytes before the JPEG data become part of the image bytes, so the decoder has to cope
  // with them as well as the parser.
  ASSERT_TRUE(Parse("BI /W 16 /H 8 /BPC 8 /CS /RGB /F /DCT ID \r\n" + stream.Data() + "\nEI Q", image, position));
  TPDFImageDecoder decoder;
  decoder.LoadInlineImage(image);
  ASSERT_TRUE(decoder.Decoded());
  ASSERT_EQ(decoder.Bitmap().Width(), 16);
  const TColor c = decoder.Bitmap().GetPixelColor(8, 4);
  // JPEG is lossy, so each channel of a pixel in the middle may be off by up to 15.
  EXPECT_GE(TColorRed(c), 240);
  EXPECT_LE(TColorGreen(c), 15);
  EXPECT_LE(TColorBlue(c), 15);
}

TEST(InlineImage, StencilIsPaintedInTheMaskColour) {
  TPDFInlineImage image;
  int32_t position = 0;
  // 0x40 is 01 in its top two bits, one bit for each pixel. A 0 bit is painted and a 1 bit left
  // clear, so the left pixel is painted and the right one is not.
  ASSERT_TRUE(Parse("BI /W 2 /H 1 /IM true ID \x40 EI", image, position));
  TPDFImageDecoder decoder;
  decoder.SetMaskColor(0x00FF00);
  decoder.LoadInlineImage(image);
  EXPECT_EQ(decoder.MaskKind(), TPDFImageDecoder::mkStencil);
  // The mask colour is already in the bitmap after loading, before anything is drawn.
  EXPECT_EQ(decoder.Bitmap().GetPixelColor(0, 0), 0x00FF00u);
  TPDFRecordingCanvas canvas;
  decoder.DrawOnCanvas(canvas, {});
  EXPECT_EQ(canvas.Images, 1);
  const TBitmap& drawn = decoder.DrawingBitmap();
  // The width must hold before the reads below, as byte 7 exists only if the row has two pixels.
  ASSERT_EQ(drawn.Width(), 2);
  // Pixels take four bytes with alpha last, so bytes 3 and 7 are the alpha of the left and right
  // pixel: opaque and fully transparent.
  EXPECT_EQ(drawn.ScanLine(0)[3], 255);
  EXPECT_EQ(drawn.ScanLine(0)[7], 0);
}

}  // namespace
}  // namespace kavrel
