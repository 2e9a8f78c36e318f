# Helpers that add tests, fuzz targets and benchmarks in one line each.
#
#   kavrel_add_test(NAME crypto_test SOURCES a_test.cpp b_test.cpp
#                   [SEPARATE c_test.cpp] [TOGETHER d_test.cpp e_test.cpp]
#                   LIBS crypto
#                   [LABELS slow threads] [TSAN_CASES suite.* other.case]
#                   [TIMEOUT 600] [COST 120] [EACH_CASE])
#   Each program runs as one CTest entry, all its cases in one process: what
#   they share (a chain the loopback daemon serves, funded wallets, a key
#   table) is built once, and a sanitized program's start (a few tenths of a
#   second) is paid once rather than once per case. EACH_CASE runs every
#   case in a process of its own, for programs whose cases must not see
#   each other's changes; TIMEOUT is then per case. COST is the program's
#   rough run time in seconds in the sanitizer build, for the long ones:
#   CTest starts the costliest first, so a run on few processors does not
#   end waiting for one long program started last.
#   LABELS threads builds the program in the ThreadSanitizer build too, and
#   TSAN_CASES (gtest filter patterns) names the cases that run there: those
#   where threads of the project's code meet (concurrent clients, a refresh
#   beside the server, worker pools, stop paths). Cases that only make calls
#   one at a time add nothing under it that a named case does not check,
#   and cost several times their run time. Without TSAN_CASES the whole
#   program runs there; every other build always runs every case. Each
#   pattern must name a case: <NAME>.tsan_cases checks that in the
#   ThreadSanitizer build.
#   kavrel_add_fuzz(NAME base58 SOURCES base58.cpp LIBS common)
#   kavrel_add_bench(NAME crypto_bench SOURCES crypto_bench.cpp LIBS crypto kavrel::sodium
#                    [SMOKE_ARGS --benchmark_filter=...])
#   Every benchmark program is listed in bench/programs.txt of the build
#   folder, one a line with its SMOKE_ARGS after it: scripts/test-release
#   runs each once, briefly, with those arguments (for a program whose
#   whole run would be far too long for that pass), so that one that aborts
#   is seen.
#
# A fuzz target is a file defining LLVMFuzzerTestOneInput. In a fuzz build
# (KAVREL_FUZZ) it links libFuzzer as fuzz_<NAME>; every build with tests runs
# its seed corpus fuzz/corpus/<NAME> as the test fuzz_replay.<NAME>, through
# libFuzzer in the sanitizer build (which is also a fuzz build) and through a
# plain replay driver elsewhere.

include(GoogleTest OPTIONAL)

