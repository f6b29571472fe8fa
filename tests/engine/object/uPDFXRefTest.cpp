// The cross-reference reader: startxref, classic tables, cross-reference streams, hybrid files, the Prev
// chain, the rebuild by scanning, hostile input, and every file of the corpus against qpdf's reading.
#include "engine/object/uPDFXRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

using test::CorpusAvailable;
using test::CorpusFiles;
using test::ReadFileBytes;
using test::ThreadCpuSeconds;

// ---------------------------------------------------------------------------------------------------------
// Fixtures

// Builds a PDF text piece by piece and remembers where each piece starts.
class TPdfText {
 public:
  std::string Text = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

  // The offset returned is that of the first digit of the object number, which is what a
  // cross-reference entry has to hold.
  size_t Object(int number, const std::string& body, int generation = 0) {
    const size_t at = Text.size();
    Text += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
    return at;
  }
  size_t Raw(const std::string& text) {
    const size_t at = Text.size();
    Text += text;
    return at;
  }
  // A classic table of one subsection from first, every entry in use, and its trailer.
  size_t Table(int first, const std::vector<size_t>& offsets, const std::string& trailer,
               const std::string& eol = "\r\n") {
    // Points at the x of "xref", the place that startxref and Prev must name.
    const size_t at = Text.size();
    // The count comes from the number of offsets: Table(1, {o1}) writes the subsection line "1 1".
    Text += "xref\n" + std::to_string(first) + " " + std::to_string(offsets.size()) + "\n";
    // Each entry is written as in use with generation 0, even for object 0. Tests that need a free
    // entry or another generation write the table through Raw.
    for (size_t offset : offsets) Text += Entry(offset, 0, 'n') + eol;
    Text += "trailer\n" + trailer + "\n";
    return at;
  }
  void End(size_t startxref) { Text += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n"; }

  static std::string Entry(size_t offset, int generation, char kind) {
    char buffer[32];
    // Ten digits, a blank, five digits, a blank and the kind make 18 bytes; with a line end of two
    // bytes the entry has the 20 bytes the PDF format prescribes.
    std::snprintf(buffer, sizeof buffer, "%010zu %05d %c", offset, generation, kind);
    return buffer;
  }
};

// The fields of one cross-reference stream entry.
struct TStreamEntry {
  // For type 1 the other fields are the offset and the generation, for type 2 the number of the
  // object stream and the index within it.
  uint64_t Type, Field2, Field3;
};

// The highest byte comes first: 300 in two bytes gives 01 2C. A width of zero or less gives an
// empty string, so the field is left out of the row.
std::string BigEndian(uint64_t value, int width) {
  std::string out;
  // Shifting a 64-bit value by 64 or more is undefined in C++, so the bytes above the eighth are
  // written as zero without a shift. This lets the tests build a field of 9 bytes.
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>(i >= 8 ? 0 : (value >> (8 * i)) & 0xFF);
  return out;
}

// The rows of a cross-reference stream, optionally Flate-compressed behind the PNG Up predictor.
std::string StreamRows(const std::vector<TStreamEntry>& entries, const int (&w)[3], bool compress) {
  std::string rows;
  for (const auto& e : entries) rows += BigEndian(e.Type, w[0]) + BigEndian(e.Field2, w[1]) + BigEndian(e.Field3, w[2]);
  if (!compress) return rows;
  const size_t width = static_cast<size_t>(w[0] + w[1] + w[2]);
  std::string predicted;
  // The Up predictor takes the row above the first one as all zeros, so the first row is stored
  // unchanged.
  std::string previous(width, '\0');
  // If the widths add up to zero, the rows are empty too and the loop ends at once.
  for (size_t r = 0; r * width < rows.size(); ++r) {
    // Each predicted row starts with its filter byte, and 2 stands for Up in PNG. The decoder
    // takes it off again, so it does not count in the columns.
    predicted += '\x02';
    for (size_t c = 0; c < width; ++c) {
      const char value = rows[r * width + c];
      // The difference wraps around within one byte: 05 below FF is stored as 06, and the
      // decoder's addition wraps back to 05.
      predicted += static_cast<char>(value - previous[c]);
      // Keeps the original byte and not the difference, since the decoder adds to the row it has
      // already restored.
      previous[c] = value;
    }
  }
  return CompressString(predicted, 2);
}

// The object text of a cross-reference stream; extra holds further dictionary entries.
std::string XRefStreamBody(const std::vector<TStreamEntry>& entries, const int (&w)[3], const std::string& extra,
                           bool compress = true) {
  // The data is made before the dictionary because Length must count the bytes as stored, that is
  // after compression.
  const std::string data = StreamRows(entries, w, compress);
  std::string dict = "<< /Type /XRef /W [ " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
                     std::to_string(w[2]) + " ] /Length " + std::to_string(data.size()) + " " + extra;
  // Columns must equal the width of one row without its filter byte; another value would make the
  // decoder cut the rows in the wrong places.
  if (compress)
    dict +=
        " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " + std::to_string(w[0] + w[1] + w[2]) + " >>";
  return dict + " >>\nstream\n" + data + "\nendstream";
}

// Everything a reader reports, one line per event: "S offset", "E number position value kind", "T text".
struct TRecording {
  // Kept in the order of the callbacks, so a test can compare not just what was reported but also
  // which came first.
  std::vector<std::string> Events;
  bool Answer = false;
  bool Rebuilt = false;
  bool StreamsOnly = false;

