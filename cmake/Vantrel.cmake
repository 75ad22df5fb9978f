# Helpers shared by every module.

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
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--version-script=${exports})
endfunction()

# vantrel_add_test(<name> SIDE audio|editor SOURCES ... [DEPS ...] [INCLUDES ...]
#                  [GROUPS <suffix> <filter> ...])
# One GoogleTest program, registered with CTest as one test (or, with
# VANTREL_TEST_EACH_CASE, case by case). INCLUDES are private include folders,
# relative to the calling folder. Without VANTREL_BUILD_TESTS nothing is made.
# Every test runs with the lock order witness on (foundation/lock_order.hpp).
# GROUPS splits a long program into CTest tests that run side by side: one per
# <suffix> (<name>_<suffix>) running the cases its GoogleTest filter selects
# (positive patterns only) that no group before it selects, and <name>_rest
# running every other case, so no case is left out whatever is added later
# and each still runs once.
function(vantrel_add_test name)
  cmake_parse_arguments(ARG "" "SIDE" "SOURCES;DEPS;INCLUDES;GROUPS" ${ARGN})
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
    _vantrel_add_case_group(${name} ${name}_rest "-${grouped}")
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
# vantrel_check_sides stops the configuration when the rule is broken.
set(VANTREL_SIDES audio editor)
# Outside libraries a target may name by their plain name (-l<name>).
set(VANTREL_SYSTEM_LIBRARIES dl m pthread rt)

# vantrel_side(<target> <side>): declares the side of a target made without
# the functions above, and numbers it in the order targets are added (a
# target links only targets added before it; see vantrel_check_layer_order).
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

# A ';' of a link list while the list is taken apart: a ';' may stand inside a
# generator expression ($<$<CONFIG:Debug>:a;b>), where it does not end an item.
string(ASCII 30 _VANTREL_SEMICOLON)

