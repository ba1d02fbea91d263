#!/usr/bin/env bash
# The toolkit's demo: runs KEMB.COM from dist/ in the virtual PC and shows
# the line it prints.
#
#   tools/demo.sh [BUILD_DIR]     (default: build)
#
# Needs a build (`cmake --build BUILD_DIR --target dist`) that made the
# virtual PC (BUILD_DIR/bench/vpc) and dist/KEMB.COM (dist/ is the build's
# DIST_DIR, the repository's dist/ unless configured otherwise).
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
if [ ! -x "$vpc" ]; then
  echo "demo: $vpc is missing; build it with: cmake --build $build" >&2
  exit 1
fi
if [ ! -f "$com" ]; then
  echo "demo: $com is missing; make it with: cmake --build $build --target dist" >&2
  exit 1
fi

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
