#include "engine/images/JBig2.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfFiles.h"
#include "platform/pfLibrary.h"
#include "tests/support/CpuCeiling.h"
#include "tests/support/PageRender.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace kavrel {
namespace {

std::string Fixture(const std::string& name) {
  return test::ReadFileBytes(std::string(KAVREL_TEST_DATA_DIR) + "/jbig2/" + name);
}

std::string FakeFolder(const std::string& kind) {
  return std::string(KAVREL_FAKE_JBIG2_DIR) + "/" + kind;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// Points the bridge at a folder and TMPDIR at a private folder for one test; both put back after.
class JBig2BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) FOldTemp = old;
    ::setenv("TMPDIR", FTemp.Path().c_str(), 1);
  }
  void TearDown() override {
    SetJBIG2LibraryFolder("");
    if (FOldTemp)
      ::setenv("TMPDIR", FOldTemp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // True while the library of that folder is loaded in the process.
  static bool Resident(const std::string& folder) {
    void* handle = dlopen((folder + "/" + kJBIG2LibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }

  test::TTempDir FTemp;
  std::optional<std::string> FOldTemp;
};

// Holds a fake library open so that its record outlives the bridge's own load and unload.
class THeldFake {
 public:
  explicit THeldFake(const std::string& kind)
      : FHandle(dlopen((FakeFolder(kind) + "/" + kJBIG2LibraryName).c_str(), RTLD_NOW)) {
    if (FHandle) reinterpret_cast<void (*)()>(dlsym(FHandle, "fake_reset"))();
  }
  ~THeldFake() {
    if (FHandle) dlclose(FHandle);
  }
  THeldFake(const THeldFake&) = delete;
  THeldFake& operator=(const THeldFake&) = delete;
  bool Loaded() const { return FHandle != nullptr; }
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(dlsym(FHandle, name));
  }
  int32_t Closes() const { return Get<int32_t (*)()>("fake_close_count")(); }
  std::vector<int32_t> Pieces() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < Get<int32_t (*)()>("fake_piece_count")(); ++i)
      out.push_back(Get<int32_t (*)(int32_t)>("fake_piece_size")(i));
    return out;
  }

 private:
  void* FHandle;
};

class TThrowingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void*, int64_t) override { throw std::runtime_error("read failed"); }
};

