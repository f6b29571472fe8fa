// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavrel::fuzz {

// The path of this process's temporary ".pdf" file, rewritten with the bytes on every call. The file is
// created on first use (mkstemps) and removed when the process exits.
const std::string& WriteTempPdf(const uint8_t* data, size_t size);

}  // namespace kavrel::fuzz
