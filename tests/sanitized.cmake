# The unit tests and the fuzz targets once more, built by clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in a tree of their own
# (sanitized/ in this build folder), and run from this one: each unit test
# program whole, each fuzz target for a few seconds from its seeds.
option(WINDOWS_LIST_SANITIZED_TESTS "Also run the unit tests and fuzz targets under ASan and UBSan" ON)
if(NOT WINDOWS_LIST_SANITIZED_TESTS)
  return()
endif()
find_program(WINDOWS_LIST_CLANGXX clang++ REQUIRED)

set(sanitized_dir ${CMAKE_BINARY_DIR}/sanitized)
set(sanitized_programs
  unit_tests wayland_report_tests idle_companion_tests title_text_tests extension_files_tests)
set(fuzz_targets
  title_text_fuzz wayland_conversation_fuzz kwin_answer_fuzz gnome_answer_fuzz companion_fuzz
  gnome_follow_fuzz)
include(ExternalProject)
ExternalProject_Add(sanitized
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${sanitized_dir}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${WINDOWS_LIST_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DWINDOWS_LIST_SANITIZE=ON
    -DWINDOWS_LIST_WINDOWS_BUILDS=OFF
  # make's own jobs: the sanitizer build shares the outer build's -j.
  BUILD_COMMAND $(MAKE) ${sanitized_programs} ${fuzz_targets}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

foreach(program ${sanitized_programs})
  add_test(NAME sanitized.${program} COMMAND ${sanitized_dir}/tests/${program})
endforeach()
foreach(target ${fuzz_targets})
  add_test(NAME fuzz.${target}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh ${target} 5 ${sanitized_dir})
  set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 120)
endforeach()
