# Reading a "/getblocks.bin" answer of 1,000 blocks into the wallet's records,
# beside the binary key-value parse of the same bytes alone, and the whole
# path from the loopback daemon (a test library, so built with the tests)
# through the HTTP client to the records.
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME daemon_rpc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_rpc_bench.cpp
    LIBS kavrel_loopback_daemon rpc quillstone_basic ringct crypto quex_net quex_serialization quex)
endif()
