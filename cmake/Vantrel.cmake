# Helpers shared by every module.

# Runs the build's link check (vantrel_check_links).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Files embedded into a library with .incbin in a top-level asm statement
# (the help document, the editor page's archive): the directives that open a
# read-only data section, keep a symbol inside the module and return to the
# code are the object format's, chosen here once. ELF: .rodata, .hidden, and
# .previous. PE/COFF (Windows): .rdata, nothing (a DLL exports only the
# symbols it names), and .text, the section g++ is in when it writes a unit's
# top-level asm statements (before any function).
if(WIN32)
  set(VANTREL_ASM_SECTION ".section .rdata,\"dr\"")
  set(VANTREL_ASM_PRIVATE "")
  set(VANTREL_ASM_RETURN ".text")
else()
  set(VANTREL_ASM_SECTION ".section .rodata")
  set(VANTREL_ASM_PRIVATE ".hidden")
  set(VANTREL_ASM_RETURN ".previous")
endif()

# vantrel_embed_asm(<out var> <symbol> <file>): the lines of a C++ string
# literal, for a top-level __asm__ statement, that embed <file> between the
# symbols <symbol> and <symbol>_end (16-byte aligned, read-only, private to
# the module).
function(vantrel_embed_asm out symbol file)
  if(file MATCHES "[\"\\\n]")
    message(FATAL_ERROR "cannot embed a path with a quote, backslash or newline: ${file}")
  endif()
  string(REPLACE "\"" "\\\"" section "${VANTREL_ASM_SECTION}")
  set(lines "    \"${section}\\n.balign 16\\n\"\n")
  foreach(name IN ITEMS ${symbol} ${symbol}_end)
    string(APPEND lines "    \".globl ${name}\\n")
    if(VANTREL_ASM_PRIVATE)
      string(APPEND lines "${VANTREL_ASM_PRIVATE} ${name}\\n")
    endif()
    string(APPEND lines "${name}:\\n")
    if(name STREQUAL symbol)
      string(APPEND lines ".incbin \\\"${file}\\\"\\n")
    endif()
    string(APPEND lines "\"\n")
  endforeach()
  string(APPEND lines "    \"${VANTREL_ASM_RETURN}\\n\"\n")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# vantrel_add_library(<name> SIDE audio|editor SOURCES ... [DEPS ...] [INCLUDE_DIR <folder>])
# A static module library of one side (see "Sides" below); its public headers
# live in <module>/include, or in INCLUDE_DIR (relative to the calling folder)
# where a module holds several targets whose headers must not be seen together.
function(vantrel_add_library name)
  cmake_parse_arguments(ARG "" "SIDE;INCLUDE_DIR" "SOURCES;DEPS" ${ARGN})
  _vantrel_require_side(vantrel_add_library ${name} "${ARG_SIDE}")
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR include)
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_INCLUDE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_INCLUDE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  vantrel_side(${name} ${ARG_SIDE})
  # The audio side's code runs on the host's audio thread, a short block at a
  # time: in Release it is built at -O3 (unrolled and vectorised loops; the
  # arithmetic and its order stay, -ffp-contract=off holds everywhere).
  if(ARG_SOURCES AND ARG_SIDE STREQUAL "audio")
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O3>)
  endif()
endfunction()

