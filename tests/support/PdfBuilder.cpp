/*
 * Assembles PDF files as plain strings, some well formed and some deliberately odd, and rewrites
 * finished ones. The builder appends each object to one growing text and notes the byte offset
 * where it began; ending a section turns the noted entries into a cross-reference table or stream,
 * links it to the section before through /Prev, and empties the list for the next update. Objects
 * must therefore be added before the section that lists them is ended. The free functions use the
 * builder or literal text for fixed files, flatten objects for comparison, and patch offsets or
 * lengths in finished text.
 */
#include "tests/support/PdfBuilder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "engine/object/uPDFStructure.h"

namespace kavrel::test {

TPdfBuilder::TPdfBuilder(std::string header) : FText(std::move(header)) {}

int TPdfBuilder::Add(int number, const std::string& body, int generation) {
  // Taken before the append, so it points at the first digit of the object number, which is what a
  // cross-reference entry must name. With the default header of 15 bytes the first object gets
  // offset 15.
  const long offset = static_cast<long>(FText.size());
  FText += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
  // A number added twice in one section keeps both bodies in the text, but only the last one is
  // listed.
  FSection[number] = {offset, generation, false};
  FOffsets[number] = offset;
  // /Size is one more than the highest number used: adding object 7 makes it 8, and a lower number
  // later leaves it alone.
  if (number + 1 > FSize) FSize = number + 1;
  return number;
}

int TPdfBuilder::AddStream(int number, const std::string& entries, const std::string& data) {
  return Add(number,
             "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
}

void TPdfBuilder::Free(int number, int generation) {
  // Writes nothing to the text and leaves the body's offset in FOffsets. An Add of the same number
  // before the section ends overrides this entry.
  FSection[number] = {0, generation, true};
}

long TPdfBuilder::EndSection(const std::string& trailerEntries) {
  const long at = static_cast<long>(FText.size());
  FText += "xref\n";
  // The classic table starts the free list with entry 0 at generation 65535, so every section
  // written here has that row, updates included.
  FSection[0] = {0, 65535, true};
  // The map is sorted, so consecutive numbers form runs, and each run needs its own subsection
  // header. Entries 0, 1, 2 and 5 give "0 3" with three rows, then "5 1" with one.
  for (auto it = FSection.begin(); it != FSection.end();) {
    auto run = it;
    int first = it->first, count = 0;
    while (it != FSection.end() && it->first == first + count) {
      ++it;
      ++count;
    }
    FText += std::to_string(first) + " " + std::to_string(count) + "\n";
    for (; run != it; ++run) {
      char line[32];
      // A row must be 20 bytes, since readers reach rows by multiplying: 10 digits, blank, 5
      // digits, blank, letter, blank, LF. Offset 15 becomes "0000000015 00000 n ".
      std::snprintf(line, sizeof line, "%010ld %05d %c \n", run->second.Offset, run->second.Generation,
                    run->second.Free ? 'f' : 'n');
      FText += line;
    }
  }
  FText += "trailer\n<< /Size " + std::to_string(FSize) + " " + trailerEntries;
  // FLastSection still holds the section before this one, or -1 for the first, which gets no
  // /Prev. It may change only after this line.
  if (FLastSection >= 0) FText += " /Prev " + std::to_string(FLastSection);
  FText += " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  FLastSection = at;
  FSection.clear();
  return at;
}

long TPdfBuilder::EndSectionAsStream(int streamNumber, const std::string& trailerEntries) {
  const long at = static_cast<long>(FText.size());
  // The stream is an object itself and lists its own offset. The entry has to be in the map before
  // the rows are built.
  FSection[streamNumber] = {at, 0, false};
  if (streamNumber + 1 > FSize) FSize = streamNumber + 1;
  std::string data, index;
  for (auto& [number, e] : FSection) {
    // Each entry is its own /Index pair, without joining runs: numbers 1, 2 and 5 give "1 1 2 1 5
    // 1 ". The rows in data follow in the same order.
    index += std::to_string(number) + " 1 ";
    data += static_cast<char>(e.Free ? 0 : 1);
    // Four bytes, highest first, matching the 4 in /W [1 4 1]. Offset 300 is written as 00 00 01
    // 2C.
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((e.Offset >> shift) & 0xFF);
    data += static_cast<char>(e.Free ? e.Generation & 0xFF : e.Generation);
  }
  std::string dict = "<< /Type /XRef /Size " + std::to_string(FSize) + " /W [1 4 1] /Index [" + index + "] " +
                     trailerEntries + " /Length " + std::to_string(data.size());
  if (FLastSection >= 0) dict += " /Prev " + std::to_string(FLastSection);
  dict += " >>";
  FText += std::to_string(streamNumber) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
  FText += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  FLastSection = at;
  FSection.clear();
  return at;
}

long TPdfBuilder::OffsetOf(int number) const {
  // Only Add fills this map, and a later body of the same number replaces the earlier offset. A
  // number Add never saw gives -1.
  auto it = FOffsets.find(number);
  return it == FOffsets.end() ? -1 : it->second;
}

std::string OnePageDocument(const std::string& page, const std::string& root,
                            const std::vector<std::pair<int, std::string>>& objects, const std::string& trailer) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] " + root + " >>");
  b.Add(3, "<< /Type /Page /Parent 2 0 R " + page + " >>");
  // Added after the three fixed objects, so a number from 1 to 3 here takes the place of that
  // object in the table.
  for (auto& [n, body] : objects) b.Add(n, body);
  b.EndSection(trailer.empty() ? "/Root 1 0 R" : "/Root 1 0 R " + trailer);
  return b.Text();
}

