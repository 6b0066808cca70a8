#!/usr/bin/env bash
# Installs what the tests need, builds everything (Linux, and Windows with
# MinGW-w64) and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDOWS_LIST_TEST_UNSTABLE=OFF
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2
