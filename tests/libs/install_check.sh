#!/bin/sh
# Installs the build into a temporary prefix and checks that the libraries, their headers and their
# pkg-config files are there and that a program builds and links against each library through pkg-config.
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$prefix/lib64" ] && libdir="$prefix/lib64"
[ -d "$prefix/lib/x86_64-linux-gnu" ] && libdir="$prefix/lib/x86_64-linux-gnu"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# A sanitizer build of the libraries needs the sanitizer runtime in the program too.
extra=""
if ldd "$libdir/libMerrin.so" | grep -q libasan; then extra="-fsanitize=address,undefined"; fi
for pair in Merrin:GetPDFTitle Wendak:GetPDFPrintA Ostrel:GetPDFPageCount Pallow:GetPDFPageWidth; do
  name=${pair%%:*}
  fn=${pair##*:}
  lower=$(echo "$name" | tr 'A-Z' 'a-z')
  test -f "$libdir/lib$name.so"
  test -f "$prefix/include/kavrel/$name.h"
  printf '#include <%s.h>\nint main(void) { return %s("/nonexistent.pdf") != 0 ? 0 : 1; }\n' "$name" "$fn" > "$prefix/t.c"
  # shellcheck disable=SC2046
  cc $extra -o "$prefix/t" "$prefix/t.c" $(pkg-config --cflags --libs "$lower") -Wl,-rpath,"$libdir"
  "$prefix/t"
done
echo "installed and linked: Merrin Wendak Ostrel Pallow"
