# The long-term weight window's running median beside nth_element over a
# copy of the same window; a transaction's checks on the test chain beside
# its bare signature and range-proof verifications; an alternative chain
# assembled for a short and a long branch, and a switch beside the same pops
# and additions done directly; the retry of 256 waiting switches and a
# stored block offered again over 10,000 stored blocks; the pool's
# admission, template taking and prune over 10,000 transfers on a fan-out
# chain; blocks re-added through
# incoming batches beside the database's own batched writes; a sync of
# 10,000 blocks added and popped beside the database alone; transfers
# through the node core's incoming entry in one batch and one by one. The test
# chains are test fixtures, so this is built with the tests.
# The brief pass leaves out the pool over the 10,000 fan-out transfers (a
# minute each to admit and verify them; the pool's admissions of 100 run
# the same code) and the 15 take-and-prune pairs (each side also runs
# alone).
if(TARGET kavrel_node_fixture)
  kavrel_add_bench(NAME node_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_core_bench.cpp
    LIBS kavrel_node_fixture node_core tx_pool blockchain blockchain_db rct_sigs ringct quillstone_basic crypto common quex
      kavrel::sodium Boost::program_options
    SMOKE_ARGS "--benchmark_filter=-(fanout|fill_and_take|take_and_prune_in_pairs)")
  # The fan-out and sync chains are kept here between runs.
  target_compile_definitions(node_core_bench PRIVATE KAVREL_BENCH_CACHE_DIR="${CMAKE_BINARY_DIR}/fixture-cache")
endif()