TEST_F(JBig2BridgeTest, MissingLibraryAnswersOne) {
  SetJBIG2LibraryFolder(FTemp.Path());
  EXPECT_EQ(JBIG2LibraryFileName(), FTemp.Path() + "/" + kJBIG2LibraryName);
  TMemoryStream input(std::string(100, 'x')), output;
  EXPECT_EQ(JBIG2DecodeStream(input, output), 1);
  EXPECT_EQ(JBIG2DecodeWithGlobals("a", "b", "c"), 1);
  EXPECT_TRUE(output.Data().empty());
  std::string pnm = "kept";
  // A missing library is no fault of the data: the decoding fails with the library's name rather than
  // answering a refused image.
  EXPECT_THROW(DecodeJBIG2(Fixture("page_g.jb2"), Fixture("glob.jb2"), pnm), ELibraryUnavailable);
  try {
    DecodeJBIG2(Fixture("page.jb2"), "", pnm);
    ADD_FAILURE() << "decoded without the library";
  } catch (const ELibraryUnavailable& e) {
    EXPECT_EQ(e.Library(), FTemp.Path() + "/" + kJBIG2LibraryName);
    EXPECT_NE(e.Message().find("The library " + FTemp.Path() + "/" + kJBIG2LibraryName + " cannot be loaded"),
              std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(pnm, "kept");
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());  // no temporary files left
}

TEST_F(JBig2BridgeTest, StreamRunWithFakeLibraries) {
  std::string data(2500, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  {  // Pieces of 1024, 1024 and 452 bytes; the output is what the library reads back; closed once.
    SetJBIG2LibraryFolder(FakeFolder("echo"));
    THeldFake fake("echo");
    ASSERT_TRUE(fake.Loaded());
    TMemoryStream input(data), output;
    input.SetPosition(2000);  // the run rewinds
    EXPECT_EQ(JBIG2DecodeStream(input, output), 0);
    EXPECT_EQ(fake.Pieces(), (std::vector<int32_t>{1024, 1024, 452}));
    EXPECT_EQ(output.Data(), data);
    EXPECT_EQ(fake.Closes(), 1);
    // A stream that raises: the exception passes, the run is still closed.
    TThrowingStream broken(data);
    EXPECT_THROW(JBIG2DecodeStream(broken, output), std::runtime_error);
    EXPECT_EQ(fake.Closes(), 2);
    std::string pnm;
    ASSERT_TRUE(DecodeJBIG2(data, "", pnm));
    EXPECT_EQ(pnm, data);
  }
  struct TCase {
    const char* Kind;
    int32_t Closes;  // -1: the library has no close
  };
  for (const TCase c : {TCase{"emptyread", 1}, TCase{"failinit", 0}, TCase{"globalsonly", -1}}) {
    SCOPED_TRACE(c.Kind);
    SetJBIG2LibraryFolder(FakeFolder(c.Kind));
    {
      THeldFake fake(c.Kind);
      ASSERT_TRUE(fake.Loaded());
      TMemoryStream input(data), output;
      EXPECT_EQ(JBIG2DecodeStream(input, output), 1);
      EXPECT_TRUE(output.Data().empty());
      if (c.Closes >= 0) {
        EXPECT_EQ(fake.Closes(), c.Closes);
      }
    }
    // Freed after the call.
    TMemoryStream input(data), output;
    EXPECT_EQ(JBIG2DecodeStream(input, output), 1);
    EXPECT_FALSE(Resident(FakeFolder(c.Kind)));
  }
}

TEST_F(JBig2BridgeTest, GlobalsGoThroughPrivateTemporaryFiles) {
  SetJBIG2LibraryFolder(FakeFolder("globalsonly"));
  THeldFake fake("globalsonly");
  ASSERT_TRUE(fake.Loaded());
  std::string pnm;
  ASSERT_TRUE(DecodeJBIG2("page data", "globals", pnm));
  EXPECT_EQ(pnm, "page data");  // the fake copies the data file to the output
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(fake.Get<uint32_t (*)(int32_t)>("fake_file_mode")(i), 0600u);
  for (int32_t i = 0; i < 3; ++i) {
    const std::string name = fake.Get<const char* (*)(int32_t)>("fake_file_name")(i);
    EXPECT_EQ(name.rfind(FTemp.Path() + "/", 0), 0u) << name;
  }
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());
  EXPECT_EQ(JBIG2DecodeWithGlobals("/nonexistent/a", "/nonexistent/b", FTemp.File("out")), 1);
}

// Only a library that ran on the data and gave no page refuses it; a library that cannot decode at all
// (missing, without the exports of the way taken, a run that does not start) is a failure of the
// installation, told apart whatever the texts say.
TEST_F(JBig2BridgeTest, OnlyARunOnTheDataRefusesIt) {
  struct TCase {
    const char* Name;
    std::string Folder;
    std::string Data, Globals;
    bool Decoded, Refused;
    const char* Reason;  // in the failure, or in the message of ELibraryUnavailable (the installation's fault)
    bool Raises = false;
  };
  const std::vector<TCase> cases = {
      {"run gives the page", FakeFolder("echo"), "page", "", true, false, ""},
      {"file call gives the page", FakeFolder("globalsonly"), "page", "globals", true, false, ""},
      {"run gives nothing", FakeFolder("emptyread"), "page", "", false, true, "could not decode"},
      {"run on no data", FakeFolder("echo"), "", "", false, true, "could not decode"},
      {"file call gives nothing", FakeFolder("echo"), "", "globals", false, true, "could not decode"},
      {"no run exports", FakeFolder("globalsonly"), "page", "", false, false, "lacks the decoding exports", true},
      {"run does not start", FakeFolder("failinit"), "page", "", false, false, "did not start", true},
      {"no library", FTemp.Path(), "page", "globals", false, false, "cannot be loaded", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetJBIG2LibraryFolder(c.Folder);
    std::string pnm, failure;
    if (c.Raises) {
      try {
        DecodeJBIG2(c.Data, c.Globals, pnm, &failure);
        ADD_FAILURE() << "no failure raised";
      } catch (const ELibraryUnavailable& e) {
        EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(kJBIG2LibraryName), std::string::npos) << e.Message();
      }
      continue;
    }
    bool refused = !c.Refused;
    EXPECT_EQ(DecodeJBIG2(c.Data, c.Globals, pnm, &failure, &refused), c.Decoded);
    EXPECT_EQ(refused, c.Refused);
    if (c.Decoded) {
      EXPECT_EQ(pnm, c.Data);
      continue;
    }
    EXPECT_NE(failure.find(c.Reason), std::string::npos) << failure;
  }
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());
}