std::vector<TNamedFile> OnePageFilesOtherReadersFind() {
  std::vector<TNamedFile> files;
  {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 3 0 R >>");
    // Number 2 is left out, so the table splits into the runs "0 2" and "3 1".
    b.Add(3, "<< /Type /Page /MediaBox [0 0 300 400] >>");
    b.EndSection("/Root 1 0 R");
    files.push_back({"PagesNamesThePageItself", b.Text()});
  }
  // The catalog runs straight into "2 0 obj", and there is neither a table nor a startxref: only
  // the trailer keyword leads to the root.
  files.push_back({"CatalogWithoutEndobj",
                   "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
                   "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                   "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>\nendobj\n"
                   "trailer\n<< /Size 4 /Root 1 0 R >>\n%%EOF\n"});
  // Here startxref names 999, which lies past the end of this short text.
  files.push_back({"PagesWithoutEndobj",
                   "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                   "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
                   "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>\nendobj\n"
                   "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n999\n%%EOF\n"});
  {
    TPdfBuilder b("%PDF-1.4\n");
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [4 0 R 5 0 R 6 0 R 7 0 R] /CropBox [4 0 R 5 0 R 6 0 R 7 0 R] >>");
    b.Add(4, "0");
    b.Add(5, "0");
    b.Add(6, "300");
    b.Add(7, "400");
    b.EndSection("/Root 1 0 R");
    files.push_back({"BoxNumbersThroughReferences", b.Text()});
  }
  // The newest section's entries are in use at offset 0 (a writer's first pass), its Prev names offset 0
  // too; the objects follow, and an older section that the chain never reaches names the rest.
  for (const bool prev : {true, false}) {
    std::string text = "%PDF-1.4\n2 0 obj\n<< >>\nendobj\n";
    // The header and the empty object 2 take 30 bytes, so this first table stands at offset 30.
    const size_t table = text.size();
    text += "xref\n3 2\n0000000000 00000 n \n0000000000 00000 n \ntrailer\n<< /Root 3 0 R /Size 5" +
            std::string(prev ? " /Prev 0" : "") + " >>\nstartxref\n0\n%%EOF\n";
    text += "3 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n";
    text += "4 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 300 400] >>\nendobj\n";
    const size_t one = text.size();
    text += "1 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n";
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", one);
    // The last startxref names the first table again, not the one written just before it, whose
    // row for object 1 is correct.
    text += "xref\n0 2\n0000000000 65535 f \n" + std::string(row) + "trailer\n<< /Size 2 >>\nstartxref\n" +
            std::to_string(table) + "\n%%EOF\n";
    files.push_back({prev ? "EntriesAtOffsetZeroWithPrevZero" : "EntriesAtOffsetZero", text});
  }
  return files;
}

