// cairo as a caller of the engine sees it: the tests that hand the engine a cairo context of their own
// take the functions they call from the cairo the engine draws with. Where the tests link cairo in
// (KAVREL_CAIRO_LINKED) that is the linked-in one, named here; else the tests load the shared library
// themselves (the engine only loads it on first use). A context of one copy of cairo is never handed to
// another.
#pragma once

#include <cstring>

#include "platform/pfLibrary.h"

#if KAVREL_CAIRO_LINKED
#include <cairo.h>
#else
typedef struct _cairo cairo_t;
#endif

namespace kavrel::test {

#if KAVREL_CAIRO_LINKED
// The functions the tests call on a context of their own.
// clang-format off
#define KAVREL_CALLER_CAIRO_FUNCTIONS(X) \
  X(cairo_clip)                          \
  X(cairo_clip_extents)                  \
  X(cairo_create)                        \
  X(cairo_destroy)                       \
  X(cairo_get_line_width)                \
  X(cairo_has_current_point)             \
  X(cairo_image_surface_create)          \
  X(cairo_image_surface_get_data)        \
  X(cairo_image_surface_get_stride)      \
  X(cairo_move_to)                       \
  X(cairo_paint)                         \
  X(cairo_rectangle)                     \
  X(cairo_set_line_width)                \
  X(cairo_set_source_rgb)                \
  X(cairo_status)                        \
  X(cairo_surface_destroy)               \
  X(cairo_surface_finish)                \
  X(cairo_surface_flush)                 \
  X(cairo_translate)                     \
  X(cairo_user_to_device)
// clang-format on
#define KAVREL_CALLER_CAIRO_ENTRY(name) {#name, reinterpret_cast<void*>(&::name)},
inline void* LinkedCairoFunction(const char* name) {
  static const TLinkedFunction functions[] = {KAVREL_CALLER_CAIRO_FUNCTIONS(KAVREL_CALLER_CAIRO_ENTRY)};
  for (const TLinkedFunction& f : functions)
    if (std::strcmp(f.Name, name) == 0) return f.Address;
  return nullptr;
}
#undef KAVREL_CALLER_CAIRO_ENTRY
#undef KAVREL_CALLER_CAIRO_FUNCTIONS
#endif

struct TCallerCairo {
#if KAVREL_CAIRO_LINKED
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(LinkedCairoFunction(name));
  }
#else
  void* Handle = SharedLibraryHandle("libcairo.so.2");
  template <typename F>
  F* Get(const char* name) const {
    return Handle ? reinterpret_cast<F*>(SharedLibrarySymbol(Handle, name)) : nullptr;
  }
#endif
  // The functions every such test needs: an image surface, a context on it, its status, and both freed.
  void* (*const create_surface)(int, int, int) = Get<void*(int, int, int)>("cairo_image_surface_create");
  cairo_t* (*const create)(void*) = Get<cairo_t*(void*)>("cairo_create");
  void (*const destroy)(cairo_t*) = Get<void(cairo_t*)>("cairo_destroy");
  void (*const destroy_surface)(void*) = Get<void(void*)>("cairo_surface_destroy");
  int (*const status)(cairo_t*) = Get<int(cairo_t*)>("cairo_status");
  bool Complete() const {
    return create_surface && create && destroy && destroy_surface && status;
  }
};

}  // namespace kavrel::test
