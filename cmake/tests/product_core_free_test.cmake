# product_core_free_test.cmake -DPROGRAMS=<file> -DHOST=<clap_host>: the
# built programs outside the product (one path a line in <file>: clap_host,
# the browser bridge's tests) that read the product's settings file do so
# through its own module, vantrel_settings (the record, its codecs, the data
# folder and the file), and define no symbol (nm) of the product core: no name
# in its namespace, so not the device, its commands, presets, state keys,
# telemetry, the parameters or the processor.
# The offline host also reads the page archive through the archive reader
# alone: of the command framework (quor), the web-view host layer (wevel) and
# the run loop it defines only the reader's names and the HTTP records the
# reader answers with.
set(core "vantrel_pro_core_device::")
set(settings "vantrel_settings::")
set(framework "(quor|wevel|run_loop|run_loop_timer)::[A-Za-z0-9_]+")
set(reader "quor::(EmbeddedUiArchive|Error|content_type_for|serve_embedded_ui|path_of|kEmbeddedUi[A-Za-z]*)|wevel::http")

include(${CMAKE_CURRENT_LIST_DIR}/built_programs.cmake)

# most_named(<program> <pattern> <exclude> <var>): the eight names matching
# <pattern> (and not, whole, <exclude>) that the program's defined symbols
# mention most, with their counts, one "N name" a line; empty when none.
function(most_named program pattern exclude var)
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -o -E "${pattern}"
                  COMMAND grep -v -x -E "${exclude}"
                  COMMAND sort
                  COMMAND uniq -c
                  COMMAND sort -r -n
                  COMMAND head -n 8
                  OUTPUT_VARIABLE names)
  string(STRIP "${names}" names)
  string(REGEX REPLACE "\n *" "\n    " names "${names}")
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

set(report "")
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -F -c "${settings}"
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Each product-core name a symbol mentions, once per kind.
  most_named("${program}" "${core}[A-Za-z0-9_]+" "^$" names)
  if(NOT names STREQUAL "")
    string(APPEND faults "\n${name} defines product-core symbols, most named:\n    ${names}")
  endif()
  if(count STREQUAL "")
    set(count 0)
  endif()
  string(APPEND report " ${name}: ${count}")
endforeach()

if(NOT EXISTS "${HOST}")
  string(APPEND faults "\n${HOST}: not built")
else()
  # Each framework name a symbol of the host mentions, once per kind, but the reader's.
  most_named("${HOST}" "${framework}" "${reader}" names)
  if(NOT names STREQUAL "")
    get_filename_component(name "${HOST}" NAME)
    string(APPEND faults "\n${name} defines symbols of the command framework, web-view layer or run loop beyond \
the page archive reader, most named:\n    ${names}")
  endif()
endif()
if(faults)
  message(FATAL_ERROR "Programs outside the product link its core, or the offline host more than the archive reader:${faults}")
endif()
message(STATUS "No product-core symbols; settings symbols:${report}; the host's page archive reader only")
