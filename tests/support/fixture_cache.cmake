# The fixture cache (fixture_cache.h) and the source tree's root it keys
# fixtures by: the one place the staging, renaming and locking of cached
# fixture folders is compiled. It needs no GoogleTest, so the node's intake
# fixture (node_intake.cmake) stands on it in a fuzz build too, which has no
# tests folder. Included by tests/ and by node_intake.cmake; whichever comes
# first defines it.
include_guard(GLOBAL)
add_library(kavrel_fixture_cache ${KAVREL_LIBRARY_KIND}
  ${CMAKE_CURRENT_LIST_DIR}/fixture_cache.cpp ${CMAKE_CURRENT_LIST_DIR}/fixture_cache.h
  ${CMAKE_CURRENT_LIST_DIR}/source_tree.cpp ${CMAKE_CURRENT_LIST_DIR}/source_tree.h)
target_include_directories(kavrel_fixture_cache PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(kavrel_fixture_cache PRIVATE ${KAVREL_TEST_COMPILE_OPTIONS} ${KAVREL_TEST_ONLY_COMPILE_OPTIONS})
target_compile_definitions(kavrel_fixture_cache PRIVATE KAVREL_BINARY_ROOT="${CMAKE_BINARY_DIR}"
  ${KAVREL_SOURCE_ROOT_DEFINITION})
target_link_libraries(kavrel_fixture_cache PRIVATE kavrel::sodium)
