# The 32-bit libdirapi stand-in, built by cmake/i386 into
# build/i386/platform/dirapi/libdirapi.so (no SONAME version: the
# name-service module opens it by path), and its self-test.
include(${CMAKE_CURRENT_LIST_DIR}/dirapi.cmake)
dirapi_add_standin()
set_target_properties(dirapi PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/platform/dirapi)

add_executable(dirapi_selftest32 ${VEXO_SOURCE_DIR}/tests/idmap/dirapi_selftest32.c)
target_compile_options(dirapi_selftest32 PRIVATE ${VEXO_WARNINGS})
target_include_directories(dirapi_selftest32 PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dirapi_selftest32 PRIVATE dirapi_headers ${CMAKE_DL_LIBS})
target_compile_definitions(dirapi_selftest32 PRIVATE DIRAPI_STANDIN_PATH="$<TARGET_FILE:dirapi>")
add_dependencies(dirapi_selftest32 dirapi)
set_target_properties(dirapi_selftest32 PROPERTIES C_STANDARD 11
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/idmap)
add_test(NAME dirapi_selftest32 COMMAND dirapi_selftest32)
