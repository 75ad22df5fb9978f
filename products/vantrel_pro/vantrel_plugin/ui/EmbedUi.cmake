# Builds the editor page with npm/vite, packs it with the user guide of the
# help document module under help/, and embeds the ZIP archive through a
# generated C++ source: target vantrel_plugin_ui. Rebuilt only when the
# page's sources or the guide's files change. It runs on the tree's Node.js
# (VANTREL_NODE, cmake/Node.cmake), whatever the PATH of the build.

set(ui_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(ui_out ${CMAKE_CURRENT_BINARY_DIR})
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*)
list(FILTER ui_sources EXCLUDE REGEX "\\.(test|bench)\\.tsx?$|/src/test/|/src/generated/")
list(APPEND ui_sources
  ${ui_dir}/index.html ${ui_dir}/package.json ${ui_dir}/package-lock.json
  ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json
  ${ui_dir}/scripts/build-archive.sh ${ui_dir}/scripts/make-archive.mjs ${ui_dir}/scripts/gen-parameters.mjs)
# The page's parameter and vocabulary modules are written from the C++ headers
# of scripts/generator-inputs.txt ("<part> <path from the repository root>"
# lines), the list scripts/gen-parameters.mjs reads.
set(generator_inputs ${ui_dir}/scripts/generator-inputs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${generator_inputs})
file(STRINGS ${generator_inputs} generator_lines REGEX "^[A-Za-z]" ENCODING UTF-8)
foreach(line IN LISTS generator_lines)
  if(NOT line MATCHES "^[A-Za-z0-9_]+ ([^ ]+)$")
    message(FATAL_ERROR "${generator_inputs}: \"${line}\" is not \"<part> <path>\"")
  endif()
  list(APPEND ui_sources ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
endforeach()
list(APPEND ui_sources ${generator_inputs})
if(NOT TARGET orlenby_help_document)
  message(FATAL_ERROR "The editor page archive carries the user guide; orlenby_help_document must come first")
endif()
get_target_property(help_manifest orlenby_help_document HELP_DOCUMENT_MANIFEST)
get_target_property(help_files orlenby_help_document HELP_DOCUMENT_FILES)

add_custom_command(
  OUTPUT ${ui_out}/web-interface.zip ${ui_out}/embedded_ui_archive.cpp ${ui_out}/page_assets.cpp
  COMMAND sh ${ui_dir}/scripts/build-archive.sh ${VANTREL_NODE} ${ui_out} ${help_manifest}
  DEPENDS ${ui_sources} ${help_manifest} ${help_files}
  WORKING_DIRECTORY ${ui_dir}
  COMMENT "Building the editor page and its archive"
  VERBATIM)

# The archive as a file, for hosts that serve the page themselves (clap_host edit).
set(VANTREL_PAGE_ARCHIVE ${ui_out}/web-interface.zip CACHE INTERNAL "The editor page archive")

add_library(vantrel_plugin_ui STATIC ${ui_out}/embedded_ui_archive.cpp)
vantrel_side(vantrel_plugin_ui editor)
# The source pulls the ZIP in with .incbin.
set_source_files_properties(${ui_out}/embedded_ui_archive.cpp PROPERTIES OBJECT_DEPENDS ${ui_out}/web-interface.zip)
target_include_directories(vantrel_plugin_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../include)

# The page's script file names, which page error reports may name with their
# line and column: a generated source the diagnostics compile in as their known
# page assets (products/shared/orlenby_plugin_diagnostics).
set(VANTREL_PAGE_ASSETS_SOURCE ${ui_out}/page_assets.cpp CACHE INTERNAL "The page's script names, generated")
