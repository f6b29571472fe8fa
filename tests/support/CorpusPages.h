// The pages of the shared corpus that the drawing tests compare with pdftoppm: text of several font kinds,
// vector drawing, images of several filters and colour spaces, shadings, shading and tiling patterns,
// transparency groups, soft masks and translucent fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrel::test {

struct TCorpusPage {
  const char* File;  // below the corpus folder
  int32_t Page;      // 1-based
  const char* What;  // what the page exercises
};

inline constexpr size_t kPageCount = 26;
extern const TCorpusPage kPages[kPageCount];

// Every PDF file of the corpus, as paths below the corpus folder: the parameters of tests that take one
// corpus file a test, so that the shards of a test executable share the corpus.
std::vector<std::string> CorpusPdfFiles();
// The name of such a test: its index and the file's name with every character other than a letter or a
// digit made "_".
std::string CorpusFileTestName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace kavrel::test
