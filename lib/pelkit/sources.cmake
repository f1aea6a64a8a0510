# The framework's sources, shared by the main and the i386 configuration.
set(PELKIT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pkw_buffer.c
  ${CMAKE_CURRENT_LIST_DIR}/pkw_wait.c
  ${CMAKE_CURRENT_LIST_DIR}/pkw_nosigpipe.c
  ${CMAKE_CURRENT_LIST_DIR}/pkw_tempdir.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_table.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_msg.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_msg_read.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_msg_dump.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_msg_match.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_frame.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_header.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_random.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_sign.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_des.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_blob.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_client.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_server.c
  ${CMAKE_CURRENT_LIST_DIR}/lrpc2_auth.c)

# The core runtime's temporary-directory unit is written in the common
# subset of C and C++; the module compiles that same source as C.
set(PELKIT_TEMPDIR_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../../runtime/tempdir.cpp)
get_filename_component(PELKIT_TEMPDIR_SOURCE ${PELKIT_TEMPDIR_SOURCE} ABSOLUTE)

# pelkit_configure(<target>): C11 with the GNU extensions of libc.
function(pelkit_configure target)
  set_source_files_properties(${PELKIT_TEMPDIR_SOURCE} PROPERTIES LANGUAGE C)
  target_sources(${target} PRIVATE ${PELKIT_TEMPDIR_SOURCE})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                             POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(${target} PUBLIC _GNU_SOURCE)
endfunction()
