#!/bin/sh
# Runs a GTK test binary on a display: a private virtual one from xvfb-run when it is installed, else the
# display of the session; with neither the run ends with 77 (skipped).
# Usage: run_with_display.sh <leak suppressions> <test binary> [arguments]
set -eu
supp="$1"
shift
# GTK, GLib and fontconfig keep caches for the life of the process; those are no leaks of ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$supp:print_suppressions=0"
# No accessibility bus, no settings daemon: the tests talk to nothing but the X server.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GTK_THEME=Adwaita
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
echo "neither xvfb-run nor a display: the program window tests are skipped"
exit 77
