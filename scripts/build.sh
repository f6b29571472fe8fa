#!/usr/bin/env bash
# Configures and builds the release tree (no sanitizers) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_SANITIZE=OFF -DKAVREL_TESTS=OFF
cmake --build build/release