# vantrel_add_stand_in_library(<name> SIDE audio|editor OUTPUT_NAME <file name> SOURCES ... [DEPS ...])
# A platform stand-in for a system DLL (user32, WebView2): a shared library
# in build/plugins that host and plug-in load once per process, as on Windows.
# It exports what its public headers mark (#pragma GCC visibility); its static
# dependencies are linked in hidden. Users beside it find it through $ORIGIN.
function(vantrel_add_stand_in_library name)
  cmake_parse_arguments(ARG "" "SIDE;OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  _vantrel_require_side(vantrel_add_stand_in_library ${name} "${ARG_SIDE}")
  add_library(${name} SHARED ${ARG_SOURCES})
  vantrel_side(${name} ${ARG_SIDE})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set(exports ${PROJECT_SOURCE_DIR}/cmake/stand_in_exports.map)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN"
    LINK_DEPENDS ${exports})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${exports})
  # Every symbol the library uses is resolved at its link, but in a clang
  # sanitizer tree: clang links the sanitizers' run-time into programs alone,
  # and a library leaves its calls into it to the program that loads it.
  if(NOT (VANTREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# vantrel_add_test(<name> SIDE audio|editor SOURCES ... [DEPS ...] [INCLUDES ...]
#                  [GROUPS <suffix> <filter> ...] [REST_PARTS <n>])
# One GoogleTest program, registered with CTest as one test (or, with
# VANTREL_TEST_EACH_CASE, case by case). INCLUDES are private include folders,
# relative to the calling folder. Without VANTREL_BUILD_TESTS nothing is made.
# Every test runs with the lock order witness on (foundation/lock_order.hpp).
# GROUPS splits a long program into CTest tests that run side by side: one per
# <suffix> (<name>_<suffix>) running the cases its GoogleTest filter selects
# (positive patterns only) that no group before it selects, and <name>_rest
# running every other case, so no case is left out whatever is added later
# and each still runs once. REST_PARTS deals the cases of <name>_rest out to
# <n> tests (<name>_rest_1 ...) by GoogleTest's own sharding, which takes
# every case in turn, as new cases land there.
function(vantrel_add_test name)
  cmake_parse_arguments(ARG "" "SIDE;REST_PARTS" "SOURCES;DEPS;INCLUDES;GROUPS" ${ARGN})
  _vantrel_require_side(vantrel_add_test ${name} "${ARG_SIDE}")
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vantrel_side(${name} ${ARG_SIDE})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The libraries under test are compiled at -O2; the test code itself at -O1,
  # which compiles a test program in three quarters of the time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  if(VANTREL_TEST_EACH_CASE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VANTREL_TEST_MODE=1" ENVIRONMENT_MODIFICATION "VANTREL_LOCK_ORDER_CHECK=set:1")
  elseif(ARG_GROUPS)
    set(groups ${ARG_GROUPS})
    set(grouped "")
    while(groups)
      list(POP_FRONT groups suffix filter)
      if(NOT filter OR filter MATCHES "-")
        message(FATAL_ERROR "vantrel_add_test(${name}): group ${suffix} needs a filter of positive patterns")
      endif()
      if(grouped)
        list(JOIN grouped ":" earlier)
        _vantrel_add_case_group(${name} ${name}_${suffix} "${filter}-${earlier}")
      else()
        _vantrel_add_case_group(${name} ${name}_${suffix} "${filter}")
      endif()
      list(APPEND grouped ${filter})
    endwhile()
    list(JOIN grouped ":" grouped)
    if(ARG_REST_PARTS)
      foreach(part RANGE 1 ${ARG_REST_PARTS})
        _vantrel_add_case_group(${name} ${name}_rest_${part} "-${grouped}")
        vantrel_test_shard(${name}_rest_${part} ${part} ${ARG_REST_PARTS})
      endforeach()
    else()
      _vantrel_add_case_group(${name} ${name}_rest "-${grouped}")
    endif()
  else()
    _vantrel_add_case_group(${name} ${name} "")
  endif()
endfunction()

# One CTest test that runs program <name>'s cases selected by <filter> (all: "").
function(_vantrel_add_case_group name test filter)
  if(filter)
    add_test(NAME ${test} COMMAND ${name} --gtest_filter=${filter})
  else()
    add_test(NAME ${test} COMMAND ${name})
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "VANTREL_TEST_MODE=1"
    ENVIRONMENT_MODIFICATION "VANTREL_LOCK_ORDER_CHECK=set:1")
endfunction()

# vantrel_test_shard(<test> <part> <parts>): test <test> runs the <part>th of
# <parts> shares of the cases it selects (GoogleTest's sharding).
function(vantrel_test_shard test part parts)
  math(EXPR index "${part} - 1")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "GTEST_TOTAL_SHARDS=set:${parts}" "GTEST_SHARD_INDEX=set:${index}")
endfunction()

