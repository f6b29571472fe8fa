// Builds small PDF files in memory for the tests: numbered object bodies, a classic cross-reference table
// or a cross-reference stream, incremental updates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavrel {
class TPDFDictionary;
}

namespace kavrel::test {

class TPdfBuilder {
 public:
  explicit TPdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  // Adds (or, in an update, replaces) object number with the body text (what stands between "obj" and
  // "endobj"). Returns the object number.
  int Add(int number, const std::string& body, int generation = 0);
  // Adds a stream object with the dictionary entries (without << >>) and the raw data.
  int AddStream(int number, const std::string& entries, const std::string& data);
  // Marks a number free in the next section.
  void Free(int number, int generation = 1);
  // Ends the current section with a classic table and a trailer holding the entries (without << >>).
  // Returns the offset of the section.
  long EndSection(const std::string& trailerEntries);
  // Ends the current section with a cross-reference stream (object number given) instead.
  long EndSectionAsStream(int streamNumber, const std::string& trailerEntries);
  // The file text so far; sections written later append to it (an incremental update).
  const std::string& Text() const { return FText; }
  long OffsetOf(int number) const;

 private:
  struct TEntry {
    long Offset;
    int Generation;
    bool Free;
  };
  std::string FText;
  std::map<int, TEntry> FSection;  // entries of the section being written
  std::map<int, long> FOffsets;
  long FLastSection = -1;
  int FSize = 1;
};

// A one-page document: catalog 1, root node 2 (with the extra entries given), page 3 (with its entries
// given), more objects by number, and more trailer entries after /Root.
std::string OnePageDocument(const std::string& page, const std::string& root = "",
                            const std::vector<std::pair<int, std::string>>& objects = {},
                            const std::string& trailer = "");

// Damaged or unusual files of one page of 300 x 400 points that other readers read as such: each named
// by what it shows.
struct TNamedFile {
  std::string Name;
  std::string Text;
};
std::vector<TNamedFile> OnePageFilesOtherReadersFind();

// A file whose only object that could give a trailer is numbered 2^31 - 1, the largest object number,
// without a cross-reference table: one page of 10 x 10 points.
std::string LargestObjectNumberFile();

// The PDF text of an object on one line: runs of white space become one blank.
std::string FlatText(const std::string& text);
// The written form of a dictionary's entry (references resolved) as FlatText gives it: "(none)" without
// the entry, "(no dictionary)" without the dictionary.
std::string FlatEntry(const TPDFDictionary* d, const char* key);

// The text with the rows of its newest classic table rewritten: each in-use row's offset as
// change(number, offset) gives it (10 digits, so the row keeps its 20 bytes), and every row's final LF
// replaced by rowEnd (a writer's 21-byte rows end with CR LF after the blank). The table is the one
// "startxref" names; the text stays as it is without one.
std::string WithTableRows(std::string text, const std::function<int64_t(int32_t number, int64_t offset)>& change,
                          const std::string& rowEnd = "\n");
// The text with every stream dictionary's /Length value (the last /Length before each "stream" keyword
// after ">>") replaced by `length` (an empty text leaves the key out), padded with blanks to the width
// it replaces when it is shorter, so that no offset moves.
std::string WithStreamLengths(std::string text, const std::string& length);

// One row of a cross-reference stream of widths [1 4 2]: the type, then the two fields big-endian.
inline std::string XRefStreamRow(int type, uint32_t field2, uint32_t field3) {
  std::string row(1, static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8) row += static_cast<char>((field2 >> shift) & 0xFF);
  row += static_cast<char>((field3 >> 8) & 0xFF);
  row += static_cast<char>(field3 & 0xFF);
  return row;
}

// The text of a stream object: the dictionary's entries with the data's Length, and the data.
inline std::string StreamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace kavrel::test
