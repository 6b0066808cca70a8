#!/usr/bin/env bash
# Installs the Debian packages windows-list needs: `run` for building and
# running it, `package` for making the release packages (scripts/package.sh),
# `test` for the whole test suite (the packages' tests among it), `bench` for
# the speed comparison on top. Quiet and quick when everything is already there.
set -euo pipefail

run_packages=(cmake make g++ pkg-config libxcb1-dev libxcb-screensaver0-dev libdbus-1-dev)
# The release packages: the aarch64 cross build (arm64 libraries through
# multiarch), the Windows cross build, the .deb (dpkg-deb, fakeroot), the .rpm.
package_packages=(
  "${run_packages[@]}" git dpkg-dev fakeroot rpm g++-mingw-w64-i686
  g++-aarch64-linux-gnu libxcb1-dev:arm64 libxcb-screensaver0-dev:arm64 libdbus-1-dev:arm64
)
test_packages=(
  "${package_packages[@]}" python3 libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64 wine64
  xvfb openbox x11-utils xdotool
  libwayland-dev wayland-protocols libwayland-bin sway xwayland weston wtype
  kwin-wayland dbus python3-gi gir1.2-gtk-3.0
  gnome-shell mutter libgl1-mesa-dri gsettings-desktop-schemas dbus-user-session gjs libglib2.0-bin
  lintian groff-base man-db zip unzip
  desktop-file-utils  # desktop-file-validate, for KWin's grant of its window list
  # The packages' tests: rpm's checks, running the aarch64 program here, and
  # what an install writes (strace).
  rpmlint file cpio qemu-user-static strace
  clang libclang-rt-14-dev  # the sanitizer build and the fuzz targets
  mmdebstrap  # the Debian roots of newer desktops (tests/e2e/debian_root.py)
  # The virtual machine of the desktops that need a GPU (tests/e2e/guest/):
  # QEMU, and mkfs.ext4, which makes its disk image from a folder.
  qemu-system-x86 e2fsprogs
)

bench_packages=("${test_packages[@]}" hyperfine wmctrl xprintidle)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  *) echo "usage: $0 run|package|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
# The arm64 -dev packages install beside the amd64 ones (multiarch).
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
