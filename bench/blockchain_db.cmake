# The chain database's read scope beside raw LMDB on the same lookup.
kavrel_add_bench(NAME blockchain_db_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_bench.cpp
  LIBS blockchain_db_lmdb blockchain_db quex kavrel::lmdb Boost::filesystem)
