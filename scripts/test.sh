#!/usr/bin/env bash
# Installs what the tests need, builds everything (Linux, and Windows with
# MinGW-w64) and runs the whole test suite through CTest: on this machine's
# desktops and, in a Debian 13 root the suite makes, on Debian 13's. The
# desktops of Debian unstable are tested on request: scripts/test-newest.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDOWS_LIST_TEST_UNSTABLE=OFF
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2
