// Ostrel: the inside of a PDF file. Every function takes the path of the file as a zero-terminated
// Windows-1252 text. 9001 ("9001"): no such file; 9002 ("9002"): the path does not contain ".PDF".
// GetPDFPageCount, GetPDFbmCount and GetPDFffCount ask the engine (0 when it failed; a file it cannot
// load answers as a blank one-page document). The others search the raw bytes of the whole file for
// fixed markers without parsing it (0, or an empty text, when the file cannot be read). Texts are owned
// by the library and stay valid until the next call of GetPDFDocid, GetPDFwwwlinks or GetPDFCompression.
// Calls must not overlap.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int GetPDFPageCount(const char* path);
int GetPDFImageCount(const char* path);
int GetPDFbmCount(const char* path);
int GetPDFffCount(const char* path);
int GetPDFfwView(const char* path);
int GetPDFImages(const char* path);
const char* GetPDFDocid(const char* path);
const char* GetPDFwwwlinks(const char* path);
const char* GetPDFCompression(const char* path);
int GetPDFjs(const char* path);
int GetPDFrdf(const char* path);

#ifdef __cplusplus
}
#endif
