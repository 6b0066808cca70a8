#!/usr/bin/env bash
# Installs what the program needs, builds it and takes one snapshot of the
# desktop this is started on (the X display in DISPLAY).
#
# Standard output is the report alone; the steps say what they do on standard
# error. Their own output (apt's, the compiler's, and the static linker's
# notes on name lookups, which the README explains) goes to build-run/run.log
# and is shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build-run
log=build-run/run.log
: >"$log"

quietly() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: failed: $* (the output above is in $log)" >&2
    exit 1
  fi
}

echo "run.sh: installing the Debian packages the build needs, if any are missing" >&2
quietly scripts/install-deps.sh run
echo "run.sh: building windows-list in build-run/" >&2
quietly cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release \
  -DWINDOWS_LIST_TESTS=OFF -DWINDOWS_LIST_WINDOWS_BUILDS=OFF
quietly cmake --build build-run -j "$(nproc)"
exec build-run/windows-list "$@"