std::string LargestObjectNumberFile() {
  // One more than this number no longer fits a signed 32-bit integer, so a reader that computes
  // highest number plus one meets the overflow here.
  return "%PDF-1.7\n"
         "1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
         "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
         "3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 10 10]>> endobj\n"
         "2147483647 0 obj <</Root 1 0 R>> endobj\n";
}

std::string FlatText(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool white = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (white) {
      // A blank goes in only after a non-blank, so leading white space vanishes and runs shrink to
      // one; the last one is cut after the loop. "<<\n /A  1 >>\n" becomes "<< /A 1 >>".
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string FlatEntry(const TPDFDictionary* d, const char* key) {
  if (!d) return "(no dictionary)";
  const TPDFObject* o = d->GetValue(key, true);
  return o ? FlatText(o->WriteToString()) : "(none)";
}

std::string WithTableRows(std::string text, const std::function<int64_t(int32_t number, int64_t offset)>& change,
                          const std::string& rowEnd) {
  const size_t start = text.rfind("startxref");
  if (start == std::string::npos) return text;
  const size_t table = static_cast<size_t>(std::atoll(text.c_str() + start + 9));
  if (table >= text.size() || text.compare(table, 4, "xref") != 0) return text;
  size_t p = table + 4;
  auto skipBlanks = [&] {
    while (p < text.size() && (text[p] == '\r' || text[p] == '\n' || text[p] == ' ')) ++p;
  };
  for (;;) {
    skipBlanks();
    if (p >= text.size() || text.compare(p, 7, "trailer") == 0) break;
    char* end = nullptr;
    const long long first = std::strtoll(text.c_str() + p, &end, 10);
    const long long count = std::strtoll(end, &end, 10);
    p = static_cast<size_t>(end - text.c_str());
    skipBlanks();
    for (long long k = 0; k < count && p + 20 <= text.size(); ++k) {
      const auto number = static_cast<int32_t>(first + k);
      // In a 20-byte row the type letter sits at index 17, after 10 digits, a blank, 5 digits and
      // a blank. Free rows keep their first field.
      if (text[p + 17] == 'n') {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010lld",
                      static_cast<long long>(change(number, std::atoll(text.c_str() + p))));
        text.replace(p, 10, digits, 10);
      }
      text.replace(p + 19, 1, rowEnd);
      // A longer rowEnd shifts the rest of the text, so the step follows the new width: 21 for CR
      // LF. The table's own start does not move, and startxref still names it.
      p += 19 + rowEnd.size();
    }
  }
  return text;
}

std::string WithStreamLengths(std::string text, const std::string& length) {
  for (size_t at = text.find("stream"); at != std::string::npos; at = text.find("stream", at + 6)) {
    // The search also hits the tail of "endstream", which has no dictionary before it.
    if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
    size_t close = at;
    while (close > 0 && (text[close - 1] == ' ' || text[close - 1] == '\r' || text[close - 1] == '\n')) --close;
    if (close < 2 || text.compare(close - 2, 2, ">>") != 0) continue;
    const size_t key = text.rfind("/Length", close);
    const size_t obj = text.rfind(" obj", close);
    // A /Length before the nearest " obj" belongs to an earlier object, so a dictionary without
    // the key is left alone.
    if (key == std::string::npos || (obj != std::string::npos && key < obj)) continue;
    size_t end = key + 7;
    while (end < close && (text[end] == ' ' || std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == 'R'))
      ++end;
    std::string replacement = length.empty() ? std::string() : "/Length " + length;
    // The span replaced includes blanks after the value. In "/Length 12 >>" it is 11 bytes, so
    // "/Length 7" gets two blanks; a longer value such as "5 0 R" does move what follows.
    if (replacement.size() < end - key) replacement.resize(end - key, ' ');
    text.replace(key, end - key, replacement);
    at = at - (end - key) + replacement.size();  // the keyword, where the replacement moved it
  }
  return text;
}

}  // namespace kavrel::test
