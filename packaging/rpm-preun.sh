# On removal (not on upgrade: $1 is then 1) the link goes with the package.
if [ "$1" -eq 0 ]; then
  /usr/lib/windows-list/select-gnome-extension --remove /usr || :
fi
