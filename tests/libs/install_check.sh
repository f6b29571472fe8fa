#!/bin/sh
# Installs the build tree as a distribution's package would, with DESTDIR into a staging folder, once for
# the prefix /usr and once for /usr/local (the tree's own library folder from GNUInstallDirs, such as
# Debian's lib/x86_64-linux-gnu), and checks each installation as its users meet it:
# - the libraries, their headers, the JBIG2 decoder and the PDF/A definitions are in the folders
#   GNUInstallDirs names, and the four documents in share/doc/kavrel;
# - each pkg-config file, read with PKG_CONFIG_SYSROOT_DIR set to the staging folder, names only -I and
#   -L folders that exist there, and a program built with its flags links and answers;
# - a small CMake project finds the package with CMAKE_PREFIX_PATH, links Kavrel::Merrin and runs;
# - the README's C example (between its "example" markers) builds with the README's commands and answers
#   right on a three-page file.
# The install is a copy of what the tree has built already: nothing of the engine is compiled here.
set -eu
build="$1"
cmake_command="${2:-cmake}"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir_relative=$(cache_value CMAKE_INSTALL_LIBDIR)
includedir_relative=$(cache_value CMAKE_INSTALL_INCLUDEDIR)
docdir_relative=$(cache_value CMAKE_INSTALL_DOCDIR)
[ -n "$docdir_relative" ] || docdir_relative=share/doc/kavrel
[ -n "$includedir_relative" ] || includedir_relative=include
case "$docdir_relative" in */doc/kavrel) ;; *)
  echo "documents go to $docdir_relative, not share/doc/kavrel" >&2
  exit 1
  ;;
esac

# A sanitizer build of the libraries needs the sanitizer runtime in the program too: gcc's comes as a
# shared library the libraries name, clang's (with the fuzzer's coverage hooks) only with a clang program.
compiler=cc
compile_extra=""
link_extra=""
merrin_built="$build/lib/libMerrin.so"
if ldd "$merrin_built" | grep -q libasan; then
  compile_extra="-fsanitize=address,undefined"
  link_extra="$compile_extra"
fi
if nm -D "$merrin_built" | grep -q ' U __asan_init'; then
  compiler=clang
  compile_extra="-fsanitize=address,undefined"
  link_extra="-fsanitize=address,undefined,fuzzer-no-link -fsanitize-link-c++-runtime -lstdc++"
fi

# A three-page file with a title and a sound cross-reference table.
pdf="$work/file.pdf"
offsets=""
add() {
  offsets="$offsets $(wc -c <"$pdf" | tr -d ' ')"
  printf '%s 0 obj\n%s\nendobj\n' "$1" "$2" >>"$pdf"
}
printf '%%PDF-1.4\n' >"$pdf"
add 1 '<< /Type /Catalog /Pages 2 0 R >>'
add 2 '<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>'
for n in 3 4 5; do add "$n" '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>'; done
add 6 '<< /Title (Three pages) >>'
xref=$(wc -c <"$pdf" | tr -d ' ')
{
  printf 'xref\n0 7\n0000000000 65535 f \n'
  for o in $offsets; do printf '%010d 00000 n \n' "$o"; done
  printf 'trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n%s\n%%%%EOF\n' "$xref"
} >>"$pdf"