TEST_F(JBig2BridgeTest, RealLibraryDecodesLikeJbig2dec) {
  // The library beside the test program: the folder of the module that carries the engine.
  const std::string reference = Fixture("ref.pbm");
  struct TCase {
    const char* Page;
    const char* Globals;
  };
  for (const TCase c : {TCase{"page.jb2", nullptr}, TCase{"page_g.jb2", "glob.jb2"}}) {
    SCOPED_TRACE(c.Page);
    std::string pnm;
    ASSERT_TRUE(DecodeJBIG2(Fixture(c.Page), c.Globals ? Fixture(c.Globals) : "", pnm));
    EXPECT_EQ(test::ToHex(pnm), test::ToHex(reference));
    TBitmap bitmap;
    if (bitmap.LoadFromPNM(pnm)) {
      EXPECT_EQ(bitmap.Width(), 203);
      EXPECT_EQ(bitmap.Height(), 61);
    }
    if (!test::ToolAvailable("jbig2dec")) continue;
    test::TTempDir dir;
    test::WriteFileBytes(dir.File("page"), Fixture(c.Page));
    std::string command = "jbig2dec -q -t pbm -o " + test::ShellQuote(dir.File("out.pbm")) + " ";
    if (c.Globals) {
      test::WriteFileBytes(dir.File("globals"), Fixture(c.Globals));
      command += test::ShellQuote(dir.File("globals")) + " ";
    } else {
      command += "-e ";
    }
    command += test::ShellQuote(dir.File("page"));
    ASSERT_EQ(test::RunCommand(command).ExitCode, 0) << command;
    EXPECT_EQ(test::ToHex(pnm), test::ToHex(test::ReadFileBytes(dir.File("out.pbm"))));
  }
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());
}

TEST_F(JBig2BridgeTest, RealLibraryRefusesDamagedData) {
  const std::string page = Fixture("page.jb2");
  // A page information segment claiming 2^31 - 1 x 2^31 - 1 pixels.
  std::string huge = page;
  for (size_t i = 11; i < 19; ++i) huge[i] = (i == 11 || i == 15) ? '\x7F' : '\xFF';
  const std::string inputs[] = {"", page.substr(0, 10), std::string(300, '\xFF'), huge};
  for (const auto& input : inputs) {
    std::string pnm;
    DecodeJBIG2(input, "", pnm);  // must not crash or exhaust memory
    DecodeJBIG2(input, page.substr(0, 30), pnm);
  }
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());
}

// Without a folder set, the library is looked for beside the module that carries the engine (here the
// test program, which links it), then in the install tree's and the build tree's library folders: a
// program built on the engine without a copy beside it still finds the build's own library.
TEST_F(JBig2BridgeTest, LibraryIsFoundBesideTheEngineThenInTheInstallAndBuildFolders) {
  const std::vector<std::string> folders = JBIG2LibraryFolders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], FolderOf(ModuleFileNameOf(reinterpret_cast<const void*>(&Fixture))));
  for (const std::string& folder : folders) {
    EXPECT_EQ(folder.front(), '/') << folder;
    EXPECT_EQ(folder.back(), '/') << folder;
  }
  EXPECT_TRUE(FileExistsUtf8(folders[2] + kJBIG2LibraryName)) << "the build tree's lib folder: " << folders[2];
  EXPECT_EQ(JBIG2LibraryFileName(), folders[0] + kJBIG2LibraryName);

  // The first folder that holds the file wins.
  test::TTempDir empty, first, second;
  test::WriteFileBytes(first.File(kJBIG2LibraryName), "");
  test::WriteFileBytes(second.File(kJBIG2LibraryName), "");
  EXPECT_EQ(FindJBIG2Library({empty.Path() + "/", first.Path() + "/", second.Path() + "/"}),
            first.File(kJBIG2LibraryName));
  EXPECT_EQ(FindJBIG2Library({empty.Path() + "/", second.Path() + "/"}), second.File(kJBIG2LibraryName));
  EXPECT_EQ(FindJBIG2Library({empty.Path() + "/"}), "");
  EXPECT_EQ(FindJBIG2Library({}), "");
}