  // Picks the events of one type and cuts off the letter and the blank: "E 1 15 0 n" becomes "1 15
  // 0 n".
  std::vector<std::string> Only(char type) const {
    std::vector<std::string> out;
    for (const auto& e : Events)
      if (e[0] == type) out.push_back(e.substr(2));
    return out;
  }
};

// PDF text with every run of white space made one blank, without blanks at either end.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      // A blank is added just after a visible character, which drops leading blanks and joins
      // runs; the one that may remain at the end is taken off after the loop.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The callbacks hold a reference to r, so the recording must live as long as the reader may still
// call them. Both callers declare r before the reader for that reason.
void Attach(TPDFXRefReader& reader, TRecording& r) {
  reader.OnSection = [&r](int64_t offset) { r.Events.push_back("S " + std::to_string(offset)); };
  // The meaning of two fields depends on the kind: for n they are the offset and the generation,
  // for c the object stream's number and the index in it.
  reader.OnEntry = [&r](int32_t number, int64_t position, int32_t value, char kind) {
    r.Events.push_back("E " + std::to_string(number) + " " + std::to_string(position) + " " + std::to_string(value) +
                       " " + kind);
  };
  // The dictionary is turned into text at once, so the recording keeps no reference to it.
  reader.OnTrailer = [&r](const TPDFDictionary& trailer) {
    r.Events.push_back("T " + OneLine(trailer.WriteToString()));
  };
}

// Reads the chain the way the document does: FindStartXRef, ReadSection, then the flags.
TRecording ReadAll(const std::string& text) {
  TRecording r;
  TPDFXRefReader reader(text);
  Attach(reader, r);
  // One call reads the whole chain, including Prev sections and the rebuild if it is needed. A
  // start of 0, which FindStartXRef gives when it finds no number, goes the same way.
  r.Answer = reader.ReadSection(reader.FindStartXRef());
  // The flags describe the reading that has just ended, so they are copied after ReadSection.
  r.Rebuilt = reader.Rebuilt;
  r.StreamsOnly = reader.UsesStreamsOnly();
  return r;
}

// Skips FindStartXRef so that a test can choose the start itself; an offset of 0 in a text without
// a table there leads straight to the rebuild.
TRecording ReadAt(const std::string& text, int64_t offset) {
  TRecording r;
  TPDFXRefReader reader(text);
  Attach(reader, r);
  r.Answer = reader.ReadSection(offset);
  r.Rebuilt = reader.Rebuilt;
  r.StreamsOnly = reader.UsesStreamsOnly();
  return r;
}

// The first in-use or compressed entry the reader reports for each number (the reader reports the newest
// section first, and in a rebuild the newest header first); other entries are passed over.
std::map<int32_t, TPDFXRefEntry> FirstInUse(const std::vector<std::string>& events) {
  // Models the rule by which a newer definition hides an older one, so tests can ask which object
  // would win.
  std::map<int32_t, TPDFXRefEntry> out;
  for (const auto& e : events) {
    if (e[0] != 'E') continue;
    std::istringstream in(e.substr(2));
    int32_t number, value;
    int64_t position;
    in >> number >> position >> value;
    // The kind is taken as the last character and not from the stream, because an unknown type is
    // reported with a blank as its kind and the extraction would skip it.
    const char kind = e.back();
    if (kind != 'n' && kind != 'c') continue;
    // The first report wins. Since free entries were passed over above, a free entry in a newer
    // section does not hide an older one in use here.
    if (out.count(number)) continue;
    TPDFXRefEntry entry;
    entry.ObjectNumber = number;
    entry.InUse = true;
    if (kind == 'n') {
      entry.Offset = position;
      entry.Generation = value;
    } else {
      entry.Compressed = true;
      // For a compressed object the position field carries the number of the object stream and no
      // offset.
      entry.StreamNumber = static_cast<int32_t>(position);
      entry.StreamIndex = value;
    }
    out[number] = entry;
  }
  return out;
}

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------------------
// startxref and ReadRange

TEST(PDFXRefStartXRef, NumberBeforeTheLastEOF) {
  // Long enough to push a marker at the start of the text out of the last 1024 bytes, where the
  // search for it takes place.
  const std::string filler(2000, 'x');
  struct TCase {
    const char* Name;
    std::string Text;
    int64_t Expected;
  };
  // The two limit rows differ by one: 9223372036854775807 is the largest signed 64-bit value and
  // is returned, while the next number does not fit and gives 0 instead of a wrapped negative
  // offset.
  const TCase cases[] = {
      {"keyword, number, marker", filler + "\nstartxref\n116\n%%EOF\n", 116},
      {"number and marker on one line", filler + "\n116 %%EOF", 116},
      {"CR LF line breaks", filler + "\r\nstartxref\r\n116\r\n%%EOF\r\n", 116},
      {"no %% in the last 1024 bytes", "%%EOF 99 " + filler, 0},
      {"two markers: the number before the second", filler + "startxref\n10\n%%EOF\nstartxref\n20\n%%EOF\n", 20},
      {"no marker but %%: the first %%", filler + "startxref\n33\n%% a %% b", 33},
      {"short text", "startxref\n7\n%%EOF", 7},
      {"no digits before the marker", filler + "startxref\n%%EOF", 0},
      {"offset beyond 32 bits", filler + "startxref\n99999999999\n%%EOF", 99999999999},
      {"digits beyond 63 bits", filler + "startxref\n9223372036854775808\n%%EOF", 0},
      {"largest 63-bit offset", filler + "startxref\n9223372036854775807\n%%EOF", INT64_MAX},
      {"empty text", "", 0},
      {"marker at the very start", "%%EOF", 0},
  };
  for (const auto& c : cases) {
    TPDFXRefReader reader(c.Text);
    EXPECT_EQ(reader.FindStartXRef(), c.Expected) << c.Name;
  }
}

TEST(PDFXRefStartXRef, NumberFurtherBackThan5000BytesIsNotSeen) {
  // The text before the blanks is 12 bytes, with the digits at 10 and 11. The marker stands at
  // 5012, so looking back 5000 bytes begins at 12, just past both digits. One blank less begins at
  // 11 and sees "2", two less begin at 10 and see "12".
  const std::string text = "startxref\n12" + std::string(5000, ' ') + "%%EOF";
  EXPECT_EQ(TPDFXRefReader(text).FindStartXRef(), 0);
  // The look-back region starts 5000 bytes before the marker and cuts the run of digits there.
  const std::string cut = "startxref\n12" + std::string(4999, ' ') + "%%EOF";
  EXPECT_EQ(TPDFXRefReader(cut).FindStartXRef(), 2);
  const std::string near = "startxref\n12" + std::string(4998, ' ') + "%%EOF";
  EXPECT_EQ(TPDFXRefReader(near).FindStartXRef(), 12);
}

TEST(PDFXRefReadRange, CutToTheText) {
  const std::string text = "0123456789";
  TPDFXRefReader reader(text);
  struct TCase {
    int64_t Offset, Count;
    const char* Expected;
  };
  // A negative offset is raised to 0 before the count is applied: from -5 with 3 bytes comes
  // "012", not an empty string. A range that runs past the end is shortened, so 8 with 10 bytes
  // gives "89".
  const TCase cases[] = {{0, 4, "0123"}, {-5, 3, "012"}, {8, 10, "89"}, {10, 1, ""},
                         {20, 1, ""},    {3, 0, ""},     {3, -2, ""},   {0, 100, "0123456789"}};
  for (const auto& c : cases) EXPECT_EQ(reader.ReadRange(c.Offset, c.Count), c.Expected) << c.Offset << "," << c.Count;
}

// ---------------------------------------------------------------------------------------------------------
// Classic tables

TEST(PDFXRefClassic, SimpleFileReportsSectionEntriesTrailer) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const size_t o2 = pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Written by hand because entry 0 is free with generation 65535, which Table cannot write.
  const size_t x = pdf.Raw("xref\n0 3\n" + TPdfText::Entry(0, 65535, 'f') + "\r\n" + TPdfText::Entry(o1, 0, 'n') +
                           "\r\n" + TPdfText::Entry(o2, 0, 'n') + "\r\ntrailer\n<< /Size 3 /Root 1 0 R >>\n");
  pdf.End(x);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_FALSE(r.Rebuilt);
  EXPECT_FALSE(r.StreamsOnly);
  // The order is part of what is checked: first the section, then its entries by number, then its
  // trailer.
  const Strings expected = {"S " + std::to_string(x), "E 0 0 65535 f", "E 1 " + std::to_string(o1) + " 0 n",
                            "E 2 " + std::to_string(o2) + " 0 n", "T << /Size 3 /Root 1 0 R >>"};
  EXPECT_EQ(r.Events, expected);
}

TEST(PDFXRefClassic, EntryLayouts) {
  struct TCase {
    const char* Name;
    std::string Table;  // the text after "xref"
    Strings Entries;
  };
  // Entries of 19, 20 and 21 bytes must give the same result, so the reader cannot step through
  // the table by a fixed 20 bytes. A number with a foreign character inside counts as 0 and not as
  // its leading digits, but its entry still takes up an object number.
  const TCase cases[] = {
      {"20 bytes, CR LF", "\n0 2\n0000000010 00000 n\r\n0000000020 00001 n\r\n", {"0 10 0 n", "1 20 1 n"}},
      {"20 bytes, space LF", "\n0 2\n0000000010 00000 n \n0000000020 00000 n \n", {"0 10 0 n", "1 20 0 n"}},
      {"19 bytes, LF alone", "\n0 2\n0000000010 00000 n\n0000000020 00000 n\n", {"0 10 0 n", "1 20 0 n"}},
      {"21 bytes", "\n0 2\n0000000010 00000 n \r\n0000000020 00000 n \r\n", {"0 10 0 n", "1 20 0 n"}},
      {"two subsections",
       "\n0 1\n0000000000 65535 f\r\n5 2\n0000000010 00000 n\r\n0000000020 00000 n\r\n",
       {"0 0 65535 f", "5 10 0 n", "6 20 0 n"}},
      {"malformed numbers read as 0", "\n3 1\n00000x0010 0a000 n\r\n", {"3 0 0 n"}},
      {"the kind byte as it stands", "\n3 1\n0000000010 00000 q\r\n", {"3 10 0 q"}},
      {"count larger than the entries: ends at trailer", "\n0 1000000000\n0000000010 00000 n\r\n", {"0 10 0 n"}},
      {"count beyond 32 bits: not a number", "\n0 99999999999\n0000000010 00000 n\r\n", {}},
      {"count 0 ends the subsections", "\n0 0\n", {}},
      {"empty table", "\n", {}},
  };
  for (const auto& c : cases) {
    // The header line is 9 bytes long, so "xref" starts at offset 9, the number written after
    // startxref.
    const std::string text = "%PDF-1.4\nxref" + c.Table + "trailer\n<< /Size 9 >>\nstartxref\n9\n%%EOF\n";
    const TRecording r = ReadAll(text);
    // A table with no entries at all is still a valid section as long as its trailer can be read,
    // so no row may lead to a rebuild.
    EXPECT_TRUE(r.Answer) << c.Name;
    EXPECT_FALSE(r.Rebuilt) << c.Name;
    EXPECT_EQ(r.Only('E'), c.Entries) << c.Name;
    EXPECT_EQ(r.Only('T'), Strings{"<< /Size 9 >>"}) << c.Name;
  }
}

