# side_guard_test.cmake -DWORK_DIR=<folder> -DGENERATOR=<generator> [-DMAKE_PROGRAM=<path>]
# Configures the model in side_guard/ once as it is, which must pass, then once
# per forbidden link, which must stop with the fault named. One build folder
# for all, so the compiler is looked up once.
set(cases
  "dsp_build_interface_quor|vantrel_dsp (audio) links quor (editor)"
  "adapter_quor|jelt_core_device_adapter (audio) links quor (editor)"
  "adapter_wevel_conditional|jelt_core_device_adapter (audio) links wevel (editor)"
  "adapter_editor_target_name|jelt_core_device_adapter (audio) links jelt_core_device_editor (editor)"
  "adapter_editor_if|jelt_core_device_adapter (audio) links jelt_core_device_editor (editor)"
  "dsp_alias|vantrel_dsp (audio) links quor (editor)"
  "tests_through_outside|vantrel_dsp_tests (audio) links run_loop (editor)"
  "parameters_core_device|vantrel_parameters (.) links vantrel_core_device, added after it"
  "renamed|vantrel_dsp_tests links `vantrel_dsp_renamed`, which is neither a target nor a system library"
  "no_side|loose declares no side"
  "unreadable|vantrel_dsp links `$<GENEX_EVAL:$<TARGET_PROPERTY:quor,NAME>>`, a form the side check cannot read"
  "missing_side|vantrel_add_library(vantrel_extra): SIDE audio|editor is missing"
)
set(generator_args -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

function(configure case)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/side_guard -B ${WORK_DIR} ${generator_args}
            -DSIDE_GUARD_CASE=${case}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message's line breaks and indentation depend on its length.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(result ${result} PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
configure("")
if(NOT result EQUAL 0)
  string(APPEND failures "\nthe model without a forbidden link does not configure: ${output}")
endif()
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} case)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 expected)
  configure(${case})
  string(FIND "${output}" "${expected}" found)
  if(result EQUAL 0)
    string(APPEND failures "\n${case}: configured, expected it to stop with: ${expected}")
  elseif(found EQUAL -1)
    string(APPEND failures "\n${case}: stopped without naming: ${expected}\n  ${output}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "side guard:${failures}")
endif()
list(LENGTH cases count)
message(STATUS "side guard: the model configures; all ${count} forbidden links stop it")
