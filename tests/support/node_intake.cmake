# The node core over the fixed intake chain (node_intake.h) with the input
# formats of the node's intake fuzz targets: for those targets and for the
# node core's test that their seeds still reach deep. Included by tests/ and
# by fuzz/ (a fuzz build has no tests folder); whichever comes first defines
# it. Like the tests, it is compiled without the fuzzing counters.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/fixture_cache.cmake)
add_library(kavrel_node_intake ${KAVREL_LIBRARY_KIND}
  ${CMAKE_CURRENT_LIST_DIR}/node_intake.cpp ${CMAKE_CURRENT_LIST_DIR}/node_intake.h
  ${CMAKE_CURRENT_LIST_DIR}/node_intake_inputs.cpp ${CMAKE_CURRENT_LIST_DIR}/node_intake_inputs.h)
target_include_directories(kavrel_node_intake PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(kavrel_node_intake PRIVATE ${KAVREL_TEST_COMPILE_OPTIONS} ${KAVREL_TEST_ONLY_COMPILE_OPTIONS})
target_compile_definitions(kavrel_node_intake PRIVATE KAVREL_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
target_link_libraries(kavrel_node_intake
  PUBLIC node_core tx_pool blockchain blockchain_db quillstone_core quillstone_account quillstone_basic ringct crypto
         quex Boost::program_options
  PRIVATE kavrel_fixture_cache)
