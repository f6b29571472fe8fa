// Libraries loaded at run time: a library that is missing, is no library or lacks a function fails the
// call that needs it with ELibraryUnavailable naming its file, through the loader's search-folder seam
// (a private folder holding an unusable file of the library's name), and nothing of it outlives the
// seam; a damaged image that a present decoder refuses is still left out of a page that draws.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/facade/uKavrel.h"
#include "engine/render/uPDFRenderer.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"
#include "platform/pfLibrary.h"
#include "platform/pfLinearizer.h"
#include "platform/pfPrinter.h"
#include "platform/pfSigning.h"
#include "platform/pfXML.h"
#include "tests/support/PageFiles.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// A page that fills a grey square at the lower left and draws an image XObject of the filter over the
// upper right quarter.
std::string ImagePage(const std::string& imageEntries, const std::string& data) {
  TPdfBuilder b;
  b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.Add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 64] /Resources << /XObject << /Im 5 0 R >> >> "
        "/Contents 4 0 R >>");
  b.AddStream(4, "", "0.5 g 0 0 32 32 re f q 32 0 0 32 32 32 cm /Im Do Q");
  b.AddStream(5, "/Type /XObject /Subtype /Image /Width 16 /Height 16 " + imageEntries, data);
  b.EndSection("/Root 1 0 R");
  return b.Text();
}

const std::string kDCTEntries = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";

// A folder holding a file of the name that is no library.
struct TBrokenInstall {
  explicit TBrokenInstall(const std::string& library, const std::string& bytes = "this is no library\n") {
    WriteFileBytes(Dir.File(library), bytes);
  }
  TTempDir Dir;
};

// Runs the call and answers the message of the ELibraryUnavailable it raised, with the library named;
// a failure when it raised nothing or something else.
std::string UnavailableMessage(const std::function<void()>& call, const std::string& library) {
  try {
    call();
  } catch (const ELibraryUnavailable& e) {
    EXPECT_EQ(e.Library().substr(e.Library().rfind('/') + 1), library);
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "raised another failure: " << e.what();
    return {};
  }
  ADD_FAILURE() << "the call did not fail";
  return {};
}

void RenderFirstPage(const std::string& file) {
  TPageRender render(file);
  ASSERT_TRUE(render.Loaded);
  render.Render();
}

TEST(LibraryLoading, ASearchFolderHoldingTheFileComesFirstAndEnds) {
  EXPECT_EQ(LibraryInSearchFolder(KAVREL_TEST_JPEG_LIBRARY), "");
  {
    TBrokenInstall broken(KAVREL_TEST_JPEG_LIBRARY);
    TLibrarySearchFolder folder(broken.Dir.Path());
    EXPECT_EQ(LibraryInSearchFolder(KAVREL_TEST_JPEG_LIBRARY), broken.Dir.File(KAVREL_TEST_JPEG_LIBRARY));
    EXPECT_EQ(LibraryInSearchFolder(KAVREL_TEST_TIFF_LIBRARY), "") << "what the folder lacks loads as always";
    EXPECT_EQ(LibraryInSearchFolder("sub/libjpeg.so.62"), "");
    {
      TTempDir other;
      TLibrarySearchFolder inner(other.Path());
      EXPECT_EQ(LibraryInSearchFolder(KAVREL_TEST_JPEG_LIBRARY), "");
    }
    EXPECT_NE(LibraryInSearchFolder(KAVREL_TEST_JPEG_LIBRARY), "") << "the outer folder is back";
  }
  EXPECT_EQ(LibraryInSearchFolder(KAVREL_TEST_JPEG_LIBRARY), "");
  TDynamicLibrary library;
  EXPECT_FALSE(library.Load("/nonexistent/libnothing.so"));
  EXPECT_NE(library.LoadFailure().find("libnothing.so"), std::string::npos) << library.LoadFailure();
}

