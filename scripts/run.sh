#!/usr/bin/env bash
# The main job: installs what is needed, builds the release tree and times every export of the four
# information libraries on a large generated file, beside qpdf and pdfinfo on the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/release/bench/bench_exports --benchmark_min_time=0.2
