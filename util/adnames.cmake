# vexo_adnames: canonical names resolved through a directory binding. It
# calls the binding interface and reads directory objects, so it sits above
# vexo_lrpc although its source lives in util/.
set(VEXO_ADNAMES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adnames.cpp)

macro(vexo_add_adnames_component)
  vexo_add_component(NAME vexo_adnames
    SOURCES ${VEXO_ADNAMES_SOURCES} ${CMAKE_SOURCE_DIR}/base/objecthelper.cpp
    DEPENDS vexo_lrpc vexo_wire vexo_util)
endmacro()
