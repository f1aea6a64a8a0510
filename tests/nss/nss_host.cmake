# nss_host_program(<target>): the host program of the module's tests
# (nss_host.c), in the build it is called from (32-bit by nss/i386.cmake,
# 64-bit by tests/nss/CMakeLists.txt). It opens the module itself.
function(nss_host_program target)
  add_executable(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/nss_host.c)
  target_compile_options(${target} PRIVATE ${VEXO_WARNINGS} -pthread)
  target_link_options(${target} PRIVATE -pthread)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES C_STANDARD 11 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/nss)
endfunction()
