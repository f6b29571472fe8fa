// The bridge to the JBIG2 decoder library, libKavrel.jbig2.so, loaded at run time for each decoding
// and unloaded afterwards. It is looked for beside the module that carries the engine (an information
// library, or the program that links the engine), then in the install tree's library folder, then in
// the build tree's lib folder; a folder set for tests is the only place looked in. No state lives on
// between calls; a missing library is looked for again on every call. The library's output is one
// portable bitmap (PBM P4).
//
// The library's exports, all with C linkage:
//   int32_t jbig2decodeglobals(const char* globals, const char* data, const char* output)
//     0 when the output file was written with the decoded page;
//   int32_t jbig2image_init()                      0 when a decoding run has started;
//   int32_t jbig2image_write(const void*, int32_t) takes the next piece of the embedded JBIG2 data;
//   int32_t jbig2image_read(void*, int32_t)        bytes of decoded output placed in the buffer, 0 or
//                                                  less at the end;
//   int32_t jbig2image_close()                     ends the run.
// Two runs must not overlap: the run exports keep their state inside the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pfClasses.h"

namespace kavrel {

// The library's file name.
inline constexpr const char* kJBIG2LibraryName = "libKavrel.jbig2.so";

// The one folder the library is looked for in (with or without a trailing "/"); empty (the default)
// looks in JBIG2LibraryFolders.
void SetJBIG2LibraryFolder(const std::string& folder);
// The folders the library is looked for in without a folder set, in order, each with a trailing "/"
// and each once: the folder of the engine's module, the install tree's library folder and the build
// tree's lib folder (the last two as the build names them; left out when it names none).
std::vector<std::string> JBIG2LibraryFolders();
// The library's full file name in the first of the folders that holds it; empty when none does.
std::string FindJBIG2Library(const std::vector<std::string>& folders);
// The full file name the next decoding loads: in the folder set, else the first of JBIG2LibraryFolders
// that holds the library, else (none does) the one beside the engine's module.
std::string JBIG2LibraryFileName();

// Decodes on files: the library's "jbig2decodeglobals" on the three names. 0 success, 1 when the
// library or the export is missing or the decoding failed.
int32_t JBIG2DecodeWithGlobals(const std::string& globalsFile, const std::string& dataFile,
                               const std::string& outputFile);
// Decodes on streams: the input, from its start, goes to the library in pieces of 1024 bytes; the
// decoded output is appended to output. 0 success; 1 when the library or an export is missing, the run
// does not start or yields nothing. The run is closed whenever it started, also when a stream raises
// (the exception passes on).
int32_t JBIG2DecodeStream(TStream& input, TStream& output);

// Decodes an embedded JBIG2 stream (with its JBIG2Globals data, empty when there is none) into the
// library's portable bitmap; true with pnm set on success. With globals the three files of the file way
// are made by mkstemp (mode 0600) in the temporary folder and removed on every path; without globals
// the data goes through memory only. Raises ELibraryUnavailable (platform/pfLibrary.h), naming the
// library's file, when the library cannot be found or loaded, lacks an export the way needs or does not
// start a run: the installation's fault, not the data's. Otherwise never raises; on failure, failure
// (when given) tells why: the temporary files cannot be made, or it could not decode the data; refused
// (when given) is set true only in that last case, when the library ran on the data and gave no page.
// A search folder that holds the library (TLibrarySearchFolder) is looked in before everything else.
bool DecodeJBIG2(const std::string& data, const std::string& globals, std::string& pnm, std::string* failure = nullptr,
                 bool* refused = nullptr);

}  // namespace kavrel
