// A loaded document, its first page and a renderer on it (72 dpi, the bitmap destination, until the test
// sets otherwise), for the renderer's tests.
#pragma once

#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"

namespace kavrel::test {

struct TPageRender {
  explicit TPageRender(const std::string& file, const std::string& password = "") {
    Loaded = Document.LoadFromString(file);
    if (!password.empty()) Document.SetPassword(password);
    Renderer.Page = Document.PageTree()->GetPage(1);
  }
  TBitmap& Render() {
    Renderer.RenderPage();
    return Renderer.Bitmap;
  }
  TPDFDocument Document;
  TPDFFontCollection Fonts;
  TPDFRenderer Renderer{&Fonts};
  bool Loaded = false;
};

}  // namespace kavrel::test
