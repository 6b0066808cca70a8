#!/bin/sh
# Puts in place the variant of windows-list's GNOME Shell extension that fits
# the GNOME Shell of this machine, or takes it away again. Run by the .rpm's
# scriptlets and the tarball's install.sh, after the files are in place:
#
#   choose-variant.sh PREFIX            link PREFIX/share/gnome-shell/extensions/UUID
#                                       to the variant under PREFIX/share/windows-list/
#   choose-variant.sh --remove PREFIX   remove that link (folders stay)
#
# It prints what it did, in one line. GNOME Shell 45 changed how extensions
# are written: 43 and 44 load the one variant, 45 and later the other. With
# no GNOME Shell here the 45+ variant is linked, for a GNOME Shell installed
# later (GNOME Shell older than 43 does not load either).
set -eu
uuid=windows-list@quorbelin-drovenik

remove=false
if [ "${1:-}" = --remove ]; then
  remove=true
  shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--remove] PREFIX" >&2; exit 2; }
prefix=$1
link=$prefix/share/gnome-shell/extensions/$uuid

if $remove; then
  if [ -L "$link" ]; then rm -f "$link"; fi
  exit 0
fi

major=$(gnome-shell --version 2>/dev/null | sed -n 's/^GNOME Shell \([0-9][0-9]*\).*/\1/p')
if [ -n "$major" ] && [ "$major" -lt 45 ]; then
  variant=43
else
  variant=45
fi
mkdir -p "$prefix/share/gnome-shell/extensions"
# Relative, so that the prefix can move as a whole (a chroot, a container image).
ln -sfn "../../windows-list/gnome-shell-extension-$variant/$uuid" "$link"
echo "GNOME Shell ${major:-not found}: the extension for GNOME Shell $( [ $variant = 43 ] && echo 43-44 || echo '45 and later') is $link"