TEST(PDFXRefClassic, OffsetUpToTenBytesBeforeXRefFindsTheTable) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< >>");
  // These blanks make sure that an offset up to 12 bytes early lands on white space and not inside
  // object 1.
  pdf.Raw(std::string(12, ' '));
  const size_t x = pdf.Table(1, {o1}, "<< /Size 2 >>");
  pdf.End(x);
  for (int back = 0; back <= 10; ++back) {
    const TRecording r = ReadAt(pdf.Text, static_cast<int32_t>(x) - back);
    EXPECT_TRUE(r.Answer) << back;
    EXPECT_FALSE(r.Rebuilt) << back;
    EXPECT_EQ(r.Only('E'), Strings{"1 " + std::to_string(o1) + " 0 n"}) << back;
  }
  // 11 bytes before, the window still holds "xref" (it reaches 30 bytes past the offset).
  EXPECT_FALSE(ReadAt(pdf.Text, static_cast<int32_t>(x) - 11).Rebuilt);
}

TEST(PDFXRefClassic, OffsetAtStartXRefIsNoTable) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  const size_t x = pdf.Table(1, {o1}, "<< /Size 2 /Root 1 0 R >>");
  // Taken before End adds its lines, so it is the offset of the word "startxref". That word
  // contains "xref", so a plain search for the letters from here would find a table where there is
  // none.
  const size_t s = pdf.Text.size();
  pdf.End(x);
  // An offset at "startxref" is not taken for a table: the reader rebuilds (and finds the same object).
  const TRecording r = ReadAt(pdf.Text, static_cast<int32_t>(s));
  EXPECT_TRUE(r.Rebuilt);
  EXPECT_TRUE(r.Answer);
  EXPECT_EQ(r.Only('E'), Strings{"1 " + std::to_string(o1) + " 0 n"});
}

TEST(PDFXRefClassic, IncrementalUpdateNewestFirst) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog /V 1 >>");
  // Table marks object 0 as in use at offset 0, which is why the older section reports "0 0 0 n".
  const size_t x1 = pdf.Table(0, {0, o1}, "<< /Size 2 /Root 1 0 R >>");
  pdf.End(x1);
  const size_t o1b = pdf.Object(1, "<< /Type /Catalog /V 2 >>");
  const size_t o2 = pdf.Object(2, "<< >>");
  // The newer table covers objects 1 and 2 and leads back to the older one through Prev; both
  // define object 1.
  const size_t x2 = pdf.Table(1, {o1b, o2}, "<< /Size 3 /Root 1 0 R /Prev " + std::to_string(x1) + " >>");
  pdf.End(x2);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  const Strings expected = {"S " + std::to_string(x2),
                            "E 1 " + std::to_string(o1b) + " 0 n",
                            "E 2 " + std::to_string(o2) + " 0 n",
                            "T << /Size 3 /Root 1 0 R /Prev " + std::to_string(x1) + " >>",
                            "S " + std::to_string(x1),
                            "E 0 0 0 n",
                            "E 1 " + std::to_string(o1) + " 0 n",
                            "T << /Size 2 /Root 1 0 R >>"};
  EXPECT_EQ(r.Events, expected);
  // Both definitions of object 1 were reported, and the first of them, at the newer offset, is the
  // one kept.
  const auto kept = FirstInUse(r.Events);
  EXPECT_EQ(kept.at(1).Offset, static_cast<int32_t>(o1b));
}

// ---------------------------------------------------------------------------------------------------------
// Cross-reference streams and hybrid files

TEST(PDFXRefStream, WidthsIndexAndTypes) {
  struct TCase {
    const char* Name;
    int W[3];
    // Without an Index the objects are numbered from 0 and Size gives their count.
    std::string Index;  // "" for none
    int Size;
    std::vector<TStreamEntry> Rows;
    bool Compress;
    Strings Entries;
  };
  // In the first row Index names two ranges, 5 objects from 0 and 3 from 10, so the eight rows
  // become objects 0 to 4 and 10 to 12. With a type width of 0 each entry counts as type 1. An
  // unknown type gives an entry of zeros with a blank kind but still uses up its number, so the
  // next row stays object 1. A Size or Index of a thousand million must not cause as many entries:
  // they stop where the data stops.
  const TCase cases[] = {
      {"W 1 2 1, Index 0 5 10 3",
       {1, 2, 1},
       "[ 0 5 10 3 ]",
       13,
       {{0, 0, 255}, {1, 100, 0}, {1, 200, 0}, {2, 9, 0}, {2, 9, 1}, {1, 300, 2}, {1, 400, 0}, {1, 500, 0}},
       true,
       {"0 0 255 f", "1 100 0 n", "2 200 0 n", "3 9 0 c", "4 9 1 c", "10 300 2 n", "11 400 0 n", "12 500 0 n"}},
      {"W 0 3 1: every entry in use",
       {0, 3, 1},
       "",
       3,
       {{0, 15, 0}, {0, 70000, 3}, {0, 90, 0}},
       true,
       {"0 15 0 n", "1 70000 3 n", "2 90 0 n"}},
      {"W 1 2 0: generation 0", {1, 2, 0}, "", 2, {{1, 15, 0}, {2, 7, 0}}, false, {"0 15 0 n", "1 7 0 c"}},
      {"unknown type", {1, 2, 1}, "", 2, {{7, 15, 3}, {1, 20, 0}}, false, {"0 0 0  ", "1 20 0 n"}},
      {"offsets of 5 bytes reach beyond 4 GB",
       {1, 5, 1},
       "",
       2,
       {{1, 5000000000, 0}, {1, 7, 2}},
       false,
       {"0 5000000000 0 n", "1 7 2 n"}},
      {"offsets of 8 bytes, beyond 63 bits held at the largest",
       {1, 8, 1},
       "",
       2,
       {{1, 0x7FFFFFFFFFFFFFFF, 0}, {1, 0xFFFFFFFFFFFFFFFF, 0}},
       false,
       {"0 9223372036854775807 0 n", "1 9223372036854775807 0 n"}},
      {"field wider than 8 bytes reads as 0, still consumed",
       {1, 9, 1},
       "",
       2,
       {{1, 15, 0}, {1, 16, 0}},
       false,
       {"0 0 0 n", "1 0 0 n"}},
      {"stream numbers and indexes beyond 32 bits held at the largest",
       {1, 5, 5},
       "",
       1,
       {{2, 5000000000, 5000000000}},
       false,
       {"0 2147483647 2147483647 c"}},
      {"entries stop where the data ends",
       {1, 2, 1},
       "",
       1000000000,
       {{1, 15, 0}, {1, 25, 0}},
       true,
       {"0 15 0 n", "1 25 0 n"}},
      {"Index claiming 10^9 entries", {1, 2, 1}, "[ 4 1000000000 ]", 9, {{1, 15, 0}}, false, {"4 15 0 n"}},
      {"odd Index: the last item is dropped", {1, 2, 1}, "[ 3 1 8 ]", 9, {{1, 15, 0}, {1, 16, 0}}, false, {"3 15 0 n"}},
      {"absurd widths never loop", {1, 1000000000, 1000000000}, "", 1000000000, {}, false, {"0 0 0 n"}},
      {"zero widths give no entries", {0, 0, 0}, "", 1000000000, {}, false, {}},
      {"negative width gives no entries", {1, -2, 1}, "", 5, {{1, 15, 0}}, false, {}},
  };
  for (const auto& c : cases) {
    TPdfText pdf;
    std::string extra = "/Size " + std::to_string(c.Size);
    if (!c.Index.empty()) extra += " /Index " + c.Index;
    // With no rows nothing is built from the widths, so even widths of a thousand million cost
    // nothing here; the body is then replaced below.
    std::string body = XRefStreamBody(c.Rows, c.W, extra, c.Compress);
    if (c.Rows.empty())  // widths the rows cannot be built for: one byte of data
      body = "<< /Type /XRef /W [ " + std::to_string(c.W[0]) + " " + std::to_string(c.W[1]) + " " +
             std::to_string(c.W[2]) + " ] /Length 1 " + extra + " >>\nstream\n\x01\nendstream";
    const size_t x = pdf.Object(20, body);
    pdf.End(x);
    const TRecording r = ReadAll(pdf.Text);
    EXPECT_TRUE(r.Answer) << c.Name;
    EXPECT_FALSE(r.Rebuilt) << c.Name;
    // No classic table was read on the way, which is what this flag reports.
    EXPECT_TRUE(r.StreamsOnly) << c.Name;
    EXPECT_EQ(r.Only('E'), c.Entries) << c.Name;
    ASSERT_EQ(r.Only('T').size(), 1u) << c.Name;
    // A cross-reference stream has no separate trailer; its own dictionary is reported as one.
    EXPECT_NE(r.Only('T')[0].find("/Type /XRef"), std::string::npos) << c.Name;
    EXPECT_EQ(r.Events.front(), "S " + std::to_string(x)) << c.Name;
  }
}

