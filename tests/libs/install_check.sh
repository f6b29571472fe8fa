#!/bin/sh
# Installs the build into a temporary prefix and checks that the libraries, their headers and their
# pkg-config files are there and that a program builds and links against each library through pkg-config.
# Then builds and runs the C example of README.md ("Using the libraries") with the shell commands the
# README gives beside it, both taken from README.md as they stand, on a three-page file.
set -eu
build="$1"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$prefix/lib64" ] && libdir="$prefix/lib64"
[ -d "$prefix/lib/x86_64-linux-gnu" ] && libdir="$prefix/lib/x86_64-linux-gnu"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# A sanitizer build of the libraries needs the sanitizer runtime in the program too: gcc's comes as a
# shared library the libraries name, clang's (with the fuzzer's coverage hooks) only with a clang program.
extra=""
compiler=cc
if ldd "$libdir/libMerrin.so" | grep -q libasan; then extra="-fsanitize=address,undefined"; fi
if nm -D "$libdir/libMerrin.so" | grep -q ' U __asan_init'; then
  compiler=clang
  extra="-fsanitize=address,undefined,fuzzer-no-link -fsanitize-link-c++-runtime -lstdc++"
fi
for pair in Merrin:GetPDFTitle Wendak:GetPDFPrintA Ostrel:GetPDFPageCount Pallow:GetPDFPageWidth; do
  name=${pair%%:*}
  fn=${pair##*:}
  lower=$(echo "$name" | tr 'A-Z' 'a-z')
  test -f "$libdir/lib$name.so"
  test -f "$prefix/include/kavrel/$name.h"
  printf '#include <%s.h>\nint main(void) { return %s("/nonexistent.pdf") != 0 ? 0 : 1; }\n' "$name" "$fn" > "$prefix/t.c"
  # shellcheck disable=SC2046
  $compiler $extra -o "$prefix/t" "$prefix/t.c" $(pkg-config --cflags --libs "$lower") -Wl,-rpath,"$libdir"
  "$prefix/t"
done
echo "installed and linked: Merrin Wendak Ostrel Pallow"
# The Ghostscript methods' PDF/A definitions lie beside the libraries that carry the engine.
test -f "$libdir/PDFA_def.ps"
# Each library's document of its answers lies beside it, and beside its test program where that is built.
for name in Merrin Wendak Ostrel Pallow; do
  test -f "$libdir/$name.txt"
  if [ -e "$prefix/bin/H_$name" ]; then test -f "$prefix/bin/$name.txt"; fi
done

# The README's example: the first C block after the heading "## Using the libraries" and the first shell
# block after it, with <dir> standing for the prefix.
block() {
  awk -v kind="$1" '
    /^## Using the libraries/ { section = 1; next }
    section && /^## / { exit }
    section && !found && $0 == "```" kind { inside = 1; found = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$source_dir/README.md"
}
demo="$prefix/demo"
mkdir "$demo"
block c >"$demo/demo.c"
block sh | sed "s|<dir>|$prefix|g" >"$demo/commands.sh"
if [ ! -s "$demo/demo.c" ] || [ ! -s "$demo/commands.sh" ]; then
  echo "README.md: no C example with its shell commands under \"## Using the libraries\"" >&2
  exit 1
fi
# A three-page file with a sound cross-reference table.
pdf="$demo/file.pdf"
offsets=""
add() {
  offsets="$offsets $(wc -c <"$pdf" | tr -d ' ')"
  printf '%s 0 obj\n%s\nendobj\n' "$1" "$2" >>"$pdf"
}
printf '%%PDF-1.4\n' >"$pdf"
add 1 '<< /Type /Catalog /Pages 2 0 R >>'
add 2 '<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>'
for n in 3 4 5; do add "$n" '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>'; done
xref=$(wc -c <"$pdf" | tr -d ' ')
{
  printf 'xref\n0 6\n0000000000 65535 f \n'
  for o in $offsets; do printf '%010d 00000 n \n' "$o"; done
  printf 'trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%s\n%%%%EOF\n' "$xref"
} >>"$pdf"
# The README's commands as they stand; a sanitizer build's program also needs the sanitizer runtime,
# which cc then adds.
unset PKG_CONFIG_PATH
output=$(
  cd "$demo"
  if [ -n "$extra" ]; then
    cc() { command $compiler $extra "$@"; }
  fi
  . ./commands.sh
)
if [ "$output" != "3 pages" ]; then
  echo "README example: expected \"3 pages\", got \"$output\"" >&2
  exit 1
fi
echo "README example: $output"
