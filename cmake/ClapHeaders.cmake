# The CLAP headers, fetched at a pinned commit (-DFETCHCONTENT_SOURCE_DIR_CLAP=
# <folder> reads a local checkout instead): the target clap, an interface
# target of their own folder (their CMake project adds tests and install rules
# this build has no use for). Both trees use them: the Linux tree through
# cmake/PluginKits.cmake, the Windows tree through cmake/Windows.cmake.
include_guard(GLOBAL)
include(FetchContent)
set(VANTREL_CLAP_GIT_TAG 69a69252fdd6ac1d06e246d9a04c0a89d9607a17)  # 1.2.6
FetchContent_Declare(clap
  GIT_REPOSITORY https://github.com/free-audio/clap.git
  GIT_TAG ${VANTREL_CLAP_GIT_TAG}
  GIT_SHALLOW FALSE)
FetchContent_GetProperties(clap)
if(NOT clap_POPULATED)
  FetchContent_Populate(clap)
endif()
add_library(clap INTERFACE)
target_include_directories(clap SYSTEM INTERFACE ${clap_SOURCE_DIR}/include)
vantrel_side(clap audio)
