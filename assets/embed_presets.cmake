# Turns the factory presets into a C++ source that defines FACTORY_PRESETS (assets/presets.h).
# cmake -DDIR=<assets/presets> -DOUT=<file.cpp> -P embed_presets.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/presets/catalogue.cmake)
k70_read_presets("${DIR}" P)

# A C string literal of s: backslashes and quotes escaped, one literal piece per line.
function(c_string s out)
  string(REPLACE "\\" "\\\\" s "${s}")
  string(REPLACE "\"" "\\\"" s "${s}")
  string(REPLACE "\n" "\\n\"\n     \"" s "${s}")
  set(${out} "\"${s}\"" PARENT_SCOPE)
endfunction()

set(tags "")
set(rows "")
math(EXPR last "${P_COUNT} - 1")
foreach(i RANGE ${last})
  set(words "")
  foreach(t IN LISTS P_${i}_TAGS)
    c_string("${t}" q)
    string(APPEND words "${q}, ")
  endforeach()
  string(APPEND tags "const char* const TAGS_${i}[] = {${words}nullptr};\n")
  c_string("${P_${i}_KEY}" key)
  c_string("${P_${i}_NAME}" name)
  c_string("${P_${i}_DESCRIPTION}" desc)
  # The text without its last line feed's empty piece.
  string(REGEX REPLACE "\n$" "" body "${P_${i}_TEXT}")
  c_string("${body}\n" text)
  string(REGEX REPLACE "\n     \"\"$" "" text "${text}")
  string(APPEND rows "    {${key}, ${name},\n     ${desc},\n     TAGS_${i},\n     ${text}},\n")
endforeach()

file(WRITE "${OUT}.tmp"
  "// Generated from ${DIR} by embed_presets.cmake; do not edit.\n"
  "#include \"assets/presets.h\"\n\n"
  "namespace {\n${tags}}   // namespace\n\n"
  "extern const FactoryPreset FACTORY_PRESETS[] = {\n${rows}};\n"
  "extern const unsigned FACTORY_PRESET_COUNT = ${P_COUNT};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
