#!/usr/bin/env bash
# The toolkit's demo. Its main job: a clone from one virtual PC to three
# with dist/TANDREL.EXE on the bench's wire, checked with sfdisk, fsck.fat
# and mtools, printing what it verified. Before it, KEMB.COM from dist/
# runs in the virtual PC and shows its banner line.
#
#   tools/demo.sh [BUILD_DIR]     (default: build)
#
# Needs a build (`cmake --build BUILD_DIR --target dist`) that made the
# virtual PC (BUILD_DIR/bench/vpc), the clone demo
# (BUILD_DIR/cloner/demo/clone_demo), dist/KEMB.COM and dist/TANDREL.EXE
# (dist/ is the build's DIST_DIR, the repository's dist/ unless configured
# otherwise).
set -euo pipefail
build=${1:-build}
build=$(cd "$build" 2>/dev/null && pwd) || { echo "demo: no build folder '${1:-build}'" >&2; exit 1; }
cd "$(dirname "$0")/.."

dist=dist
if [ -f "$build/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^DIST_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$configured" ] && dist=$configured
fi
vpc="$build/bench/vpc"
com="$dist/KEMB.COM"
demo="$build/cloner/demo/clone_demo"
exe="$dist/TANDREL.EXE"
for f in "$vpc" "$demo"; do
  if [ ! -x "$f" ]; then
    echo "demo: $f is missing; build it with: cmake --build $build" >&2
    exit 1
  fi
done
for f in "$com" "$exe"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing; make it with: cmake --build $build --target dist" >&2
    exit 1
  fi
done

echo "Running $com in the virtual PC:"
set +e
out=$("$vpc" "$com")
rc=$?
set -e
out=${out%$'\r'}  # the line ends in CR LF; the shell took the LF
printf '%s\n' "$out"
if [ $rc -ne 0 ]; then
  echo "demo: KEMB did not end well (vpc exit status $rc)" >&2
  exit 1
fi
echo "KEMB printed its ${#out}-character banner line in the virtual PC and ended with exit code 0."
echo

echo "Demo clone with $exe:"
if ! "$demo" "$exe"; then
  echo "demo: the clone demo failed" >&2
  exit 1
fi
