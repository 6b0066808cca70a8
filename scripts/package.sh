#!/usr/bin/env bash
# Builds the release packages of this tree into OUT_DIR (default build-packages):
#   windows-list_<version>_amd64.deb    cpack -G DEB, Release build of the Linux program
#   windows-list-<version>-win32.zip    cpack -G ZIP, Release build for 32-bit Windows
# each with a .sha256 file beside it. The build folders are OUT_DIR/linux and
# OUT_DIR/win32, made afresh.
#
# Needs cmake, g++, g++-mingw-w64-i686, dpkg-dev (dpkg-shlibdeps), the -dev
# packages of scripts/install-deps.sh run, and git for the build date;
# fakeroot when not run as root.
#
# The same commit gives the same bytes in any folder: compare the checksums
# with those of a download (see the README's Install section).
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
out_dir="$(mkdir -p "${1:-$source_dir/build-packages}" && cd "${1:-$source_dir/build-packages}" && pwd)"
jobs="$(nproc)"

# CPack gives the .deb's ar members the modes its temporary files got from
# the umask; numeric owners go into the zip's entries: root's, whoever builds.
umask 022
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot > /dev/null || { echo "package.sh: needs fakeroot when not run as root" >&2; exit 1; }
  as_root=(fakeroot)
fi

# Only the program and what is installed with it: no tests, no test helpers.
build() {
  local name="$1" generator="$2" extension="$3"
  shift 3
  local dir="$out_dir/$name" log="$out_dir/$name.log"
  rm -rf "$dir"
  if ! { cmake -S "$source_dir" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$jobs" &&
         (cd "$dir" && "${as_root[@]}" cpack -G "$generator"); } > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "package.sh: the $name package failed; all of it is in $log" >&2
    exit 1
  fi
  cp "$dir"/*."$extension" "$dir"/*."$extension".sha256 "$out_dir"
}

rm -f "$out_dir"/windows-list[-_]*.{deb,zip}{,.sha256}
# The prefix of the .deb: windows-list-idled's autostart entry goes to /etc/xdg/autostart.
build linux DEB deb -DCMAKE_INSTALL_PREFIX=/usr -DWINDOWS_LIST_TESTS=OFF -DWINDOWS_LIST_WINDOWS_BUILDS=OFF
build win32 ZIP zip -DWINDOWS_LIST_TEST_HELPERS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake"
cd "$out_dir"
cat ./*.deb.sha256 ./*.zip.sha256
