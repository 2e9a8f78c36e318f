# The ring database beside raw LMDB on the same records: rings stored and
# read, blackball queries.
kavrel_add_bench(NAME wallet_ringdb_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_ringdb_bench.cpp
  LIBS wallet_ringdb quillstone_basic crypto quex kavrel::lmdb Boost::filesystem)
