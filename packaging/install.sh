#!/bin/sh
# Installs windows-list from this unpacked tarball into a prefix, or takes
# out again what an earlier run put there.
#
#   ./install.sh [--prefix DIR]               install
#   ./install.sh [--prefix DIR] --uninstall   remove what was installed there
#
# The prefix is ~/.local by default, /usr/local when run as root. What is
# installed, and every folder made for it, is listed in
# PREFIX/share/windows-list/installed-files, which --uninstall reads: it
# removes exactly those (and the extension link, what the check of a newer
# GNOME Shell made, and KWin's grant), and nothing that was there before. Installing again into the same prefix first
# removes the earlier installation.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
uuid=windows-list@quorbelin-drovenik
if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix=$HOME/.local; fi
uninstall=false

usage() {
  echo "usage: $0 [--prefix DIR] [--uninstall]"
}

while [ $# -gt 0 ]; do
  case $1 in
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=true; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "$0: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
case $prefix in
  /*) ;;
  *) prefix=$(pwd)/$prefix ;;
esac
manifest=$prefix/share/windows-list/installed-files
chooser=$prefix/lib/windows-list/select-gnome-extension
granter=$prefix/lib/windows-list/select-kwin-grant

# Lines of the manifest: "f PATH" a file, "d PATH" a folder made for the
# files, in the order they were made.
remove_installed() {
  [ -f "$manifest" ] || return 0
  listed=$(cat "$manifest")
  [ ! -x "$chooser" ] || "$chooser" --remove "$prefix"
  [ ! -x "$granter" ] || "$granter" --remove "$prefix"
  printf '%s\n' "$listed" | sed -n 's/^f //p' | while IFS= read -r path; do
    rm -f "$path"
  done
  rm -f "$manifest"
  # Folders last, the deepest first; one that holds anything else stays.
  printf '%s\n' "$listed" | sed -n 's/^d //p' | sort -r | while IFS= read -r path; do
    rmdir "$path" 2> /dev/null || true
  done
}

# Makes the folders of $1 that are missing, noting each.
make_folders() {
  missing=
  folder=$1
  while [ ! -d "$folder" ]; do
    missing="$folder
$missing"
    folder=$(dirname "$folder")
  done
  printf '%s' "$missing" | while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    mkdir "$folder"
    echo "d $folder" >> "$dirs"
  done
}

if $uninstall; then
  if [ ! -f "$manifest" ]; then
    echo "$0: nothing of windows-list is installed in $prefix (no $manifest)" >&2
    exit 1
  fi
  remove_installed
  echo "windows-list is removed from $prefix."
  exit 0
fi

remove_installed
dirs=$(mktemp)
files=$(mktemp)
trap 'rm -f "$dirs" "$files"' EXIT
make_folders "$prefix/share/windows-list"
(cd "$here" && find bin lib share -type f | LC_ALL=C sort) | while IFS= read -r path; do
  make_folders "$(dirname "$prefix/$path")"
  cp -p "$here/$path" "$prefix/$path"
  echo "f $prefix/$path" >> "$files"
done
make_folders "$prefix/share/gnome-shell/extensions"
# Where select-gnome-extension keeps what it makes for a GNOME Shell newer
# than the extension names: PREFIX/var/lib/windows-list/ (/var/lib/windows-list/
# for /usr).
case $prefix in
  */usr) ;;
  *) make_folders "$prefix/var/lib" ;;
esac
make_folders "$prefix/share/applications"
# windows-list-idled's autostart entry, naming the companion in this prefix:
# in the user's own autostart folder; as root, in the system's for /usr/local
# and /usr, else under the prefix (where XDG_CONFIG_DIRS may name it).
entry=$here/etc/xdg/autostart/windows-list-idled.desktop
if [ -f "$entry" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart
  elif [ "$prefix" = /usr/local ] || [ "$prefix" = /usr ]; then
    autostart=/etc/xdg/autostart
  else
    autostart=$prefix/etc/xdg/autostart
  fi
  make_folders "$autostart"
  sed -e "s|^Exec=.*|Exec=$prefix/bin/windows-list-idled|" \
    -e "s|^TryExec=.*|TryExec=$prefix/bin/windows-list-idled|" \
    "$entry" > "$autostart/windows-list-idled.desktop"
  echo "f $autostart/windows-list-idled.desktop" >> "$files"
fi
# KWin's grants of its window list name the programs in this prefix (quoted
# where they hold a blank: KWin splits Exec= into words as a shell would):
# the companion's goes where KWin looks; select-kwin-grant links the
# program's own there, for KWin 6 and newer alone.
write_grant() {  # grant program
  if [ -f "$here/$1" ]; then
    program=$prefix/bin/$2
    case $program in *[[:blank:]]*) program="\"$program\"" ;; esac
    sed "s|^Exec=.*|Exec=$program|" "$here/$1" > "$prefix/$1"
  fi
}
write_grant share/applications/windows-list-idled.desktop windows-list-idled
write_grant share/windows-list/kde/windows-list.desktop windows-list
cat "$files" "$dirs" > "$manifest"

