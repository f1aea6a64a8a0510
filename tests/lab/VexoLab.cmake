# Peer tests: programs that run on the test lab's client host through
# `scripts/lab exec`, after the CTest fixture `lab` (tests lab.up and
# lab.down) has brought the lab up once for the whole run.
include_guard(GLOBAL)

# A cache entry, so that every directory that calls the function sees it.
set(VEXO_LAB_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/lab CACHE INTERNAL "The test lab's entry point")
set(VEXO_LAB_INSTANCE "vexoci" CACHE STRING
  "Name of the lab instance that the peer tests of this build use unless VEXO_LAB_NAME is set when they run")
set(VEXO_LAB_FIXTURE ${CMAKE_CURRENT_LIST_DIR}/fixture.sh CACHE INTERNAL "Runs the lab's fixture and its peer tests")

# vexo_add_peer_test(NAME test TARGET target [CHANGES_LAB] [ARGS ...]
#                    [SOURCES ... DEPENDS ...])
# Runs TARGET (an executable target, or a script path) on the lab's client
# host. With SOURCES the target is built here as a GoogleTest program.
# Every peer test is bounded by 900 s, several times what the longest takes
# under CI's load (a tighter bound per test was exceeded by load alone);
# the lab commands it runs (starting a service waits while the service makes
# progress) get three quarters of it (VEXO_LAB_WAIT), so that a lab that
# gives up says why before CTest ends the test.
# Every peer test holds the `lab` resource alone: several count the packets
# on the lab's links or time the controller's answers, and a neighbour's
# lookups would show up in them. CHANGES_LAB (the test starts or stops
# services or changes DNS records) is kept to mark those tests.
function(vexo_add_peer_test)
  cmake_parse_arguments(A "CHANGES_LAB" "NAME;TARGET" "ARGS;SOURCES;DEPENDS" ${ARGN})
  _vexo_labels_wanted(wanted "peer")
  if(NOT wanted)
    return()
  endif()
  if(A_SOURCES)
    _vexo_unity_sources(${A_TARGET} A_SOURCES)
    add_executable(${A_TARGET} ${A_SOURCES})
    target_compile_options(${A_TARGET} PRIVATE ${VEXO_WARNINGS} ${VEXO_TEST_COMPILE_OPTIONS})
    target_link_libraries(${A_TARGET} PRIVATE ${A_DEPENDS} vexo_testsupport GTest::gmock GTest::gtest_main)
  endif()
  if(TARGET ${A_TARGET})
    set(program $<TARGET_FILE:${A_TARGET}>)
  else()
    set(program ${A_TARGET})
  endif()
  set(limit 900)
  math(EXPR lab_wait "${limit} * 3 / 4")
  add_test(NAME ${A_NAME}
    COMMAND ${VEXO_LAB_FIXTURE} exec ${VEXO_LAB_SCRIPT} ${VEXO_LAB_INSTANCE} ${program} ${A_ARGS})
  set_tests_properties(${A_NAME} PROPERTIES
    LABELS peer FIXTURES_REQUIRED lab RESOURCE_LOCK lab TIMEOUT ${limit}
    ENVIRONMENT VEXO_LAB_WAIT=${lab_wait})
endfunction()
