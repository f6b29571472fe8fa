#!/usr/bin/env bash
# The main job: installs what is needed, builds everything (release) and starts one of the test
# programs: H_Ostrel, or the one named as the first argument (H_Merrin, H_Wendak, H_Ostrel, H_Pallow).
# Further arguments go to the program (a PDF path fills its path field).
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-H_Ostrel}"
[ $# -gt 0 ] && shift
case "$program" in
  H_Merrin | H_Wendak | H_Ostrel | H_Pallow) ;;
  *)
    echo "unknown program: $program (H_Merrin, H_Wendak, H_Ostrel or H_Pallow)" >&2
    exit 2
    ;;
esac
scripts/install-deps.sh
scripts/build.sh
exec "build/release/bin/$program" "$@"
