#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined-behaviour sanitizers) in
# build/fuzz and runs each one for a number of seconds from its seeds with the PDF dictionary.
# Exits non-zero when any target finds something (crash, sanitizer report, leak, timeout over 10 s,
# memory over 2048 MB); the input that did it is kept under build/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 20)
# Environment: KAVREL_FUZZ_BUILD_DIR (default build/fuzz), KAVREL_FUZZ_PARALLEL (targets run at once,
# default 2), KAVREL_FUZZ_TARGETS (names to run, default all), KAVREL_FUZZ_MAX_SEEDS (corpus files per
# target, default 120), KAVREL_CORPUS_DIR (default ../shared/corpus), KAVREL_FUZZ_SEED (a fixed random
# seed, so that a run is repeatable; CI sets one), KAVREL_WERROR (ON: warnings are errors; scripts/test.sh
# sets it), KAVREL_FUZZ_PREBUILT (1: the targets are already built in KAVREL_FUZZ_BUILD_DIR, as the main
# build makes them with KAVREL_FUZZ=ON; nothing is configured or built).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${1:-20}"
build="${KAVREL_FUZZ_BUILD_DIR:-build/fuzz}"
parallel="${KAVREL_FUZZ_PARALLEL:-2}"
corpus="${KAVREL_CORPUS_DIR:-$root/../shared/corpus}"
all_targets="parse_object function decode cmap truetype fontfaces type1 cff truetype_resource fontcollection fontmetrics tiff png gif jpeg jpx imagedecoder inlineimage image_resource xref document security write merrin wendak ostrel pallow bmp pnm html metafile form_look pkcs12 xfa direct_reader"
# The direct-access document.
all_targets="$all_targets direct_document"
# Captured pages of direct access.
all_targets="$all_targets direct_capture"
# The direct text extractor.
all_targets="$all_targets text_extractor"
# Page extraction and merging by direct access.
all_targets="$all_targets direct_extract"
# The renderer's content interpreter.
all_targets="$all_targets renderer_content"
# The renderer's EPS destination.
all_targets="$all_targets eps"
# The renderer's shadings and patterns.
all_targets="$all_targets shading"
# Transparency groups and soft masks.
all_targets="$all_targets group"
# The quick page preview.
all_targets="$all_targets preview"
# The engine's own CCITT fax decoder.
all_targets="$all_targets ccitt"
# Image files read into bitmaps for the canvas.
all_targets="$all_targets image_file"
# The appearances built for annotations and form fields that have none.
all_targets="$all_targets annotation_look"
# The encoding CMaps of composite fonts.
all_targets="$all_targets encoding_cmap"
targets="${KAVREL_FUZZ_TARGETS:-$all_targets}"

if [ "${KAVREL_FUZZ_PREBUILT:-0}" != "1" ]; then
  cxx="$(command -v clang++ || true)"
  cc="$(command -v clang || true)"
  if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz.sh: clang and clang++ are needed (libFuzzer)" >&2
    exit 2
  fi
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DKAVREL_WERROR="${KAVREL_WERROR:-OFF}" "${launcher[@]}" >/dev/null
  cmake --build "$build"
fi

max_len() {
  case "$1" in
    parse_object) echo 4096 ;;
    function) echo 4096 ;;
    decode) echo 16384 ;;
    cmap) echo 16384 ;;
    bmp | pnm) echo 16384 ;;
    pkcs12) echo 16384 ;;
    inlineimage) echo 16384 ;;
    html) echo 16384 ;;
    xfa) echo 16384 ;;
    shading) echo 16384 ;;
    group) echo 16384 ;;
    ccitt) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

if [ ! -d "$corpus" ]; then
  echo "fuzz.sh: no corpus folder $corpus (set KAVREL_CORPUS_DIR): seeds from tests/fuzz/seeds only" >&2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tests/fuzz/prepare-seeds.sh "$work/seeds" "$corpus"
artifacts="$build/artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t="$1"
  mkdir -p "$work/new-$t"
  if "$build/bin/fuzz_$t" ${KAVREL_FUZZ_SEED:+-seed="$KAVREL_FUZZ_SEED"} -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -dict=tests/fuzz/pdf.dict -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$work/new-$t" "$work/seeds/$t" >"$work/log-$t" 2>&1; then
    echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log-$t" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $t: FINDING (input under $artifacts/$t-*)"
    tail -n 60 "$work/log-$t"
    return 1
  fi
}

failed=0
running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  # The next target starts as soon as any running one ends.
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: findings, see above" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
