// cairo and pixman linked into a program that draws, instead of loaded on its first canvas: loading the
// shared cairo maps and relocates X11, xcb, pixman, fontconfig, FreeType and libpng, which costs a small
// page several times what drawing it does. Only programs link this unit (cmake/KavrelLayers.cmake,
// kavrel_link_drawing), never the information libraries; pixman's archive is not position-independent.
//
// The engine's tables of cairo functions (platform/pfCairoFunctions.h) are filled from here through
// LinkedLibraryFunctions, which takes the place of the engine's own answer. cairo's font code, which the
// engine never reaches (it draws glyphs as paths), still names FreeType and fontconfig functions: they
// are given here as forwarders that load their library on the first call, so that a program that reads
// no font never maps either.
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_FONT_FORMATS_H
#include FT_LCD_FILTER_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
// fontconfig's FreeType part after both.
#include <fontconfig/fontconfig.h>

#include <fontconfig/fcfreetype.h>

#include <cstring>
#include <iterator>

#include "platform/pfCairoFunctions.h"
#include "platform/pfLazyLibrary.h"

namespace kavrel {

namespace {

#define KAVREL_LINKED_FUNCTION(name) {#name, reinterpret_cast<void*>(&::name)},
const TLinkedFunction kCairoFunctions[] = {KAVREL_CAIRO_FUNCTIONS(KAVREL_LINKED_FUNCTION)
                                               KAVREL_PDF_CAIRO_FUNCTIONS(KAVREL_LINKED_FUNCTION)};
#undef KAVREL_LINKED_FUNCTION

}  // namespace

const TLinkedFunction* LinkedLibraryFunctions(const char* fileName, size_t& count) {
  if (std::strcmp(fileName, KAVREL_CAIRO_LIBRARY) == 0) {
    count = std::size(kCairoFunctions);
    return kCairoFunctions;
  }
  count = 0;
  return nullptr;
}

}  // namespace kavrel

// The FreeType and fontconfig functions cairo's archive names: ROW(X, result, name, parameters, arguments,
// answer when the library is missing). The table of each library takes X(name) of every row.
// clang-format off
#define KAVREL_CAIRO_FREETYPE_ROWS(ROW, X)                                                                          \
  ROW(X, FT_Error, FT_Bitmap_Convert, (FT_Library l, const FT_Bitmap* s, FT_Bitmap* t, FT_Int a), (l, s, t, a),     \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, FT_Error, FT_Bitmap_Done, (FT_Library l, FT_Bitmap* b), (l, b), FT_Err_Cannot_Open_Resource)               \
  ROW(X, void, FT_Bitmap_New, (FT_Bitmap* b), (b), void())                                                          \
  ROW(X, FT_Error, FT_Done_Face, (FT_Face f), (f), FT_Err_Cannot_Open_Resource)                                     \
  ROW(X, FT_Error, FT_Done_FreeType, (FT_Library l), (l), FT_Err_Cannot_Open_Resource)                              \
  ROW(X, FT_Error, FT_Done_MM_Var, (FT_Library l, FT_MM_Var* m), (l, m), FT_Err_Cannot_Open_Resource)               \
  ROW(X, FT_ULong, FT_Get_First_Char, (FT_Face f, FT_UInt* g), (f, g), 0)                                           \
  ROW(X, FT_Error, FT_Get_Glyph_Name, (FT_Face f, FT_UInt g, FT_Pointer b, FT_UInt n), (f, g, b, n),                \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, FT_Error, FT_Get_MM_Var, (FT_Face f, FT_MM_Var** m), (f, m), FT_Err_Cannot_Open_Resource)                  \
  ROW(X, FT_ULong, FT_Get_Next_Char, (FT_Face f, FT_ULong c, FT_UInt* g), (f, c, g), 0)                             \
  ROW(X, FT_Error, FT_Get_Var_Blend_Coordinates, (FT_Face f, FT_UInt n, FT_Fixed* c), (f, n, c),                    \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, FT_Error, FT_Get_Var_Design_Coordinates, (FT_Face f, FT_UInt n, FT_Fixed* c), (f, n, c),                   \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, const char*, FT_Get_X11_Font_Format, (FT_Face f), (f), nullptr)                                            \
  ROW(X, void, FT_GlyphSlot_Embolden, (FT_GlyphSlot s), (s), void())                                                \
  ROW(X, void, FT_GlyphSlot_Oblique, (FT_GlyphSlot s), (s), void())                                                 \
  ROW(X, FT_Error, FT_Init_FreeType, (FT_Library* l), (l), FT_Err_Cannot_Open_Resource)                             \
  ROW(X, FT_Error, FT_Library_SetLcdFilter, (FT_Library l, FT_LcdFilter f), (l, f), FT_Err_Cannot_Open_Resource)    \
  ROW(X, FT_Error, FT_Load_Glyph, (FT_Face f, FT_UInt g, FT_Int32 o), (f, g, o), FT_Err_Cannot_Open_Resource)       \
  ROW(X, FT_Error, FT_Load_Sfnt_Table, (FT_Face f, FT_ULong t, FT_Long o, FT_Byte* b, FT_ULong* n), (f, t, o, b, n), \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, FT_Error, FT_New_Face, (FT_Library l, const char* p, FT_Long i, FT_Face* f), (l, p, i, f),                 \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, FT_Error, FT_Outline_Decompose, (FT_Outline* o, const FT_Outline_Funcs* f, void* u), (o, f, u),            \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, void, FT_Outline_Get_CBox, (const FT_Outline* o, FT_BBox* b), (o, b), void())                              \
  ROW(X, void, FT_Outline_Transform, (const FT_Outline* o, const FT_Matrix* m), (o, m), void())                     \
  ROW(X, void, FT_Outline_Translate, (const FT_Outline* o, FT_Pos x, FT_Pos y), (o, x, y), void())                  \
  ROW(X, FT_Error, FT_Render_Glyph, (FT_GlyphSlot s, FT_Render_Mode m), (s, m), FT_Err_Cannot_Open_Resource)        \
  ROW(X, FT_Error, FT_Set_Char_Size, (FT_Face f, FT_F26Dot6 w, FT_F26Dot6 h, FT_UInt x, FT_UInt y), (f, w, h, x, y), \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, void, FT_Set_Transform, (FT_Face f, FT_Matrix* m, FT_Vector* d), (f, m, d), void())                        \
  ROW(X, FT_Error, FT_Set_Var_Design_Coordinates, (FT_Face f, FT_UInt n, FT_Fixed* c), (f, n, c),                   \
      FT_Err_Cannot_Open_Resource)                                                                                  \
  ROW(X, void, FT_Vector_Transform, (FT_Vector* v, const FT_Matrix* m), (v, m), void())
