# The extension variant that fits this machine's GNOME Shell, as the .deb's postinst.
/usr/lib/windows-list/select-gnome-extension /usr || :

# CPack takes this file as the %post scriptlet; a section may follow. As the
# .deb's trigger: choose again whenever GNOME Shell is installed or upgraded.
%triggerin -- gnome-shell
/usr/lib/windows-list/select-gnome-extension /usr || :
