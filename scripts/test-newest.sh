#!/usr/bin/env bash
# Runs the end-to-end cases on the newest desktops: those of Debian unstable
# (GNOME Shell, KWin, sway, labwc, Wayfire, weston, Mir), in a Debian root
# that the tests make under build/ with mmdebstrap and keep while its package
# list stays the same, and Hyprland, in a virtual machine booted from such a
# root. Only on request, never in CI: unstable changes every day. Builds as
# scripts/test.sh does, then runs the unstable cases alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINDOWS_LIST_TEST_UNSTABLE=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2 -R '^unstable[._]'
