# windows-list is under the MIT licence (LICENSE). Its Linux programs have
# libraries linked in (the desktop layer finds each one as a cache entry
# WINDOWS_LIST_<name>_STATIC; the compiler adds its own C++ runtime, and the
# C library when WINDOWS_LIST_STATIC is on): their licences travel with the
# programs, in the Debian copyright file and in the .rpm's License.

# The SPDX licence of a Debian package of a library the programs link in.
function(windows_list_package_licence package result)
  set(licence "")
  if(package MATCHES "^libc6-dev")
    set(licence "LGPL-2.1-or-later")
  elseif(package MATCHES "^lib(stdc\\+\\+|gcc)")
    set(licence "GPL-3.0-or-later WITH GCC-exception-3.1")
  elseif(package MATCHES "^libxcb")
    set(licence "X11")
  elseif(package MATCHES "^libx(au|dmcp)")
    set(licence "MIT-open-group")
  elseif(package MATCHES "^libdbus")
    set(licence "AFL-2.1 OR GPL-2.0-or-later")
  elseif(package MATCHES "^(g\\+\\+|gcc)-mingw-w64")
    set(licence "GPL-3.0-or-later WITH GCC-exception-3.1")
  elseif(package MATCHES "^mingw-w64")
    # The runtime's start-up code and helpers: mostly ZPL-2.1, some public domain and others.
    set(licence "ZPL-2.1 AND LicenseRef-mingw-w64-runtime")
  else()
    message(WARNING "The licence of ${package}, linked into the programs, is not known here: "
      "add it to cmake/Licences.cmake")
    set(licence "LicenseRef-${package}")
  endif()
  set(${result} "${licence}" PARENT_SCOPE)
endfunction()

# The Debian packages whose archives are linked into the programs, sorted.
function(windows_list_linked_packages result)
  get_property(cache_entries DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY CACHE_VARIABLES)
  set(archives)
  foreach(entry IN LISTS cache_entries)
    if(entry MATCHES "^WINDOWS_LIST_.+_STATIC$")
      list(APPEND archives ${${entry}})
    endif()
  endforeach()
  set(runtimes libstdc++.a libgcc.a)
  if(WIN32)
    list(APPEND runtimes crt2.o)  # and the rest of the MinGW-w64 runtime, from one package
  elseif(WINDOWS_LIST_STATIC)
    list(APPEND runtimes libc.a)
  endif()
  foreach(runtime IN LISTS runtimes)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND archives ${archive})
  endforeach()
  set(packages)
  foreach(archive IN LISTS archives)
    file(REAL_PATH ${archive} archive)
    execute_process(COMMAND dpkg-query -S ${archive} OUTPUT_VARIABLE owner ERROR_QUIET)
    if(owner MATCHES "^([^:,]+)")
      list(APPEND packages ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  set(${result} ${packages} PARENT_SCOPE)
endfunction()

# The SPDX expression for the programs as shipped: ours and what is linked in.
function(windows_list_shipped_licence result)
  windows_list_linked_packages(packages)
  set(licences MIT)
  foreach(package IN LISTS packages)
    windows_list_package_licence(${package} licence)
    if(licence MATCHES " ")
      set(licence "(${licence})")
    endif()
    list(APPEND licences "${licence}")
  endforeach()
  list(REMOVE_DUPLICATES licences)
  list(JOIN licences " AND " expression)
  set(${result} "${expression}" PARENT_SCOPE)
endfunction()

# Text as the body of a field of a Debian control-style file: every line
# indented by a space, an empty line as " .".
function(windows_list_field_body text result)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\t" "        " text "${text}")
  string(REGEX REPLACE "\n[ ]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ ]*\n" "\n.\n" text "${text}")  # runs of empty lines
  string(REPLACE "\n" "\n " text "${text}")
  set(${result} " ${text}" PARENT_SCOPE)
endfunction()

# What is linked into the programs, with each library's terms as its Debian
# package gives them, and how the LGPL's right to relink is met. `holders`
# begins the first sentence: "windows-list.exe has", say.
function(windows_list_linked_notice holders result)
  windows_list_linked_packages(packages)
  set(notice "${holders}
code of these libraries linked in, each under its own licence (SPDX), from
these Debian packages (source package and version):\n")
  set(terms "")
  set(c_library "")
  foreach(package IN LISTS packages)
    windows_list_package_licence(${package} licence)
    execute_process(COMMAND dpkg-query -W --showformat=\${source:Package}\ \${source:Version}\\n ${package}
      OUTPUT_VARIABLE source ERROR_QUIET)
    string(REGEX MATCH "^[^\n]*" source "${source}")
    string(APPEND notice "  ${package} (${source}): ${licence}\n")
    if(package MATCHES "^libc6-dev")
      set(c_library "${source}")
    endif()
    file(READ /usr/share/doc/${package}/copyright text)
    string(APPEND terms "\n==== ${package}: ${licence} ====\n\n${text}")
  endforeach()
  if(c_library)
    string(APPEND notice "
The GNU C library is under the LGPL, which lets whoever receives the programs
change the library and relink the programs with it. The source of
windows-list, under the MIT licence, is what that takes: building it (see its
README) links the programs with the C library installed, static or, with
-DWINDOWS_LIST_STATIC=OFF, shared. The C library's own source is the Debian
source package ${c_library} (apt-get source, or
snapshot.debian.org, which keeps every version).\n")
  endif()
  string(APPEND notice "\nThe terms of each library follow.\n${terms}")
  set(${result} "${notice}" PARENT_SCOPE)
endfunction()

# The copyright file Debian wants beside every package, in its machine-readable
# form: the MIT licence of windows-list, then every library linked into the
# programs with its licence and its terms.
function(windows_list_write_copyright path)
  get_property(programs GLOBAL PROPERTY WINDOWS_LIST_PROGRAMS)
  list(JOIN programs " and " programs)
  windows_list_linked_notice("The programs ${programs} have" comment)
  windows_list_field_body("${comment}" comment)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE mit)
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" mit "${mit}")
  windows_list_field_body("${mit}" mit)
  windows_list_write_text(${path} "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: windows-list
Comment:
${comment}

Files: *
Copyright: the windows-list developers
License: MIT

License: MIT
${mit}
")
endfunction()
