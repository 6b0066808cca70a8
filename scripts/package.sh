#!/usr/bin/env bash
# Builds the release packages of this tree into OUT_DIR (default build-packages):
#   windows-list_<version>_amd64.deb                cpack -G DEB  } Release build of the
#   windows-list-<version>-1.x86_64.rpm             cpack -G RPM  } Linux programs,
#   windows-list-<version>-linux-x86_64.tar.gz      linux-tarball } statically linked
#   windows-list_<version>_arm64.deb                the same, cross-built for aarch64
#   windows-list-<version>-linux-aarch64.tar.gz       (cmake/aarch64-linux-gnu.cmake)
#   windows-list-<version>-win32.zip                cpack -G ZIP, Release build for 32-bit Windows
# each with a .sha256 file beside it. The build folders are OUT_DIR/linux,
# OUT_DIR/linux-aarch64 and OUT_DIR/win32, made afresh.
#
# Needs what `scripts/install-deps.sh package` installs (cmake, g++,
# g++-aarch64-linux-gnu and the arm64 -dev packages, g++-mingw-w64-i686,
# rpm, git for the build date, fakeroot when not run as root).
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

# Only the programs and what is installed with them: no tests, no test helpers.
# build NAME "WHAT IT MAKES" "GENERATOR..." [--tarball] -- CMAKE_ARGUMENT...
build() {
  local name="$1" what="$2" generators="$3" tarball=false
  shift 3
  if [ "$1" = --tarball ]; then tarball=true; shift; fi
  shift  # --
  local dir="$out_dir/$name" log="$out_dir/$name.log"
  echo "package.sh: building $what in $dir (a minute or more; its log: $log)" >&2
  rm -rf "$dir"
  if ! { cmake -S "$source_dir" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$jobs" &&
         (cd "$dir" && "${as_root[@]}" cpack -G "$generators") &&
         { ! $tarball || "${as_root[@]}" cmake --build "$dir" --target linux-tarball; }; } > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "package.sh: the $name packages failed; all of it is in $log" >&2
    exit 1
  fi
  local package
  for package in "$dir"/*.{deb,rpm,tar.gz,zip}; do
    if [ -e "$package" ]; then cp "$package" "$package.sha256" "$out_dir"; fi
  done
}

rm -f "$out_dir"/windows-list[-_]*.{deb,rpm,tar.gz,zip}{,.sha256}
# The prefix of the packages: windows-list-idled's autostart entry goes to /etc/xdg/autostart.
linux=(-DCMAKE_INSTALL_PREFIX=/usr -DWINDOWS_LIST_TESTS=OFF -DWINDOWS_LIST_WINDOWS_BUILDS=OFF)
build linux "the amd64 .deb, the x86_64 .rpm and the x86_64 tarball" "DEB;RPM" --tarball -- \
  "${linux[@]}"
build linux-aarch64 "the arm64 .deb and the aarch64 tarball" DEB --tarball -- "${linux[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake"
build win32 "the win32 zip" ZIP -- -DWINDOWS_LIST_TEST_HELPERS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake"
echo "package.sh: the packages are in $out_dir; their checksums:" >&2
cd "$out_dir"
cat ./*.sha256