TEST(PDFXRefStream, DictionaryWithoutUsableDataStillGivesTrailerAndPrev) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  const int w[3] = {1, 2, 1};
  // The older, readable section: a single row that places object 1. It is reached just through the
  // Prev of the damaged dictionaries below.
  const size_t x1 = pdf.Object(9, XRefStreamBody({{1, static_cast<uint32_t>(o1), 0}}, w, "/Size 10 /Index [ 1 1 ]"));
  struct TCase {
    const char* Name;
    std::string Dictionary;
  };
  const TCase cases[] = {
      {"no W", "<< /Type /XRef /Size 10 /Length 4 /Prev PREV >>\nstream\n\x01\x00\x10\x00\nendstream"},
      {"indirect Length",
       "<< /Type /XRef /Size 10 /W [ 1 2 1 ] /Length 7 0 R /Prev PREV >>\nstream\n\x01\x00\x10\x00\nendstream"},
      {"no stream keyword", "<< /Type /XRef /Size 10 /W [ 1 2 1 ] /Length 4 /Prev PREV >>"},
      {"W of two items", "<< /Type /XRef /Size 10 /W [ 1 2 ] /Length 3 /Prev PREV >>\nstream\n\x01\x00\x10\nendstream"},
  };
  for (const auto& c : cases) {
    // Each case adds to its own copy. The text before it stays the same, so o1 and x1 remain valid
    // offsets there.
    TPdfText copy = pdf;
    std::string dict = c.Dictionary;
    // The offset of the older section is known just at run time. The search is case-sensitive and
    // so passes over the key /Prev itself.
    dict.replace(dict.find("PREV"), 4, std::to_string(x1));
    const size_t x2 = copy.Object(10, dict);
    copy.End(x2);
    const TRecording r = ReadAll(copy.Text);
    EXPECT_TRUE(r.Answer) << c.Name;
    EXPECT_FALSE(r.Rebuilt) << c.Name;
    // The newer section is reported although it gives no entries, and the chain goes on to the
    // older one instead of ending in a rebuild.
    EXPECT_EQ(r.Only('S'), (Strings{std::to_string(x2), std::to_string(x1)})) << c.Name;
    EXPECT_EQ(r.Only('E'), Strings{"1 " + std::to_string(o1) + " 0 n"}) << c.Name;
    EXPECT_EQ(r.Only('T').size(), 2u) << c.Name;
  }
}

TEST(PDFXRefStream, NotAnXRefDictionaryFallsBackToTheRebuild) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  const size_t x = pdf.Object(2, "<< /Type /ObjStm /Size 3 >>");
  // Gives the rebuild a trailer to find, since the object that startxref names supplies none.
  pdf.Raw("trailer\n<< /Size 3 /Root 1 0 R >>\n");
  pdf.End(x);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  EXPECT_FALSE(r.StreamsOnly);  // the rebuild counts as a table
  // The entries come from the object headers found by the scan, so the object that startxref named
  // is listed like the other one.
  EXPECT_EQ(r.Only('E'), (Strings{"1 " + std::to_string(o1) + " 0 n", "2 " + std::to_string(x) + " 0 n"}));
}

TEST(PDFXRefStream, StreamKeywordInsideTheDictionaryIsNotTheData) {
  TPdfText pdf;
  const int w[3] = {1, 2, 1};
  // One row of four bytes: 01, 00, 0F, 00. That is type 1, offset 15 and generation 0.
  const std::string rows = StreamRows({{1, 15, 0}}, w, false);
  // The string holds the word "stream" and the inner dictionary ends with ">>" before the outer
  // one does. Taking either for the real place would start the data too early and give another
  // entry.
  const size_t x =
      pdf.Object(3, "<< /Type /XRef /Size 1 /W [ 1 2 1 ] /Note (a stream of) /Inner << /A 1 >> /Length 4 >>\nstream\n" +
                        rows + "\nendstream");
  pdf.End(x);
  EXPECT_EQ(ReadAll(pdf.Text).Only('E'), Strings{"0 15 0 n"});
}

TEST(PDFXRefStream, DataStartAfterTheKeyword) {
  struct TCase {
    const char* Name;
    std::string Break;
  };
  // With no line break the data follows the keyword directly. Its first byte is 01, which is no
  // line break, so nothing may be skipped; one byte too many or too few would shift the row and
  // change the offset.
  const TCase cases[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"none", ""}};
  const int w[3] = {1, 2, 1};
  for (const auto& c : cases) {
    TPdfText pdf;
    const size_t x = pdf.Object(3, "<< /Type /XRef /Size 1 /W [ 1 2 1 ] /Length 4 >>stream" + c.Break +
                                       StreamRows({{1, 15, 0}}, w, false) + "\nendstream");
    pdf.End(x);
    EXPECT_EQ(ReadAll(pdf.Text).Only('E'), Strings{"0 15 0 n"}) << c.Name;
  }
}

