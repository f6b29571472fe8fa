// The direct-access set-up shared by the fuzz targets over a whole file: reader, file information and
// document over the bytes, and both ways of writing the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/direct/uPDFSmartAccess.h"
#include "platform/pfSysUtils.h"

namespace kavrel::fuzz {

// The bytes opened by direct access; Document is null when the reader does not answer status 0.
struct TDirectFile {
  TDirectFile(const uint8_t* data, size_t size)
      : File(std::string(reinterpret_cast<const char*>(data), size)), Reader(&File), Info(&Reader) {
    if (Reader.Status != 0) return;
    Document = std::make_unique<TSmartPDFDocument>(&Reader);
    Document->Info = &Info;
  }
  TMemoryStream File;
  TSmartPDFReader Reader;
  TSmartPDFInfo Info;
  std::unique_ptr<TSmartPDFDocument> Document;
};

// The document's update and, for files of a few thousand objects, a complete file, written to memory.
inline void WriteUpdateAndCompleteFile(TDirectFile& f) {
  TMemoryStream update;
  TSmartPDFWriter writer(&update);
  writer.WriteTrailer(f.Document->WriteChangedObjects(writer), f.Reader.FileSize(), false);
  if (f.Reader.GetLastObjectNumber() < 4096) {
    TMemoryStream complete;
    TSmartPDFWriter whole(&complete);
    f.Document->WriteCompleteFile(whole, "1.4");
  }
}

}  // namespace kavrel::fuzz
