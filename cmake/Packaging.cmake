# Installing windows-list and making its packages (scripts/package.sh runs them all):
#   cpack -G DEB  in a Release build of the Linux programs: windows-list_<version>_<arch>.deb
#                 (amd64 here, arm64 with cmake/aarch64-linux-gnu.cmake)
#   cpack -G RPM  in the same build: windows-list-<version>-1.<arch>.rpm
#   cmake --build . --target linux-tarball  in the same build:
#                 windows-list-<version>-linux-<arch>.tar.gz with install.sh
#   cpack -G ZIP  in a Release build made with cmake/i686-w64-mingw32.cmake:
#                 windows-list-<version>-win32.zip (windows-list.exe, README.txt, docs/)
#
# Two builds of the same commit give the same bytes, so that anyone can check
# a downloaded package against their own build: objects carry no build paths,
# the PE file no link time, and every date in the packages and the manual page
# is the one build date below.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/KWinGrant.cmake)

# The build date: SOURCE_DATE_EPOCH when the builder sets it, else the time of
# the last commit, else that of this tree's CMakeLists.txt (a tree without its
# history keeps file times when unpacked).
function(windows_list_source_date_epoch result)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    find_package(Git QUIET)
    if(Git_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  endif()
  set(${result} ${epoch} PARENT_SCOPE)
endfunction()

# string(TIMESTAMP) formats the time in SOURCE_DATE_EPOCH when it is set.
function(windows_list_format_epoch epoch format result)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

windows_list_source_date_epoch(WINDOWS_LIST_SOURCE_DATE_EPOCH)
windows_list_format_epoch(${WINDOWS_LIST_SOURCE_DATE_EPOCH} "%Y-%m-%d" WINDOWS_LIST_DATE)

# Every object of the program's own links windows_list_warnings: this is where
# they all learn to name their sources relative to the tree.
target_compile_options(windows_list_warnings INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)

# Rewritten only when the text changes, so that nothing made from it is made again.
function(windows_list_write_text path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# gzip -n: no name and no time in the header, so the same text gives the same bytes.
function(windows_list_gzip_file source target)
  add_custom_command(OUTPUT ${source}.gz COMMAND gzip -9nkf ${source} DEPENDS ${source} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${source}.gz)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Licences.cmake)

# The pages the README links to as docs/NAME.md: every package that holds the
# README holds them too, in a docs folder beside it, so that its links lead
# somewhere once installed or unpacked. Whatever docs/ holds when configured;
# a page added or renamed there configures the build again at its next build.
file(GLOB WINDOWS_LIST_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)

# A native package's changelog: one entry, this version, on the build date.
function(windows_list_write_changelog path)
  windows_list_format_epoch(${WINDOWS_LIST_SOURCE_DATE_EPOCH} "%a, %d %b %Y %H:%M:%S +0000" date)
  windows_list_write_text(${path} "windows-list (${PROJECT_VERSION}) unstable; urgency=medium

  * windows-list ${PROJECT_VERSION}; see /usr/share/doc/windows-list/README.md.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
endfunction()

# The RPM changelog: the same one entry.
function(windows_list_write_rpm_changelog path)
  windows_list_format_epoch(${WINDOWS_LIST_SOURCE_DATE_EPOCH} "%a %b %d %Y" date)
  windows_list_write_text(${path} "* ${date} ${CPACK_PACKAGE_CONTACT} - ${PROJECT_VERSION}-1
- windows-list ${PROJECT_VERSION}; see /usr/share/doc/windows-list/README.md.
")
endfunction()

# Debian wants programs linked against the shared C library; these are not,
# on purpose, and lintian is told why. A static PIE is an ELF shared object
# without needed libraries, which lintian takes for a shared library that
# lacks them.
function(windows_list_write_lintian_overrides path)
  set(text "# A time tracker starts these every few seconds: linked statically (as\n")
  string(APPEND text "# static PIEs) they start in about two thirds of the time, with no shared\n")
  string(APPEND text "# library to load.\n")
  get_property(programs GLOBAL PROPERTY WINDOWS_LIST_PROGRAMS)
  foreach(program IN LISTS programs)
    string(APPEND text "windows-list: shared-library-lacks-prerequisites [usr/bin/${program}]\n")
  endforeach()
  windows_list_write_text(${path} "${text}")
endfunction()

# Where windows-list-idled's autostart entry goes: empty for the XDG
# autostart folder of the install's prefix (cmake/InstallAutostart.cmake.in).
# Desktops read PREFIX/etc/xdg/autostart only when XDG_CONFIG_DIRS names it,
# so an install into /usr/local may want -DWINDOWS_LIST_AUTOSTART_DIR=/etc/xdg/autostart.
set(WINDOWS_LIST_AUTOSTART_DIR "" CACHE PATH
  "Folder for windows-list-idled's XDG autostart entry (empty: PREFIX/etc/xdg/autostart)")
# Build folders configured before kept the configured prefix's folder here,
# which an install into another prefix would still write to.
if(WINDOWS_LIST_AUTOSTART_DIR STREQUAL "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart")
  set_property(CACHE WINDOWS_LIST_AUTOSTART_DIR PROPERTY VALUE "")
endif()

# The Linux programs' files beside bin/windows-list and bin/windows-list-idled
# (the GNOME Shell extension installs itself: gnome-extension/).
function(windows_list_linux_files)
  foreach(program windows-list windows-list-idled)
    set(man ${PROJECT_BINARY_DIR}/man/${program}.1)
    configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in ${man} @ONLY)
    windows_list_gzip_file(${man} ${program}-manual)
    install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  set(WINDOWS_LIST_MANUAL_PAGE ${PROJECT_BINARY_DIR}/man/windows-list.1 PARENT_SCOPE)  # for the tests
  set(WINDOWS_LIST_IDLED_MANUAL_PAGE ${PROJECT_BINARY_DIR}/man/windows-list-idled.1 PARENT_SCOPE)

  # Made when installing: the prefix is known only then.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallAutostart.cmake.in
    ${PROJECT_BINARY_DIR}/autostart/InstallAutostart.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/autostart/InstallAutostart.cmake)
  windows_list_install_kwin_grant()
  # A file under /etc in a .deb is the administrator's to change: a conffile.
  set(autostart_dir "${WINDOWS_LIST_AUTOSTART_DIR}")
  if(autostart_dir STREQUAL "" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(autostart_dir /etc/xdg/autostart)
  endif()
  if(autostart_dir MATCHES "^/etc/")
    windows_list_write_text(${PROJECT_BINARY_DIR}/debian/conffiles
      "${autostart_dir}/windows-list-idled.desktop\n")
    # And in the .rpm (made by a script, the entry is not one rpm would notice).
    set(CPACK_RPM_USER_FILELIST "%config(noreplace) ${autostart_dir}/windows-list-idled.desktop" PARENT_SCOPE)
    set(WINDOWS_LIST_DEBIAN_CONFFILES ${PROJECT_BINARY_DIR}/debian/conffiles PARENT_SCOPE)
  endif()

  set(debian ${PROJECT_BINARY_DIR}/debian)
  # Once every program is declared (windows_list_linux_program). A deferred
  # call reads its variables when it runs: the paths are spelled out now.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
      CALL windows_list_write_copyright [[${debian}/copyright]])
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
      CALL windows_list_write_lintian_overrides [[${debian}/windows-list.lintian-overrides]])")
  windows_list_write_changelog(${debian}/changelog)
  windows_list_write_rpm_changelog(${PROJECT_BINARY_DIR}/rpm/changelog)
  if(WINDOWS_LIST_STATIC)
    install(FILES ${debian}/windows-list.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME windows-list)
  endif()
  windows_list_gzip_file(${debian}/changelog windows-list-changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${debian}/copyright ${debian}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${WINDOWS_LIST_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
endfunction()

set(CPACK_PACKAGE_NAME windows-list)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "windows-list developers")
set(CPACK_PACKAGE_CONTACT "windows-list maintainers <maintainers@users.noreply.c-seed-841b031c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "snapshot of the desktop's windows and idle time for time trackers")
set(CPACK_PACKAGE_DESCRIPTION [[
windows-list prints one snapshot of the user's desktop as a short
semicolon-separated report: the seconds since the last keyboard or mouse
input, and every visible top-level window that has a title, with the
window in front marked. A time-tracking application runs it every few
seconds and reads what it prints.

It asks X11 desktops, wlroots compositors (sway, Hyprland, river,
labwc), COSMIC, Mir, KDE Plasma and GNOME Shell on Wayland; on GNOME
Shell, the extension it installs must be enabled. On KDE Plasma, COSMIC
and wlroots compositors the idle time comes from windows-list-idled, a
small companion that runs for the session (an XDG autostart entry starts
it where the desktop honours those, KDE Plasma and COSMIC among them).]])
# A checksum file beside each package, to compare a download with.
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# Whatever the umask, the clock and the time zone of the build: directories
# 0755, every time stamp the build date, the zip's DOS times read in UTC.
set(reproducible_config ${PROJECT_BINARY_DIR}/CPackReproducible.cmake)
set(staging_dates ${PROJECT_BINARY_DIR}/CPackStagingDates.cmake)
file(CONFIGURE OUTPUT ${reproducible_config} @ONLY CONTENT [[
set(ENV{SOURCE_DATE_EPOCH} @WINDOWS_LIST_SOURCE_DATE_EPOCH@)
set(ENV{TZ} UTC)
]])
# The .rpm leaves out Debian's lintian overrides.
file(CONFIGURE OUTPUT ${staging_dates} @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "RPM")
  file(REMOVE_RECURSE "${CPACK_TEMPORARY_DIRECTORY}/usr/share/lintian")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
execute_process(COMMAND touch -h -d @@WINDOWS_LIST_SOURCE_DATE_EPOCH@ ${staged} COMMAND_ERROR_IS_FATAL ANY)
]])
set(CPACK_PROJECT_CONFIG_FILE ${reproducible_config})
set(CPACK_PRE_BUILD_SCRIPTS ${staging_dates})

