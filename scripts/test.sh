#!/usr/bin/env bash
# Runs all tests: installs the dependencies, checks the formatting and that includes follow the layers of
# cmake/layers.txt, configures and builds one tree with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzzer's coverage hooks that holds the tests and the fuzz targets, builds the optimised release
# tree with gcc (its warnings), runs each fuzz target for a short fixed time from its seeds (any finding
# fails), and runs CTest, each test executable as a few processes, all of them beside each other (a test
# that bounds the cost of a call counts its work or gives it five times the CPU time it takes on two busy
# cores: tests/support/CpuCeiling.h).
# Every build treats warnings as errors (KAVREL_WERROR). KAVREL_CORPUS_DIR, when set, names the corpus
# folder for the tests and the fuzz seeds (default: shared/corpus beside the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The compiler cache serves every checkout of the tree, wherever it lies (paths are taken relative to it).
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
# The test executables' precompiled headers are cached too (clang's without their time stamps).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
scripts/format.sh --check
python3 scripts/check-layers.py
BUILD=${KAVREL_TEST_BUILD_DIR:-build/test}
if [ "${CI:-}" = "true" ]; then rm -rf "$BUILD"; fi
corpus=()
if [ -n "${KAVREL_CORPUS_DIR:-}" ]; then corpus=(-DKAVREL_CORPUS_DIR="$KAVREL_CORPUS_DIR"); fi
# Line tables are all the sanitizers' reports need (-g1): half the object size of full debug information,
# and a faster build and link.
# Shards: each test executable runs as this many processes (a process start under the sanitizers costs
# more than most tests).
SHARDS=${KAVREL_TEST_SHARDS:-12}
# The prefix /usr, as a distribution's package is configured: the install test stages this tree with
# Debian's library folder (lib/x86_64-linux-gnu) for /usr and for /usr/local.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DKAVREL_SANITIZE=ON -DKAVREL_FUZZ=ON -DKAVREL_BENCH=OFF -DKAVREL_WERROR=ON -DKAVREL_TEST_SHARDS="$SHARDS" \
  -DCMAKE_INSTALL_PREFIX=/usr "${corpus[@]}"
cmake --build "$BUILD"
# The release build (as scripts/build.sh makes it, with gcc) must be free of warnings too: its optimizer
# and its compiler warn where the sanitizer build does not.
cmake -S . -B "$BUILD-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_SANITIZE=OFF -DKAVREL_TESTS=OFF \
  -DKAVREL_WERROR=ON
cmake --build "$BUILD-release"
# A short, repeatable fuzz run of the targets built above: a fixed seed, as many targets at once as there
# are cores, and about a minute of the machine's time split evenly among the targets (at least 3 s each:
# a minute and a half on two cores, 10 s a target on eight).
cores=$(nproc)
targets=$(find "$BUILD/bin" -maxdepth 1 -name 'fuzz_*' -type f | wc -l)
seconds=$((60 * cores / (targets > 0 ? targets : 1)))
if [ "$seconds" -lt 3 ]; then seconds=3; fi
KAVREL_FUZZ_BUILD_DIR="$BUILD" KAVREL_FUZZ_PREBUILT=1 KAVREL_FUZZ_SEED=${KAVREL_FUZZ_SEED:-1} \
  KAVREL_FUZZ_PARALLEL=${KAVREL_FUZZ_PARALLEL:-$cores} \
  scripts/fuzz.sh "${KAVREL_FUZZ_SECONDS:-$seconds}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One process more than there are cores: some tests wait on a child process or a window for part of their
# time.
ctest --test-dir "$BUILD" --output-on-failure -j "$(($(nproc) + 1))"
