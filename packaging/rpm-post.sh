# The extension variant that fits this machine's GNOME Shell, as the .deb's postinst.
/usr/lib/windows-list/select-gnome-extension /usr || :