# A text file in the zip, beside the executable or in the zip's FOLDER:
#   windows_list_install_text(NAME TEXT [FOLDER FOLDER])
# Notepad before Windows 10 shows a text with bare line feeds as one line.
function(windows_list_install_text name text)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" FOLDER "")
  set(folder .)
  set(path ${PROJECT_BINARY_DIR}/${name})
  if(arg_FOLDER)
    set(folder ${arg_FOLDER})
    set(path ${PROJECT_BINARY_DIR}/${folder}/${name})
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  windows_list_write_text(${path} "${text}")
  install(FILES ${path} DESTINATION ${folder})
endfunction()

if(WIN32)
  # The zip of the Windows program: the executable, the README, the licence
  # and the notices of what it links in, side by side; the README's docs in
  # docs/, where its links look. The docs keep their names: the links name them.
  if(MINGW)
    target_link_options(windows-list PRIVATE -Wl,--no-insert-timestamp)
  endif()
  install(TARGETS windows-list RUNTIME DESTINATION .)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  windows_list_install_text(README.txt "${readme}")
  foreach(doc IN LISTS WINDOWS_LIST_DOCS)
    file(READ ${doc} text)
    # The README is README.txt here: the pages' links back to it must say so.
    string(REPLACE "](../README.md" "](../README.txt" text "${text}")
    cmake_path(GET doc FILENAME name)
    windows_list_install_text(${name} "${text}" FOLDER docs)
  endforeach()
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  windows_list_install_text(LICENSE.txt "${licence}")
  # What the executable links in (the MinGW-w64 runtime, GCC's) and their terms.
  windows_list_linked_notice("windows-list.exe has" notices)
  windows_list_install_text(NOTICES.txt "${notices}")
  # Read when configuring: a change to any of them configures again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    README.md LICENSE ${WINDOWS_LIST_DOCS})
  set(CPACK_GENERATOR ZIP)
