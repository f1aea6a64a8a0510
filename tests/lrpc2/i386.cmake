# 32-bit LRPC2 programs (plain C, no GoogleTest), built by cmake/i386.
foreach(prog lrpc2_client32 lrpc2_selftest32)
  add_executable(${prog} ${CMAKE_CURRENT_LIST_DIR}/${prog}.c)
  target_link_libraries(${prog} PRIVATE pelkit)
  target_compile_options(${prog} PRIVATE ${VEXO_WARNINGS})
  set_target_properties(${prog} PROPERTIES C_STANDARD 11 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lrpc2)
endforeach()
add_test(NAME lrpc2_selftest32 COMMAND lrpc2_selftest32)
