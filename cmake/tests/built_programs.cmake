# Included by the program tests run with -DPROGRAMS=<file>: sets `programs`
# to the built programs <file> names (one path a line) and `faults` to a line
# for each that is not built (the list must name at least one).
file(STRINGS "${PROGRAMS}" listed)
if(NOT listed)
  message(FATAL_ERROR "${PROGRAMS} names no program")
endif()
set(programs "")
set(faults "")
foreach(program IN LISTS listed)
  if(EXISTS "${program}")
    list(APPEND programs "${program}")
  else()
    string(APPEND faults "\n${program}: not built")
  endif()
endforeach()