# _vantrel_split(<out> <text> <delimiter>): the pieces of <text> between the
# <delimiter> characters that stand outside every $<...>. <out>_ok is FALSE
# when the brackets do not pair up.
function(_vantrel_split out text delimiter)
  string(FIND "${text}" "$<" bracket)
  string(FIND "${text}" ">" closing)
  if(bracket EQUAL -1 AND closing EQUAL -1)
    # Nothing to pair up: split at once.
    string(REPLACE "${delimiter}" ";" pieces "${text}")
    set(${out} "${pieces}" PARENT_SCOPE)
    set(${out}_ok TRUE PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${text}" length)
  set(depth 0)
  set(ok TRUE)
  set(piece "")
  set(pieces "")
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${text}" ${i} 2 pair)
    if(pair STREQUAL "$<")
      math(EXPR depth "${depth} + 1")
      string(APPEND piece "$<")
      math(EXPR i "${i} + 2")
      continue()
    endif()
    string(SUBSTRING "${text}" ${i} 1 char)
    math(EXPR i "${i} + 1")
    if(char STREQUAL ">")
      if(depth EQUAL 0)
        set(ok FALSE)
      else()
        math(EXPR depth "${depth} - 1")
      endif()
    elseif(char STREQUAL delimiter AND depth EQUAL 0)
      list(APPEND pieces "${piece}")
      set(piece "")
      continue()
    endif()
    string(APPEND piece "${char}")
  endwhile()
  if(NOT depth EQUAL 0)
    set(ok FALSE)
  endif()
  list(APPEND pieces "${piece}")
  set(${out} "${pieces}" PARENT_SCOPE)
  set(${out}_ok ${ok} PARENT_SCOPE)
endfunction()

# _vantrel_link_names(<out> <text> [ARGUMENTS]): every name the link list
# <text> (';' written as _VANTREL_SEMICOLON) may link under any condition:
# both branches of every condition, the contents of $<BUILD_INTERFACE:...>,
# $<LINK_ONLY:...>, $<TARGET_NAME:...> and their kin, the target of
# $<TARGET_FILE:...>, and the pieces of -Wl,..., LINKER:... and SHELL:...
# items. Items of a list of libraries go to <out>; items of a list of options
# (ARGUMENTS) and the pieces of those three forms are handed to the linker as
# they are and go to <out>_arguments. <out>_unread lists the items of a form
# this cannot read.
function(_vantrel_link_names out text)
  set(mode "${ARGN}")
  set(names "")
  set(arguments "")
  set(unread "")
  _vantrel_split(items "${text}" "${_VANTREL_SEMICOLON}")
  foreach(item IN LISTS items)
    if(item STREQUAL "" OR item MATCHES "^::@")
      # ::@(folder) ... ::@ marks links added from another folder.
      continue()
    endif()
    if(item MATCHES "^(-Wl,|LINKER:|SHELL:)(.*)$")
      # The linker's own arguments (SHELL: splits at spaces, the others at commas).
      set(delimiter ",")
      if(CMAKE_MATCH_1 STREQUAL "SHELL:")
        set(delimiter " ")
      endif()
      _vantrel_split(pieces "${CMAKE_MATCH_2}" "${delimiter}")
      list(JOIN pieces "${_VANTREL_SEMICOLON}" pieces)
      _vantrel_link_names(more "${pieces}" ARGUMENTS)
      list(APPEND names ${more})
      list(APPEND arguments ${more_arguments})
      list(APPEND unread ${more_unread})
      continue()
    endif()
    if(NOT item MATCHES "\\$<")
      if(mode STREQUAL "ARGUMENTS")
        list(APPEND arguments "${item}")
      else()
        list(APPEND names "${item}")
      endif()
      continue()
    endif()
    set(head "")
    set(body "")
    if(item MATCHES "^\\$<([A-Z_]+):([^$<>]*)>$")
      # The common form, $<LINK_ONLY:name>, read without the walk below.
      set(head "${CMAKE_MATCH_1}")
      set(body "${CMAKE_MATCH_2}")
    elseif(item MATCHES "^\\$<(.*)>$")
      _vantrel_split(parts "${CMAKE_MATCH_1}" ":")
      if(parts_ok)
        list(POP_FRONT parts head)
        list(JOIN parts ":" body)
      endif()
    endif()
    set(inner "")
    set(read TRUE)
    if(head MATCHES "^\\$<" OR head MATCHES "^[01]$" OR head MATCHES
       "^(BUILD_INTERFACE|BUILD_LOCAL_INTERFACE|INSTALL_INTERFACE|LINK_ONLY|COMPILE_ONLY|DEVICE_LINK|HOST_LINK|TARGET_NAME)$")
      set(inner "${body}")
    elseif(head STREQUAL "IF" OR head MATCHES "^LINK_(LIBRARY|GROUP)$")
      # The condition or the link feature first, then names.
      _vantrel_split(parts "${body}" ",")
      list(POP_FRONT parts)
      list(JOIN parts "${_VANTREL_SEMICOLON}" inner)
    elseif(head MATCHES "^TARGET_(FILE|LINKER_FILE|SONAME_FILE|OBJECTS)$")
      list(APPEND names "${body}")
    else()
      set(read FALSE)
      list(APPEND unread "${item}")
    endif()
    if(read AND NOT inner STREQUAL "")
      _vantrel_link_names(more "${inner}" ${mode})
      list(APPEND names ${more})
      list(APPEND arguments ${more_arguments})
      list(APPEND unread ${more_unread})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
  set(${out}_arguments "${arguments}" PARENT_SCOPE)
  set(${out}_unread "${unread}" PARENT_SCOPE)
endfunction()

# The properties a link can be written to. Each of the per-configuration ones
# is read for every configuration a tree or an imported target names.
set(_VANTREL_LINK_LIBRARY_PROPERTIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INTERFACE_LINK_LIBRARIES_DIRECT
  LINK_INTERFACE_LIBRARIES LINK_INTERFACE_LIBRARIES_<CONFIG>
  IMPORTED_LINK_INTERFACE_LIBRARIES IMPORTED_LINK_INTERFACE_LIBRARIES_<CONFIG>)
set(_VANTREL_LINK_OPTION_PROPERTIES LINK_OPTIONS INTERFACE_LINK_OPTIONS STATIC_LIBRARY_OPTIONS)
# Command-line text, split as a shell would.
set(_VANTREL_LINK_FLAG_PROPERTIES LINK_FLAGS LINK_FLAGS_<CONFIG> STATIC_LIBRARY_FLAGS STATIC_LIBRARY_FLAGS_<CONFIG>)
set(_VANTREL_LINK_FILE_PROPERTIES IMPORTED_LOCATION IMPORTED_LOCATION_<CONFIG> IMPORTED_IMPLIB IMPORTED_IMPLIB_<CONFIG>
  IMPORTED_OBJECTS IMPORTED_OBJECTS_<CONFIG>)

# _vantrel_property_text(<out> <target> <property>...): the values of the
# properties, a <CONFIG> in a name standing for each configuration, as one
# list with ';' written as _VANTREL_SEMICOLON.
function(_vantrel_property_text out target)
  set(configs Debug Release RelWithDebInfo MinSizeRel ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES})
  get_property(imported_configs TARGET ${target} PROPERTY IMPORTED_CONFIGURATIONS)
  list(APPEND configs ${imported_configs})
  string(TOUPPER "${configs}" configs)
  list(REMOVE_DUPLICATES configs)
  set(text "")
  foreach(property IN LISTS ARGN)
    set(names ${property})
    if(property MATCHES "<CONFIG>")
      set(names "")
      foreach(config IN LISTS configs)
        string(REPLACE "<CONFIG>" "${config}" name "${property}")
        list(APPEND names ${name})
      endforeach()
    endif()
    foreach(name IN LISTS names)
      get_property(value TARGET ${target} PROPERTY ${name})
      if(NOT value STREQUAL "")
        string(REPLACE ";" "${_VANTREL_SEMICOLON}" value "${value}")
        string(APPEND text "${_VANTREL_SEMICOLON}${value}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _vantrel_directory_flags(<out> <target>): the link flags and standard
# libraries the folder of a project target sets for all targets of its kind
# (CMAKE_EXE_LINKER_FLAGS, CMAKE_CXX_STANDARD_LIBRARIES and their kin), as
# command-line text.
function(_vantrel_directory_flags out target)
  set(text "")
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  set(kinds EXECUTABLE EXE SHARED_LIBRARY SHARED MODULE_LIBRARY MODULE STATIC_LIBRARY STATIC)
  list(FIND kinds ${type} index)
  if(NOT imported AND index GREATER -1)
    math(EXPR index "${index} + 1")
    list(GET kinds ${index} kind)
    set(configs ${CMAKE_BUILD_TYPE} ${CMAKE_CONFIGURATION_TYPES} Debug Release RelWithDebInfo MinSizeRel)
    string(TOUPPER "${configs}" configs)
    list(REMOVE_DUPLICATES configs)
    list(TRANSFORM configs PREPEND CMAKE_${kind}_LINKER_FLAGS_ OUTPUT_VARIABLE variables)
    list(APPEND variables CMAKE_${kind}_LINKER_FLAGS CMAKE_C_STANDARD_LIBRARIES CMAKE_CXX_STANDARD_LIBRARIES)
    get_target_property(directory ${target} SOURCE_DIR)
    foreach(variable IN LISTS variables)
      get_directory_property(value DIRECTORY ${directory} DEFINITION ${variable})
      string(APPEND text " ${value}")
    endforeach()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _vantrel_links(<out> <target>): what <target> links itself or passes on to
# its users, read from every property a link can be written to. <out> holds
# the targets (an ALIAS read as its target, -l<target> as the target),
# <out>_unknown the names that are neither a target, a path, a flag nor a
# system library, <out>_built the files of the build tree it names by path
# (a library the project builds is linked as its target), <out>_unread the
# items of a form _vantrel_link_names cannot read.
function(_vantrel_links out target)
  get_property(known TARGET ${target} PROPERTY VANTREL_LINKS_READ)
  if(known)
    foreach(part "" _unknown _built _unread)
      get_property(value TARGET ${target} PROPERTY VANTREL_LINKS${part})
      set(${out}${part} "${value}" PARENT_SCOPE)
    endforeach()
    return()
  endif()
  _vantrel_property_text(libraries ${target} ${_VANTREL_LINK_LIBRARY_PROPERTIES})
  _vantrel_link_names(names "${libraries}")
  _vantrel_property_text(options ${target} ${_VANTREL_LINK_OPTION_PROPERTIES})
  _vantrel_link_names(option_names "${options}" ARGUMENTS)
  _vantrel_property_text(flags ${target} ${_VANTREL_LINK_FLAG_PROPERTIES})
  _vantrel_directory_flags(directory_flags ${target})
  string(APPEND flags " ${directory_flags}")
  string(REPLACE "${_VANTREL_SEMICOLON}" " " flags "${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(JOIN flags "${_VANTREL_SEMICOLON}" flags)
  _vantrel_link_names(flag_names "${flags}" ARGUMENTS)
  _vantrel_property_text(files ${target} ${_VANTREL_LINK_FILE_PROPERTIES})
  string(REPLACE "${_VANTREL_SEMICOLON}" ";" files "${files}")
  list(APPEND names ${option_names} ${flag_names})
  set(arguments ${names_arguments} ${option_names_arguments} ${flag_names_arguments})
  set(unread ${names_unread} ${option_names_unread} ${flag_names_unread})
  # Sources: $<TARGET_OBJECTS:...> and object files are linked as they are.
  _vantrel_property_text(sources ${target} SOURCES INTERFACE_SOURCES)
  string(FIND "${sources}" "$<" expression)
  if(expression EQUAL -1)
    string(REPLACE "${_VANTREL_SEMICOLON}" ";" source_names_arguments "${sources}")
  else()
    _vantrel_link_names(source_names "${sources}" ARGUMENTS)
    list(APPEND names ${source_names})
    list(APPEND unread ${source_names_unread})
  endif()
  list(FILTER source_names_arguments INCLUDE REGEX "\\.(o|obj)$")
  get_property(source_dir TARGET ${target} PROPERTY SOURCE_DIR)
  foreach(object IN LISTS source_names_arguments)
    cmake_path(ABSOLUTE_PATH object BASE_DIRECTORY "${source_dir}")
    list(APPEND files "${object}")
  endforeach()
  set(targets "")
  set(unknown "")
  set(built "")
  # Names of libraries: a target, -l<target>, a system library by its plain
  # name or -l<name>, a flag or a file. Arguments handed to the linker: the
  # same, except that a plain word is the value of an option before it, and a
  # relative path names a file of the build folder the linker runs in.
  foreach(kind names arguments)
    foreach(name IN LISTS ${kind})
      set(library "${name}")
      if(name MATCHES "^-l(.*)$")
        set(library "${CMAKE_MATCH_1}")
      endif()
      if(TARGET "${library}")
        get_target_property(aliased ${library} ALIASED_TARGET)
        if(aliased)
          set(library ${aliased})
        endif()
        list(APPEND targets ${library})
      elseif(library IN_LIST VANTREL_SYSTEM_LIBRARIES)
      elseif(NOT library STREQUAL name)
        # -l<name> of neither a target nor a system library.
        list(APPEND unknown "${name}")
      elseif(name MATCHES "^-")
      elseif(IS_ABSOLUTE "${name}")
        list(APPEND files "${name}")
      elseif(kind STREQUAL "arguments")
        if(name MATCHES "/|\\.(a|so|o)$|\\.so\\.")
          list(APPEND files "${CMAKE_BINARY_DIR}/${name}")
        endif()
      else()
        list(APPEND unknown "${name}")
      endif()
    endforeach()
  endforeach()
  foreach(file IN LISTS files)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${file}" NORMALIZE inside)
    if(inside)
      list(APPEND built "${file}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set_property(TARGET ${target} PROPERTY VANTREL_LINKS "${targets}")
  foreach(list unknown built unread)
    list(REMOVE_DUPLICATES ${list})
    set_property(TARGET ${target} PROPERTY VANTREL_LINKS_${list} "${${list}}")
  endforeach()
  set_property(TARGET ${target} PROPERTY VANTREL_LINKS_READ TRUE)
  set(${out} "${targets}" PARENT_SCOPE)
  set(${out}_unknown "${unknown}" PARENT_SCOPE)
  set(${out}_built "${built}" PARENT_SCOPE)
  set(${out}_unread "${unread}" PARENT_SCOPE)
endfunction()

# vantrel_direct_links(<out> <target>): the project's targets <target> links
# itself or passes on to its users; an outside (imported) target stands for
# the project's targets its interface names. <out>_outside lists the outside
# targets passed through.
function(vantrel_direct_links out target)
  _vantrel_links(queue ${target})
  set(seen "")
  set(result "")
  set(outside "")
  while(queue)
    list(POP_FRONT queue link)
    if(link IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${link})
    get_target_property(imported ${link} IMPORTED)
    if(imported)
      list(APPEND outside ${link})
      _vantrel_links(more ${link})
      list(APPEND queue ${more})
    else()
      list(APPEND result ${link})
    endif()
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
  set(${out}_outside "${outside}" PARENT_SCOPE)
endfunction()

# vantrel_check_layer_order(<module>...): stops the configuration when a
# target links a target of a module listed after its own, or of its own module
# added after it.
function(vantrel_check_layer_order)
  set(index 0)
  foreach(module IN LISTS ARGN)
    vantrel_targets_below(targets ${CMAKE_CURRENT_SOURCE_DIR}/${module})
    foreach(target IN LISTS targets)
      set(layer_${target} ${index})
      set(module_${target} ${module})
    endforeach()
    list(APPEND all_targets ${targets})
    math(EXPR index "${index} + 1")
  endforeach()
  set(faults "")
  foreach(target IN LISTS all_targets)
    vantrel_direct_links(links ${target})
    foreach(link IN LISTS links)
      if(NOT DEFINED layer_${link})
        continue()
      endif()
      if(layer_${link} GREATER layer_${target})
        string(APPEND faults "\n  ${target} (${module_${target}}) links ${link} (${module_${link}}), listed later")
      elseif(layer_${link} EQUAL layer_${target})
        # Within a module, the same order: a target links only targets added
        # before it (vantrel_parameters, vantrel_dsp, then vantrel_core_device).
        get_target_property(order ${target} VANTREL_ORDER)
        get_target_property(link_order ${link} VANTREL_ORDER)
        if(order AND link_order AND link_order GREATER order)
          string(APPEND faults "\n  ${target} (${module_${target}}) links ${link}, added after it")
        endif()
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "Modules out of layer order:${faults}")
  endif()
endfunction()

# _vantrel_link_faults(<out> <target>): the links of <target> the side check
# refuses whatever the side: a name that is neither a target, a path, a flag
# nor a system library, a file of the build tree named by path, a form the
# check cannot read. <out> is the faults' text.
function(_vantrel_link_faults out target)
  _vantrel_links(links ${target})
  set(faults "")
  foreach(item IN LISTS links_unread)
    string(APPEND faults "\n  ${target} links `${item}`, a form the side check cannot read")
  endforeach()
  foreach(name IN LISTS links_unknown)
    string(APPEND faults "\n  ${target} links `${name}`, which is neither a target nor a system library")
  endforeach()
  foreach(file IN LISTS links_built)
    string(APPEND faults "\n  ${target} links a file of the build tree by path (link the target that makes it): ${file}")
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# vantrel_check_sides([PROGRAMS <out>]): stops the configuration when a target
# the project added declares no side, when it or an outside target it links
# links a name that is neither a target, a path, a flag nor a system library,
# a file of the build tree by path, or in a form the check cannot read, or
# when an audio-side target links an editor-side one in any form: its own
# links and the ones it passes on, in link libraries, link options and link
# flags, $<BUILD_INTERFACE:...>, $<LINK_ONLY:...>, $<TARGET_NAME:...>,
# $<TARGET_FILE:...>, -l<target>, -Wl,..., either branch of a condition, an
# ALIAS name, or an outside target whose interface names it. Every
# audio-side target is checked; as each links only audio-side targets, so
# does everything it reaches.
# PROGRAMS <out> receives the audio-side executables.
function(vantrel_check_sides)
  cmake_parse_arguments(ARG "" "PROGRAMS" "" ${ARGN})
  vantrel_targets_below(targets ${CMAKE_SOURCE_DIR})
  set(faults "")
  set(programs "")
  set(outside "")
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
    _vantrel_link_faults(more ${target})
    string(APPEND faults "${more}")
    vantrel_direct_links(reached ${target})
    list(APPEND outside ${reached_outside})
    if(NOT side STREQUAL "audio")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
    foreach(link IN LISTS reached)
      get_target_property(link_side ${link} VANTREL_SIDE)
      if(link_side STREQUAL "editor")
        string(APPEND faults "\n  ${target} (audio) links ${link} (editor)")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES outside)
  foreach(target IN LISTS outside)
    _vantrel_link_faults(more ${target})
    string(APPEND faults "${more}")
  endforeach()
  if(faults)
    message(FATAL_ERROR "The audio/editor separation is broken:${faults}")
  endif()
  if(ARG_PROGRAMS)
    set(${ARG_PROGRAMS} ${programs} PARENT_SCOPE)
  endif()
endfunction()