TEST(PDFXRefHybrid, TableEntriesTrailerThenStreamThenPrev) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  // The oldest section, reached last through Prev of the hybrid table.
  const size_t x0 = pdf.Table(0, {0, o1}, "<< /Size 2 >>");
  // The object stream holds object 3: First is 4 because the pair "3 0 " takes four bytes, and the
  // object's text follows.
  const size_t o2 = pdf.Object(2, "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>\nstream\n3 0 << >>\nendstream");
  const int w[3] = {1, 2, 1};
  // Index [ 3 2 ] numbers the two rows 3 and 4: object 3 is member 0 of object stream 2, and
  // object 4 is in use at offset 0.
  const size_t xs = pdf.Object(4, XRefStreamBody({{2, 2, 0}, {1, 0, 0}}, w, "/Size 5 /Index [ 3 2 ]"));
  const size_t xt = pdf.Raw("xref\n1 2\n" + TPdfText::Entry(o1, 0, 'n') + "\r\n" + TPdfText::Entry(o2, 0, 'n') +
                            "\r\ntrailer\n<< /Size 5 /Root 1 0 R /XRefStm " + std::to_string(xs) + " /Prev " +
                            std::to_string(x0) + " >>\n");
  pdf.End(xt);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_FALSE(r.Rebuilt);
  EXPECT_FALSE(r.StreamsOnly);
  const auto& e = r.Events;
  // Three sections of four events each: the section, two entries and the trailer. The check is
  // fatal because the lines below index the list.
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e[0], "S " + std::to_string(xt));
  EXPECT_EQ(e[1], "E 1 " + std::to_string(o1) + " 0 n");
  EXPECT_EQ(e[2], "E 2 " + std::to_string(o2) + " 0 n");
  EXPECT_EQ(e[3].substr(0, 2), "T ");
  EXPECT_NE(e[3].find("/XRefStm"), std::string::npos);
  EXPECT_EQ(e[4], "S " + std::to_string(xs));
  EXPECT_EQ(e[5], "E 3 2 0 c");
  EXPECT_EQ(e[6], "E 4 0 0 n");
  EXPECT_NE(e[7].find("/Type /XRef"), std::string::npos);
  EXPECT_EQ(e[8], "S " + std::to_string(x0));
  EXPECT_EQ(e[9], "E 0 0 0 n");
  EXPECT_EQ(e[10], "E 1 " + std::to_string(o1) + " 0 n");
  EXPECT_EQ(e[11], "T << /Size 2 >>");
}

// ---------------------------------------------------------------------------------------------------------
// The chain: loops, bounds, hostile sections

TEST(PDFXRefChain, LoopsAreReadOnce) {
  // Each case closes the Prev chain into a ring, once with tables and once with streams; a reader
  // that did not remember visited offsets would go round for ever.
  struct TCase {
    const char* Name;
    bool Streams;
    bool Mutual;
  };
  const TCase cases[] = {{"table pointing at itself", false, false},
                         {"two tables pointing at each other", false, true},
                         {"stream pointing at itself", true, false},
                         {"two streams pointing at each other", true, true}};
  for (const auto& c : cases) {
    // Offsets are written with a fixed width so that the text can be patched once they are known.
    TPdfText pdf;
    const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
    const int w[3] = {1, 2, 1};
    // Adds one section with a placeholder of eight letters for Prev and returns its offset. Both
    // forms describe just object 1.
    auto section = [&](int number) {
      if (c.Streams)
        return pdf.Object(
            number, XRefStreamBody({{1, static_cast<uint32_t>(o1), 0}}, w, "/Size 2 /Index [ 1 1 ] /Prev PPPPPPPP"));
      return pdf.Table(1, {o1}, "<< /Size 2 /Prev PPPPPPPP >>");
    };
    const size_t a = section(10);
    // When the section points at itself there is no second one, and b is the same offset as a.
    const size_t b = c.Mutual ? section(11) : a;
    pdf.End(b);
    auto patch = [&](size_t from, size_t target) {
      // The search starts at the section's own offset, so it finds the placeholder of that section
      // and not one before it.
      const size_t at = pdf.Text.find("PPPPPPPP", from);
      char buffer[16];
      // Padding to eight digits keeps the length of the text, so offsets already noted and written
      // stay right.
      std::snprintf(buffer, sizeof buffer, "%08zu", target);
      pdf.Text.replace(at, 8, buffer);
    };
    patch(a, c.Mutual ? b : a);
    if (c.Mutual) patch(b, a);
    const TRecording r = ReadAll(pdf.Text);
    EXPECT_TRUE(r.Answer) << c.Name;
    EXPECT_FALSE(r.Rebuilt) << c.Name;
    // startxref names b, the section added last, so it is reported first.
    const Strings sections = c.Mutual ? Strings{std::to_string(b), std::to_string(a)} : Strings{std::to_string(a)};
    EXPECT_EQ(r.Only('S'), sections) << c.Name;
    EXPECT_EQ(r.Only('T').size(), sections.size()) << c.Name;
    EXPECT_EQ(r.Only('E').size(), sections.size()) << c.Name;
  }
}

TEST(PDFXRefChain, OffsetsOutsideTheTextAreRejected) {
  struct TCase {
    const char* Name;
    std::string Prev;
  };
  // One value lies behind the text and the other before it, so both ends of the range check are
  // covered.
  const TCase cases[] = {{"beyond the end", "99999999"}, {"negative", "-40"}};
  for (const auto& c : cases) {
    TPdfText pdf;
    const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
    const size_t x = pdf.Table(1, {o1}, "<< /Size 2 /Root 1 0 R /Prev " + c.Prev + " >>");
    pdf.End(x);
    const TRecording r = ReadAll(pdf.Text);
    // The bad Prev names no section: it is not reported, and the reader rebuilds, whose trailer points
    // back at the section already read.
    EXPECT_EQ(r.Only('S'), Strings{std::to_string(x)}) << c.Name;
    EXPECT_TRUE(r.Rebuilt) << c.Name;
    EXPECT_TRUE(r.Answer) << c.Name;
    // The rebuild reports object 1 again, but the table's own entry came first and names the same
    // offset.
    EXPECT_EQ(FirstInUse(r.Events).at(1).Offset, static_cast<int32_t>(o1)) << c.Name;
  }
  // A start offset beyond the text rebuilds at once.
  TPdfText pdf;
  pdf.Object(1, "<< /Type /Catalog >>");
  pdf.Raw("trailer\n<< /Size 2 /Root 1 0 R >>\n");
  // 1 << 30 is about a thousand million, far beyond this short text, so no section is reported
  // before the scan.
  const TRecording r = ReadAt(pdf.Text, 1 << 30);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  EXPECT_TRUE(r.Only('S').empty());
}

TEST(PDFXRefChain, AbsurdChainEndsCleanly) {
  // More sections than the reader follows, each a table whose Prev names the one before.
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  size_t previous = pdf.Table(1, {o1}, "<< /Size 2 >>");
  // 500 tables more than the limit, so the chain is cut well before its natural end at the first
  // table, which has no Prev.
  const int sections = TPDFXRefReader::kMaxSections + 500;
  for (int i = 1; i < sections; ++i)
    previous = pdf.Table(1, {o1}, "<< /Size 2 /Prev " + std::to_string(previous) + " >>");
  pdf.End(previous);
  const double start = ThreadCpuSeconds();
  const TRecording r = ReadAll(pdf.Text);
  const double seconds = ThreadCpuSeconds() - start;
  EXPECT_TRUE(r.Answer);
  EXPECT_FALSE(r.Rebuilt);
  // The reader stops at its limit without an error: what it has read by then is kept and no
  // rebuild starts.
  EXPECT_EQ(r.Only('S').size(), static_cast<size_t>(TPDFXRefReader::kMaxSections));
  // Took 0.17 s of CPU under the sanitizers on a busy machine: 30x headroom.
  EXPECT_CPU_TAKEN_WITHIN(seconds, 5.0);
}

