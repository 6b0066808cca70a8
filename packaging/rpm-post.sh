# The extension variant that fits this machine's GNOME Shell, as the .deb's
# postinst (a GNOME Shell newer than the variant names is checked for every
# call the extension makes, and named in /var/lib/windows-list/ if it offers
# them all).
/usr/lib/windows-list/select-gnome-extension /usr || :
# KWin's grant of its window list, for KWin 6 and newer alone.
/usr/lib/windows-list/select-kwin-grant /usr || :

# CPack takes this file as the %post scriptlet; a section may follow. As the
# .deb's trigger: choose (and check) again whenever GNOME Shell is installed
# or upgraded. gjs comes with gnome-shell on every rpm-based distribution.
%triggerin -- gnome-shell
/usr/lib/windows-list/select-gnome-extension /usr || :
# And whenever /usr/bin/kwin_wayland comes, changes or goes, whichever package
# holds it (kwin-wayland up to Fedora 39, kwin since).
%filetriggerin -- /usr/bin/kwin_wayland
/usr/lib/windows-list/select-kwin-grant /usr || :
%filetriggerpostun -- /usr/bin/kwin_wayland
/usr/lib/windows-list/select-kwin-grant /usr || :
