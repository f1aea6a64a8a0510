# Build helpers shared by every component: libraries, tests, fuzz targets
# and benchmarks.

set(VEXO_WARNINGS -Wall -Wextra)
if(VEXO_WERROR)
  list(APPEND VEXO_WARNINGS -Werror)
endif()

# In the libFuzzer build every library is instrumented, so the fuzzers get
# coverage from the code under test and not only from the harnesses. Every
# other program of that tree (the deliverables, the stand-ins, test helpers)
# links the sanitizer runtimes that its instrumented objects call; the
# runtimes' weak coverage hooks serve the instrumentation outside libFuzzer.
# Shared objects there leave those calls to the program that loads them, so
# that tree links none with -z defs.
if(FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SANITIZE})
  if(SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # The sanitizer trees only serve the tests, and their programs are large
  # (some 170 MB with debug information): lld links them in a third of GNU
  # ld's time. Under AddressSanitizer a position-dependent program also
  # starts a third faster, without applying a million relative relocations;
  # every test is a process of its own, so start-up is most of a short
  # test's cost. Shared objects stay position-independent.
  find_program(VEXO_LLD NAMES ld.lld)
  if(VEXO_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  if(SANITIZE MATCHES "address")
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
  # The tests' own code (large GoogleTest tables) compiles in half the time
  # unoptimised; the code under test keeps the tree's -Og. The sanitizers
  # check both alike.
  set(VEXO_TEST_COMPILE_OPTIONS -O0)
else()
  set(VEXO_TEST_COMPILE_OPTIONS "")
endif()

# $<LINK_LIBRARY:VEXO_AS_NEEDED,lib>: lib becomes a dependency of a program
# only when the objects it links use it. Defined here because the feature
# is read where each program is linked.
set(CMAKE_LINK_LIBRARY_USING_VEXO_AS_NEEDED
  "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_VEXO_AS_NEEDED_SUPPORTED TRUE)

# vexo_add_component(NAME lib SOURCES ... DEPENDS ... [PRIVATE_DEPENDS ...]
#                    [STARTUP ...])
# A static library whose includes are written from the repository root
# ("runtime/log.h"). DEPENDS are its public link dependencies: a component can
# only include what it declares, which keeps the layering visible.
# In the sanitizer trees, which only serve the tests, its sources compile in
# units of several (_vexo_unity_sources). Elsewhere each source stays an
# object of its own: a shipped program pulls from the archive only the
# sources it calls, and loads no library that only the others use (hostprobe
# and logbeacon load neither libdb nor libcrypto).
# STARTUP sources install this component's implementations of interfaces
# that a lower component declares (static objects whose constructors run at
# start-up). They are compiled as objects that every program linking the
# component links whole, so the installation never depends on which other
# objects the linker happens to pull from the archive.
# Every core component (name vexo_*) is recorded in
# <build>/layout/components.tsv for scripts/check-layout.
function(vexo_add_component)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPENDS;PRIVATE_DEPENDS;INCLUDES;STARTUP" ${ARGN})
  set(lib_sources ${A_SOURCES})
  if(SANITIZE)
    _vexo_unity_sources(${A_NAME} lib_sources)
  endif()
  add_library(${A_NAME} STATIC ${lib_sources})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated ${A_INCLUDES})
  target_compile_options(${A_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPENDS} PRIVATE ${A_PRIVATE_DEPENDS})
  if(A_STARTUP)
    add_library(${A_NAME}_startup OBJECT ${A_STARTUP})
    target_compile_options(${A_NAME}_startup PRIVATE ${VEXO_WARNINGS})
    target_include_directories(${A_NAME}_startup PRIVATE $<TARGET_PROPERTY:${A_NAME},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${A_NAME}_startup PRIVATE $<TARGET_PROPERTY:${A_NAME},COMPILE_DEFINITIONS>)
    add_dependencies(${A_NAME}_startup ${A_NAME})
    target_link_libraries(${A_NAME} INTERFACE $<TARGET_OBJECTS:${A_NAME}_startup>)
  endif()
  if(A_NAME MATCHES "^vexo_")
    _vexo_record_component(${A_NAME} "${A_DEPENDS};${A_PRIVATE_DEPENDS}" "${A_SOURCES};${A_STARTUP}")
  endif()
endfunction()

# One line of <build>/layout/components.tsv: name, folder, the components it
# depends on, its sources (relative to the source root; generated ones
# absolute). The top-level CMakeLists.txt starts the file.
function(_vexo_record_component name deps sources)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(dep_names)
  foreach(d IN LISTS deps)
    if(d MATCHES "^vexo_")
      list(APPEND dep_names ${d})
    endif()
  endforeach()
  set(rel)
  foreach(s IN LISTS sources)
    if(s STREQUAL "")
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      list(APPEND rel ${abs})
    else()
      file(RELATIVE_PATH r ${CMAKE_SOURCE_DIR} ${abs})
      list(APPEND rel ${r})
    endif()
  endforeach()
  string(JOIN ";" dep_text ${dep_names})
  string(JOIN ";" src_text ${rel})
  file(APPEND ${VEXO_LAYOUT_FILE} "${name}\t${folder}\t${dep_text}\t${src_text}\n")
endfunction()

# True when test programs with these labels are wanted in this build.
function(_vexo_labels_wanted out labels)
  if(NOT VEXO_TEST_LABELS)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(l IN LISTS labels)
    if(l IN_LIST VEXO_TEST_LABELS)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# vexo_add_test(NAME prog LABELS l1;l2 SOURCES ... DEPENDS ... [PREFIX p.]
#               [PLAIN regex])
# A GoogleTest program; every test it holds carries the labels and the CTest
# name prefix (default "prog."). Tests that need root (sandbox, peer) run one
# at a time: they mount and start servers. Tests whose names (without the
# prefix) match PLAIN also carry the label `plain`: they need the plain
# tree (the 32-bit build, or an allocator that sanitizers replace), so the
# sanitizer passes leave them out and the plain pass of CI runs them.
function(vexo_add_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT;PREFIX;PLAIN" "LABELS;SOURCES;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT A_SOURCES)
    return()
  endif()
  set(all_labels ${A_LABELS})
  if(A_PLAIN)
    list(APPEND all_labels plain)
  endif()
  _vexo_labels_wanted(wanted "${all_labels}")
  if(NOT wanted)
    return()
  endif()
  _vexo_labels_wanted(own_wanted "${A_LABELS}")
  if(NOT own_wanted)
    _vexo_plain_sources(A_SOURCES "${A_PLAIN}")
  endif()
  _vexo_unity_sources(${A_NAME} A_SOURCES)
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VEXO_WARNINGS} ${VEXO_TEST_COMPILE_OPTIONS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPENDS} vexo_testsupport GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY VEXO_TEST_PROGRAMS ${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Labels are set from a script CTest reads after the discovered tests:
  # gtest_discover_tests hands PROPERTIES through generated code that splits a
  # list value, so a test would keep only its first label.
  set(props TIMEOUT ${A_TIMEOUT})
  # Sandbox tests run side by side: each has its own mount namespace (and its
  # own network namespace when it serves on fixed addresses). Those whose
  # outcome depends on waits or thread races (labels timed, slow, threads)
  # and the lab's peer tests run alone, so other tests' load cannot move
  # their clocks.
  if("peer" IN_LIST A_LABELS OR ("sandbox" IN_LIST A_LABELS AND
     ("timed" IN_LIST A_LABELS OR "slow" IN_LIST A_LABELS OR "threads" IN_LIST A_LABELS)))
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(NOT DEFINED A_PREFIX)
    set(A_PREFIX "${A_NAME}.")
  endif()
  gtest_discover_tests(${A_NAME} TEST_PREFIX "${A_PREFIX}" DISCOVERY_TIMEOUT 60
    TEST_LIST ${A_NAME}_TESTS PROPERTIES ${props} ${A_PROPERTIES})
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_labels.cmake)
  set(script "if(${A_NAME}_TESTS)\n  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\n")
  if(A_PLAIN)
    string(LENGTH "${A_PREFIX}" prefix_length)
    string(APPEND script
      "  foreach(t IN LISTS ${A_NAME}_TESTS)\n"
      "    string(SUBSTRING \"\${t}\" ${prefix_length} -1 short)\n"
      "    if(short MATCHES [[${A_PLAIN}]])\n"
      "      set_tests_properties(\${t} PROPERTIES LABELS \"${A_LABELS};plain\")\n"
      "    endif()\n"
      "  endforeach()\n")
  endif()
  string(APPEND script "endif()\n")
  file(WRITE ${label_script} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# _vexo_plain_sources(SOURCES_VAR REGEX)
# For a tree that wants only a program's `plain` tests: keeps the sources
# whose GoogleTest tests ("Suite.Name", "Prefix/Suite.Name" for a
# parameterised suite) include one that REGEX matches, and every source
# without tests (the program's helpers); the others are not compiled there.
function(_vexo_plain_sources sources_var regex)
  set(kept "")
  set(ident "[A-Za-z0-9_]+")
  set(space "[ \t\r\n]*")
  foreach(s IN LISTS ${sources_var})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT abs MATCHES "\\.cpp$" OR NOT EXISTS ${abs})
      list(APPEND kept ${s})
      continue()
    endif()
    file(READ ${abs} text)
    string(REGEX MATCHALL "(TEST|TEST_F|TYPED_TEST|TEST_P)\\(${space}${ident}${space},${space}${ident}" tests "${text}")
    if(NOT tests)
      list(APPEND kept ${s})
      continue()
    endif()
    string(REGEX MATCHALL "INSTANTIATE_TEST_SUITE_P\\(${space}${ident}${space},${space}${ident}" instances "${text}")
    set(ids "")
    foreach(t IN LISTS tests)
      string(REGEX REPLACE "^(${ident})\\(${space}(${ident})${space},${space}(${ident})$" "\\1;\\2;\\3" parts "${t}")
      list(GET parts 0 macro)
      list(GET parts 1 suite)
      list(GET parts 2 name)
      if(macro STREQUAL "TEST_P")
        foreach(i IN LISTS instances)
          string(REGEX REPLACE "^INSTANTIATE_TEST_SUITE_P\\(${space}(${ident})${space},${space}(${ident})$" "\\1;\\2" iparts "${i}")
          list(GET iparts 1 isuite)
          if(isuite STREQUAL suite)
            list(GET iparts 0 prefix)
            list(APPEND ids "${prefix}/${suite}.${name}")
          endif()
        endforeach()
      else()
        list(APPEND ids "${suite}.${name}")
      endif()
    endforeach()
    foreach(id IN LISTS ids)
      if(id MATCHES "${regex}")
        list(APPEND kept ${s})
        break()
      endif()
    endforeach()
  endforeach()
  set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# _vexo_unity_sources(TARGET SOURCES_VAR)
# Replaces the C++ sources of a component library or test program under the
# source tree by generated units that include VEXO_UNITY_BATCH of them each:
# every source parses the standard library, Boost and the system headers
# again (GoogleTest too in the tests) and instantiates the same templates,
# which is most of its compile time. So file-local names (anonymous
# namespaces, static functions) must differ between the sources of one
# target. A source with the property VEXO_OWN_UNIT compiles on its own. The
# units name the sources relative to the source root, so they are the same
# in every checkout and the build cache serves them (CMake's own unity
# builds write absolute paths). A batch of 1 leaves the sources alone.
function(_vexo_unity_sources program sources_var)
  if(NOT VEXO_UNITY_BATCH GREATER 1)
    return()
  endif()
  set(kept "")
  set(batch "")
  set(units "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${program}.unity)
  foreach(s IN LISTS ${sources_var})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}" "${CMAKE_SOURCE_DIR}/" in_source)
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    get_source_file_property(own_unit ${abs} VEXO_OWN_UNIT)
    if(NOT abs MATCHES "\\.cpp$" OR NOT in_source EQUAL 0 OR in_build EQUAL 0 OR own_unit)
      list(APPEND kept ${s})
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    list(APPEND batch ${rel})
    list(LENGTH batch n)
    if(n EQUAL VEXO_UNITY_BATCH)
      list(LENGTH units i)
      _vexo_write_unity(${dir}/unit${i}.cpp "${batch}")
      list(APPEND units ${dir}/unit${i}.cpp)
      set(batch "")
    endif()
  endforeach()
  if(batch)
    list(LENGTH units i)
    _vexo_write_unity(${dir}/unit${i}.cpp "${batch}")
    list(APPEND units ${dir}/unit${i}.cpp)
  endif()
  set(${sources_var} ${units} ${kept} PARENT_SCOPE)
endfunction()

function(_vexo_write_unity path sources)
  set(text "// Generated by the build: these sources compile as one unit.\n")
  foreach(s IN LISTS sources)
    string(APPEND text "#include \"${s}\"\n")
  endforeach()
  # Rewritten only when it changes, so a new configuration rebuilds nothing.
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
endfunction()

# vexo_test_paths(TARGET NAME PATH [NAME PATH ...])
# Defines each NAME in TARGET's sources as the file or directory PATH of the
# build or source tree (generator expressions allowed; "" stays ""), for the
# test program to find what it runs or reads. Only the part inside the tree
# is compiled in; tests/support/build_paths.h adds the tree when the test
# runs, so the objects are the same in every checkout and a fresh clone is
# served by the build cache.
function(vexo_test_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  # The macros expand to calls of build_paths.h, which every source of the
  # target sees without naming it.
  target_compile_options(${target} PRIVATE "SHELL:-include tests/support/build_paths.h")
  set(args "${ARGN}")
  while(args)
    list(POP_FRONT args name path)
    string(FIND "${path}" "${CMAKE_BINARY_DIR}" in_build)
    string(FIND "${path}" "${CMAKE_SOURCE_DIR}" in_source)
    if(path STREQUAL "")
      set(value [[""]])
    elseif(in_build EQUAL 0 OR NOT in_source EQUAL 0)
      set(value "vexo::test::buildPath(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
    else()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      if(relative STREQUAL "")
        set(relative .)
      endif()
      set(value "vexo::test::sourcePath(\"${relative}\")")
    endif()
    target_compile_definitions(${target} PRIVATE "${name}=${value}")
  endwhile()
endfunction()

# vexo_check_path_definitions(): fails the configuration when a target of
# the tree compiles in a path of the checkout (a definition naming the
# source or build directory, or a $<TARGET_FILE...> of its own): such an
# object differs in every clone and the build cache never serves it.
# vexo_test_paths gives tests their paths instead.
function(vexo_check_path_definitions)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(bad "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(defs ${target} COMPILE_DEFINITIONS)
      foreach(def IN LISTS defs)
        string(FIND "${def}" "${CMAKE_SOURCE_DIR}" at_source)
        string(FIND "${def}" "${CMAKE_BINARY_DIR}" at_build)
        string(FIND "${def}" "$<TARGET_FILE" at_file)
        if((NOT at_source EQUAL -1 OR NOT at_build EQUAL -1 OR NOT at_file EQUAL -1)
           AND NOT def MATCHES "vexo::test::(build|source)Path")
          list(APPEND bad "${target}: ${def}")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "These definitions compile a checkout path into an object "
      "(use vexo_test_paths):\n  ${text}")
  endif()
endfunction()

# vexo_add_fuzz_target(NAME n SOURCES ... DEPENDS ...)
# The harness defines LLVMFuzzerTestOneInput. With FUZZ=ON it becomes a
# libFuzzer binary; otherwise a replay program that feeds every file of
# tests/fuzz/corpus/<n>/ once, registered as a unit test.
function(vexo_add_fuzz_target)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPENDS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${A_NAME})
  if(FUZZ)
    add_executable(fuzz_${A_NAME} ${A_SOURCES})
    target_compile_options(fuzz_${A_NAME} PRIVATE ${VEXO_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${A_NAME} PRIVATE ${A_DEPENDS})
    return()
  endif()
  _vexo_labels_wanted(wanted "unit")
  if(NOT wanted)
    return()
  endif()
  add_executable(fuzz_${A_NAME} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_compile_options(fuzz_${A_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(fuzz_${A_NAME} PRIVATE ${A_DEPENDS})
  add_test(NAME fuzz.${A_NAME}.replay COMMAND fuzz_${A_NAME} ${corpus})
  set_tests_properties(fuzz.${A_NAME}.replay PROPERTIES LABELS unit TIMEOUT 300)
endfunction()

# vexo_add_bench(NAME n SOURCES ... DEPENDS ...)
# A Google Benchmark program. CTest runs it once with a tiny minimum time
# (label bench) so that it keeps working; scripts/bench runs it for real.
function(vexo_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPENDS" ${ARGN})
  _vexo_labels_wanted(wanted "bench")
  if(NOT wanted)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME bench.${A_NAME} COMMAND ${A_NAME} --benchmark_min_time=0.001)
  set_tests_properties(bench.${A_NAME} PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# vexo_read_depends(FILE TAG DEFAULT OUT OK): the libraries a harness or
# benchmark names on its first "// TAG: LIBS" line (DEFAULT when it has
# none), and whether all of them exist in this build.
function(vexo_read_depends file tag default out ok)
  file(STRINGS ${file} dep_line LIMIT_COUNT 1 REGEX "^// ${tag}:")
  if(dep_line)
    string(REGEX REPLACE "^// ${tag}:[ ]*" "" deps "${dep_line}")
    separate_arguments(deps)
  else()
    set(deps ${default})
  endif()
  set(all TRUE)
  foreach(d IN LISTS deps)
    if(NOT TARGET ${d})
      set(all FALSE)
    endif()
  endforeach()
  set(${out} "${deps}" PARENT_SCOPE)
  set(${ok} ${all} PARENT_SCOPE)
endfunction()