// A JBIG2 image without its decoder library fails the rendering of its page, with the reason, on every
// destination: the page is not handed out with the image left blank for want of the library. An image
// whose data the decoder refuses is left out, as the other readers leave it, and a warning names it.
TEST_F(JBig2BridgeTest, AnUndecodableImageIsLeftOutOrFailsTheRendering) {
  const std::string page = Fixture("page.jb2");
  auto file = [](const std::string& data, bool inlineImage) {
    test::TPdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    b.Add(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 203 61] /Resources << /XObject << /Im 5 0 R >> >> "
          "/Contents 4 0 R >>");
    const std::string content = inlineImage ? "q 203 0 0 61 0 0 cm BI /W 203 /H 61 /CS /G /BPC 1 /F /JBIG2Decode /L " +
                                                  std::to_string(data.size()) + " ID " + data + "\nEI Q"
                                            : std::string("q 203 0 0 61 0 0 cm /Im Do Q");
    b.AddStream(4, "", content);
    b.AddStream(5,
                "/Type /XObject /Subtype /Image /Width 203 /Height 61 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                "/Filter /JBIG2Decode",
                data);
    b.EndSection("/Root 1 0 R");
    return b.Text();
  };
  struct TCase {
    const char* Name;
    std::string Folder;  // empty: the library found as it is installed for the tests
    std::string Data;
    const char* Reason;  // nullptr: drawn
    bool Fails;          // the page fails; else the image is left out with a warning
  };
  const std::vector<TCase> cases = {
      {"decoded", "", page, nullptr, false},
      {"no library", FTemp.Path(), page, "cannot be loaded", true},
      {"library yields nothing", FakeFolder("emptyread"), page, "could not decode", false},
      {"library without the run", FakeFolder("globalsonly"), page, "lacks the decoding exports", true},
      {"run does not start", FakeFolder("failinit"), page, "did not start", true},
      {"damaged data", "", std::string(300, '\xFF'), "could not decode", false},
  };
  const uint8_t destinations[] = {TPDFRenderer::rdBitmap, TPDFRenderer::rdEPS, TPDFRenderer::rdImageList};
  for (const TCase& c : cases) {
    SetJBIG2LibraryFolder(c.Folder);
    for (const bool inlineImage : {false, true}) {
      for (const uint8_t destination : destinations) {
        if (inlineImage && destination == TPDFRenderer::rdImageList) continue;  // inline images are not listed
        SCOPED_TRACE(std::string(c.Name) + (inlineImage ? ", inline" : ", XObject") + ", destination " +
                     std::to_string(destination));
        test::TPageRender render(file(c.Data, inlineImage));
        ASSERT_TRUE(render.Loaded);
        TPDFImageList list;
        render.Renderer.Destination = destination;
        render.Renderer.ImageList = &list;
        if (!c.Reason) {
          EXPECT_NO_THROW(render.Renderer.RenderPage());
          if (destination == TPDFRenderer::rdBitmap) {
            int32_t dark = 0;
            for (int32_t y = 0; y < render.Renderer.Bitmap.Height(); ++y)
              for (int32_t x = 0; x < render.Renderer.Bitmap.Width(); ++x)
                dark += render.Renderer.Bitmap.GetPixelColor(x, y) == 0;
            EXPECT_GT(dark, 500);
          }
          continue;
        }
        std::string message;
        try {
          render.Renderer.RenderPage();
          if (c.Fails) ADD_FAILURE() << "rendered without the image";
          ASSERT_EQ(render.Renderer.Warnings.size(), c.Fails ? 0u : 1u);
          if (!c.Fails) message = render.Renderer.Warnings[0];
        } catch (const ELibraryUnavailable& e) {
          // The installation's fault: the page fails with the library's name.
          if (!c.Fails) ADD_FAILURE() << "the page failed: " << e.Message();
          EXPECT_NE(e.Message().find(kJBIG2LibraryName), std::string::npos) << e.Message();
          EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << e.Message();
          continue;
        } catch (const ERenderError& e) {
          if (!c.Fails) ADD_FAILURE() << "the page failed: " << e.Message();
          message = e.Message();
        }
        EXPECT_NE(message.find(c.Reason), std::string::npos) << message;
        EXPECT_NE(message.find(inlineImage ? "inline image" : "5 0 R"), std::string::npos) << message;
      }
    }
  }
  EXPECT_TRUE(FilesIn(FTemp.Path()).empty());
}

// One segment of an embedded JBIG2 stream: number, type, page 1, no referred segments.
std::string Segment(uint32_t number, uint8_t type, const std::string& data) {
  return test::U32(number) + std::string{char(type), '\0', '\1'} + test::U32(uint32_t(data.size())) + data;
}

TEST_F(JBig2BridgeTest, RealLibraryBoundsWorkOnClaimedSizes) {
  // A page and three arithmetic-coded regions of 30000 x 30000 pixels from two bytes of data each: the
  // decoder would work through 2.7 * 10^9 pixels past the data's end; the library refuses the memory.
  const std::string size = test::U32(30000) + test::U32(30000);
  const std::string page = Segment(0, 48, size + test::U32(0) + test::U32(0) + std::string(3, '\0'));
  const std::string at = test::Bytes({3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
  const std::string region = Segment(
      9, 38, size + test::U32(0) + test::U32(0) + std::string(1, '\0') + std::string(1, '\0') + at + "\x12\x34");
  const double start = test::ThreadCpuSeconds();
  std::string pnm;
  DecodeJBIG2(page + region + region + region + Segment(20, 49, ""), "", pnm);
  // Took 0.01 s of CPU under the sanitizers on a busy machine: 500x headroom.
  EXPECT_CPU_WITHIN(start, 5.0);
}

}  // namespace
}  // namespace kavrel
