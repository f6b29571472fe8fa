// The README's C++ rendering example, compiled from the README's own text and run on a one-page file:
// its "pages 1 to 3" stop at the document's last page, and it writes the pages it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/document/uPDFDocument.h"
#include "engine/render/uPDFPageRendering.h"
#include "platform/pfClasses.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestUtil.h"

namespace readme_example {
#include KAVREL_README_RENDER_EXAMPLE
}  // namespace readme_example

using namespace kavrel::test;

namespace {

// Runs the example in a folder of its own and goes back to the folder the test ran in.
int RunExampleIn(const std::string& folder) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  int result = -1;
  try {
    result = readme_example::main();
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);
  return result;
}

}  // namespace

TEST(PageRenderingReadme, ExampleRendersTheFirstPagesOfAOnePageFile) {
  TTempDir dir;
  const std::string content = "1 0 0 rg 10 10 80 30 re f";
  WriteFileBytes(dir.File("file.pdf"), OnePageDocument("/MediaBox [0 0 100 50] /Contents 4 0 R", "",
                                                       {{4, "<< /Length " + std::to_string(content.size()) +
                                                                " >>\nstream\n" + content + "\nendstream"}}));
  EXPECT_EQ(RunExampleIn(dir.Path()), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("page1.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("page2.png")));
  // Without the file the example answers 1 and writes nothing.
  TTempDir empty;
  EXPECT_EQ(RunExampleIn(empty.Path()), 1);
  EXPECT_FALSE(std::filesystem::exists(empty.File("page1.png")));
}
