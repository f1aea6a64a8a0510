# The passwd module's sources (plain C11, libc only), shared by the 64-bit
# test build (nss/CMakeLists.txt) and the i386 deliverable (nss/i386.cmake).
# The framework units live in lib/pelkit/ beside the LRPC2 code they use.
set(NSS_PELKIT_DIR ${CMAKE_CURRENT_LIST_DIR}/../lib/pelkit)
get_filename_component(NSS_PELKIT_DIR ${NSS_PELKIT_DIR} ABSOLUTE)
set(NSS_MODULE_SOURCES
  ${NSS_PELKIT_DIR}/pkw_secure.c
  ${NSS_PELKIT_DIR}/pkw_text.c
  ${NSS_PELKIT_DIR}/pkw_progname.c
  ${NSS_PELKIT_DIR}/props_text.c
  ${NSS_PELKIT_DIR}/client_props.c
  ${NSS_PELKIT_DIR}/value_list.c
  ${NSS_PELKIT_DIR}/log_backend.c
  ${NSS_PELKIT_DIR}/log_syslog.c
  ${NSS_PELKIT_DIR}/log_buffer.c
  ${NSS_PELKIT_DIR}/client_context.c
  ${NSS_PELKIT_DIR}/nssQueryDaemon.c
  ${NSS_PELKIT_DIR}/zq_auditlevel.c
  ${CMAKE_CURRENT_LIST_DIR}/local_passwd.c
  ${CMAKE_CURRENT_LIST_DIR}/nsslam_common.c)
set(NSS_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/nss.map)

# nss_module_library(<target> <output-name>): the shared module over a
# static pelkit: only the two entry points are exported, no undefined
# symbol is left, and glibc finds it as libnss_skaldrin.so.2.
function(nss_module_library target output pelkit)
  add_library(${target} SHARED ${NSS_MODULE_SOURCES})
  target_link_libraries(${target} PRIVATE ${pelkit})
  target_compile_definitions(${target} PRIVATE NSS_SKALDRIN_MODULE _GNU_SOURCE)
  target_compile_options(${target} PRIVATE -fvisibility=hidden ${VEXO_WARNINGS})
  target_link_options(${target} PRIVATE -Wl,-z,defs -Wl,--version-script=${NSS_VERSION_SCRIPT}
                      -Wl,-soname,libnss_skaldrin.so.2)
  set_target_properties(${target} PROPERTIES
    C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    OUTPUT_NAME ${output} NO_SONAME ON
    LINK_DEPENDS ${NSS_VERSION_SCRIPT})
endfunction()
