# What the node core takes from outside, on a core over the intake chain
# (tests/support/node_intake.h) built once per program and kept in the
# fixture cache: transactions from peers and local submitters, single
# blocks with their transactions, and batches of blocks.
include(${PROJECT_SOURCE_DIR}/tests/support/node_intake.cmake)
kavrel_add_fuzz(NAME incoming_tx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/incoming_tx.cpp LIBS kavrel_node_intake logging)
kavrel_add_fuzz(NAME incoming_block SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/incoming_block.cpp
  LIBS kavrel_node_intake logging)
kavrel_add_fuzz(NAME incoming_block_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/incoming_block_batch.cpp
  LIBS kavrel_node_intake logging)
# Writes the seeds of the three targets above over the intake chain; run by
# hand (intake_seeds <source folder>) when the chain or the rules change.
add_executable(intake_seeds EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/intake_seeds.cpp)
target_compile_options(intake_seeds PRIVATE ${KAVREL_TEST_ONLY_COMPILE_OPTIONS})
target_link_libraries(intake_seeds PRIVATE kavrel_node_intake)