TEST(PDFXRefChain, OverlappingStreamDataStaysLinear) {
  // Many cross-reference streams, each claiming all the data up to the end of a large text: a sound
  // file's sections never overlap, so the reader reads no more stream bytes than about twice the text.
  TPdfText pdf;
  // Each of the 1000 streams claims over 2 MB up to the end of the text, so reading all the claims
  // in full would take more than 2 GB.
  const int count = 1000;
  const std::string tail(2 << 20, '\x01');
  std::vector<size_t> at;
  // 0 stands for no earlier section; the first stream is therefore written without a Prev.
  size_t previous = 0;
  for (int i = 0; i < count; ++i) {
    // The Length placeholder is patched once the text is complete.
    at.push_back(pdf.Raw(std::to_string(i + 1) + " 0 obj\n<< /Type /XRef /Size 2 /W [ 1 2 1 ] /Length LLLLLLLLLL" +
                         (previous ? " /Prev " + std::to_string(previous) : std::string()) + " >>\nstream\n"));
    previous = at.back();
  }
  pdf.Raw(tail);
  pdf.End(previous);
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t l = pdf.Text.find("LLLLLLLLLL", at[i]);
    char buffer[16];
    // The 7 is the length of "stream\n", so this counts the bytes from the start of the data to
    // the end of the text. The number has the ten characters of its placeholder, so patching
    // leaves the length of the text and the offsets in at unchanged.
    std::snprintf(buffer, sizeof buffer, "%010zu", pdf.Text.size() - (pdf.Text.find("stream\n", l) + 7));
    pdf.Text.replace(l, 10, buffer);
  }
  const double start = ThreadCpuSeconds();
  const TRecording r = ReadAll(pdf.Text);
  const double seconds = ThreadCpuSeconds() - start;
  EXPECT_TRUE(r.Answer);
  // The limit applies to the data that is read, not to the chain: each section is still visited
  // and reported.
  EXPECT_EQ(r.Only('S').size(), static_cast<size_t>(count));
  // Took 0.16 s of CPU under the sanitizers on a busy machine: 32x headroom.
  EXPECT_CPU_TAKEN_WITHIN(seconds, 5.0);
}

// ---------------------------------------------------------------------------------------------------------
// The rebuild

TEST(PDFXRefRebuild, WrongOffsetsAreRebuiltFromTheObjectHeaders) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The generation 3 appears just in the object header, so finding it in the entry shows that the
  // scan reads both numbers.
  const size_t o2 = pdf.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>", 3);
  // The two blanks in front put the header at o3 + 2. Number and generation are parted by a line
  // break and several blanks precede obj, which the scan must accept, while the "5 0 obj" within
  // the string must not become an object.
  const size_t o3 = pdf.Raw("  12\r\n0   obj\n(a string with 5 0 obj inside)\nendobj\n");
  // These offsets lead nowhere, but the table is not read at all, because startxref names a place
  // beyond the text.
  pdf.Raw("xref\n0 3\n0000000000 65535 f\r\n0000099999 00000 n\r\n0000088888 00000 n\r\n");
  pdf.Raw("trailer\n<< /Size 13 /Root 1 0 R >>\n");
  pdf.End(77777);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  EXPECT_FALSE(r.StreamsOnly);
  EXPECT_TRUE(r.Only('S').empty());  // 77777 lies beyond the text: no section there
  const Strings entries = {"1 " + std::to_string(o1) + " 0 n", "2 " + std::to_string(o2) + " 3 n",
                           "12 " + std::to_string(o3 + 2) + " 0 n"};
  EXPECT_EQ(r.Only('E'), entries);
  EXPECT_EQ(r.Only('T'), Strings{"<< /Size 13 /Root 1 0 R >>"});
}

TEST(PDFXRefRebuild, HeaderEdgeCases) {
  struct TCase {
    const char* Name;
    std::string Body;  // after the header line
    Strings Numbers;   // the object numbers reported
  };
  // After a header the scan looks for the end of the object, so headers inside it are not
  // reported. A new header ends an unfinished object just if it stands on one line of its own
  // start and no stream has begun. In the last row the digit directly after "endobj" is taken
  // along with it, which leaves "0 obj" without an object number.
  const TCase cases[] = {
      {"obj without numbers is skipped", "x obj\n1 0 obj\n<< >>\nendobj\n", {"1"}},
      {"obj after one number is skipped", "(\n7 obj)\n2 0 obj\n<< >>\nendobj\n", {"2"}},
      {"numbers beyond 32 bits are skipped", "99999999999 0 obj\n<< >>\nendobj\n3 0 obj\n<< >>\nendobj\n", {"3"}},
      {"missing endobj ends at the next header",
       "1 0 obj\n<< >>\n2 0 obj\n<< >>\nendobj\n3 0 obj\n<< >>\nendobj\n",
       {"1", "2", "3"}},
      {"missing endobj, blanks before the next header and a delimiter after it",
       "1 0 obj\n<< >>\r\n  2 0 obj<< >>\nendobj\n",
       {"1", "2"}},
      {"missing endobj in every object", "1 0 obj\n<< >>\n2 0 obj\n<< >>\n3 0 obj\n<< >>\n", {"1", "2", "3"}},
      {"a header inside a line does not end the object", "1 0 obj\n<< /A (2 0 obj) >>\nendobj\n", {"1"}},
      {"a header after the word stream does not end the object",
       "1 0 obj\n<< /Length 20 >>\nstream\n2 0 obj\n<< >>\nendstream\nendobj\n3 0 obj\n<< >>\nendobj\n",
       {"1", "3"}},
      {"a header split over lines does not end the object", "1 0 obj\n<< >>\n2\n0 obj\n<< >>\nendobj\n", {"1"}},
      {"a word after obj does not end the object", "1 0 obj\n<< >>\n2 0 objective\nendobj\n", {"1"}},
      {"no endobj at the end", "1 0 obj\n<< >>\nendobj\n2 0 obj\n<< /Truncated", {"1", "2"}},
      {"number glued to endobj is consumed with it", "1 0 obj\n<< >>\nendobj2 0 obj\n<< >>\nendobj\n", {"1"}},
  };
  for (const auto& c : cases) {
    const std::string text = "%PDF-1.4\n" + c.Body + "\ntrailer\n<< /Size 4 >>\n";
    // Offset 0 holds the header line and no section, so each case goes directly to the rebuild.
    const TRecording r = ReadAt(text, 0);
    Strings numbers;
    // An event without its prefix starts with the object number, so the text up to the first blank
    // is enough.
    for (const auto& e : r.Only('E')) numbers.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(numbers, c.Numbers) << c.Name;
    EXPECT_TRUE(r.Rebuilt) << c.Name;
  }
}

