// Merrin: the document information of a PDF file. Every function takes the path of the file as a
// zero-terminated Windows-1252 text and answers a zero-terminated Windows-1252 text owned by the
// library, valid until the next call of any function of Merrin. "9001": no such file; "9002": the path
// does not contain ".PDF"; "9999": the engine failed. A file that cannot be loaded is answered from a
// blank document (version "1.4", the library's producer text, the time of the call as both dates).
// Calls must not overlap.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

const char* GetPDFTitle(const char* path);
const char* GetPDFSubject(const char* path);
const char* GetPDFAuthor(const char* path);
const char* GetPDFCreator(const char* path);
const char* GetPDFCreatedWith(const char* path);
const char* GetPDFKeywords(const char* path);
const char* GetPDFVersion(const char* path);
const char* GetPDFCreDateTime(const char* path);
const char* GetPDFModDateTime(const char* path);

#ifdef __cplusplus
}
#endif
