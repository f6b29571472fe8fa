// The cairo functions the engine calls, one list per table that takes them (platform/pfLazyLibrary.h):
// the canvas's and the printer's. A program that links cairo in gives exactly these (platform/linked).
#pragma once

// clang-format off
#define KAVREL_CAIRO_FUNCTIONS(X)        \
  X(cairo_append_path)                   \
  X(cairo_clip)                          \
  X(cairo_clip_extents)                  \
  X(cairo_close_path)                    \
  X(cairo_copy_path)                     \
  X(cairo_create)                        \
  X(cairo_curve_to)                      \
  X(cairo_destroy)                       \
  X(cairo_fill)                          \
  X(cairo_format_stride_for_width)       \
  X(cairo_image_surface_create)          \
  X(cairo_image_surface_create_for_data) \
  X(cairo_image_surface_get_data)        \
  X(cairo_image_surface_get_stride)      \
  X(cairo_line_to)                       \
  X(cairo_mask)                          \
  X(cairo_mask_surface)                  \
  X(cairo_move_to)                       \
  X(cairo_new_path)                      \
  X(cairo_paint_with_alpha)              \
  X(cairo_path_destroy)                  \
  X(cairo_pattern_create_for_surface)    \
  X(cairo_pattern_destroy)               \
  X(cairo_pattern_set_extend)            \
  X(cairo_pattern_set_filter)            \
  X(cairo_get_source)                    \
  X(cairo_rectangle)                     \
  X(cairo_restore)                       \
  X(cairo_save)                          \
  X(cairo_set_antialias)                 \
  X(cairo_set_dash)                      \
  X(cairo_set_fill_rule)                 \
  X(cairo_set_line_cap)                  \
  X(cairo_set_line_join)                 \
  X(cairo_set_line_width)                \
  X(cairo_set_miter_limit)               \
  X(cairo_set_operator)                  \
  X(cairo_set_source_rgba)               \
  X(cairo_set_source_surface)            \
  X(cairo_status)                        \
  X(cairo_status_to_string)              \
  X(cairo_stroke)                        \
  X(cairo_surface_destroy)               \
  X(cairo_surface_flush)                 \
  X(cairo_surface_mark_dirty)            \
  X(cairo_surface_status)                \
  X(cairo_transform)                     \
  X(cairo_user_to_device_distance)
// Names such as cairo_create stand in both lists because a table holds just the functions its own
// list names, so a call added to the PDF code needs its name here even when the canvas's list has
// it. The PDF surface constructor stands only here, so the canvas's table does not ask for it.
// cairo_surface_finish makes cairo write the rest of the document through the stream callback, so
// a failed write may show in cairo_surface_status only after it. Each line but the last must end
// in a backslash, and a // comment inside the list would swallow the entries after it.
#define KAVREL_PDF_CAIRO_FUNCTIONS(X)      \
  X(cairo_create)                          \
  X(cairo_destroy)                         \
  X(cairo_pdf_surface_create_for_stream)   \
  X(cairo_scale)                           \
  X(cairo_show_page)                       \
  X(cairo_status)                          \
  X(cairo_status_to_string)                \
  X(cairo_surface_destroy)                 \
  X(cairo_surface_finish)                  \
  X(cairo_surface_status)                  \
  X(cairo_translate)
// clang-format on