# The README's example: the text between "<!-- example NAME -->" and "<!-- end of example -->", without
# its fence lines.
example() {
  awk -v name="$1" '
    $0 == "<!-- example " name " -->" { inside = 1; next }
    inside && $0 == "<!-- end of example -->" { exit }
    inside && !/^```/ { print }
  ' "$source_dir/README.md"
}

check_prefix() {
  prefix="$1"
  stage="$work/stage$(echo "$prefix" | tr / _)"
  DESTDIR="$stage" "$cmake_command" --install "$build" --prefix "$prefix" >/dev/null
  case "$libdir_relative" in /*) libdir="$libdir_relative" ;; *) libdir="$prefix/$libdir_relative" ;; esac
  staged_libdir="$stage$libdir"
  for file in libMerrin.so libWendak.so libOstrel.so libPallow.so libKavrel.jbig2.so PDFA_def.ps \
    cmake/Kavrel/KavrelConfig.cmake cmake/Kavrel/KavrelConfigVersion.cmake; do
    test -e "$staged_libdir/$file" || {
      echo "$prefix: $libdir/$file is not installed" >&2
      exit 1
    }
  done
  for name in Merrin Wendak Ostrel Pallow; do
    test -f "$stage$prefix/$includedir_relative/kavrel/$name.h"
    test -f "$stage$prefix/$docdir_relative/$name.txt" || {
      echo "$prefix: $docdir_relative/$name.txt is not installed" >&2
      exit 1
    }
    if [ -e "$staged_libdir/$name.txt" ] || [ -e "$stage$prefix/bin/$name.txt" ]; then
      echo "$prefix: $name.txt installed outside $docdir_relative" >&2
      exit 1
    fi
  done

  # pkg-config as a cross or staged build reads it: the files name the final paths, the sysroot maps them.
  # The system's own folders (/usr/include, /usr/lib/x86_64-linux-gnu) are kept in the output here, so
  # that every folder the files name is checked.
  export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
  printf '#include <Merrin.h>\n#include <Wendak.h>\n#include <Ostrel.h>\n#include <Pallow.h>\n' >"$work/t.c"
  printf 'int main(void) {\n  const char* p = "/nonexistent.pdf";\n' >>"$work/t.c"
  for pair in Merrin:GetPDFTitle Wendak:GetPDFPrintA Ostrel:GetPDFPageCount Pallow:GetPDFPageWidth; do
    name=${pair%%:*}
    fn=${pair##*:}
    lower=$(echo "$name" | tr 'A-Z' 'a-z')
    flags=$(PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$staged_libdir/pkgconfig" pkg-config --cflags --libs "$lower")
    for flag in $flags; do
      case "$flag" in
        -I* | -L*)
          folder=${flag#-?}
          test -d "$folder" || {
            echo "$prefix: pkg-config $lower names $flag, which is not in the installation" >&2
            exit 1
          }
          ;;
      esac
    done
    # Unstaged, the file names the installation's own folders.
    plain=$(PKG_CONFIG_LIBDIR="$staged_libdir/pkgconfig" pkg-config --cflags --libs "$lower")
    for expected in "-I$prefix/$includedir_relative/kavrel" "-L$libdir" "-l$name"; do
      case " $plain " in *" $expected "*) ;; *)
        echo "$prefix: pkg-config $lower gives \"$plain\", without $expected" >&2
        exit 1
        ;;
      esac
    done
    case "$fn" in
      GetPDFTitle) printf '  if (%s(p)[0] != 57) return 1; /* "9001" */\n' "$fn" >>"$work/t.c" ;;
      *) printf '  if (%s(p) != 9001) return 1;\n' "$fn" >>"$work/t.c" ;;
    esac
  done
  printf '  return 0;\n}\n' >>"$work/t.c"
  # One program against all four, with the flags of the four files together.
  flags=$(PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$staged_libdir/pkgconfig" pkg-config --cflags --libs merrin wendak ostrel pallow)
  # shellcheck disable=SC2086
  $compiler $compile_extra -o "$work/t" "$work/t.c" $flags $link_extra -Wl,-rpath,"$staged_libdir"
  "$work/t" || {
    echo "$prefix: a program linked through pkg-config did not answer 9001 for a missing file" >&2
    exit 1
  }

  # find_package(Kavrel) from a small CMake project.
  consumer="$work/consumer"
  rm -rf "$consumer"
  mkdir -p "$consumer"
  cat >"$consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(KavrelConsumer LANGUAGES C)
find_package(Kavrel 0.1 REQUIRED)
add_executable(pages pages.c)
target_link_libraries(pages PRIVATE Kavrel::Merrin Kavrel::Ostrel)
foreach(target Kavrel::Merrin Kavrel::Wendak Kavrel::Ostrel Kavrel::Pallow)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "find_package(Kavrel) gave no ${target}")
  endif()
endforeach()
EOF
  cat >"$consumer/pages.c" <<'EOF'
#include <Merrin.h>
#include <Ostrel.h>
#include <stdio.h>
int main(int argc, char** argv) {
  printf("%d %s\n", GetPDFPageCount(argv[1]), GetPDFTitle(argv[1]));
  return 0;
}
EOF
  "$cmake_command" -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$stage$prefix" \
    -DCMAKE_C_COMPILER="$compiler" -DCMAKE_C_FLAGS="$compile_extra" -DCMAKE_EXE_LINKER_FLAGS="$link_extra" \
    >"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    exit 1
  }
  "$cmake_command" --build "$consumer/build" >>"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    exit 1
  }
  answer=$("$consumer/build/pages" "$pdf")
  if [ "$answer" != "3 Three pages" ]; then
    echo "$prefix: the CMake consumer answered \"$answer\", not \"3 Three pages\"" >&2
    exit 1
  fi

  # The README's example with the README's commands as they stand, pkg-config and the loader pointed at
  # the staged installation.
  demo="$work/demo"
  rm -rf "$demo"
  mkdir "$demo"
  example demo.c >"$demo/demo.c"
  example demo.sh >"$demo/commands.sh"
  if [ ! -s "$demo/demo.c" ] || [ ! -s "$demo/commands.sh" ]; then
    echo "README.md: no example demo.c and demo.sh between <!-- example ... --> markers" >&2
    exit 1
  fi
  cp "$pdf" "$demo/file.pdf"
  output=$(
    cd "$demo"
    if [ -n "$compile_extra" ]; then
      cc() { command $compiler $compile_extra "$@" $link_extra; }
    fi
    unset PKG_CONFIG_ALLOW_SYSTEM_CFLAGS PKG_CONFIG_ALLOW_SYSTEM_LIBS
    export PKG_CONFIG_PATH="$staged_libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage" LD_LIBRARY_PATH="$staged_libdir"
    . ./commands.sh
  )
  expected='file.pdf: 3 pages, PDF 1.4, title "Three pages"'
  if [ "$output" != "$expected" ]; then
    echo "README example: expected \"$expected\", got \"$output\"" >&2
    exit 1
  fi
  echo "$prefix: installed in $libdir, pkg-config and find_package(Kavrel) link, README example: $output"
}

check_prefix /usr
check_prefix /usr/local
