# product_core_free_test.cmake -DPROGRAMS=<file>: the built programs outside
# the product (one path a line in <file>: clap_host, the browser bridge's
# tests) that read the product's settings file do so through its own module,
# vantrel_settings (the record, its codecs, the data folder and the file), and
# define no symbol (nm) of the product core: no name in its namespace, so not
# the device, its commands, presets, state keys, telemetry, the parameters or
# the processor.
set(core "vantrel_pro_core_device::")
set(settings "vantrel_settings::")

include(${CMAKE_CURRENT_LIST_DIR}/built_programs.cmake)
set(report "")
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -F -c "${settings}"
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Each product-core name a symbol mentions, once per kind.
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -o -E "${core}[A-Za-z0-9_]+"
                  COMMAND sort
                  COMMAND uniq -c
                  COMMAND sort -r -n
                  COMMAND head -n 8
                  OUTPUT_VARIABLE names RESULT_VARIABLE results)
  if(NOT names STREQUAL "")
    string(STRIP "${names}" names)
    string(REGEX REPLACE "\n *" "\n    " names "${names}")
    string(APPEND faults "\n${name} defines product-core symbols, most named:\n    ${names}")
  endif()
  if(count STREQUAL "")
    set(count 0)
  endif()
  string(APPEND report " ${name}: ${count}")
endforeach()
if(faults)
  message(FATAL_ERROR "Programs outside the product link its core:${faults}")
endif()
message(STATUS "No product-core symbols; settings symbols:${report}")
