# side_guard_test.cmake -DWORK_DIR=<folder> -DGENERATOR=<generator> [-DMAKE_PROGRAM=<path>]
# Configures the model in side_guard/ as it is, which must pass, then with the
# forbidden links added, which must stop the configuration and name each one.
# The links the side check reports are added together (it reports every fault
# it finds); the others stop the configuration before or after it, so each has
# a configuration of its own. One build folder for all, so the compiler is
# looked up once (directly: nothing is compiled).
set(side_faults
  "dsp_build_interface_quor|vantrel_dsp (audio) links quor (editor)"
  "adapter_quor|jelt_core_device_adapter (audio) links quor (editor)"
  "adapter_wevel_conditional|jelt_core_device_adapter (audio) links wevel (editor)"
  "adapter_editor_target_name|jelt_core_device_adapter (audio) links jelt_core_device_editor (editor)"
  "parameters_editor_if|vantrel_parameters (audio) links jelt_core_device_editor (editor)"
  "core_device_alias|vantrel_core_device (audio) links quor (editor)"
  "tests_through_outside|vantrel_dsp_tests (audio) links run_loop (editor)"
  "renamed|vantrel_dsp_tests links `vantrel_dsp_renamed`, which is neither a target nor a system library"
  "no_side|loose declares no side"
  "unreadable|vantrel_dsp links `$<GENEX_EVAL:$<TARGET_PROPERTY:quor,NAME>>`, a form the side check cannot read"
  "l_target|l_target (audio) links quor (editor)"
  "l_unknown|l_unknown links `-lvantrel_dsp_renamed`, which is neither a target nor a system library"
  "build_tree_archive|build_tree_archive links a file of the build tree by path"
  "whole_archive_path|whole_archive_path links a file of the build tree by path"
  "option_target_file|option_target_file (audio) links wevel (editor)"
  "option_whole_archive|option_whole_archive (audio) links quor (editor)"
  "interface_option|interface_option (audio) links run_loop (editor)"
  "link_flags|link_flags (audio) links jelt_core_device_editor (editor)"
  "linker_flags_variable|vantrel_dsp_tests (audio) links jelt_core_device_editor (editor)"
  "target_objects|target_objects (audio) links wevel (editor)"
  "imported_unknown|outside::imported_unknown links `vantrel_dsp_renamed`, which is neither a target nor a system library"
  "imported_unreadable|outside::imported_unreadable links `$<GENEX_EVAL:$<TARGET_PROPERTY:quor,NAME>>`, a form"
  "imported_link_interface|imported_link_interface (audio) links wevel (editor)"
  "imported_location|outside::imported_location links a file of the build tree by path"
)
set(alone
  "parameters_core_device|vantrel_parameters (.) links vantrel_core_device, added after it"
  "missing_side|vantrel_add_library(vantrel_extra): SIDE audio|editor is missing"
  "side_twice|vantrel_side(side_twice editor): side_twice already declares the side `audio`"
)
set(generator_args -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

function(configure case)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_C_COMPILER_LAUNCHER
            ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/side_guard -B ${WORK_DIR} ${generator_args}
            -DSIDE_GUARD_CASE=${case}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message's line breaks and indentation depend on its length.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(result ${result} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

# stops(<cases> <entry>...): configures with <cases> and checks that the
# configuration stopped naming each entry's fault.
function(stops cases)
  configure("${cases}")
  if(result EQUAL 0)
    set(failures "${failures}\n${cases}: configured, expected it to stop" PARENT_SCOPE)
    return()
  endif()
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} case)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 expected)
    string(FIND "${output}" "${expected}" found)
    if(found EQUAL -1)
      string(APPEND failures "\n${case}: the stop does not name: ${expected}\n  ${output}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(failures "")
configure("")
if(NOT result EQUAL 0)
  string(APPEND failures "\nthe model without a forbidden link does not configure: ${output}")
endif()
set(names "")
foreach(entry IN LISTS side_faults)
  string(REGEX REPLACE "\\|.*" "" name "${entry}")
  list(APPEND names ${name})
endforeach()
list(JOIN names "," names)
stops("${names}" ${side_faults})
foreach(entry IN LISTS alone)
  string(REGEX REPLACE "\\|.*" "" name "${entry}")
  stops(${name} "${entry}")
endforeach()
if(failures)
  message(FATAL_ERROR "side guard:${failures}")
endif()
list(LENGTH side_faults count)
list(LENGTH alone alone_count)
math(EXPR count "${count} + ${alone_count}")
message(STATUS "side guard: the model configures; each of ${count} forbidden links stops it")
