# side_guard_test.cmake -DWORK_DIR=<folder> -DPYTHON=<python3> [-DMAKE_PROGRAM=<path>]
# Configures the model in side_guard/ as it is, which must pass the link
# check, then with each forbidden link added, which must stop the
# configuration or fail the link check (cmake/check_links.py) naming it.
# A link alone where another could hide it; two configurations
# (Debug and Release), so that a link under either condition is read. One
# build folder for all, so the compiler is looked up once (nothing is
# compiled), with the code model asked for before the first configuration.
cmake_policy(VERSION 3.25)
set(faults
  "dsp_build_interface_quor|vantrel_dsp (audio) links quor (editor)"
  "adapter_quor|jelt_core_device_adapter (audio) links quor (editor)"
  "adapter_wevel_conditional|jelt_core_device_adapter (audio) links wevel (editor)"
  "adapter_editor_target_name|jelt_core_device_adapter (audio) links jelt_core_device_editor (editor)"
  # Passed on through vantrel_parameters' interface: named at its first user.
  "parameters_editor_if|vantrel_dsp (audio) links jelt_core_device_editor (editor)"
  "core_device_alias|vantrel_core_device (audio) links quor (editor)"
  "tests_through_outside|vantrel_dsp_tests (audio) links run_loop (editor)"
  "renamed|vantrel_dsp_tests links `-lvantrel_dsp_renamed`, which is neither a target nor a system library"
  "unreadable|vantrel_core_device (audio) links wevel (editor)"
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
  "imported_unknown|imported_unknown links `-lvantrel_dsp_renamed`, which is neither a target nor a system library"
  "imported_unreadable|imported_unreadable (audio) links quor (editor)"
  "imported_link_interface|imported_link_interface (audio) links wevel (editor)"
  "imported_location|imported_location links a file of the build tree by path"
  "adapter_parameters|jelt_core_device_adapter (.) links vantrel_parameters, added after it"
  "no_side|loose declares no side"
  "missing_side|vantrel_add_library(vantrel_extra): SIDE audio|editor is missing"
  "side_twice|vantrel_side(side_twice editor): side_twice already declares the side `audio`"
)
# Cases run together where none can hide another: each program case adds
# its own program, and the rest touch only vantrel_dsp_tests (the linker
# flags of the folder reach every program, so they go alone).
set(together l_target l_unknown build_tree_archive whole_archive_path option_target_file option_whole_archive
  interface_option link_flags target_objects imported_unknown imported_unreadable imported_link_interface
  imported_location renamed tests_through_outside)
file(WRITE ${WORK_DIR}/configurations.cmake "set(CMAKE_CONFIGURATION_TYPES Debug Release CACHE STRING \"\")\n")
set(generator_args -G "Ninja Multi-Config" -C ${WORK_DIR}/configurations.cmake)
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
file(WRITE ${WORK_DIR}/.cmake/api/v1/query/client-vantrel/query.json
  "{\"requests\": [{\"kind\": \"codemodel\", \"version\": 2}]}\n")

# check(<case>): configures the model with <case> and runs the link check;
# `result` is 0 when both pass, `output` what they printed.
function(check case)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_C_COMPILER_LAUNCHER
            ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/side_guard -B ${WORK_DIR} ${generator_args}
            -DSIDE_GUARD_CASE=${case}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(
      COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../check_links.py ${WORK_DIR} ${WORK_DIR}/vantrel_links/targets.json
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  # The message's line breaks and indentation depend on its length.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(result ${result} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
check("")
if(NOT result EQUAL 0)
  string(APPEND failures "\nthe model without a forbidden link does not pass: ${output}")
endif()
# expect(<entry>...): the faults the last check must have named.
function(expect)
  foreach(entry IN LISTS ARGN)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} case)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 expected)
    string(FIND "${output}" "${expected}" found)
    if(result EQUAL 0)
      string(APPEND failures "\n${case}: passed, expected it to stop")
    elseif(found EQUAL -1)
      string(APPEND failures "\n${case}: the stop does not name: ${expected}\n  ${output}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(joined "")
set(joined_entries "")
foreach(entry IN LISTS faults)
  string(REGEX REPLACE "\\|.*" "" case "${entry}")
  if(case IN_LIST together)
    list(APPEND joined ${case})
    list(APPEND joined_entries "${entry}")
  else()
    check(${case})
    expect("${entry}")
  endif()
endforeach()
list(JOIN joined "," joined)
check("${joined}")
expect(${joined_entries})
if(failures)
  message(FATAL_ERROR "side guard:${failures}")
endif()
list(LENGTH faults count)
message(STATUS "side guard: the model passes; each of ${count} forbidden links stops it")
