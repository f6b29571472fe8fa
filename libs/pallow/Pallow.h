// Pallow: the layout of a PDF file. Every function takes the path of the file as a zero-terminated
// Windows-1252 text. 9001 ("9001"): no such file; 9002 ("9002"): the path does not contain ".PDF".
// GetPDFPageWidth, GetPDFPageHeight, GetPDFFormat and GetPDFLayerCount ask the engine about the first
// page (0 when it failed; a file it cannot load answers as a blank 612 x 792 page); GetPDFPageWidth
// answers 9101 for files of 25000 KB or more. GetPDFColourStyle, GetPDFPageLayout, GetPDFPageMode and
// GetPDFeFonts search the raw bytes of the whole file for fixed markers (0, or an empty text, when the
// file cannot be read). The text of GetPDFeFonts is owned by the library and stays valid until its next
// call. Calls must not overlap.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int GetPDFPageWidth(const char* path);
int GetPDFPageHeight(const char* path);
int GetPDFFormat(const char* path);
int GetPDFColourStyle(const char* path);
int GetPDFLayerCount(const char* path);
int GetPDFPageLayout(const char* path);
int GetPDFPageMode(const char* path);
const char* GetPDFeFonts(const char* path);

#ifdef __cplusplus
}
#endif
