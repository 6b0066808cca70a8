#!/usr/bin/env bash
# Installs what the program needs, builds it and takes one snapshot of the
# desktop this is started on (the X display in DISPLAY).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release \
  -DWINDOWS_LIST_TESTS=OFF -DWINDOWS_LIST_WINDOWS_BUILDS=OFF > /dev/null
cmake --build build-run -j "$(nproc)" > /dev/null
exec build-run/windows-list "$@"
