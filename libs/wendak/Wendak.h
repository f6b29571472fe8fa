// Wendak: the security of a PDF file. Every function takes the path of the file as a zero-terminated
// Windows-1252 text. 9001: no such file; 9002: the path does not contain ".PDF"; 0 also when the engine
// failed. The seven permission functions answer 1 allowed, 0 not allowed; the password functions 1 when
// the password is set; GetPDFSecMethod 0 none, 1 standard handler with RC4, 2 standard handler with AES,
// 3 another handler; GetPDFEncLevel 0 none, 1 RC4 40-bit, 2 RC4 longer key, 3 AES, 4 another handler.
// Calls must not overlap.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int GetPDFPrintA(const char* path);
int GetPDFCopyA(const char* path);
int GetPDFChangeA(const char* path);
int GetPDFCommentA(const char* path);
int GetPDFFFieldA(const char* path);
int GetPDFContentA(const char* path);
int GetPDFDocAssemblyA(const char* path);
int GetPDFUPassw(const char* path);
int GetPDFMPassw(const char* path);
int GetPDFSecMethod(const char* path);
int GetPDFEncLevel(const char* path);

#ifdef __cplusplus
}
#endif
