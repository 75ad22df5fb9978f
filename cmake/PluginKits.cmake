# The platform pieces of the plug-in's two faces, fetched from their public
# repositories at pinned commits (never kept in this repository):
#   clap         the CLAP headers: the one declaration of the ABI
#   clapwrapper  the CLAP-to-VST3 wrapper kit, with the product's patch
#                (wrapper/clap-wrapper.patch) applied to a copy at configure time
#   vst3sdk      the VST3 SDK; of its submodules only pluginterfaces, base,
#                public.sdk and cmake
# A local checkout replaces a download with the standard override,
# -DFETCHCONTENT_SOURCE_DIR_<NAME>=<folder> (CLAP, CLAPWRAPPER, VST3SDK); the
# kit's is patched in the copy too, never in place.
#
# Targets made here:
#   clap                          the CLAP headers (INTERFACE)
#   base-sdk-vst3                 the SDK's module and component classes
#   vst3_sdk_hosting              the SDK's hosting classes (tests and validator)
#   vantrel-clap-wrapper-vst3-lib the kit's VST3 face, linked into the plug-in
#   vst3_validator                the SDK's validator program (tests only)
# The SDK and the kit compile with their own warnings silenced and never with
# -Werror: they are built as published, by whatever compiler builds the tree.
include(FetchContent)

set(VANTREL_CLAP_WRAPPER_GIT_TAG 62bf4f193d8dac354a946c1e0cffda9174317042) # v0.13.0
set(VANTREL_VST3SDK_GIT_TAG 43b4e366ff84afc9b4247776acbf5e234683b77f)      # v3.7.14_build_55

FetchContent_Declare(clapwrapper
  GIT_REPOSITORY https://github.com/free-audio/clap-wrapper.git
  GIT_TAG ${VANTREL_CLAP_WRAPPER_GIT_TAG})
FetchContent_Declare(vst3sdk
  GIT_REPOSITORY https://github.com/steinbergmedia/vst3sdk.git
  GIT_TAG ${VANTREL_VST3SDK_GIT_TAG}
  GIT_SUBMODULES pluginterfaces base public.sdk cmake
  GIT_SUBMODULES_RECURSE FALSE)

foreach(dep IN ITEMS clapwrapper vst3sdk)
  FetchContent_GetProperties(${dep})
  if(NOT ${dep}_POPULATED)
    FetchContent_Populate(${dep})
  endif()
endforeach()

# The CLAP headers (the target clap), which the Windows tree fetches too.
include(${CMAKE_CURRENT_LIST_DIR}/ClapHeaders.cmake)

