# The deliverable libnss_skaldrin32: 32-bit, libc only, SONAME
# libnss_skaldrin.so.2, built into build/i386/nss/. And the plain-C test
# programs nss_client32 and nss_host32.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
nss_module_library(nss_skaldrin32 nss_skaldrin32 pelkit)
set_target_properties(nss_skaldrin32 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/nss)

add_executable(nss_client32 ${VEXO_SOURCE_DIR}/tests/nss/nss_client32.c)
target_compile_options(nss_client32 PRIVATE ${VEXO_WARNINGS})
target_link_libraries(nss_client32 PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(nss_client32 PROPERTIES C_STANDARD 11 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/nss)
include(${VEXO_SOURCE_DIR}/tests/nss/nss_host.cmake)
nss_host_program(nss_host32)
