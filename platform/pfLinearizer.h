// Linearized ("fast web view") copies of PDF files, written by libqpdf (loaded on first use).
#pragma once

#include <string>

namespace kavrel {

// Writes a linearized copy of the PDF file input into the file output (created or replaced; the caller
// makes it a temporary file and renames it into place). The input is read with the empty password; its
// encryption is kept. Neither name is interpreted: each names one file. Nothing is written to the
// process's standard output or error. False when the input cannot be read as a PDF file or writing
// fails; raises ELibraryUnavailable when libqpdf cannot be loaded.
bool LinearizePdfFile(const std::string& input, const std::string& output);

}  // namespace kavrel
