#!/usr/bin/env bash
# Fills one seed folder per fuzz target under the given folder: the generated seeds of tests/fuzz/seeds/
# and, for the targets that read whole files, up to KAVREL_FUZZ_MAX_SEEDS (default 120) corpus PDFs no
# larger than that target's maximum input length, spread evenly over the sorted corpus.
# Usage: prepare-seeds.sh OUTDIR [CORPUS_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
corpus="${2:-$here/../../../shared/corpus}"
max_seeds="${KAVREL_FUZZ_MAX_SEEDS:-120}"
mkdir -p "$out"

# target:max_len:whether it takes corpus files
targets="parse_object:4096:0 function:4096:0 decode:16384:0 cmap:16384:0 truetype:65536:0 fontfaces:65536:0 type1:65536:0 cff:65536:0 truetype_resource:65536:0 fontcollection:65536:1 fontmetrics:65536:0 tiff:65536:0 png:65536:0 gif:16384:0 jpeg:65536:0 jpx:65536:0 imagedecoder:65536:0 inlineimage:16384:0 image_resource:65536:0 xref:65536:1 document:65536:1 security:65536:1 write:65536:1 merrin:65536:1 wendak:65536:1 ostrel:65536:1 pallow:65536:1 bmp:16384:0 pnm:16384:0 html:16384:0 metafile:65536:0 form_look:65536:1 pkcs12:16384:0 xfa:16384:0 direct_reader:65536:1"
# The direct-access document.
targets="$targets direct_document:65536:1"
# Captured pages of direct access.
targets="$targets direct_capture:65536:1"
# The direct text extractor (content bytes).
targets="$targets text_extractor:65536:0"
# Page extraction and merging by direct access.
targets="$targets direct_extract:65536:1"
# The renderer's content interpreter (content bytes).
targets="$targets renderer_content:65536:0"
# The renderer's EPS destination (content bytes).
targets="$targets eps:65536:0"
# The renderer's shadings and patterns (selector bytes, dictionary entries, stream data).
targets="$targets shading:16384:0"
# Transparency groups and soft masks (the graphics state, the form and the page content, NUL-separated).
targets="$targets group:16384:0"
# The quick page preview (font entries, image data and the content, NUL-separated).
targets="$targets preview:65536:0"
# The engine's own CCITT fax decoder (parameter bytes, then the coded data).
targets="$targets ccitt:16384:0"
# Image files read into bitmaps for the canvas (the file).
targets="$targets image_file:65536:0"
# The appearances built for annotations and form fields that have none (the file).
targets="$targets annotation_look:65536:1"
# The encoding CMaps of composite fonts (CMap text).
targets="$targets encoding_cmap:16384:0"

# The corpus files of one maximum length are picked and copied once, into a folder of their own, and
# linked into each target's folder that takes them.
picked_corpus() {
  local max="$1" dir="$out/.corpus-$1" list total step
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    list="$dir.list"
    find "$corpus" -type f -iname '*.pdf' -size -"$((max + 1))"c | LC_ALL=C sort >"$list"
    total=$(wc -l <"$list")
    if [ "$total" -gt 0 ]; then
      step=$(( (total + max_seeds - 1) / max_seeds ))
      awk -v s="$step" 'NR % s == 0' "$list" | while IFS= read -r f; do
        cp "$f" "$dir/$(echo "$f" | md5sum | cut -c1-16).pdf"
      done
    fi
    rm -f "$list"
  fi
  echo "$dir"
}

for t in $targets; do
  name="${t%%:*}"; rest="${t#*:}"; max="${rest%%:*}"; takes="${rest#*:}"
  dir="$out/$name"
  rm -rf "$dir"; mkdir -p "$dir"
  if [ -d "$here/seeds/$name" ]; then cp "$here/seeds/$name"/* "$dir"/; fi
  if [ "$takes" = 1 ] && [ -d "$corpus" ]; then
    from="$(picked_corpus "$max")"
    if [ -n "$(ls -A "$from")" ]; then cp -l "$from"/* "$dir"/; fi
  fi
done

# Image files read for the canvas start from the image resources' files.
if [ -d "$here/seeds/image_resource" ] && [ -d "$out/image_file" ]; then cp "$here/seeds/image_resource"/* "$out/image_file"/; fi
# The installed-face readers also start from the TrueType parser's seeds (subsets of Liberation and DejaVu).
if [ -d "$here/seeds/truetype" ] && [ -d "$out/fontfaces" ]; then cp "$here/seeds/truetype"/* "$out/fontfaces"/; fi
