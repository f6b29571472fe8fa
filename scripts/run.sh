#!/usr/bin/env bash
# The main job: installs what is needed, builds the release tree and runs the engine demo
# (the object parser benchmark over a generated document).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/release/bench/bench_parser --benchmark_min_time=0.2
