# vexo_net: addresses, sockets, the DNS stack and the process resolver, the
# connectionless LDAP binding and the controller probes. Files join by name,
# wherever the source layout puts them. The resolver's export unit is not
# part of it: only hostprobe and one test program carry those symbols.
set(_vexo_net_patterns
  util/inet*.cpp util/connectutil*.cpp util/dns*.cpp util/getip*.cpp
  util/fbbuf*.cpp util/kivaddrinfo*.cpp util/resolver*.cpp util/netstate*.cpp
  util/dcinfo*.cpp util/dcprobe*.cpp util/smbprobe*.cpp util/portprobe*.cpp
  util/netclock*.cpp
  smb/utils/*.cpp
  base/binding/*.cpp base/binding*.cpp base/siteinfo*.cpp base/adsettime*.cpp
  base/findsrv*.cpp base/udpbind*.cpp
  ldapext/*.cpp)
set(VEXO_NET_SOURCES)
foreach(pattern IN LISTS _vexo_net_patterns)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
  list(APPEND VEXO_NET_SOURCES ${found})
endforeach()
list(REMOVE_ITEM VEXO_NET_SOURCES ${CMAKE_SOURCE_DIR}/util/resolver_exports.cpp)

macro(vexo_add_net_component)
  if(VEXO_NET_SOURCES)
    pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)
    pkg_check_modules(LBER REQUIRED IMPORTED_TARGET lber)
    vexo_add_component(NAME vexo_net
      SOURCES ${VEXO_NET_SOURCES}
      DEPENDS vexo_adnames vexo_lrpc vexo_wire vexo_util PkgConfig::LDAP PkgConfig::LBER PkgConfig::KRB5)
    # The host-name helpers of the runtime ask the resolver, so whoever links
    # the runtime links the network layer after it. An interface dependency
    # only: the runtime's generated headers must not wait for this library.
    target_link_libraries(vexo_util INTERFACE vexo_net)
    # The libraries of the cycle are listed this many times over, so an
    # object pulled in late still finds what it needs after it.
    set_property(TARGET vexo_util vexo_net PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  endif()
endmacro()