function(kavrel_add_test)
  # TOGETHER may be given more than once, each time a batch of its own: its
  # lists are taken out before the other arguments are read.
  set(arguments "")
  set(together_count 0)
  set(in_together OFF)
  foreach(argument IN LISTS ARGN)
    if(argument STREQUAL "TOGETHER")
      math(EXPR together_count "${together_count} + 1")
      set(together_${together_count} "")
      set(in_together ON)
    elseif(argument MATCHES "^(NAME|TIMEOUT|COST|SOURCES|SEPARATE|LIBS|LABELS|TSAN_CASES|EACH_CASE)$")
      set(in_together OFF)
      list(APPEND arguments "${argument}")
    elseif(in_together)
      list(APPEND together_${together_count} "${argument}")
    else()
      list(APPEND arguments "${argument}")
    endif()
  endforeach()
  cmake_parse_arguments(T "EACH_CASE" "NAME;TIMEOUT;COST" "SOURCES;SEPARATE;LIBS;LABELS;TSAN_CASES" ${arguments})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(together_sources "")
  if(together_count GREATER 0)
    foreach(index RANGE 1 ${together_count})
      list(APPEND together_sources ${together_${index}})
    endforeach()
  endif()
  add_executable(${T_NAME} ${T_SOURCES} ${T_SEPARATE} ${together_sources})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kavrel_test_support GTest::gmock GTest::gtest_main)
  # The sources of one test program are compiled together: they share most
  # of their headers, which are most of their compile time. SEPARATE sources
  # (helpers whose names clash with a neighbour's) are compiled alone, and
  # each TOGETHER list (helpers that clash with the SOURCES' but not with
  # each other's) as one batch of its own: every source compiled alone parses
  # the same headers again.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ${KAVREL_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 16)
  # The third-party headers every test parses come precompiled (tests/).
  if(TARGET kavrel_test_pch)
    target_precompile_headers(${T_NAME} REUSE_FROM kavrel_test_pch)
  endif()
  if(T_SEPARATE)
    set_source_files_properties(${T_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(together_count GREATER 0)
    # Batches by name: the SOURCES form one, each TOGETHER list another. The
    # names are the same in every program, as a source shared by programs
    # of one folder carries one value of the property.
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD_MODE GROUP)
    set_source_files_properties(${T_SOURCES} PROPERTIES UNITY_GROUP sources)
    foreach(index RANGE 1 ${together_count})
      set_source_files_properties(${together_${index}} PROPERTIES UNITY_GROUP together_${index})
    endforeach()
  endif()
  # Discovered tests take one label only (the property list is flattened):
  # "threads" wins over "slow", which wins over the default "unit".
  set(label unit)
  if("slow" IN_LIST T_LABELS)
    set(label slow)
  endif()
  if("threads" IN_LIST T_LABELS)
    set(label threads)
    set_property(GLOBAL APPEND PROPERTY KAVREL_TSAN_TARGETS ${T_NAME})
  elseif(T_TSAN_CASES)
    message(FATAL_ERROR "${T_NAME}: TSAN_CASES without LABELS threads")
  endif()
  set(filter "")
  if(KAVREL_TSAN AND T_TSAN_CASES)
    list(JOIN T_TSAN_CASES ":" filter)
    add_test(NAME ${T_NAME}.tsan_cases
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${T_NAME}> "-DCASES=${filter}"
                     -P "${PROJECT_SOURCE_DIR}/cmake/KavrelTsanCases.cmake")
    set_tests_properties(${T_NAME}.tsan_cases PROPERTIES LABELS threads TIMEOUT 120
                         ENVIRONMENT KAVREL_RANDOMX_UMASK=1)
  endif()
  # ThreadSanitizer cannot follow RandomX's large-page mappings (it faults
  # when one is unmapped): under it the library allocates ordinary pages.
  set(environment "")
  if(KAVREL_TSAN)
    set(environment ENVIRONMENT KAVREL_RANDOMX_UMASK=1)
  endif()
  if(NOT T_EACH_CASE)
    # A failure names its case in the program's output.
    set(filter_argument "")
    if(filter)
      set(filter_argument "--gtest_filter=${filter}")
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${filter_argument} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    math(EXPR whole_timeout "${T_TIMEOUT} * 4")
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${label} TIMEOUT ${whole_timeout} ${environment})
    if(T_COST)
      set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
    endif()
  else()
    set(filter_argument "")
    if(filter)
      set(filter_argument TEST_FILTER "${filter}")
    endif()
    gtest_discover_tests(${T_NAME}
      ${filter_argument}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ${environment})
  endif()
endfunction()

function(kavrel_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(KAVREL_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KAVREL_FUZZ_TARGETS ${F_NAME})
    if(KAVREL_TESTS AND KAVREL_SANITIZE)
      # libFuzzer runs every file of the corpus once and stops, with the
      # target's own flags (fuzz/<NAME>.options, as scripts/fuzz-run).
      set(options "")
      if(EXISTS "${CMAKE_SOURCE_DIR}/fuzz/${F_NAME}.options")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/${F_NAME}.options")
        file(STRINGS "${CMAKE_SOURCE_DIR}/fuzz/${F_NAME}.options" options)
        separate_arguments(options UNIX_COMMAND "${options}")
      endif()
      add_test(NAME fuzz_replay.${F_NAME}
               COMMAND fuzz_${F_NAME} -runs=0 -rss_limit_mb=4096 ${options} "${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME}")
      set_tests_properties(fuzz_replay.${F_NAME} PROPERTIES LABELS "fuzz_replay" TIMEOUT 300)
    endif()
  elseif(KAVREL_TESTS)
    add_executable(fuzz_replay_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_replay_${F_NAME} PRIVATE ${F_LIBS} kavrel_fuzz_replay)
    add_test(NAME fuzz_replay.${F_NAME}
             COMMAND fuzz_replay_${F_NAME} "${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME}")
    set_tests_properties(fuzz_replay.${F_NAME} PROPERTIES LABELS "fuzz_replay" TIMEOUT 300)
  endif()
endfunction()

function(kavrel_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  list(JOIN B_SMOKE_ARGS " " smoke_args)
  set_property(GLOBAL APPEND PROPERTY KAVREL_BENCH_PROGRAMS "$<TARGET_FILE:${B_NAME}> ${smoke_args}")
endfunction()
