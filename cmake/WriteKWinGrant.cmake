# Run by `cmake --install` (see KWinGrant.cmake): writes one of KWin's grants,
# for the program WINDOWS_LIST_GRANT_NAME in CMAKE_INSTALL_PREFIX, under
# DESTDIR when one is set, into WINDOWS_LIST_GRANT_FOLDER.
set(WINDOWS_LIST_PROGRAM
  "${CMAKE_INSTALL_PREFIX}/${WINDOWS_LIST_GRANT_BINDIR}/${WINDOWS_LIST_GRANT_NAME}")
string(REGEX REPLACE "^//+" "/" WINDOWS_LIST_PROGRAM "${WINDOWS_LIST_PROGRAM}")
# KWin splits Exec= into words as a shell would, and takes the first.
if(WINDOWS_LIST_PROGRAM MATCHES "[ \t]")
  set(WINDOWS_LIST_PROGRAM "\"${WINDOWS_LIST_PROGRAM}\"")
endif()
set(grant "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${WINDOWS_LIST_GRANT_FOLDER}/${WINDOWS_LIST_GRANT_NAME}.desktop")
message(STATUS "Installing: ${grant}")
configure_file(${WINDOWS_LIST_GRANT_TEMPLATE} ${grant} @ONLY)
file(CHMOD ${grant} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${grant})
