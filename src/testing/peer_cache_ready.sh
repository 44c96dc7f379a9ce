#!/bin/sh
# Makes the peer cache (peer_cache.h) ready before the tests that read it; ctest
# runs it first, as the fixture every test requires (well under a second).
# The folder is $DOVEL_PEER_CACHE when that is set (set and empty: no cache),
# else ${XDG_CACHE_HOME:-$HOME/.cache}/dovel-peer-answers. Its answers are
# thrown away when a tool that answers, or a library one loads, is not the
# one that answered (another version installed), and when the folder grows
# past DOVEL_PEER_CACHE_MB (default 4096) megabytes. mutool's drawings (whole
# files at a resolution, some 2 GB a run, in this-run/) serve only the run
# that asked for them: each run starts without them.
set -u
if [ "${DOVEL_PEER_CACHE+set}" = set ]; then
  dir=$DOVEL_PEER_CACHE
elif [ -n "${XDG_CACHE_HOME:-}" ]; then
  dir=$XDG_CACHE_HOME/dovel-peer-answers
elif [ -n "${HOME:-}" ]; then
  dir=$HOME/.cache/dovel-peer-answers
else
  exit 0
fi
[ -n "$dir" ] || exit 0
if ! mkdir -p "$dir" 2>/dev/null; then
  echo "peer cache: cannot make $dir; every test asks the tools itself"
  exit 0
fi
# Each tool's path, size and time, and those of the libraries it loads; the
# versions of the tools that are scripts (ocrmypdf) or load their engine late;
# LibreOffice's program and the faces it draws with.
tools() {
  for t in qpdf pdfinfo pdffonts pdftotext pdfimages pdfsig pdftoppm mutool tesseract ocrmypdf; do
    p=$(command -v "$t") || continue
    stat -L -c '%n %s %Y' "$p"
    ldd "$p" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort | while read -r lib; do
      stat -L -c '%n %s %Y' "$lib"
    done
  done
  for t in tesseract ocrmypdf; do
    command -v "$t" >/dev/null 2>&1 && "$t" --version 2>&1 | head -3
  done
  # soffice is a script starting LibreOffice's program, whose drawings also
  # depend on the faces installed.
  if p=$(command -v soffice); then
    d=$(dirname "$(readlink -f "$p")")
    for f in "$d/soffice.bin" "$d/libmergedlo.so"; do [ -e "$f" ] && stat -L -c '%n %s %Y' "$f"; done
    command -v fc-list >/dev/null 2>&1 && fc-list : file | sort | cksum
  fi
}
rm -rf "$dir/this-run"
now=$(tools)
limit=${DOVEL_PEER_CACHE_MB:-4096}
size=$(du -sm "$dir" 2>/dev/null | cut -f1)
if [ "$now" != "$(cat "$dir/tools" 2>/dev/null)" ] || [ "${size:-0}" -gt "$limit" ]; then
  # Everything but the stamp goes; a test of another run reading meanwhile
  # finds no answer and asks the tool.
  find "$dir" -mindepth 1 -maxdepth 1 ! -name tools -exec rm -rf {} +
  printf '%s\n' "$now" > "$dir/tools.$$" && mv "$dir/tools.$$" "$dir/tools"
  echo "peer cache: $dir emptied (tools changed or past $limit MB)"
else
  echo "peer cache: $dir, $(du -sm "$dir" 2>/dev/null | cut -f1) MB"
fi
exit 0
