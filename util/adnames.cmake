# vexo_adnames: canonical names resolved through a directory binding, the
# account-name forms, and the parts of the agent they ask (domains, trusts,
# block lists, alternate UPN suffixes, the NTLM domain map). It calls the
# binding interface and reads directory objects, so it sits above vexo_lrpc
# although part of its source lives in util/. The domain block list comes
# from the network state in vexo_net, which links this library back (a
# cycle of static libraries, which the linker resolves by repeating them).
file(GLOB _vexo_adagent_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/base/adagent*.cpp)
set(VEXO_ADNAMES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adnames.cpp)

macro(vexo_add_adnames_component)
  vexo_add_component(NAME vexo_adnames
    SOURCES ${VEXO_ADNAMES_SOURCES} ${CMAKE_SOURCE_DIR}/base/objecthelper.cpp
      ${CMAKE_SOURCE_DIR}/base/adnames.cpp ${CMAKE_SOURCE_DIR}/base/ntlm_separators.cpp
      ${CMAKE_SOURCE_DIR}/base/krb5/krb5spn.cpp ${CMAKE_SOURCE_DIR}/ntlm/ntlmdomainmap.cpp
      ${_vexo_adagent_sources}
    DEPENDS vexo_lrpc vexo_wire vexo_util)
  if(VEXO_NET_SOURCES)
    target_link_libraries(vexo_adnames PUBLIC vexo_net)
  endif()
endmacro()
