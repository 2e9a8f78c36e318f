# Helpers that add tests, fuzz targets and benchmarks in one line each.
#
#   kavrel_add_test(NAME crypto_test SOURCES a_test.cpp b_test.cpp LIBS crypto
#                   [LABELS slow threads] [TIMEOUT 600])
#   kavrel_add_fuzz(NAME base58 SOURCES base58.cpp LIBS common)
#   kavrel_add_bench(NAME crypto_bench SOURCES crypto_bench.cpp LIBS crypto kavrel::sodium)
#
# A fuzz target is a file defining LLVMFuzzerTestOneInput. In the fuzz build
# (KAVREL_FUZZ) it links libFuzzer as fuzz_<NAME>; in every other build with
# tests it links a replay driver and runs its seed corpus fuzz/corpus/<NAME>
# as the test fuzz_replay.<NAME>.

include(GoogleTest OPTIONAL)

function(kavrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kavrel_test_support GTest::gmock GTest::gtest_main)
  # Discovered tests take one label only (the property list is flattened):
  # "threads" wins over "slow", which wins over the default "unit".
  set(label unit)
  if("slow" IN_LIST T_LABELS)
    set(label slow)
  endif()
  if("threads" IN_LIST T_LABELS)
    set(label threads)
    set_property(GLOBAL APPEND PROPERTY KAVREL_TSAN_TARGETS ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT})
endfunction()

function(kavrel_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(KAVREL_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KAVREL_FUZZ_TARGETS ${F_NAME})
  elseif(KAVREL_TESTS)
    add_executable(fuzz_replay_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_replay_${F_NAME} PRIVATE ${F_LIBS} kavrel_fuzz_replay)
    add_test(NAME fuzz_replay.${F_NAME}
             COMMAND fuzz_replay_${F_NAME} "${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME}")
    set_tests_properties(fuzz_replay.${F_NAME} PROPERTIES LABELS "fuzz_replay" TIMEOUT 300)
  endif()
endfunction()

function(kavrel_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