TEST(PDFXRefRebuild, TruncatedFileSearchesTheTrailerAfterTheLastCompleteObject) {
  // The trailer text stands inside the unfinished last object: it is after the last "endobj", so it is
  // found; a trailer before the last complete object is not.
  const std::string found =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< /A (trailer << /Size 3 /Root 1 0 R >>";
  // The string in object 2 is never closed, yet the dictionary after the word trailer is complete
  // in itself and can be read.
  const TRecording r1 = ReadAt(found, 0);
  EXPECT_TRUE(r1.Answer);
  EXPECT_EQ(r1.Only('T'), Strings{"<< /Size 3 /Root 1 0 R >>"});

  // The trailer stands before the last endobj and so is not searched. Object 1 is no catalog
  // either, so nothing can supply a Root.
  const std::string hidden = "%PDF-1.4\ntrailer\n<< /Size 9 >>\n1 0 obj\n<< /Type /Pages >>\nendobj\n2 0 obj\n<< ";
  const TRecording r2 = ReadAt(hidden, 0);
  // Without any trailer the answer is false, but the two headers have still been reported.
  EXPECT_FALSE(r2.Answer);
  EXPECT_TRUE(r2.Rebuilt);
  EXPECT_TRUE(r2.Only('T').empty());
  EXPECT_EQ(r2.Only('E').size(), 2u);
}

TEST(PDFXRefRebuild, WithoutTrailerTheNewestXRefStreamGivesIt) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const size_t o2 = pdf.Object(2, "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>\nstream\n3 0 << >>\nendstream");
  const int w[3] = {1, 2, 1};
  // The extra key Old marks the older stream, so the test can tell which of the two dictionaries
  // was reported first. Both streams describe object 2 with an offset that is not its own and
  // object 3 as a member of object stream 2.
  pdf.Object(8, XRefStreamBody({{1, 999, 0}, {2, 2, 0}}, w, "/Size 4 /Index [ 2 2 ] /Root 1 0 R /Old true"));
  const size_t x = pdf.Object(9, XRefStreamBody({{1, 998, 0}, {2, 2, 0}}, w, "/Size 4 /Index [ 2 2 ] /Root 1 0 R"));
  pdf.Raw("startxref\n5\n%%EOF\n");  // wrong offset, no trailer anywhere
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  const auto trailers = r.Only('T');
  ASSERT_FALSE(trailers.empty());
  EXPECT_NE(trailers[0].find("/Root 1 0 R"), std::string::npos);
  EXPECT_EQ(trailers[0].find("/Old"), std::string::npos);  // the newest stream's dictionary comes first
  const auto kept = FirstInUse(r.Events);
  EXPECT_EQ(kept.at(1).Offset, static_cast<int32_t>(o1));
  EXPECT_EQ(kept.at(2).Offset, static_cast<int32_t>(o2));  // the scanned header beats the stream's offset
  ASSERT_TRUE(kept.count(3));                              // the member of the object stream is found
  EXPECT_TRUE(kept.at(3).Compressed);
  // The scan for headers cannot see object 3, since it has none; its place is known just from the
  // cross-reference stream.
  EXPECT_EQ(kept.at(3).StreamNumber, 2);
  EXPECT_EQ(kept.at(9).Offset, static_cast<int32_t>(x));
}

TEST(PDFXRefRebuild, TrailerFoundStreamsStillGiveTheObjectStreamMembers) {
  // A damaged hybrid file whose XRefStm offset is wrong: the trailer after the last object is used, and
  // the cross-reference stream found by the scan still names the member of the object stream.
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog /Pages 3 0 R >>");
  pdf.Object(2, "<< /Type /ObjStm /N 1 /First 4 /Length 10 >>\nstream\n3 0 << >>\nendstream");
  const int w[3] = {1, 2, 1};
  // Index [ 3 2 ] makes the rows objects 3 and 4. The second gives the stream itself an offset of
  // 12345, far from where it stands.
  pdf.Object(4, XRefStreamBody({{2, 2, 0}, {1, 12345, 0}}, w, "/Size 5 /Index [ 3 2 ]"));
  pdf.Raw("xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 5 /Root 1 0 R /XRefStm 7 >>\n");
  // Offset 99 falls inside the dictionary of object 2, where no section begins, so the rebuild
  // starts.
  pdf.End(99);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  ASSERT_FALSE(r.Only('T').empty());
  EXPECT_EQ(r.Only('T')[0], "<< /Size 5 /Root 1 0 R /XRefStm 7 >>");
  const auto kept = FirstInUse(r.Events);
  EXPECT_EQ(kept.at(1).Offset, static_cast<int32_t>(o1));
  ASSERT_TRUE(kept.count(3));
  EXPECT_TRUE(kept.at(3).Compressed);
  EXPECT_EQ(kept.at(3).StreamNumber, 2);
  EXPECT_NE(kept.at(4).Offset, 12345);  // the header found wins over the stream's entry
}

TEST(PDFXRefRebuild, WithoutTrailerXRefStreamWithoutRootGetsTheCatalog) {
  TPdfText pdf;
  // Generation 2 makes sure that the reference built for Root takes the generation from the header
  // and does not assume 0.
  pdf.Object(4, "<< /Type /Catalog /Pages 5 0 R >>", 2);
  const int w[3] = {1, 2, 1};
  // This dictionary has no Root, so the rebuild has to add one from the catalog it found.
  pdf.Object(9, XRefStreamBody({{1, 15, 0}}, w, "/Size 10 /Index [ 4 1 ]"));
  const TRecording r = ReadAt(pdf.Text, 0);
  EXPECT_TRUE(r.Answer);
  ASSERT_FALSE(r.Only('T').empty());
  EXPECT_NE(r.Only('T')[0].find("/Root 4 2 R"), std::string::npos);
}

TEST(PDFXRefRebuild, WithoutTrailerOrStreamTheCatalogGivesTheRoot) {
  struct TCase {
    const char* Name;
    std::string Body;
    bool Answer;
    Strings Trailers;
  };
  // The trailer made up here has a Size one above the highest object number: with objects 1 and 7
  // it is 8. If there are several catalogs the later one is taken, with its own generation, as "5
  // 1 R" shows. A dictionary counts as a catalog by the value of its Type key, not by the mere
  // word.
  const TCase cases[] = {
      {"catalog",
       "1 0 obj\n<< /Type /Pages >>\nendobj\n7 0 obj\n<</Type/Catalog/Pages 1 0 R>>\nendobj\n",
       true,
       {"<< /Size 8 /Root 7 0 R >>"}},
      {"the newest catalog",
       "3 0 obj\n<< /Type /Catalog >>\nendobj\n5 1 obj\n<< /Type /Catalog >>\nendobj\n",
       true,
       {"<< /Size 6 /Root 5 1 R >>"}},
      {"/Catalog as a value of another key is no catalog",
       "3 0 obj\n<< /Type /Page /Note /Catalog >>\nendobj\n",
       false,
       {}},
      {"nothing usable", "3 0 obj\n<< /Type /Page >>\nendobj\n", false, {}},
      {"trailer that is no dictionary",
       "3 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n[ 1 2 ]\n",
       true,
       {"<< /Size 4 /Root 3 0 R >>"}},
  };
  for (const auto& c : cases) {
    const std::string text = "%PDF-1.4\n" + c.Body;
    const TRecording r = ReadAt(text, 0);
    EXPECT_EQ(r.Answer, c.Answer) << c.Name;
    EXPECT_TRUE(r.Rebuilt) << c.Name;
    EXPECT_EQ(r.Only('T'), c.Trailers) << c.Name;
  }
}

TEST(PDFXRefRebuild, NewestDefinitionOfANumberComesFirst) {
  // An incremental update redefines object 1; the rebuild reports the later header first, so the
  // document keeps the newest object, and then the older one.
  TPdfText pdf;
  const size_t a = pdf.Object(1, "<< /Type /Catalog /V 1 >>");
  const size_t b = pdf.Object(2, "<< >>");
  const size_t c = pdf.Object(1, "<< /Type /Catalog /V 2 >>");
  pdf.Raw("trailer\n<< /Size 3 /Root 1 0 R >>\n");
  const TRecording r = ReadAt(pdf.Text, 3);
  // Objects 2 and 1 come first with their newest headers, in the order of the file, and the
  // replaced header of object 1 follows at the end.
  const Strings expected = {"2 " + std::to_string(b) + " 0 n", "1 " + std::to_string(c) + " 0 n",
                            "1 " + std::to_string(a) + " 0 n"};
  EXPECT_EQ(r.Only('E'), expected);
  EXPECT_EQ(FirstInUse(r.Events).at(1).Offset, static_cast<int32_t>(c));
}

