// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::fuzz {

// The path of this process's temporary ".pdf" file, rewritten with the bytes on every call. The file is
// created on first use (mkstemps) and removed when the process exits.
const std::string& WriteTempPdf(const uint8_t* data, size_t size);

// A PDF file of the objects (their texts, numbered from 1; object 1 is the catalog) with a classic
// cross-reference table and a trailer.
std::string PdfFileOfObjects(const std::vector<std::string>& objects);

// The text of a stream object: the dictionary of the entries with the data's /Length, and the data.
std::string Stream(const std::string& entries, std::string_view data);

}  // namespace kavrel::fuzz
