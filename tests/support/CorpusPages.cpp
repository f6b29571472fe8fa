/*
 * Lists the corpus PDFs as test parameters and turns each into a test name.
 */
#include "tests/support/CorpusPages.h"

#include <cctype>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

std::vector<std::string> CorpusPdfFiles() {
  const std::string root = CorpusPath("");
  std::vector<std::string> files;
  for (const std::string& path : CorpusFiles("")) files.push_back(path.substr(root.size()));
  return files;
}

std::string CorpusFileTestName(const ::testing::TestParamInfo<std::string>& info) {
  // The index keeps equal file names from different folders apart: "a/x-1.pdf" at index 3 becomes
  // "3_x_1_pdf".
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.substr(info.param.rfind('/') + 1))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace kavrel::test
