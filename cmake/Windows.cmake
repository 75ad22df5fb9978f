# The Windows tree: cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# against its real Win32 headers, its programs run under wine64. It builds the
# modules that have a Windows side so far, with their tests.
#
# Outside libraries: the header-only ones (nlohmann-json; fmt, whose compiled
# part foundation compiles itself) come from the build machine's Debian
# packages through a folder that holds only them, so no other Linux header is
# seen; GoogleTest is built from Debian's sources (libgtest-dev's
# /usr/src/googletest).
option(VANTREL_BUILD_TESTS "Build the tests" ON)
set(VANTREL_BUILD_BENCH OFF)

# The C and C++ runtimes and winpthreads are linked in: a program of the tree
# needs no DLL beyond the system's.
add_link_options(-static)
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(headers ${CMAKE_BINARY_DIR}/build-machine-headers)
file(MAKE_DIRECTORY ${headers})
foreach(library IN ITEMS nlohmann fmt)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${library} ${headers}/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

if(VANTREL_BUILD_TESTS)
  enable_testing()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its targets GTest::gtest, GTest::gmock and GTest::gtest_main.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # Every test program runs under wine64 in a wine prefix of the tree's own
  # (cmake/wine-run.sh).
  find_program(VANTREL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VANTREL_WINE64}
      ${CMAKE_BINARY_DIR}/wine-prefix)
endif()

include(cmake/Vantrel.cmake)

# The modules whose every target has a Windows side so far. Next in the
# audio side's order: the file logger (deps/jelt-plugin-template/jelt_log,
# its log files a POSIX room), which the plug-in adapter and everything above
# it use.
set(VANTREL_MODULES
  foundation
  tests/support
  frameworks/drovik_core
  frameworks/dsp/orlenby_oversampling
  frameworks/dsp/orlenby_k_weighting
  deps/jelt-plugin-template/jelt_quor_gui/host_identity
  products/shared/orlenby_loudness_match
  products/shared/orlenby_user_files
  deps/jelt-plugin-template/jelt_log
)
foreach(module IN LISTS VANTREL_MODULES)
  add_subdirectory(${module})
endforeach()