// Every library the engine loads at run time that a test can break: the call that needs it fails with
// the library's file name and the system's reason, and the same call works again once the seam ends
// (nothing of the broken load is kept).
TEST(LibraryLoading, AnUnusableLibraryFailsTheCallThatNeedsIt) {
  struct TCase {
    const char* Library;
    std::function<void()> Call;
    bool Again = true;  // run again once the seam ends (a print job would go to whatever server there is)
  };
  const std::string jpegPage = ImagePage(kDCTEntries, "\xFF\xD8\xFF\xE0 not a whole JPEG");
  const std::vector<TCase> cases = {
      {KAVREL_TEST_JPEG_LIBRARY, [&] { RenderFirstPage(jpegPage); }},
      {KAVREL_TEST_OPENJPEG_LIBRARY,
       [] { RenderFirstPage(ImagePage("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode", "jpx")); }},
      {KAVREL_TEST_TIFF_LIBRARY,
       [] {
         RenderFirstPage(ImagePage(
             "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >>",
             std::string(8, '\0')));
       }},
      {"libKavrel.jbig2.so",
       [] {
         RenderFirstPage(
             ImagePage("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", std::string(40, '\0')));
       }},
      {KAVREL_TEST_CAIRO_LIBRARY, [] { RenderFirstPage(TextPagesDocument(1, "cairo")); }},
      {KAVREL_TEST_FREETYPE_LIBRARY,
       [] {
         TFontFace face;
         OpenFontFile(KAVREL_TEST_DATA_DIR "/none.ttf", face);
       }},
      {KAVREL_TEST_FONTCONFIG_LIBRARY,
       [] {
         TFontFace face;
         FindFontFace(TFontFaceRequest{"DejaVu Sans"}, face);
       }},
      {KAVREL_TEST_LIBXML2_LIBRARY,
       [] {
         TXMLDocument xml;
         xml.LoadXML("<a/>");
       }},
      {KAVREL_TEST_CRYPTO_LIBRARY, [] { TPKCS12Signer signer; }},
      {KAVREL_TEST_QPDF_LIBRARY,
       [] {
         TTempDir dir;
         WriteFileBytes(dir.File("in.pdf"), TextPagesDocument(1, "lin"));
         LinearizePdfFile(dir.File("in.pdf"), dir.File("out.pdf"));
       }},
      {KAVREL_TEST_CUPS_LIBRARY,
       [] {
         TKavrel k;
         ASSERT_EQ(k.LoadFromString(TextPagesDocument(1, "print")), 1);
         k.PrintDocument("kavrel_a", 1, 1, 0);
       },
       false},
      {KAVREL_TEST_CUPS_LIBRARY,
       [] {
         TKavrel k;
         std::string names;
         k.GetPrinterNames(names);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Library);
    {
      TBrokenInstall broken(c.Library);
      TLibrarySearchFolder folder(broken.Dir.Path());
      const std::string message = UnavailableMessage(c.Call, c.Library);
      EXPECT_EQ(message.rfind("The library ", 0), 0u) << message;
      EXPECT_NE(message.find(std::string(c.Library) + " cannot be loaded: "), std::string::npos) << message;
      EXPECT_NE(message.find(broken.Dir.File(c.Library)), std::string::npos) << "the system's reason: " << message;
    }
    // The installed library again: whatever the call answers, it is not for want of the library.
    if (!c.Again) continue;
    try {
      c.Call();
    } catch (const ELibraryUnavailable& e) {
      ADD_FAILURE() << "the broken load outlived its folder: " << e.what();
    } catch (const std::exception&) {
    }
  }
}

// A file that is a library, but not the one the engine wants: the first function it lacks is named.
TEST(LibraryLoading, ALibraryLackingAFunctionIsNamedWithTheFunction) {
  const std::string zlib = ModuleFileNameOf(reinterpret_cast<const void*>(&zlibVersion));
  ASSERT_FALSE(zlib.empty());
  TBrokenInstall wrong(KAVREL_TEST_JPEG_LIBRARY, ReadFileBytes(zlib));
  TLibrarySearchFolder folder(wrong.Dir.Path());
  const std::string message =
      UnavailableMessage([] { RenderFirstPage(ImagePage(kDCTEntries, "\xFF\xD8\xFF")); }, KAVREL_TEST_JPEG_LIBRARY);
  EXPECT_NE(message.find("it lacks the function jpeg_"), std::string::npos) << message;
}

// The facade's methods that answer failure answer it for a missing library too; those that let failures
// pass let this one pass, on an encrypted document as on a plain one.
TEST(LibraryLoading, FacadeCallsFailForAMissingLibrary) {
  const std::string page = ImagePage(kDCTEntries, "\xFF\xD8\xFF\xE0 not a whole JPEG");
  std::vector<std::string> files = {page};
  TTempDir dir;
  if (ToolAvailable("qpdf")) {
    WriteFileBytes(dir.File("plain.pdf"), page);
    ASSERT_TRUE(QpdfEncrypt(dir.File("plain.pdf"), "u o 256", dir.File("aes.pdf")));
    files.push_back(ReadFileBytes(dir.File("aes.pdf")));
  }
  TBrokenInstall broken(KAVREL_TEST_JPEG_LIBRARY);
  TLibrarySearchFolder folder(broken.Dir.Path());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "plain" : "AES-256");
    TKavrel k;
    ASSERT_EQ(k.LoadFromString(files[i]), 1);
    if (i > 0) k.SetPassword("u");
    std::string bytes;
    const std::string message =
        UnavailableMessage([&] { k.RenderPageToString(72, 1, 1, 1.0, 0, bytes); }, KAVREL_TEST_JPEG_LIBRARY);
    EXPECT_NE(message.find(KAVREL_TEST_JPEG_LIBRARY), std::string::npos) << message;
    EXPECT_TRUE(bytes.empty()) << "no page is handed out without its image";
  }
  TKavrel k;
  {
    TBrokenInstall qpdf(KAVREL_TEST_QPDF_LIBRARY);
    TLibrarySearchFolder qpdfFolder(qpdf.Dir.Path());
    WriteFileBytes(dir.File("in.pdf"), TextPagesDocument(1, "lin"));
    EXPECT_EQ(k.GhostScriptGetLinearized(dir.File("in.pdf"), dir.File("out.pdf")), 0) << "answers failure";
    EXPECT_FALSE(FileExistsUtf8(dir.File("out.pdf")));
  }
}

// With libjpeg and OpenJPEG there, an image they refuse is left out (as before: no warning, and the image
// list still lists it with its size) and the rest of the page draws.
TEST(LibraryLoading, ADamagedImageIsLeftOutOfAPageThatDraws) {
  for (const std::string& entries :
       {kDCTEntries, std::string("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /JPXDecode")}) {
    SCOPED_TRACE(entries);
    TPageRender render(ImagePage(entries, "\xFF\xD8\xFF\xE0\x00\x10JFIF damaged beyond reading"));
    ASSERT_TRUE(render.Loaded);
    TBitmap* bitmap = nullptr;
    ASSERT_NO_THROW(bitmap = &render.Render());
    ASSERT_EQ(bitmap->Width(), 64);
    const auto red = [&](int32_t x, int32_t y) { return bitmap->GetPixelColor(x, y) & 0xFF; };
    EXPECT_NEAR(red(8, 56), 0x80, 2) << "the grey square below the image";
    EXPECT_EQ(red(56, 8), 0xFFu) << "nothing where the image is";
  }
}

}  // namespace
