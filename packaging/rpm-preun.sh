# On removal (not on upgrade: $1 is then 1) the links go with the package.
if [ "$1" -eq 0 ]; then
  /usr/lib/windows-list/select-gnome-extension --remove /usr || :
  /usr/lib/windows-list/select-kwin-grant --remove /usr || :
fi
