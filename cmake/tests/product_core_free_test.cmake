# product_core_free_test.cmake -DPROGRAMS=<file>: the built programs outside
# the product (one path a line in <file>: clap_host, the browser bridge's
# tests) that read the product's settings file carry its settings target and
# nothing else of the product core: every symbol they define (nm) that names
# the product core's namespace names it only through `settings` (the record,
# its codecs, the data folder and the file), never the device, its commands,
# presets, state keys, telemetry, the parameters or the processor.
set(core "vantrel_pro_core_device::")

include(${CMAKE_CURRENT_LIST_DIR}/built_programs.cmake)
set(report "")
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -F -c "${core}"
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Each product-core name a symbol mentions, once per kind, but settings.
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -o -E "${core}[A-Za-z0-9_]+"
                  COMMAND grep -v -x -F "${core}settings"
                  COMMAND sort
                  COMMAND uniq -c
                  COMMAND sort -r -n
                  COMMAND head -n 8
                  OUTPUT_VARIABLE names RESULT_VARIABLE results)
  if(NOT names STREQUAL "")
    string(STRIP "${names}" names)
    string(REGEX REPLACE "\n *" "\n    " names "${names}")
    string(APPEND faults "\n${name} defines product-core symbols beyond its settings, most named:\n    ${names}")
  endif()
  if(count STREQUAL "")
    set(count 0)
  endif()
  string(APPEND report " ${name}: ${count}")
endforeach()
if(faults)
  message(FATAL_ERROR "Programs outside the product link more of its core than the settings:${faults}")
endif()
message(STATUS "Product-core symbols, all of them settings:${report}")
