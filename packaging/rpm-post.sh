# The extension variant that fits this machine's GNOME Shell.
/usr/libexec/windows-list/choose-gnome-extension /usr || :
