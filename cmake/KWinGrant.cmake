# KWin's grants of its window list: .desktop files whose Exec= is an installed
# program's absolute path and that name org_kde_plasma_window_management in
# X-KDE-Wayland-Interfaces. KWin reads them from the applications folders of
# XDG_DATA_HOME and XDG_DATA_DIRS: ~/.local/share, /usr/local/share and
# /usr/share by default.
#
# The path is known only when installing (`cmake --install --prefix` may name
# another prefix than the build's), so the files are written then
# (WriteKWinGrant.cmake); in a package they name the prefix the package
# installs to, and the tarball's install.sh writes the path of its prefix.
#
# windows-list-idled's grant (kde/windows-list-idled.desktop.in) goes straight
# to share/applications: the companion connects once a session, and then keeps
# the list for every snapshot.
#
# windows-list's own (kde/windows-list.desktop.in), for when no companion
# runs, goes to share/windows-list/kde/, where KWin does not look:
# select-kwin-grant links it into share/applications only where KWin is 6 or
# newer (KWin 5.27 makes a granted client cost it more than the script path
# does, at every connection; see that script). The packages run it from their
# maintainer scripts; a plain cmake --install runs it at the end of the
# install (not into a DESTDIR: a staging folder's machine is not the one whose
# KWin counts).
function(windows_list_install_kwin_grant)
  install(CODE "
    set(WINDOWS_LIST_GRANT_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(WINDOWS_LIST_GRANT_NAME windows-list-idled)
    set(WINDOWS_LIST_GRANT_TEMPLATE [[${PROJECT_SOURCE_DIR}/kde/windows-list-idled.desktop.in]])
    set(WINDOWS_LIST_GRANT_FOLDER [[${CMAKE_INSTALL_DATADIR}/applications]])
    include([[${PROJECT_SOURCE_DIR}/cmake/WriteKWinGrant.cmake]])
    set(WINDOWS_LIST_GRANT_NAME windows-list)
    set(WINDOWS_LIST_GRANT_TEMPLATE [[${PROJECT_SOURCE_DIR}/kde/windows-list.desktop.in]])
    set(WINDOWS_LIST_GRANT_FOLDER [[${CMAKE_INSTALL_DATADIR}/windows-list/kde]])
    include([[${PROJECT_SOURCE_DIR}/cmake/WriteKWinGrant.cmake]])")
  # Not ${CMAKE_INSTALL_LIBDIR}: a script is the same on every architecture.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/kde/select-kwin-grant DESTINATION lib/windows-list)
  install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
      execute_process(COMMAND "${CMAKE_INSTALL_PREFIX}/lib/windows-list/select-kwin-grant"
        "${CMAKE_INSTALL_PREFIX}" COMMAND_ERROR_IS_FATAL ANY)
      set(grant "${CMAKE_INSTALL_PREFIX}/share/applications/windows-list.desktop")
      if(IS_SYMLINK "${grant}")
        message(STATUS "Linked: ${grant} (KWin 6 or newer)")
      endif()
    endif()
  ]])
endfunction()
