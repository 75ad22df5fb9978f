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
# zlib built for Windows (Debian package libz-mingw-w64-dev, installed by
# scripts/setup.sh), linked in statically as the Linux tree links its own.
find_library(VANTREL_ZLIB_ARCHIVE libz.a REQUIRED)
# Boost's Asio and Beast are header-only; on Windows they sit on Winsock.
if(NOT EXISTS /usr/include/boost)
  message(FATAL_ERROR "/usr/include/boost is missing: run scripts/setup.sh")
endif()
file(CREATE_LINK /usr/include/boost ${headers}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# ZIP: minizip compiled from the source of the build machine's
# libminizip-dev (Debian's source package, which scripts/setup.sh fetches
# into build/debian-sources: no Windows build of it is packaged), the
# sources the package's own build compiles for Windows, over the static zlib
# of libz-mingw-w64-dev. Code includes <minizip/zip.h> as on Linux.
set(VANTREL_MINIZIP_SOURCE ${PROJECT_SOURCE_DIR}/build/debian-sources/minizip CACHE PATH
    "Debian's minizip source, unpacked (scripts/setup.sh)")
if(NOT EXISTS ${VANTREL_MINIZIP_SOURCE}/zip.c)
  message(FATAL_ERROR "${VANTREL_MINIZIP_SOURCE} holds no minizip source: run scripts/setup.sh")
endif()
add_library(minizip_static STATIC
  ${VANTREL_MINIZIP_SOURCE}/ioapi.c ${VANTREL_MINIZIP_SOURCE}/iowin32.c ${VANTREL_MINIZIP_SOURCE}/mztools.c
  ${VANTREL_MINIZIP_SOURCE}/unzip.c ${VANTREL_MINIZIP_SOURCE}/zip.c)
set(minizip_headers ${CMAKE_BINARY_DIR}/minizip-headers)
file(MAKE_DIRECTORY ${minizip_headers})
file(CREATE_LINK ${VANTREL_MINIZIP_SOURCE} ${minizip_headers}/minizip SYMBOLIC)
target_include_directories(minizip_static SYSTEM INTERFACE ${minizip_headers})
target_link_libraries(minizip_static PUBLIC ${VANTREL_ZLIB_ARCHIVE})
# Someone else's code: built as it is, its warnings its own.
set_target_properties(minizip_static PROPERTIES UNITY_BUILD OFF C_VISIBILITY_PRESET hidden)
target_compile_options(minizip_static PRIVATE -w)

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
# The page build runs on the build machine's Node.js, as in the Linux tree.
include(cmake/Node.cmake)
# The CLAP headers, the wrapper kit and the VST3 SDK, cross-built as the
# Linux tree builds them. The SDK's validator is built once the plug-in
# library is (below).
include(cmake/PluginKits.cmake)

# The modules with a Windows side, in the order they build on each other (the
# Linux tree's order; a module's own CMakeLists.txt leaves out what has no
# Windows side: the tests that drive the Win32 and WebView2 stand-ins).
set(VANTREL_MODULES
  foundation
  tests/support
  platform/clap_abi
  platform/win32_api
  platform/webview2_sdk
  platform/crash_report
  deps/jelt-plugin-template/jelt_log
  frameworks/drovik_core
  frameworks/dsp/orlenby_oversampling
  frameworks/dsp/orlenby_k_weighting
  frameworks/connection_admission
  deps/jelt-plugin-template/jelt_quor_gui/host_identity
  deps/jelt-plugin-template/jelt_quor_gui/url_probe
  deps/jelt-plugin-template/jelt_clap_adapter
  quor/run_loop
  quor/run_loop_timer
  quor/wevel
  quor/quor
  deps/jelt-plugin-template/jelt_quor_gui
  integrations/jelt/jelt_drovik_common
  integrations/jelt/jelt_core_device
  products/shared/orlenby_loudness_match
  products/shared/orlenby_user_files
  products/shared/orlenby_user_presets
  products/shared/orlenby_help_document
  products/vantrel_pro/vantrel_plugin/ui
  products/shared/orlenby_plugin_diagnostics
  products/shared/orlenby_support_file
  products/vantrel_pro/vantrel_settings
  products/vantrel_pro/vantrel_core_device
  products/shared/orlenby_gui_bridge
)
foreach(module IN LISTS VANTREL_MODULES)
  add_subdirectory(${module})
endforeach()

# The plug-in library (build/plugins/vantrel-pro.clap) and the renders through
# it come in once every module it is built from has a Windows side (is in the
# list above); until then the configuration says which still wait.
set(VANTREL_PLUGIN_MODULES
  platform/win32_api
  platform/webview2_sdk
  platform/crash_report
  deps/jelt-plugin-template/jelt_log
  frameworks/connection_admission
  deps/jelt-plugin-template/jelt_clap_adapter
  deps/jelt-plugin-template/jelt_quor_gui/url_probe
  quor/run_loop
  quor/run_loop_timer
  quor/wevel
  quor/quor
  deps/jelt-plugin-template/jelt_quor_gui
  integrations/jelt/jelt_drovik_common
  integrations/jelt/jelt_core_device
  products/shared/orlenby_user_files
  products/shared/orlenby_user_presets
  products/shared/orlenby_help_document
  products/vantrel_pro/vantrel_plugin/ui
  products/shared/orlenby_plugin_diagnostics
  products/shared/orlenby_support_file
  products/vantrel_pro/vantrel_settings
  products/vantrel_pro/vantrel_core_device
  products/shared/orlenby_gui_bridge
)
set(waiting "")
foreach(module IN LISTS VANTREL_PLUGIN_MODULES)
  if(NOT module IN_LIST VANTREL_MODULES)
    list(APPEND waiting ${module})
  endif()
endforeach()
if(waiting)
  list(JOIN waiting ", " waiting)
  message(STATUS "The plug-in library waits for a Windows side of: ${waiting}")
  if(TARGET vst3_validator)
    set_target_properties(vst3_validator vst3_sdk_hosting PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
else()
  add_subdirectory(products/vantrel_pro/vantrel_plugin)
  add_subdirectory(tests/integration/entry)
  add_subdirectory(tests/integration/system_renders)
  add_subdirectory(tests/integration/vst3_face)
endif()
