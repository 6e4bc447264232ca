# Helpers shared by every module's CMakeLists.txt.

# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order; further
# arguments go to add_subdirectory (EXCLUDE_FROM_ALL).
function(larkspire_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child} ${ARGN})
    endif()
  endforeach()
endfunction()

# larkspire_library(NAME SOURCES ... [OWN_UNIT ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per module. Headers are included as "Module/File.h" from src/. The
# SOURCES are compiled up to eight to a unit (CMake's unity build): the headers are parsed, and
# the templates they share (JSON, fmt, the standard containers, Asio) instantiated and
# optimised, once per unit instead of once per file, which takes over 40 % of the libraries'
# compile time away. OWN_UNIT sources are compiled each on their own (for files
# whose file-local helpers clash with another file's). In the fuzzing build
# (LARKSPIRE_FUZZ_COVERAGE, set for src/) the library carries the fuzzer's coverage.
function(larkspire_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OWN_UNIT;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_OWN_UNIT})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_OWN_UNIT)
    set_source_files_properties(${ARG_OWN_UNIT} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(LARKSPIRE_FUZZ_COVERAGE)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# larkspire_test(NAME SOURCES ... [OWN_UNIT ...] LIBS ... [SANITIZE] [WHOLE] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable. SANITIZE: also built and run in the sanitizer build (the
# sanitizer build builds nothing else); give it to tests of code where memory faults hide:
# parsers, the wire protocol, the model server, threads, HTTP clients and servers, clients of
# peers. Tests of screens and of stores that only arrange views are built once. WHOLE: one
# CTest entry for the whole executable instead of one per test case (for suites whose cases
# share expensive set-up). The SOURCES are compiled a few to a unit; OWN_UNIT sources each on
# their own (for files whose file-local helpers share a name with another file's).
# larkspire_loopback_only(TARGET): TARGET may connect to loopback only, however it is started
# (tests/support/LoopbackOnly.cpp, an object of its own, so the linker always keeps it).
function(larkspire_loopback_only target)
  if(NOT TARGET larkspire_loopback_only)
    add_library(larkspire_loopback_only OBJECT ${PROJECT_SOURCE_DIR}/tests/support/LoopbackOnly.cpp)
  endif()
  target_link_libraries(${target} PRIVATE larkspire_loopback_only)
endfunction()

function(larkspire_test name)
  cmake_parse_arguments(ARG "SANITIZE;WHOLE" "TIMEOUT" "SOURCES;OWN_UNIT;LIBS;LABELS" ${ARGN})
  if(LARKSPIRE_SANITIZE AND NOT ARG_SANITIZE)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${ARG_OWN_UNIT})
  set_target_properties(${name} PROPERTIES LARKSPIRE_TEST_EXECUTABLE ON)
  # Up to eight test files to a translation unit: the headers (GoogleTest, JSON, the fixtures)
  # are then parsed once per unit, which is most of a test file's compile time at -O0.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_OWN_UNIT)
    set_source_files_properties(${ARG_OWN_UNIT} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  larkspire_loopback_only(${name})
  target_compile_definitions(${name} PRIVATE
    LARKSPIRE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LARKSPIRE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels ${ARG_LABELS})
  if(ARG_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  # Every test, and every program it starts, may connect to loopback only (platform/DialGuard.h).
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT LARKSPIRE_LOOPBACK_ONLY=1 TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT LARKSPIRE_LOOPBACK_ONLY=1 TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
  endif()
endfunction()

# larkspire_bench(NAME SOURCES ... LIBS ...): one Google Benchmark executable, not run by the tests.
function(larkspire_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  larkspire_loopback_only(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# larkspire_browser_test(NAME SCRIPT script [TIMEOUT s] [ARGS ...]
#                        [PROGRAM program SOURCES ... [LIBS ...]])
# A Node script in this folder that drives Chromium (Debian's) through playwright-core, labelled
# browser; not in the sanitizer build. PROGRAM: first builds a program of its own that serves
# views (linked with platform_web, fmt and LIBS, with the page's scripts beside it), whose path
# the script gets before ARGS. Each browser test counts as two processors for `ctest -j`:
# Chromium's processes, the app and its peers keep about two cores busy, and more of them at once
# than the machine has cores makes the pages' waits time out.
function(larkspire_browser_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT;PROGRAM" "ARGS;SOURCES;LIBS" ${ARGN})
  if(LARKSPIRE_SANITIZE)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 240)
  endif()
  set(args ${ARG_ARGS})
  if(ARG_PROGRAM)
    add_executable(${ARG_PROGRAM} ${ARG_SOURCES})
    target_link_libraries(${ARG_PROGRAM} PRIVATE ${ARG_LIBS} platform_web fmt::fmt)
    target_include_directories(${ARG_PROGRAM} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    platform_web_page_scripts(${ARG_PROGRAM})
    list(PREPEND args $<TARGET_FILE:${ARG_PROGRAM}>)
  endif()
  add_test(NAME ${name} COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${args})
  set_tests_properties(${name} PROPERTIES LABELS browser TIMEOUT ${ARG_TIMEOUT} PROCESSORS 2 ENVIRONMENT LARKSPIRE_LOOPBACK_ONLY=1)
endfunction()

# larkspire_write_program_list(): once every folder is read, writes programs.txt in the build
# folder, one line "NAME PATH" per program the build makes (every executable built by default
# but the test executables: the apps, the fakes, the sample screens, the second processes of the
# tests, the benchmarks), for the test that asks each one for its usage.
function(larkspire_write_program_list)
  set(lines "")
  larkspire_collect_programs(${PROJECT_SOURCE_DIR} lines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/programs.txt CONTENT "${lines}")
endfunction()

function(larkspire_collect_programs dir out)
  get_property(excluded DIRECTORY ${dir} PROPERTY EXCLUDE_FROM_ALL)
  if(excluded)
    return()
  endif()
  set(lines "${${out}}")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} LARKSPIRE_TEST_EXECUTABLE)
    get_target_property(onDemand ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "EXECUTABLE" AND NOT test AND NOT onDemand)
      string(APPEND lines "${target} $<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    larkspire_collect_programs(${subdirectory} lines)
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
