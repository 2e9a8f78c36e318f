# The long-term weight window's running median beside nth_element over a
# copy of the same window; a transaction's checks on the test chain beside
# its bare signature and range-proof verifications; an alternative chain
# assembled for a short and a long branch, and a switch beside the same pops
# and additions done directly; blocks re-added through incoming batches
# beside the database's own batched writes. The test chain is a test
# fixture, so this is built with the tests.
if(TARGET kavrel_node_fixture)
  kavrel_add_bench(NAME node_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_core_bench.cpp
    LIBS kavrel_node_fixture tx_pool blockchain blockchain_db rct_sigs ringct quillstone_basic crypto quex kavrel::sodium)
endif()
