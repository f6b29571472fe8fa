// Generated documents for the benchmarks, written with a classic cross-reference table or with their
// dictionaries packed into object streams: many pages, each with a Flate-compressed content stream of
// about 6 KB of drawing and text (about 2.5 KB in the file), a font and a link annotation; or many pages
// that each draw one large image.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/object/uPDFFlate.h"

namespace kavrel::bench {

inline std::string Offset10(size_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%010zu", v);
  return b;
}

// About 6 KB per page, with drawing coordinates that compress poorly, as scanned or vector-heavy pages do.
inline std::string ContentOf(int page) {
  std::string c;
  uint32_t seed = static_cast<uint32_t>(page) * 2654435761u + 1;
  for (int k = 0; k < 300; ++k) {
    seed = seed * 1664525u + 1013904223u;
    c += std::to_string(seed % 6120 / 10.0) + " " + std::to_string((seed >> 12) % 7920 / 10.0) + " l\n";
  }
  for (int line = 0; line < 60; ++line)
    c += "BT /F1 10 Tf 72 " + std::to_string(720 - line * 11) + " Td (Page " + std::to_string(page) + " line " +
         std::to_string(line) + " of generated text) Tj ET\n";
  return c;
}

// The objects of a generated document: the dictionaries by number (an empty body is no object), which
// may be packed into object streams, and the streams, always written as plain objects and first.
struct TGeneratedObjects {
  std::vector<std::string> Bodies;
  std::vector<std::pair<int, std::string>> Streams;  // number, whole object body
};

// Writes the objects with a classic cross-reference table, or with the dictionaries packed 100 to an
// object stream and a cross-reference stream as the only section.
inline std::string WriteGeneratedPdf(const TGeneratedObjects& objects, bool objectStreams) {
  const std::vector<std::string>& bodies = objects.Bodies;
  std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(bodies.size(), 0);
  std::vector<std::pair<int, int>> packed(bodies.size(), {0, 0});  // stream number, index
  int next = static_cast<int>(bodies.size());
  auto emit = [&](int n, const std::string& body) {
    offsets[static_cast<size_t>(n)] = text.size();
    text += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  for (const auto& [n, body] : objects.Streams) emit(n, body);
  std::vector<int> dicts;
  for (size_t n = 1; n < bodies.size(); ++n)
    if (!bodies[n].empty()) dicts.push_back(static_cast<int>(n));
  if (!objectStreams) {
    for (int n : dicts) emit(n, bodies[static_cast<size_t>(n)]);
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(bodies.size()) + "\n0000000000 65535 f \n";
    for (size_t n = 1; n < bodies.size(); ++n) text += Offset10(offsets[n]) + " 00000 n \n";
    text += "trailer\n<< /Size " + std::to_string(bodies.size()) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return text;
  }
  std::vector<size_t> streamOffsets;
  for (size_t at = 0; at < dicts.size(); at += 100) {
    const int number = next++;
    std::string head, members;
    for (size_t k = at; k < std::min(dicts.size(), at + 100); ++k) {
      const int n = dicts[k];
      head += std::to_string(n) + " " + std::to_string(members.size()) + " ";
      members += bodies[static_cast<size_t>(n)] + "\n";
      packed[static_cast<size_t>(n)] = {number, static_cast<int>(k - at)};
    }
    const std::string data = FlateEncodeString(head + members);
    offsets.push_back(text.size());
    text += std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N " +
            std::to_string(std::min<size_t>(100, dicts.size() - at)) + " /First " + std::to_string(head.size()) +
            " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\n";
  }
  const int xrefNumber = next++;
  offsets.resize(static_cast<size_t>(next), 0);
  packed.resize(static_cast<size_t>(next), {0, 0});
  offsets[static_cast<size_t>(xrefNumber)] = text.size();
  std::string rows;
  auto row = [&rows](int type, uint32_t f2, int f3) {
    rows += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
    rows += static_cast<char>((f3 >> 8) & 0xFF);
    rows += static_cast<char>(f3 & 0xFF);
  };
  row(0, 0, 0xFFFF);
  for (size_t n = 1; n < static_cast<size_t>(next); ++n) {
    if (packed[n].first)
      row(2, static_cast<uint32_t>(packed[n].first), packed[n].second);
    else
      row(1, static_cast<uint32_t>(offsets[n]), 0);
  }
  const std::string data = FlateEncodeString(rows);
  text += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(next) +
          " /W [ 1 4 2 ] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" +
          data + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[static_cast<size_t>(xrefNumber)]) +
          "\n%%EOF\n";
  return text;
}

// Object numbers: 1 catalog, 2 pages, 3 font; page i: 4 + 3i (page), 5 + 3i (content), 6 + 3i (annotation).
inline std::string GeneratePdf(int pages, bool objectStreams) {
  const int kPages = pages;
  TGeneratedObjects objects;
  std::vector<std::string>& bodies = objects.Bodies;
  bodies.resize(static_cast<size_t>(4 + 3 * kPages));
  bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(4 + 3 * i) + " 0 R ";
  bodies[2] = "<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [ " + kids + "] >>";
  bodies[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  for (int i = 0; i < kPages; ++i) {
    bodies[4 + 3 * i] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Resources << /Font << /F1 3 0 R >> "
        ">> /Contents " +
        std::to_string(5 + 3 * i) + " 0 R /Annots [ " + std::to_string(6 + 3 * i) + " 0 R ] >>";
    bodies[6 + 3 * i] =
        "<< /Type /Annot /Subtype /Link /Rect [ 72 72 200 90 ] /A << /S /URI /URI (http://example.com/" +
        std::to_string(i) + ") >> >>";
  }
  for (int i = 0; i < kPages; ++i) {
    const std::string data = FlateEncodeString(ContentOf(i));
    objects.Streams.emplace_back(5 + 3 * i, "<< /Length " + std::to_string(data.size()) +
                                                " /Filter /FlateDecode >>\nstream\n" + data + "\nendstream");
  }
  return WriteGeneratedPdf(objects, objectStreams);
}

// A document of scanned pages: each page draws one image XObject of 96 x 96 grey pixels (9216 bytes of
// data that do not compress, stored without a filter, as the data of a photograph or scan is in effect)
// with a short content stream; 4000 pages make about 38 MB. Object numbers: 1 catalog, 2 pages; page i:
// 3 + 3i (page), 4 + 3i (content), 5 + 3i (image).
inline std::string GenerateImagePdf(int pages, bool objectStreams) {
  TGeneratedObjects objects;
  std::vector<std::string>& bodies = objects.Bodies;
  bodies.resize(static_cast<size_t>(3 + 3 * pages));
  bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  bodies[2] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [ " + kids + "] >>";
  constexpr int kSide = 96;
  std::string pixels(kSide * kSide, '\0');
  uint32_t seed = 12345;
  for (int i = 0; i < pages; ++i) {
    bodies[3 + 3 * i] = "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] /Resources << /XObject << /Im0 " +
                        std::to_string(5 + 3 * i) + " 0 R >> /ProcSet [ /PDF /ImageB ] >> /Contents " +
                        std::to_string(4 + 3 * i) + " 0 R >>";
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
    objects.Streams.emplace_back(
        4 + 3 * i, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    for (char& p : pixels) {
      seed = seed * 1664525u + 1013904223u;
      p = static_cast<char>(seed >> 24);
    }
    objects.Streams.emplace_back(5 + 3 * i,
                                 "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kSide) + " /Height " +
                                     std::to_string(kSide) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                                     std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  }
  return WriteGeneratedPdf(objects, objectStreams);
}

// A generated document written to a file of its own: a folder made with mkdtemp that holds "in.pdf", and
// where a benchmark may write its outputs. The folder and what is in it go when the object does.
struct TGeneratedFile {
  std::string Text;
  std::string Folder;  // empty when no folder could be made
  std::string Path;

  TGeneratedFile(int pages, bool objectStreams) : Text(GeneratePdf(pages, objectStreams)) {
    char folder[] = "/tmp/kavrel-bench-XXXXXX";
    if (!::mkdtemp(folder)) return;
    Folder = folder;
    Path = Folder + "/in.pdf";
    if (FILE* out = std::fopen(Path.c_str(), "wb")) {
      std::fwrite(Text.data(), 1, Text.size(), out);
      std::fclose(out);
    }
  }
  ~TGeneratedFile() {
    if (Folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TGeneratedFile(const TGeneratedFile&) = delete;
  TGeneratedFile& operator=(const TGeneratedFile&) = delete;
};

}  // namespace kavrel::bench
