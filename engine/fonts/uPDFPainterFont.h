// The font interface of the content-stream writer. It lives with the fonts so that font resources can
// implement it without the font layer depending on the painter.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel {

// What the painter needs of a font resource: the name under which the font is entered in the Font
// resources of the stream. Font resources derive from this class. Every instance gets an identifier that
// is unique among the live instances of the process, so that a saved painter state can name its font as a
// number and find it again (or find nothing once the font is gone).
class TPDFPainterFont {
 public:
  TPDFPainterFont();
  // A copy is another font object and gets its own identifier.
  TPDFPainterFont(const TPDFPainterFont& other);
  TPDFPainterFont& operator=(const TPDFPainterFont& other);
  virtual ~TPDFPainterFont();

  // The resource name without the leading "/".
  virtual std::string GetResourceName() const = 0;

  // The identifier of this font object (1 or more).
  int32_t GetFontObjectId() const { return FFontObjectId; }
  // The live font object with the identifier, nullptr when there is none.
  static TPDFPainterFont* FindFontObject(int32_t id);

 private:
  int32_t FFontObjectId;
};

}  // namespace kavrel
