// cairo as a caller of the engine sees it: the tests that hand the engine a cairo context of their own
// load the library themselves (the engine only loads it on first use) and take the functions they call.
#pragma once

#include "platform/pfLibrary.h"

typedef struct _cairo cairo_t;

namespace kavrel::test {

struct TCallerCairo {
  void* Handle = SharedLibraryHandle("libcairo.so.2");
  template <typename F>
  F* Get(const char* name) const {
    return Handle ? reinterpret_cast<F*>(SharedLibrarySymbol(Handle, name)) : nullptr;
  }
  // The functions every such test needs: an image surface, a context on it, its status, and both freed.
  void* (*const create_surface)(int, int, int) = Get<void*(int, int, int)>("cairo_image_surface_create");
  cairo_t* (*const create)(void*) = Get<cairo_t*(void*)>("cairo_create");
  void (*const destroy)(cairo_t*) = Get<void(cairo_t*)>("cairo_destroy");
  void (*const destroy_surface)(void*) = Get<void(void*)>("cairo_surface_destroy");
  int (*const status)(cairo_t*) = Get<int(cairo_t*)>("cairo_status");
  bool Complete() const { return create_surface && create && destroy && destroy_surface && status; }
};

}  // namespace kavrel::test
