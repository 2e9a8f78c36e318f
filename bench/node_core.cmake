# The long-term weight window's running median beside nth_element over a
# copy of the same window; a transaction's checks on the test chain beside
# its bare signature and range-proof verifications; an alternative chain
# assembled for a short and a long branch, and a switch beside the same pops
# and additions done directly; the pool's admission, template taking and
# prune over 10,000 transfers on a fan-out chain; blocks re-added through
# incoming batches beside the database's own batched writes; transfers
# through the node core's incoming entry in one batch and one by one. The test
# chains are test fixtures, so this is built with the tests.
if(TARGET kavrel_node_fixture)
  kavrel_add_bench(NAME node_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_core_bench.cpp
    LIBS kavrel_node_fixture node_core tx_pool blockchain blockchain_db rct_sigs ringct quillstone_basic crypto common quex
      kavrel::sodium Boost::program_options)
  # The fan-out chain and its transfers are kept here between runs.
  target_compile_definitions(node_core_bench PRIVATE KAVREL_BENCH_CACHE_DIR="${CMAKE_BINARY_DIR}/fixture-cache")
endif()
