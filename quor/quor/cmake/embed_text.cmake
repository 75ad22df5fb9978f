# cmake -DINPUT=<file> [-DPREFIX=<file>] -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_text.cmake
# Writes a C++ source that defines `std::string_view <ns>::<name>` holding the file's text,
# after PREFIX's text and a line break when one is given.
file(READ "${INPUT}" content)
if(DEFINED PREFIX)
  file(READ "${PREFIX}" prefix)
  string(PREPEND content "${prefix}\n")
endif()
string(FIND "${content}" ")__embedded__\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${NAMESPACE} {\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL} = R\"__embedded__(${content})__embedded__\";\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