echo "windows-list is installed in $prefix."
"$chooser" "$prefix"
"$granter" "$prefix"
if [ -L "$prefix/share/applications/windows-list.desktop" ]; then
  echo "KWin 6 or newer found: $prefix/share/applications/windows-list.desktop grants windows-list KWin's window list."
fi
link=$prefix/share/gnome-shell/extensions/$uuid
if command -v gnome-shell > /dev/null 2>&1; then
  echo "$(gnome-shell --version 2> /dev/null): $link links the variant for it."
else
  echo "No GNOME Shell found: $link links the variant for GNOME Shell 45 and later."
fi

# What is left to do, for the desktop of this session only.
steps=$(mktemp)
trap 'rm -f "$dirs" "$files" "$steps"' EXIT
step() { echo "$*" >> "$steps"; }
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) step "Add $prefix/bin to PATH, or run $prefix/bin/windows-list." ;;
esac
# XDG_CURRENT_DESKTOP names the session's desktop, in the spelling each uses.
idled=$prefix/bin/windows-list-idled
case ":${XDG_CURRENT_DESKTOP:-}:" in
  *:GNOME:*)
    case $prefix in
      "$HOME/.local" | /usr/local | /usr) ;;
      *) step "GNOME Shell does not look in $prefix: copy the folder $link leads to into ~/.local/share/gnome-shell/extensions/." ;;
    esac
    step "Log out and back in (GNOME Shell then finds the extension, and starts $idled, which keeps its window list ready for windows-list), then run: gnome-extensions enable $uuid" ;;
  *:KDE:*)
    case $prefix in
      "$HOME/.local" | /usr/local | /usr) ;;
      *) step "Add $prefix/share to XDG_DATA_DIRS for KWin to find its grants of the window list there: without them, windows-list reads KDE Plasma's windows through a script." ;;
    esac
    step "Log out and back in, or start $idled now: it tells windows-list the idle time and keeps KDE Plasma's window list for it." ;;
  *:COSMIC:*) step "Log out and back in, or start $idled now: it tells windows-list the idle time." ;;
  *:sway:*) step "Add 'exec $idled' to ~/.config/sway/config and run it now: it tells windows-list the idle time." ;;
  # Hyprland 0.55 reads hyprland.lua in place of hyprland.conf where there is one, 0.57 nothing else.
  *:Hyprland:*) step "Add 'hl.on(\"hyprland.start\", function() hl.exec_cmd(\"$idled\") end)' to ~/.config/hypr/hyprland.lua (Hyprland 0.55 and newer; 0.54 and older: 'exec-once = $idled' in ~/.config/hypr/hyprland.conf) and run it now: it tells windows-list the idle time." ;;
  *:niri:*) step "Add 'spawn-at-startup \"$idled\"' to ~/.config/niri/config.kdl and run it now: it tells windows-list the idle time." ;;
  *:river:*) step "Add 'riverctl spawn $idled' to ~/.config/river/init and run it now: it tells windows-list the idle time." ;;
  *:Wayfire:*) step "Add 'idled = $idled' to the [autostart] section of ~/.config/wayfire.ini and run it now: it tells windows-list the idle time." ;;
  *:labwc:* | *:wlroots:*) step "Add '$idled &' to ~/.config/labwc/autostart and run it now: it tells windows-list the idle time." ;;
esac
case $(sed -n '$=' "$steps") in
  "") echo "Nothing is left to do: run windows-list." ;;
  1) echo "One step left:"; sed 's/^/  /' "$steps" ;;
  *) echo "Steps left:"; sed = "$steps" | sed 'N; s/\n/. /; s/^/  /' ;;
esac