TEST(PDFXRefRebuild, RebuildTrailerPointingBackAtTheBrokenSectionLoads) {
  // The newest section is unreadable; the rebuild finds a trailer whose Prev names that same section
  // (already read), which ends that branch as read: the damaged file stays loadable.
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  // The offset lies inside the text, so the section is reported before its content turns out to be
  // unreadable.
  const size_t broken = pdf.Raw("xrof garbage\n");
  pdf.Raw("trailer\n<< /Size 2 /Root 1 0 R /Prev " + std::to_string(broken) + " >>\n");
  pdf.End(broken);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  // The offset is reported once although the trailer found by the rebuild names it again.
  EXPECT_EQ(r.Only('S'), Strings{std::to_string(broken)});
  EXPECT_EQ(r.Only('E'), Strings{"1 " + std::to_string(o1) + " 0 n"});
}

TEST(PDFXRefRebuild, RunsOncePerLoad) {
  // Both the newest section's XRefStm and its Prev are unreadable: the second fallback reuses the first
  // rebuild instead of scanning again, so the headers are reported once.
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  // Offsets 3 and 4 both lie in the header line of the file, so each of them calls for the
  // rebuild.
  const size_t x = pdf.Table(1, {o1}, "<< /Size 2 /Root 1 0 R /XRefStm 3 /Prev 4 >>");
  pdf.End(x);
  const TRecording r = ReadAll(pdf.Text);
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.Rebuilt);
  size_t headers = 0;
  // The comparison gives 0 or 1, so the sum counts how often this very entry was reported.
  for (const auto& e : r.Only('E')) headers += e == "1 " + std::to_string(o1) + " 0 n";
  EXPECT_EQ(headers, 2u);  // the table's entry and one rebuild
}

TEST(PDFXRefRebuild, ScanIsLinear) {
  struct TCase {
    const char* Name;
    std::string Unit;
  };
  // The units are repeated to fill the text. Each invites repeated work for every header, such as
  // looking back over white space or digits, or searching ahead to the end for a missing endobj or
  // a closing bracket.
  const TCase cases[] = {
      {"many objects", "1 0 obj\n<< /A 1 >>\nendobj\n"},
      {"many headers without numbers", "a obj b obj "},
      {"many headers after white space", "                       obj"},
      {"many catalog and stream candidates", "1 0 obj << /Type /Catalog /XRef << endobj\n"},
      {"one object without endobj, nested dictionaries", "1 0 obj << /Type /Catalog /XRef << "},
      {"objects without endobj, one header a line", "1 0 obj << /Type /Catalog /XRef >>\n"},
      {"objects without endobj, words obj inside", "1 0 obj << /A (x obj 7 obj) >>\n"},
      {"long digit runs", "1234567890123456789 obj "},
  };
  // Linear, not quadratic: four times the text takes well under sixteen times as long. Ratios rather than
  // seconds, so that a loaded or slow machine (sanitizers, parallel tests) does not decide.
  auto timeFor = [](const std::string& unit, size_t bytes, bool& rebuilt) {
    // Whole units, appended a block of them at a time.
    std::string block = unit;
    while (block.size() < 4096) block += block;
    // The text is built before the clock starts, so its cost does not enter the ratio.
    std::string text = "%PDF-1.4\n";
    text.reserve(bytes + block.size());
    while (text.size() < bytes) text += block;
    const double start = ThreadCpuSeconds();
    const TRecording r = ReadAt(text, 0);
    rebuilt = r.Rebuilt;
    return ThreadCpuSeconds() - start;
  };
  for (const auto& c : cases) {
    bool small = false, large = false;
    // The best of up to three runs each, so that a pause of the machine in one run does not decide: a
    // run within the bound ends the case.
    double t1 = 1e9, t4 = 1e9;
    for (int run = 0; run < 3; ++run) {
      t1 = std::min(t1, timeFor(c.Unit, 1u << 20, small));
      t4 = std::min(t4, timeFor(c.Unit, 4u << 20, large));
      // A factor of 11 lies between 4 for linear and 16 for quadratic growth. The floor of 0.05 s
      // allows 0.55 s for the large text even if the small one took almost no time, where the
      // ratio would be mere noise.
      if (t4 < 11.0 * std::max(t1, 0.05)) break;
    }
    // If a run had not reached the rebuild, its time would say nothing about the scan.
    EXPECT_TRUE(small && large) << c.Name;
    EXPECT_LT(t4, 11.0 * std::max(t1, 0.05)) << c.Name << ": " << t1 << " s for 1 MB, " << t4 << " s for 4 MB";
  }
}

TEST(PDFXRefRebuild, EmptyAndTinyTexts) {
  // Words cut off at the very end and a header at offset 0 make the scan look beyond both ends of
  // the text. The answer is not checked, just that the rebuild ran and came back.
  const char* const texts[] = {"", "x", " obj", "0 0 obj", "%PDF", "xref", "trailer", "trailer <<", "endobj"};
  for (const char* t : texts) {
    const std::string text = t;
    const TRecording r = ReadAll(text);
    EXPECT_TRUE(r.Rebuilt) << t;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Damaged input never crashes or hangs: every prefix and many mutations of a small file

TEST(PDFXRefDamage, TruncationsAndMutations) {
  TPdfText pdf;
  const size_t o1 = pdf.Object(1, "<< /Type /Catalog >>");
  const int w[3] = {1, 2, 1};
  const size_t xs =
      pdf.Object(2, XRefStreamBody({{1, static_cast<uint32_t>(o1), 0}, {1, 0, 0}}, w, "/Size 3 /Index [ 1 2 ]"));
  // XRefStm and Prev name the same stream, so the damaged copies pass through the table, the
  // stream and the check for sections already read.
  const size_t xt = pdf.Raw("xref\n1 1\n" + TPdfText::Entry(o1, 0, 'n') + "\r\ntrailer\n<< /Size 3 /XRefStm " +
                            std::to_string(xs) + " /Prev " + std::to_string(xs) + " >>\n");
  pdf.End(xt);
  const std::string& base = pdf.Text;
  // The results are not looked at: the test passes if each call returns, from the empty text up to
  // the whole one.
  for (size_t n = 0; n <= base.size(); ++n) ReadAll(base.substr(0, n));
  // A fixed seed gives the same 3000 texts in every run, so a failure can be repeated. The
  // arithmetic is unsigned, where overflow wraps around by definition.
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    std::string text = base;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The low bits are dropped because in a generator of this kind they repeat after a short
      // period and would hit the same places again and again.
      const size_t at = (seed >> 8) % text.size();
      seed = seed * 1103515245u + 12345u;
      text[at] = static_cast<char>((seed >> 16) & 0xFF);
    }
    ReadAll(text);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The corpus: every file is read in bounded time. (What the loader keeps of each file is compared with
// qpdf's cross-reference table by the document's corpus test.)

TEST(PDFXRefCorpus, EveryFileReadInBoundedTime) {
  KAVREL_SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> files = CorpusFiles("");
  // Without this check an empty list of files would skip the loop and pass.
  ASSERT_GT(files.size(), 700u);
  size_t rebuilt = 0;
  double slowest = 0;
  std::string slowestFile;
  for (const std::string& file : files) {
    const std::string text = ReadFileBytes(file);
    // The clock starts after the file is in memory, so the time is that of the reader and not of
    // the disk.
    const double start = ThreadCpuSeconds();
    const TRecording r = ReadAll(text);
    const double seconds = ThreadCpuSeconds() - start;
    if (seconds > slowest) {
      slowest = seconds;
      slowestFile = file;
    }
    // Took 0.03 s of CPU under the sanitizers on a busy machine: 69x headroom.
    EXPECT_CPU_TAKEN_WITHIN(seconds, 2.0) << file;
    if (r.Rebuilt) ++rebuilt;
  }
  // Printed for whoever runs the test; the number of rebuilt files is not checked.
  std::printf("corpus: %zu files, %zu rebuilt; slowest %.3f s of CPU time (%s)\n", files.size(), rebuilt, slowest,
              slowestFile.c_str());
}

}  // namespace
}  // namespace kavrel