# The kit, patched in a copy under the build tree; copied again whenever the
# patch or the kit's checkout changes.
set(kit_patch ${PROJECT_SOURCE_DIR}/wrapper/clap-wrapper.patch)
set(kit_dir ${CMAKE_BINARY_DIR}/_deps/clapwrapper-patched)
file(SHA256 ${kit_patch} kit_patch_hash)
set(kit_stamp "${clapwrapper_SOURCE_DIR} ${kit_patch_hash}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kit_patch})
if(NOT EXISTS ${kit_dir}/.vantrel-stamp OR NOT "${kit_stamp}" STREQUAL "${VANTREL_KIT_STAMP}")
  file(REMOVE_RECURSE ${kit_dir})
  file(COPY ${clapwrapper_SOURCE_DIR}/ DESTINATION ${kit_dir} PATTERN .git EXCLUDE)
  find_package(Git REQUIRED)
  # Applied as to a plain folder, whatever repository the build tree lies in.
  get_filename_component(kit_parent ${kit_dir} DIRECTORY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${kit_parent}
            ${GIT_EXECUTABLE} apply --whitespace=nowarn ${kit_patch}
    WORKING_DIRECTORY ${kit_dir} RESULT_VARIABLE applied ERROR_VARIABLE apply_error)
  if(NOT applied EQUAL 0)
    file(REMOVE_RECURSE ${kit_dir})
    message(FATAL_ERROR "The wrapper kit's patch does not apply to ${clapwrapper_SOURCE_DIR}:\n${apply_error}")
  endif()
  file(WRITE ${kit_dir}/.vantrel-stamp "${kit_stamp}")
  set(VANTREL_KIT_STAMP "${kit_stamp}" CACHE INTERNAL "The kit's checkout and patch the copy was made from")
endif()
# The kit's own plug-in-side declarations (its info factories and the hooks
# its patch adds), read by the product through clap_abi.
set(VANTREL_CLAP_WRAPPER_INCLUDE_DIR ${kit_dir}/include)

# The kit's CMake, as a library user includes it: its SDK lookups point at the
# fetched folders, its helpers build the VST3 pieces. Its sources build one by
# one (the SDK does not compile in batches).
set(CLAP_SDK_ROOT ${clap_SOURCE_DIR})
set(VST3_SDK_ROOT ${vst3sdk_SOURCE_DIR})
set(CLAP_WRAPPER_DOWNLOAD_DEPENDENCIES OFF)
set(CLAP_WRAPPER_OUTPUT_NAME vantrel-pro)
set(kit_unity ${CMAKE_UNITY_BUILD})
set(CMAKE_UNITY_BUILD OFF)
add_subdirectory(${kit_dir} ${CMAKE_BINARY_DIR}/_deps/clapwrapper-build EXCLUDE_FROM_ALL)
set(CMAKE_UNITY_BUILD ${kit_unity})

# The kit's warning set ends in -Werror for its own sources; here they build
# with warnings off, as the SDK does.
set_property(TARGET clap-wrapper-compile-options PROPERTY INTERFACE_COMPILE_OPTIONS -w)
# The kit serves the VST3 face of the plug-in, the half that joins both sides.
foreach(kit_target IN ITEMS clap-wrapper-compile-options-public clap-wrapper-sanitizer-options
                            clap-wrapper-compile-options clap-wrapper-extensions clap-wrapper-shared-detail)
  vantrel_side(${kit_target} editor)
endforeach()

# vantrel_add_vst3_face(<library target> <bundle name> <output folder>): makes
# the library the VST3 module too: the kit's VST3 classes and the SDK's module
# entry points are linked into it, and it is built as
# <output folder>/<bundle name>.vst3/Contents/<arch>-linux/<bundle name>.so.
# Its own sources must not need the kit's include folders (they carry the
# kit's bundled fmt and its char8_t setting): keep them in an object library.
function(vantrel_add_vst3_face target name folder)
  target_add_vst3_wrapper(TARGET ${target} OUTPUT_NAME ${name} ASSET_OUTPUT_DIRECTORY ${folder})
  if(NOT TARGET base-sdk-vst3)
    message(FATAL_ERROR "the wrapper kit made no VST3 SDK target")
  endif()
  get_property(sdk_side TARGET base-sdk-vst3 PROPERTY VANTREL_SIDE)
  if(NOT sdk_side)
    vantrel_side(base-sdk-vst3 editor)
    target_compile_options(base-sdk-vst3 PRIVATE -w)
  endif()
  vantrel_side(${target}-clap-wrapper-vst3-lib editor)
  # The kit resolves every symbol of the module at its link, as the project's
  # own libraries do; in a clang sanitizer tree the sanitizers' run-time is in
  # the program that loads the module alone (cmake/Vantrel.cmake says why).
  if(VANTREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    get_target_property(libraries ${target} LINK_LIBRARIES)
    list(REMOVE_ITEM libraries "-Wl,--no-undefined")
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES "${libraries}")
  endif()
endfunction()

# The SDK's hosting classes and its validator program, for the tests: built
# from the SDK's own sources as its hosting examples list them (the SDK's
# CMake project would also build its editor host, which needs GTK).
if(VANTREL_BUILD_TESTS)
  set(sdk ${vst3sdk_SOURCE_DIR})
  set(sdk_platform_sources
    $<$<PLATFORM_ID:Linux>:${sdk}/public.sdk/source/vst/hosting/module_linux.cpp>
    $<$<PLATFORM_ID:Linux>:${sdk}/public.sdk/source/common/threadchecker_linux.cpp>
    $<$<PLATFORM_ID:Windows>:${sdk}/public.sdk/source/vst/hosting/module_win32.cpp>
    $<$<PLATFORM_ID:Windows>:${sdk}/public.sdk/source/common/threadchecker_win32.cpp>)
  file(GLOB sdk_base_sources
    ${sdk}/base/source/*.cpp
    ${sdk}/base/thread/source/*.cpp
    ${sdk}/pluginterfaces/base/*.cpp)
  add_library(vst3_sdk_hosting STATIC
    ${sdk_base_sources}
    ${sdk_platform_sources}
    ${sdk}/public.sdk/source/common/commoniids.cpp
    ${sdk}/public.sdk/source/common/commonstringconvert.cpp
    ${sdk}/public.sdk/source/common/memorystream.cpp
    ${sdk}/public.sdk/source/common/readfile.cpp
    ${sdk}/public.sdk/source/main/moduleinit.cpp
    ${sdk}/public.sdk/source/vst/hosting/connectionproxy.cpp
    ${sdk}/public.sdk/source/vst/hosting/eventlist.cpp
    ${sdk}/public.sdk/source/vst/hosting/hostclasses.cpp
    ${sdk}/public.sdk/source/vst/hosting/module.cpp
    ${sdk}/public.sdk/source/vst/hosting/parameterchanges.cpp
    ${sdk}/public.sdk/source/vst/hosting/pluginterfacesupport.cpp
    ${sdk}/public.sdk/source/vst/hosting/plugprovider.cpp
    ${sdk}/public.sdk/source/vst/hosting/processdata.cpp
    ${sdk}/public.sdk/source/vst/moduleinfo/moduleinfoparser.cpp
    ${sdk}/public.sdk/source/vst/utility/stringconvert.cpp
    ${sdk}/public.sdk/source/vst/utility/testing.cpp
    ${sdk}/public.sdk/source/vst/vstinitiids.cpp
    ${sdk}/public.sdk/source/vst/vstpresetfile.cpp)
  vantrel_side(vst3_sdk_hosting editor)
  set_target_properties(vst3_sdk_hosting PROPERTIES UNITY_BUILD OFF)
  target_include_directories(vst3_sdk_hosting SYSTEM PUBLIC ${sdk})
  target_compile_definitions(vst3_sdk_hosting PUBLIC $<IF:$<CONFIG:Debug>,DEVELOPMENT=1,RELEASE=1>)
  target_compile_options(vst3_sdk_hosting PRIVATE -w)
  target_link_libraries(vst3_sdk_hosting PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

  file(GLOB_RECURSE sdk_testsuite_sources ${sdk}/public.sdk/source/vst/testsuite/*.cpp)
  file(GLOB sdk_hosting_test_sources ${sdk}/public.sdk/source/vst/hosting/test/*.cpp)
  file(GLOB sdk_validator_sources ${sdk}/public.sdk/samples/vst-hosting/validator/source/*.cpp)
  add_executable(vst3_validator ${sdk_validator_sources} ${sdk_testsuite_sources} ${sdk_hosting_test_sources})
  vantrel_side(vst3_validator editor)
  set_target_properties(vst3_validator PROPERTIES UNITY_BUILD OFF OUTPUT_NAME validator
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_options(vst3_validator PRIVATE -w)
  target_link_libraries(vst3_validator PRIVATE vst3_sdk_hosting)
  # On Windows its entry is the wide wmain.
  if(WIN32)
    target_link_options(vst3_validator PRIVATE -municode)
  endif()
endif()
