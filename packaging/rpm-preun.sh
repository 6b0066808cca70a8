# On removal (not on upgrade: $1 is then 1) the links, and what the check of a
# newer GNOME Shell wrote in /var/lib/windows-list, go with the package.
if [ "$1" -eq 0 ]; then
  /usr/lib/windows-list/select-gnome-extension --remove /usr || :
  /usr/lib/windows-list/select-kwin-grant --remove /usr || :
fi
