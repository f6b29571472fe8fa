#!/bin/sh
# The tree inside another CMake project: a small outside project adds it with add_subdirectory (as
# FetchContent does) and links Kavrel::Merrin. Configuring it checks that every path the tree's CMake
# files use is its own (not the outside project's); with "build" as the third argument the outside
# project also builds the four libraries and its program and runs it (the engine compiled once more:
# minutes, so CTest runs it only when KAVREL_SUBPROJECT_BUILD is on).
set -eu
cmake_command="$1"
build_tree="$2"
mode="${3:-configure}"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_tree/CMakeCache.txt"; }
mkdir "$work/outside"
cat >"$work/outside/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Outside LANGUAGES C CXX)
add_subdirectory("$source_dir" kavrel)
foreach(target Kavrel::Merrin Kavrel::Wendak Kavrel::Ostrel Kavrel::Pallow)
  if(NOT TARGET \${target})
    message(FATAL_ERROR "no \${target} after add_subdirectory")
  endif()
endforeach()
if(TARGET engine_tests OR TARGET H_Merrin OR TARGET bench_render)
  message(FATAL_ERROR "a tree added by another project builds its tests, programs or benchmarks")
endif()
add_executable(title title.c)
target_link_libraries(title PRIVATE Kavrel::Merrin)
CMAKE
cat >"$work/outside/title.c" <<'C'
#include <Merrin.h>
#include <stdio.h>
int main(void) { printf("%s\n", GetPDFTitle("/nonexistent.pdf")); return 0; }
C
"$cmake_command" -S "$work/outside" -B "$work/build" -G Ninja \
  -DCMAKE_C_COMPILER="$(cache_value CMAKE_C_COMPILER)" -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
  >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}
echo "configured inside another project"
if [ "$mode" = build ]; then
  "$cmake_command" --build "$work/build" --target Merrin Wendak Ostrel Pallow title >"$work/build.log" 2>&1 || {
    tail -50 "$work/build.log" >&2
    exit 1
  }
  for name in Merrin Wendak Ostrel Pallow; do test -f "$work/build/kavrel/lib/lib$name.so"; done
  answer=$("$work/build/title")
  [ "$answer" = 9001 ] || {
    echo "the outside program answered \"$answer\", not 9001" >&2
    exit 1
  }
  echo "built the four libraries inside another project; its program answers $answer"
fi