# vantrel_add_benchmark(<name> SIDE audio|editor SOURCES ... [DEPS ...])
function(vantrel_add_benchmark name)
  cmake_parse_arguments(ARG "" "SIDE" "SOURCES;DEPS" ${ARGN})
  _vantrel_require_side(vantrel_add_benchmark ${name} "${ARG_SIDE}")
  if(NOT VANTREL_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vantrel_side(${name} ${ARG_SIDE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vantrel_targets_below(<out> <dir>): the targets defined in <dir> and its subfolders.
function(vantrel_targets_below out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vantrel_targets_below(more ${sub})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sides. Every target the project adds declares the side it belongs to where
# it is added (the functions above take SIDE; a target made with add_library or
# add_executable calls vantrel_side):
#   audio   the processing half and what it builds on: foundation, the
#           frameworks, parameters, DSP, the device core, the plug-in adapter,
#           and their tests. It links only audio-side targets and outside
#           libraries: no run loop, web view, GUI host, bridge, or Win32 and
#           WebView2 stand-ins, so its tests build and run without them.
#   editor  the editor half, the plug-in that joins both halves, the tools and
#           the black-box tests. It may link anything.
# vantrel_check_links checks the rule.
set(VANTREL_SIDES audio editor)
# Outside libraries a target may name by their plain name (-l<name>).
set(VANTREL_SYSTEM_LIBRARIES dl m pthread rt)

# vantrel_side(<target> <side>): declares the side of a target made without
# the functions above, and numbers it in the order targets are added (a
# target links only targets added before it; see vantrel_check_links).
function(vantrel_side target side)
  if(NOT side IN_LIST VANTREL_SIDES)
    message(FATAL_ERROR "${target}: side `${side}` is none of: ${VANTREL_SIDES}")
  endif()
  get_property(declared TARGET ${target} PROPERTY VANTREL_SIDE)
  if(declared)
    message(FATAL_ERROR "vantrel_side(${target} ${side}): ${target} already declares the side `${declared}`; a target declares its side once, where it is added")
  endif()
  get_property(count GLOBAL PROPERTY VANTREL_TARGET_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY VANTREL_TARGET_COUNT ${count})
  set_property(TARGET ${target} PROPERTY VANTREL_SIDE ${side})
  set_property(TARGET ${target} PROPERTY VANTREL_ORDER ${count})
endfunction()

# _vantrel_require_side(<function> <name> <side>): stops when a function above
# is called without SIDE audio|editor.
function(_vantrel_require_side function name side)
  if(NOT side)
    message(FATAL_ERROR "${function}(${name}): SIDE audio|editor is missing")
  endif()
  if(NOT side IN_LIST VANTREL_SIDES)
    message(FATAL_ERROR "${function}(${name}): side `${side}` is none of: ${VANTREL_SIDES}")
  endif()
endfunction()

# vantrel_check_links(MODULES <folder>... [PROGRAMS <out>]): the rule of
# sides and layers. The folders are the modules in layer order: a target links
# only targets of its own module added before it and of the modules listed
# before its own. At configuration this stops when a target the project added
# declares no side; it writes what each target declares (side, order of
# addition, module) for cmake/check_links.py and asks CMake's File API for its
# code model. The build step `link_check` (part of every build) then reads,
# after generation, what every target links as CMake resolved it in every
# configuration (its dependencies and its link command, -l<name>, -Wl,...,
# link flags and objects included) and fails on an audio-side target linking
# an editor-side one, a link against the layer order, a name that is neither
# a target nor a system library, or a file of the build tree linked by path.
# PROGRAMS <out> receives the audio-side executables.
function(vantrel_check_links)
  cmake_parse_arguments(ARG "" "PROGRAMS" "MODULES" ${ARGN})
  set(index 0)
  foreach(module IN LISTS ARG_MODULES)
    vantrel_targets_below(targets ${CMAKE_CURRENT_SOURCE_DIR}/${module})
    foreach(target IN LISTS targets)
      set(layer_${target} ${index})
      set(module_${target} ${module})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  vantrel_targets_below(targets ${CMAKE_SOURCE_DIR})
  set(faults "")
  set(programs "")
  set(entries "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(side ${target} VANTREL_SIDE)
    if(NOT side)
      string(APPEND faults "\n  ${target} declares no side (vantrel_side(${target} audio|editor) where it is added)")
      continue()
    endif()
    if(side STREQUAL "audio" AND type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
    get_target_property(order ${target} VANTREL_ORDER)
    set(entry "\"${target}\": {\"side\": \"${side}\", \"order\": ${order}")
    if(DEFINED layer_${target})
      string(APPEND entry ", \"layer\": ${layer_${target}}, \"module\": \"${module_${target}}\"")
    endif()
    list(APPEND entries "${entry}}")
  endforeach()
  if(faults)
    message(FATAL_ERROR "The audio/editor separation is broken:${faults}")
  endif()
  list(JOIN entries ",\n  " entries)
  list(JOIN VANTREL_SYSTEM_LIBRARIES "\", \"" system)
  set(declared ${CMAKE_BINARY_DIR}/vantrel_links/targets.json)
  # Written at every configuration, so the check runs again after it.
  file(WRITE ${declared} "{\"system_libraries\": [\"${system}\"],\n \"targets\": {\n  ${entries}}}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/.cmake/api/v1/query/client-vantrel/query.json
    "{\"requests\": [{\"kind\": \"codemodel\", \"version\": 2}]}\n")
  set(checker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_links.py)
  set(stamp ${CMAKE_BINARY_DIR}/vantrel_links/checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${checker} ${CMAKE_BINARY_DIR} ${declared} ${CMAKE_COMMAND}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${declared} ${checker}
    COMMENT "Checking the links of every target against its side and layer"
    VERBATIM)
  add_custom_target(link_check ALL DEPENDS ${stamp})
  if(ARG_PROGRAMS)
    set(${ARG_PROGRAMS} ${programs} PARENT_SCOPE)
  endif()
endfunction()
