# How the test executables' own code is compiled: kavrel_test_code(TARGET).
#
# The test code itself needs no optimisation (the engine under test keeps its own): unoptimised test units
# compile in half the time. Nor does it need the fuzzer's coverage hooks, which only the fuzzed engine
# uses (without them a test unit compiles in three quarters of the time), nor line tables outside Debug
# builds (a quarter of what is left): a failed expectation names its own line, and a sanitizer's report
# still gives the test's functions by name and the engine's frames with their lines.
set(KAVREL_TEST_CODE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0> $<$<NOT:$<CONFIG:Debug>>:-g0>)
if(KAVREL_FUZZ)
  list(APPEND KAVREL_TEST_CODE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
if(KAVREL_SANITIZE)
  # The undefined-behaviour checks guard the engine's arithmetic, casts and calls, all of it compiled with
  # them; the test code's own arithmetic goes without them (a test unit compiles in four fifths of the
  # time). AddressSanitizer stays: a test that reads past what the engine gave it is still caught.
  list(APPEND KAVREL_TEST_CODE_OPTIONS -fno-sanitize=undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GoogleTest's expectations open an if of their own, so gcc takes "if (c) EXPECT_...;" for a dangling
  # else; the test code writes such lines on purpose.
  list(APPEND KAVREL_TEST_CODE_OPTIONS -Wno-dangling-else)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The compiler cache reuses a precompiled header only without its time stamp (and with the sloppiness
  # that scripts/test.sh sets).
  list(APPEND KAVREL_TEST_CODE_OPTIONS "SHELL:-Xclang -fno-pch-timestamp")
endif()
# The headers most test units include, compiled once per test executable: parsing them took a third of
# each unit's compile time.
set(KAVREL_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <algorithm> <cmath> <cstdio> <cstdlib> <filesystem>
  <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <vector>
  ${PROJECT_SOURCE_DIR}/engine/document/uPDFDocument.h
  ${PROJECT_SOURCE_DIR}/tests/support/PdfBuilder.h
  ${PROJECT_SOURCE_DIR}/tests/support/TestUtil.h)

function(kavrel_test_code target)
  target_compile_options(${target} PRIVATE ${KAVREL_TEST_CODE_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${KAVREL_TEST_PRECOMPILED_HEADERS})
endfunction()
