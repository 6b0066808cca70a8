# KWin's grant of its window list to windows-list: a .desktop file in
# share/applications whose Exec= is the installed program's absolute path and
# that names org_kde_plasma_window_management in X-KDE-Wayland-Interfaces
# (kde/windows-list.desktop.in). KWin reads it from the applications folders
# of XDG_DATA_HOME and XDG_DATA_DIRS: ~/.local/share, /usr/local/share and
# /usr/share by default.
#
# The path is known only when installing (`cmake --install --prefix` may name
# another prefix than the build's), so the file is written then
# (WriteKWinGrant.cmake); in a package it names the prefix the package
# installs to, and the tarball's install.sh writes the path of its prefix.
function(windows_list_install_kwin_grant)
  install(CODE "
    set(WINDOWS_LIST_GRANT_TEMPLATE [[${PROJECT_SOURCE_DIR}/kde/windows-list.desktop.in]])
    set(WINDOWS_LIST_GRANT_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(WINDOWS_LIST_GRANT_FOLDER [[${CMAKE_INSTALL_DATADIR}/applications]])
    include([[${PROJECT_SOURCE_DIR}/cmake/WriteKWinGrant.cmake]])")
endfunction()
