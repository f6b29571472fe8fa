// The direct-access writer: objects as they come, then a classic cross-reference table built from the
// recorded positions, sorted by number.
#include <algorithm>
#include <cstdio>

#include "engine/direct/uPDFSmartAccess.h"

namespace kavrel {

namespace {

// Writes PDF objects one after another to an output stream and closes with a classic
// cross-reference table and trailer. WriteObject notes where each finished object began, KeepPlace
// adds places of objects that are not written here, and WriteTrailer merges both lists into the
// table, so it has to come after them. WriteObjectSeries drives the writer over a numbered run of
// objects supplied by callbacks. Failures of the output and values a table line cannot hold are
// thrown as ESmartPDFWriteError.
constexpr int64_t kLargestTableOffset = 9999999999LL;
// The table text is gathered up to about this size before it goes to the output, so a table of
// many objects is never held whole in memory while its lines are flushed.
constexpr size_t kTableChunk = 64 * 1024;

// One 20-byte table line.
void AppendLine(std::string& out, int64_t value, int32_t generation, char kind) {
  // The line is exactly 20 characters, 10 + 1 + 5 + 1 + 1 and the two-character ending of space
  // and newline, plus the terminating zero. Callers keep the value within 10 digits and the
  // generation within 5, since a wider one would shift the columns.
  char line[24];
  std::snprintf(line, sizeof line, "%010lld %05d %c \n", static_cast<long long>(value), generation, kind);
  out.append(line, 20);
}

// One candidate line for an object in use; Position is already an offset in the finished file,
// with any base added.
struct TWritten {
  int32_t Number;
  int32_t Generation;
  int64_t Position;
};

}  // namespace

TSmartPDFWriter::TSmartPDFWriter(TStream* output) : Output(output) {}

TSmartPDFWriter::~TSmartPDFWriter() = default;

// Every byte of the output passes through here; a short write throws, so no caller goes on after a
// partial one.
void TSmartPDFWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  if (Output->Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw ESmartPDFWriteError("The output took fewer bytes than written");
}

void TSmartPDFWriter::WriteHeader(const std::string& version) {
  // The second line is a comment of four bytes above 127, which makes transfer programs treat the
  // file as binary.
  Put("%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n");
}

void TSmartPDFWriter::WriteObject(int32_t number, int32_t generation, std::string_view body) {
  // Number 0 belongs to the head of the free list, and a generation has to fit the five digits of
  // a table line.
  if (number < 1 || generation < 0 || generation > 65535)
    throw ESmartPDFWriteError("No object can be written as " + std::to_string(number) + " " +
                              std::to_string(generation));
  // Taken before the head is put out, because a table line must point at the object number itself.
  const int64_t position = Output->GetPosition();
  if (position < 0) throw ESmartPDFWriteError("The output has no position");
  std::string head = std::to_string(number) + " " + std::to_string(generation) + " obj\n";
  Put(head);
  Put(body);
  // endobj has to start on its own line; a body that already ends in a newline gets no second one.
  Put(!body.empty() && body.back() == '\n' ? "endobj\n" : "\nendobj\n");
  // Recorded once the object is whole: a failed write leaves no line pointing at half an object.
  ObjectPositions.push_back(position);
  // The three lists run in parallel: index i in each describes the same written object, so they
  // must grow together.
  ObjectGenerations.AddValue(generation);
  ObjectNumbers.AddValue(number);
}

// Records a table line for an object that already lies in the file. The offset is used as given,
// without the base that WriteTrailer adds to written objects.
void TSmartPDFWriter::KeepPlace(int32_t number, int32_t generation, int64_t offset) {
  if (number < 1 || generation < 0 || generation > 65535 || offset < 0)
    throw ESmartPDFWriteError("No table line can name object " + std::to_string(number) + " " +
                              std::to_string(generation));
  KeptPlaces.push_back({number, generation, offset});
}

// Turns the dictionary of a cross-reference stream into a plain trailer by dropping the entries
// that describe the stream; the others, such as Root and Size, stay.
void TSmartPDFWriter::RemoveStreamKeys(TPDFDictionary* trailer) {
  if (!trailer) return;
  for (const char* key :
       {"Type", "W", "Index", "Filter", "DecodeParms", "Length", "DL", "F", "FFilter", "FDecodeParms", "XRefStm"})
    trailer->RemoveKey(key);
}

// Base is the file offset at which this output begins: with base 1000 an object written at 20 is
// listed at 1020. With complete set, the table covers every number from 0 to the highest and Size
// is updated; otherwise it lists only the known objects in subsections and leaves Size to the
// caller.
void TSmartPDFWriter::WriteTrailer(TPDFDictionary* trailer, int64_t base, bool complete) {
  const int64_t here = Output->GetPosition();
  if (here < 0) throw ESmartPDFWriteError("The output has no position");
  const int64_t startXRef = here + base;
  // The kept places, then the written objects at their places in the file, sorted by number; a number
  // written twice keeps its last position, and a written number its new one over a kept place.
  std::vector<TWritten> written;
  written.reserve(KeptPlaces.size() + ObjectPositions.size());
  for (const TSmartKeptPlace& p : KeptPlaces) written.push_back({p.Number, p.Generation, p.Offset});
  for (size_t i = 0; i < ObjectPositions.size(); ++i) {
    const auto k = static_cast<int32_t>(i);
    written.push_back({ObjectNumbers.GetValue(k), ObjectGenerations.GetValue(k), ObjectPositions[i] + base});
  }
  // The sort must be stable: equal numbers stay in order of entry, kept places first, and the loop
  // below lets the last one win. Object 7 kept at 500 and written at 900 ends up at 900.
  std::stable_sort(written.begin(), written.end(),
                   [](const TWritten& a, const TWritten& b) { return a.Number < b.Number; });
  std::vector<TWritten> sorted;
  sorted.reserve(written.size());
  for (const TWritten& w : written) {
    if (!sorted.empty() && sorted.back().Number == w.Number)
      sorted.back() = w;
    else
      sorted.push_back(w);
  }
  // All offsets are checked before the first byte of the table goes out, so a refusal leaves no
  // partial table behind.
  for (const TWritten& w : sorted)
    if (w.Position > kLargestTableOffset || w.Position < 0)
      throw ESmartPDFWriteError("An object lies beyond what a cross-reference table can point to");
  if (startXRef > kLargestTableOffset) throw ESmartPDFWriteError("The table lies beyond 10 digits of offset");

  std::string out = "xref\n";
  const int32_t m = sorted.empty() ? 0 : sorted.back().Number;
  auto flush = [&] {
    if (out.size() >= kTableChunk) {
      Put(out);
      out.clear();
    }
  };
  if (complete) {
    out += "0 " + std::to_string(static_cast<int64_t>(m) + 1) + "\n";
    size_t k = 0;  // the first sorted entry not below i
    // The counter is 64-bit so that it can step past a highest number of INT32_MAX without
    // overflowing.
    for (int64_t i = 0; i <= m; ++i) {
      while (k < sorted.size() && sorted[k].Number < i) ++k;
      if (k < sorted.size() && sorted[k].Number == i) {
        AppendLine(out, sorted[k].Position, sorted[k].Generation, 'n');
      } else {
        // The next number above i that was not written: past the run of written numbers after i.
        int64_t next = i + 1;
        size_t j = k;
        while (j < sorted.size() && sorted[j].Number == next) {
          ++j;
          ++next;
        }
        // Free lines form a chain that ends at 0. With 1, 2 and 5 written, 0 points to 3, 3 to 4,
        // and 4 to 0, as nothing free is left below 5.
        AppendLine(out, next < m ? next : 0, i == 0 ? 65535 : 1, 'f');
      }
      flush();
    }
    if (trailer) {
      trailer->RemoveKey("Size");
      trailer->SetValue("Size", trailer->Owner->NewNumeric(static_cast<double>(m) + 1));
    }
  } else {
    size_t k = 0;
    // The first subsection holds the line of 0 and the run of numbers 1, 2, ... written.
    int64_t count = 1;
    while (k + static_cast<size_t>(count) - 1 < sorted.size() && sorted[k + count - 1].Number == count) ++count;
    out += "0 " + std::to_string(count) + "\n";
    AppendLine(out, 0, 65535, 'f');
    for (int64_t i = 1; i < count; ++i, ++k) AppendLine(out, sorted[k].Position, sorted[k].Generation, 'n');
    // Each further run of consecutive numbers gets its own subsection: after 1 and 2 in the first,
    // 5, 6 and 9 give the headings "5 2" and "9 1".
    while (k < sorted.size()) {
      size_t end = k + 1;
      while (end < sorted.size() && sorted[end].Number == sorted[end - 1].Number + 1) ++end;
      out += std::to_string(sorted[k].Number) + " " + std::to_string(end - k) + "\n";
      for (; k < end; ++k) {
        AppendLine(out, sorted[k].Position, sorted[k].Generation, 'n');
        flush();
      }
    }
  }
  out += "trailer\n";
  if (trailer) {
    std::string text = trailer->WriteToString();
    if (text.empty() || text.back() != '\n') text += '\n';
    out += text;
  } else {
    out += "<<>>\n";
  }
  out += "startxref\n" + std::to_string(startXRef) + "\n%%EOF\n";
  Put(out);
}

// True for the streams that hold cross-reference data or other objects.
bool IsStorageStream(const TPDFObject* object) {
  auto* stream = PDFCast<TPDFStream>(object);
  if (!stream) return false;
  const std::string type = stream->Dictionary()->GetName("Type", false, "");
  return type == "XRef" || type == "ObjStm";
}

// Each item from 1 to count gets one object under its Target number. A Source of 0 or less, or a
// read that gives nothing, is written as null, so the number still has an object; text is called
// only with an object.
void WriteObjectSeries(TSmartPDFWriter& writer, int32_t count, const std::function<TSmartSeriesItem(int32_t i)>& item,
                       const std::function<TPDFObject*(int32_t number, TPDFStructure& structure)>& read,
                       const std::function<std::string(const TSmartSeriesItem& item, TPDFObject* object)>& text,
                       const std::function<void(int32_t percent)>& progress) {
  TSmartRenewedStructure temporary;
  for (int32_t i = 1; i <= count; ++i) {
    TPDFStructure& structure = temporary.Next();
    const TSmartSeriesItem current = item(i);
    TPDFObject* object = current.Source > 0 ? read(current.Source, structure) : nullptr;
    writer.WriteObject(current.Target, current.Generation, object ? text(current, object) : std::string("null"));
    // The product is taken in 64 bits, as i * 100 would overflow 32 bits above 21 million items. A
    // count of 3 reports 33, 66 and 100, then 100 once more at the end, which is also the only
    // report for a count of 0.
    if (progress) progress(static_cast<int32_t>(static_cast<int64_t>(i) * 100 / count));
  }
  if (progress) progress(100);
}

}  // namespace kavrel
