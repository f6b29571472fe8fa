// EPS files judged by Ghostscript: whether it runs one without error, and the page it draws of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pfBitmap.h"

namespace kavrel::test {

// True when Ghostscript ("gs") is on the PATH.
bool GhostscriptAvailable();
// Runs the EPS file through gs -q -dSAFER -dNODISPLAY -dBATCH -dNOPAUSE: an empty text when gs ran it
// to its end without error, else what gs said (its exit code first).
std::string GhostscriptEPSErrors(const std::string& epsPath);
// The EPS file as gs -dSAFER -dEPSCrop draws it at the resolution (dpi), anti-aliased (text and graphics
// alpha bits 4, no fill adjustment), as a 24-bit bitmap; nothing when gs fails.
std::optional<TBitmap> GhostscriptEPSPage(const std::string& epsPath, int32_t dpi);

}  // namespace kavrel::test
