// The built-in Dingbats TrueType font. The font program is not part of the engine yet, so the resource
// reports itself absent; GetDingbatsFontData then gives no bytes. Supplying the font means replacing
// this file with one that returns the font's zlib stream.

#include "engine/fonts/resources/uPDFFontResources.h"

namespace kavrel::resources {

const TFontResource* DingbatsFontResource() {
  return nullptr;
}

}  // namespace kavrel::resources
