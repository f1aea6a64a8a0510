# The i386 configuration: a second CMake project (cmake/i386/) built with the
# i386 toolchain into build/i386 under the binary directory, every time the
# main build runs. Its test programs are plain C and run from the main CTest.
option(VEXO_I386 "Build the 32-bit (i386) configuration" ON)
if(NOT VEXO_I386)
  return()
endif()

include(ExternalProject)
set(VEXO_I386_DIR ${CMAKE_BINARY_DIR}/i386)
ExternalProject_Add(vexo_i386
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/i386
  BINARY_DIR ${VEXO_I386_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i386.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DVEXO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DVEXO_WERROR=${VEXO_WERROR}
  # A list (the cache launcher with its settings) survives only as a cache
  # argument.
  CMAKE_CACHE_ARGS
    -DCMAKE_C_COMPILER_LAUNCHER:STRING=${CMAKE_C_COMPILER_LAUNCHER}
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE
  USES_TERMINAL_BUILD TRUE)

# Test programs that use the 32-bit build wait for it.
foreach(t lrpc2.sandbox)
  if(TARGET ${t})
    add_dependencies(${t} vexo_i386)
  endif()
endforeach()

if(VEXO_TESTS)
  # Every test the 32-bit configuration registers, run from here.
  add_test(NAME i386.ctest COMMAND ${CMAKE_SOURCE_DIR}/cmake/i386/run-tests.sh ${CMAKE_CTEST_COMMAND} ${VEXO_I386_DIR})
  set_tests_properties(i386.ctest PROPERTIES LABELS "unit;plain" TIMEOUT 300)
  add_test(NAME lrpc2.i386.selftest
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/i386/run32.sh ${VEXO_I386_DIR}/tests/lrpc2/lrpc2_selftest32)
  set_tests_properties(lrpc2.i386.selftest PROPERTIES LABELS "unit;plain" TIMEOUT 120)
endif()
