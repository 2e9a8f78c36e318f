# A refresh of 500 blocks of real transfers from the node daemon (the node
# core over LMDB, a test library, so built with the tests) beside the same
# refresh from the loopback daemon serving the same blocks, and one
# "/getblocks.bin" answer of each. The node's chain is kept in the fixture
# cache between runs.
if(TARGET kavrel_node_daemon_support AND TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME node_daemon_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_daemon_bench.cpp
    LIBS wallet_engine kavrel_node_daemon_support kavrel_loopback_daemon kavrel_test_support wallet_rules wallet_files
         wallet_node_proxy wallet_errors checkpoints rpc net quillstone_account rct_sigs device quillstone_basic ringct
         common crypto quex_net quex_serialization quex logging)
endif()
