# audio_programs_test.cmake -DPROGRAMS=<file>: the built audio-side programs
# (one path a line in <file>) carry no editor code: the libraries they need
# (readelf -d, NEEDED) are the C and C++ runtimes (with, in a sanitizer build,
# g++'s shared sanitizer runtimes or the C library's resolver that clang's,
# linked into each program, use; and Google Benchmark for a benchmark), and
# they define no symbol (nm) of an editor-side module: run loop, web view,
# command framework, GUI host, editor runtime, bridge, diagnostics client,
# page and reports, plug-in, Win32 and WebView2 stand-ins.
set(runtimes "^(libc|libm|libdl|libpthread|librt|libstdc\\+\\+|libgcc_s|libasan|libubsan|libresolv|ld-linux-x86-64)\\.so(\\.[0-9]+)*$|^libbenchmark\\.so")
set(editor_namespaces
  quor wevel run_loop run_loop_timer orlenby_gui_bridge win32_shim webview2_fake vantrel_pro_plugin
  "jelt_quor_gui::(controller|resize|runtime|session)"
  "jelt_core_device::(gui_notification_hub|managed_gui_commands|quor_gui_runtime)"
  "orlenby_plugin_diagnostics::(client|gui_reports|page)")
list(JOIN editor_namespaces "|" editor)
set(editor "(^|[^A-Za-z0-9_])(${editor})::")

include(${CMAKE_CURRENT_LIST_DIR}/built_programs.cmake)
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND readelf -d --wide "${program}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(APPEND faults "\n${name}: readelf failed")
    continue()
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" library "${entry}")
    if(NOT library MATCHES "${runtimes}")
      string(APPEND faults "\n${name} needs ${library}")
    endif()
  endforeach()
  execute_process(COMMAND nm --defined-only --demangle "${program}"
                  COMMAND grep -E -m 5 "${editor}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE results)
  if(NOT symbols STREQUAL "")
    string(REPLACE "\n" "\n    " symbols "${symbols}")
    string(APPEND faults "\n${name} defines editor symbols, among them:\n    ${symbols}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "Audio-side programs carry editor code:${faults}")
endif()
list(LENGTH programs count)
message(STATUS "${count} audio-side programs need only the runtimes and define no editor symbol")
