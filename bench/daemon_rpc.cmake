# Reading a "/getblocks.bin" answer of 1,000 blocks into the wallet's records,
# beside the binary key-value parse of the same bytes alone.
kavrel_add_bench(NAME daemon_rpc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_rpc_bench.cpp
  LIBS rpc quillstone_basic ringct crypto quex_net quex_serialization quex)
