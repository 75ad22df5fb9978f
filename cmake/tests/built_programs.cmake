# Included by the program tests run with -DPROGRAMS=<file>: sets `programs`
# to the built programs <file> names (one path a line) and `faults` to a line
# for each that is not built (the list must name at least one).
# The tools the including tests run (nm, grep, sort) read character classes
# and sort by the C locale's rules, whatever the caller's: in a Turkish locale
# grep's [A-Za-z] does not match "i".
set(ENV{LC_ALL} C)
# UTF-8: without it, file(STRINGS) ends a line at the first non-ASCII byte.
file(STRINGS "${PROGRAMS}" listed ENCODING UTF-8)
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
