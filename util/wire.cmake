# vexo_wire: the wire buffer, UTF-16 conversions, GUIDs, SIDs and DNs; just
# above the runtime, so every protocol component can build on it. base/guid
# belongs here despite its folder, because the DN and SID code use it.
find_package(Boost REQUIRED)
find_package(OpenSSL REQUIRED)
set(VEXO_WIRE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/netbuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/w2s.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbuf_structs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secdesc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_fail.cpp)

macro(vexo_add_wire_component)
  vexo_add_component(NAME vexo_wire
    SOURCES ${VEXO_WIRE_SOURCES} ${CMAKE_SOURCE_DIR}/base/guid.cpp
    DEPENDS vexo_util Boost::headers OpenSSL::Crypto)
endmacro()

# Canonical names sit above the directory objects (adnames.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/adnames.cmake)
