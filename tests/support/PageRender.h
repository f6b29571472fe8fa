// A loaded document, its first page and a renderer on it (72 dpi, the bitmap destination, until the test
// sets otherwise), for the renderer's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/fonts/uPDFFontCollection.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfBitmap.h"
#include "tests/support/PageImageCompare.h"
#include "tests/support/TestUtil.h"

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

// Page 1 of the file and of its copy that qpdf encrypts with AES-256 (user password "u"), each rendered
// at 72 dpi, the copy read deciphered: (plain, encrypted). Empty bitmaps with a test failure when the
// copy cannot be made or opened (the caller checks qpdf is installed).
inline std::pair<TBitmap, TBitmap> RenderPlainAndEncrypted(const std::string& file) {
  TTempDir dir;
  const std::string plain = dir.File("plain.pdf"), encrypted = dir.File("encrypted.pdf");
  WriteFileBytes(plain, file);
  if (!QpdfEncrypt(plain, "u o 256", encrypted)) {
    ADD_FAILURE() << "qpdf did not encrypt the page";
    return {};
  }
  TPageRender p(file);
  TPageRender e(ReadFileBytes(encrypted), "u");
  if (!e.Loaded || !e.Document.PasswordAccepted()) {
    ADD_FAILURE() << "the encrypted copy did not open";
    return {};
  }
  e.Renderer.OnResolve = DecryptingResolver(e.Document);
  return {p.Render(), e.Render()};
}

}  // namespace kavrel::test
