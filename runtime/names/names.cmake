# The names table: runtime/names/generate.py turns names.table into one source
# file and the group headers runtime/names_*.h under ${CMAKE_BINARY_DIR}/generated
# (an include directory of every component). Included by runtime/CMakeLists.txt,
# which compiles VEXO_NAMES_SOURCES into vexo_runtime.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_names_out ${CMAKE_BINARY_DIR}/generated)
set(VEXO_NAMES_HEADERS
  ${_names_out}/runtime/names_keys.h
  ${_names_out}/runtime/names_agent.h
  ${_names_out}/runtime/names_directory.h
  ${_names_out}/runtime/names_markers.h)
set(VEXO_NAMES_TESTLIST ${_names_out}/runtime/names_testlist.inc)
set(VEXO_NAMES_SOURCES ${_names_out}/names_table.cpp ${VEXO_NAMES_HEADERS} ${VEXO_NAMES_TESTLIST})

add_custom_command(
  OUTPUT ${_names_out}/names_table.cpp ${VEXO_NAMES_HEADERS} ${VEXO_NAMES_TESTLIST}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/generate.py
          --table ${CMAKE_CURRENT_LIST_DIR}/names.table --out ${_names_out}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/generate.py ${CMAKE_CURRENT_LIST_DIR}/names.table
  COMMENT "Generating the names table"
  VERBATIM)