#define KAVREL_CAIRO_FONTCONFIG_ROWS(ROW, X)                                                                        \
  ROW(X, FcConfig*, FcConfigGetCurrent, (), (), nullptr)                                                            \
  ROW(X, FcBool, FcConfigSubstitute, (FcConfig* c, FcPattern* p, FcMatchKind k), (c, p, k), FcFalse)                \
  ROW(X, void, FcDefaultSubstitute, (FcPattern* p), (p), void())                                                    \
  ROW(X, FcPattern*, FcFontMatch, (FcConfig* c, FcPattern* p, FcResult* r), (c, p, r), nullptr)                     \
  ROW(X, FT_UInt, FcFreeTypeCharIndex, (FT_Face f, FcChar32 u), (f, u), 0)                                          \
  ROW(X, FcBool, FcInitBringUptoDate, (), (), FcFalse)                                                              \
  ROW(X, FcBool, FcPatternAddBool, (FcPattern* p, const char* o, FcBool b), (p, o, b), FcFalse)                     \
  ROW(X, FcBool, FcPatternAddDouble, (FcPattern* p, const char* o, double d), (p, o, d), FcFalse)                   \
  ROW(X, FcBool, FcPatternAddInteger, (FcPattern* p, const char* o, int i), (p, o, i), FcFalse)                     \
  ROW(X, FcBool, FcPatternAddString, (FcPattern* p, const char* o, const FcChar8* s), (p, o, s), FcFalse)           \
  ROW(X, FcPattern*, FcPatternCreate, (), (), nullptr)                                                              \
  ROW(X, FcBool, FcPatternDel, (FcPattern* p, const char* o), (p, o), FcFalse)                                      \
  ROW(X, void, FcPatternDestroy, (FcPattern* p), (p), void())                                                       \
  ROW(X, FcPattern*, FcPatternDuplicate, (const FcPattern* p), (p), nullptr)                                        \
  ROW(X, FcResult, FcPatternGet, (const FcPattern* p, const char* o, int i, FcValue* v), (p, o, i, v), FcResultNoMatch) \
  ROW(X, FcResult, FcPatternGetBool, (const FcPattern* p, const char* o, int n, FcBool* b), (p, o, n, b),           \
      FcResultNoMatch)                                                                                              \
  ROW(X, FcResult, FcPatternGetFTFace, (const FcPattern* p, const char* o, int n, FT_Face* f), (p, o, n, f),        \
      FcResultNoMatch)                                                                                              \
  ROW(X, FcResult, FcPatternGetInteger, (const FcPattern* p, const char* o, int n, int* i), (p, o, n, i),           \
      FcResultNoMatch)                                                                                              \
  ROW(X, FcResult, FcPatternGetString, (const FcPattern* p, const char* o, int n, FcChar8** s), (p, o, n, s),       \
      FcResultNoMatch)
// clang-format on

#define KAVREL_ROW_NAME(X, result, name, parameters, arguments, missing) X(name)
#define KAVREL_CAIRO_FREETYPE_FUNCTIONS(X) KAVREL_CAIRO_FREETYPE_ROWS(KAVREL_ROW_NAME, X)
#define KAVREL_CAIRO_FONTCONFIG_FUNCTIONS(X) KAVREL_CAIRO_FONTCONFIG_ROWS(KAVREL_ROW_NAME, X)

namespace kavrel {
namespace {

KAVREL_LAZY_API(TCairoFreeTypeApi, CairoFreeType, KAVREL_FREETYPE_LIBRARY, KAVREL_CAIRO_FREETYPE_FUNCTIONS)
KAVREL_LAZY_API(TCairoFontconfigApi, CairoFontconfig, KAVREL_FONTCONFIG_LIBRARY, KAVREL_CAIRO_FONTCONFIG_FUNCTIONS)

}  // namespace
}  // namespace kavrel

// Each forwarder calls the library's own function, or answers as that library would fail when it is missing
// (cairo's C code calls them: nothing may be raised through it).
#define KAVREL_FORWARDER(api, result, name, parameters, arguments, missing) \
  extern "C" result name parameters {                                       \
    const auto* table = ::kavrel::api##Loaded();                            \
    return table ? table->name arguments : missing;                         \
  }
KAVREL_CAIRO_FREETYPE_ROWS(KAVREL_FORWARDER, CairoFreeType)
KAVREL_CAIRO_FONTCONFIG_ROWS(KAVREL_FORWARDER, CairoFontconfig)
