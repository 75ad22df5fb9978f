# Runs the VST3 SDK's validator with its extensive tests on the built bundle
# and passes when it reports every test passed.
#   cmake -DVALIDATOR=<program> -DBUNDLE=<folder.vst3> -DWORK_DIR=<folder>
#         [-DLAUNCHER=<program>|<argument>...] -P run_validator.cmake
# LAUNCHER, its words apart by '|', runs the validator (the Windows tree's
# emulator).
# The plug-in keeps its settings, presets and log in WORK_DIR/home.
foreach(variable VALIDATOR BUNDLE WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_validator.cmake: ${variable} is not set")
  endif()
endforeach()
set(home "${WORK_DIR}/home")
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}")
set(ENV{HOME} "${home}")
set(ENV{APPDATA} "${home}/Roaming")
set(ENV{LOCALAPPDATA} "${home}/Local")
set(ENV{JELT_LOG_DIR} "${home}/Logs")
unset(ENV{JELT_LOG})
string(REPLACE "|" ";" launcher "${LAUNCHER}")
# Its output goes to files, never to pipes read to their end: under wine the
# system's own processes that the validator's start may bring up (wine's
# services) inherit its output and keep a pipe open for as long as wine runs
# anything in the prefix, long after the validator has ended. Bounded too: a
# validator that never ends (a plug-in stuck in its unload) fails here.
# The bundle is named from its own folder: the SDK's Windows module loader
# takes a path through the ANSI code page, and there a bundle whose path has
# other letters (a build tree named beyond ASCII) is no bundle and fails to
# load.
get_filename_component(bundle_folder "${BUNDLE}" DIRECTORY)
get_filename_component(bundle_name "${BUNDLE}" NAME)
execute_process(COMMAND ${launcher} "${VALIDATOR}" -e "${bundle_name}" WORKING_DIRECTORY "${bundle_folder}" TIMEOUT 240
  RESULT_VARIABLE status OUTPUT_FILE "${WORK_DIR}/validator.out" ERROR_FILE "${WORK_DIR}/validator.err")
file(READ "${WORK_DIR}/validator.out" output)
file(READ "${WORK_DIR}/validator.err" errors)
file(WRITE "${WORK_DIR}/validator.log" "${output}\n${errors}")
string(REGEX MATCH "Result: ([0-9]+) tests passed, ([0-9]+) tests failed" result "${output}")
if(NOT result)
  message(FATAL_ERROR "The validator gave no result (status ${status}):\n${output}\n${errors}")
endif()
set(passed ${CMAKE_MATCH_1})
set(failed ${CMAKE_MATCH_2})
# A plug-in that reads only some points of a parameter's queue passes with a
# warning, and one without 64-bit processing skips the double precision tests:
# here both fail.
string(REGEX MATCHALL "[^\n]*(FAILED|Not all points|64bit Audio Processing not supported)[^\n]*" faults "${output}")
list(JOIN faults "\n" faults)
if(NOT status EQUAL 0 OR NOT failed EQUAL 0 OR passed LESS 500 OR faults)
  message(FATAL_ERROR "The validator: ${passed} passed, ${failed} failed (status ${status}):\n${faults}\n"
                      "Its whole report: ${WORK_DIR}/validator.log")
endif()
message(STATUS "The validator: ${passed} tests passed, 0 failed")