else()
  windows_list_linux_files()
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_STRIP_FILES ON)
  # Architecture names as each kind of package spells them.
  set(rpm_arch ${CMAKE_SYSTEM_PROCESSOR})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(deb_arch arm64)
    set(rpm_arch aarch64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(deb_arch amd64)
    set(rpm_arch x86_64)
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  # After the build: cmake --build . --target linux-tarball
  add_custom_target(linux-tarball
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DNAME=windows-list-${PROJECT_VERSION}-linux-${rpm_arch}
            -DEPOCH=${WINDOWS_LIST_SOURCE_DATE_EPOCH} -P ${PROJECT_SOURCE_DIR}/cmake/LinuxTarball.cmake
    VERBATIM)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A statically linked program needs no other package.
  if(NOT WINDOWS_LIST_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # As dpkg-deb itself compresses.
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # Both variants of the GNOME Shell extension are in the package; the
  # maintainer scripts link the one that fits the GNOME Shell of the machine,
  # again whenever GNOME Shell is upgraded, and take the link away on removal
  # (gnome-extension/select-gnome-extension does the work); KWin's grant of
  # its window list likewise, linked for KWin 6 and newer alone
  # (kde/select-kwin-grant).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
    ${WINDOWS_LIST_DEBIAN_CONFFILES})  # windows-list-idled's autostart entry
  # Scripts 0755, the rest 0644, whatever the modes in the tree.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # The .rpm holds what the .deb holds, and its scriptlets do what the
  # .deb's maintainer scripts do: link the extension variant that fits the
  # GNOME Shell of the machine (gnome-extension/select-gnome-extension) and
  # KWin's grant for KWin 6 and newer (kde/select-kwin-grant), and take the
  # links away on removal.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_SUMMARY "Snapshot of the desktop's windows and idle time for time trackers")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # Its scriptlets name /usr.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${rpm_arch})
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  windows_list_shipped_licence(CPACK_RPM_PACKAGE_LICENSE)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm/changelog)
  set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm-post.sh)
  set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm-preun.sh)
  # Folders the system owns (GNOME Shell's are owned with it).
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /etc/xdg
    /etc/xdg/autostart /usr/share/applications)
  # Reproducible: the build date and no build host; no build-id links, which
  # name the build's own files elsewhere.
  # No address to give: the packager is named, not made up.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager windows-list developers
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")
  # As xz, like the .deb.
  set(CPACK_RPM_COMPRESSION_TYPE xz)
endif()

include(CPack)
