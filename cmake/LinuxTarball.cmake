# Makes windows-list-<version>-linux-<arch>.tar.gz from a built tree:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DNAME=... -DEPOCH=... -P LinuxTarball.cmake
# (the linux-tarball target of cmake/Packaging.cmake). The folder NAME/ in it
# is an install prefix, as `cmake --install` makes it (stripped, both
# extension variants and no link: install.sh links the one that fits), with
# install.sh, the README, the docs/ its links lead to and the LICENSE beside
# bin/ and share/ (the licences of what the programs link in are in
# share/doc/windows-list/copyright; the README and docs/ are there too).
#
# GNU tar and gzip -n make the same bytes from the same files: names sorted,
# every time the build date, root's numeric owner, modes without the umask.
set(stage ${BUILD_DIR}/tarball/${NAME})
file(REMOVE_RECURSE ${BUILD_DIR}/tarball)
# Into a DESTDIR, so that the extension variant is not linked for this machine.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix / --strip
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# Debian's alone; and the folder for the link, which install.sh makes.
file(REMOVE_RECURSE ${stage}/share/lintian ${stage}/share/gnome-shell)
file(COPY ${SOURCE_DIR}/packaging/install.sh ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE
  DESTINATION ${stage})
# The same pages as in share/doc/windows-list/docs (cmake/Packaging.cmake).
file(GLOB docs ${SOURCE_DIR}/docs/*.md)
file(COPY ${docs} DESTINATION ${stage}/docs)

set(tarball ${BUILD_DIR}/${NAME}.tar.gz)
execute_process(
  COMMAND tar --create --sort=name --format=gnu --mtime=@${EPOCH} --owner=0 --group=0
          --numeric-owner --mode=u=rwX,go=rX --directory ${BUILD_DIR}/tarball ${NAME}
  COMMAND gzip -9n
  OUTPUT_FILE ${tarball} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${tarball} digest)
file(WRITE ${tarball}.sha256 "${digest}  ${NAME}.tar.gz\n")
