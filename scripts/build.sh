#!/usr/bin/env bash
# Configures and builds the release tree (no sanitizers) into build/release: the libraries, the test
# programs and the benchmarks; with --libs the libraries and the test programs alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=ON
case "${1:-}" in
  --libs) bench=OFF ;;
  "") ;;
  *)
    echo "usage: $0 [--libs]" >&2
    exit 2
    ;;
esac
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_SANITIZE=OFF -DKAVREL_TESTS=OFF \
  -DKAVREL_BENCH=$bench
cmake --build build/release
