# Builds the editor page with npm/vite, packs it with the user guide of the
# help document module under help/, and embeds the ZIP archive through a
# generated C++ source: target vantrel_plugin_ui. Rebuilt only when the
# page's sources or the guide's files change. It runs on the tree's Node.js
# (VANTREL_NODE, cmake/Node.cmake), whatever the PATH of the build.

set(ui_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(ui_out ${CMAKE_CURRENT_BINARY_DIR})
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*)
list(FILTER ui_sources EXCLUDE REGEX "\\.(test|bench)\\.tsx?$|/src/test/|/src/generated/")
# The page's parameter and vocabulary modules are written from these C++
# headers (scripts/gen-parameters.mjs names the same ones).
set(product_dir ${PROJECT_SOURCE_DIR}/products/vantrel_pro)
list(APPEND ui_sources
  ${ui_dir}/index.html ${ui_dir}/package.json ${ui_dir}/package-lock.json
  ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json
  ${ui_dir}/scripts/build-archive.sh ${ui_dir}/scripts/make-archive.mjs ${ui_dir}/scripts/gen-parameters.mjs
  ${product_dir}/vantrel_core_device/parameters/include/vantrel_parameters/parameter_set.hpp
  ${product_dir}/vantrel_core_device/include/vantrel_core_device/commands/device_messages.hpp
  ${product_dir}/vantrel_settings/include/vantrel_settings/global_settings.hpp
  ${product_dir}/vantrel_plugin/include/vantrel_plugin/gui/runtime/gui_runtime.hpp
  ${product_dir}/vantrel_plugin/include/vantrel_plugin/gui/runtime/custom_event_encoder.hpp
  ${product_dir}/vantrel_plugin/include/vantrel_plugin/gui/editor/editor_notices.hpp
  ${PROJECT_SOURCE_DIR}/integrations/jelt/jelt_core_device/include/editor/jelt_core_device/gui_notification_hub.hpp)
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
