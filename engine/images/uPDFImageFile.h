// Image files read into bitmaps for drawing: every kind the engine places into documents (JPEG, BMP, GIF,
// TIFF and PNG; metafiles are no bitmaps) and PNM. A file is placed as a document places it, into a
// structure of its own, and the image placed is decoded back as a page's image is: what a canvas draws
// from a file is what the file shows once placed (its first page or frame; PNG alpha channels, tRNS
// palette alphas and colour keys, TIFF alpha samples and GIF transparency as alpha; a fax page in
// several strips as one picture; CMYK JPEG and TIFF files as a viewer shows them). The bounds of placing
// and of decoding apply.
#pragma once

#include <string>

#include "platform/pfBitmap.h"

namespace kavrel {

// The image of the file as a 32-bit bitmap (blue, green, red and straight alpha); false, the bitmap
// unchanged, for data that is no image of those kinds or cannot be read. Raises only ELibraryUnavailable
// (platform/pfLibrary.h), when the library that reads the file's kind is missing. It has the form of the
// canvas's image file reader (engine/graphics/uPDFVarnel.h), and this unit's initialization installs it as
// the reader of every canvas made without one (SetDefaultImageFileReader).
bool ReadImageFile(const std::string& data, TBitmap& bitmap);

}  // namespace kavrel
