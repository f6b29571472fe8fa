#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks (mutool as a peer) need; with
# --libs only what building the libraries and the test programs and running them needs (no test judges,
# no print server, no benchmark peers). Safe to run twice: when every package is installed already,
# nothing is fetched (the package lists are not even updated), so that a test run on a prepared machine
# starts at once.
set -euo pipefail
# Building the libraries and the programs: the compilers and build tools, the headers of what the engine
# uses, GTK for the windows; running them: the fonts and CMaps the engine reads.
libs_packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libtiff-dev libjbig2dec0-dev libfreetype-dev libfontconfig-dev
  libcairo2-dev libpixman-1-dev libxml2-dev libssl-dev libcups2-dev libqpdf-dev libgtk-3-dev
  poppler-data fonts-urw-base35 fonts-liberation2 fonts-dejavu-core
)
case "${1:-}" in
  --libs) ;;
  "") ;;
  *)
    echo "usage: $0 [--libs]" >&2
    exit 2
    ;;
esac
packages=(
  build-essential cmake ninja-build pkg-config ccache clang-format clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libtiff-dev libjbig2dec0-dev libfreetype-dev libfontconfig-dev
  qpdf poppler-utils poppler-data openssl jq
  python3-fonttools python-matplotlib-data libgs10-common fonts-urw-base35 fonts-liberation2 fonts-dejavu-core fonts-droid-fallback
  libgtk-3-dev libcairo2-dev libpixman-1-dev xvfb xauth imagemagick
  libjpeg-turbo-progs libopenjp2-tools libtiff-tools jbig2dec giflib-tools
  ghostscript zbar-tools dmtx-utils libemf-dev libxml2-dev libxml2-utils libssl-dev mupdf-tools
  libcups2-dev cups-daemon cups-client libgs10 libqpdf-dev
)
if [ "${1:-}" = "--libs" ]; then packages=("${libs_packages[@]}"); fi
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | grep -c ' install ok installed$' || true)
if [ "$installed" -eq "${#packages[@]}" ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
