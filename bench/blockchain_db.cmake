# The chain database's read scope beside raw LMDB on the same lookup.
kavrel_add_bench(NAME blockchain_db_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_bench.cpp
  LIBS blockchain_db_lmdb blockchain_db quex kavrel::lmdb Boost::filesystem)

# Adding and popping blocks of the tests' chain (real transactions) beside
# raw LMDB putting and deleting the same records; the chain builder is a
# test header, so this is built with the tests. The brief pass leaves out
# the storage path's pair: the same additions again, in five rounds.
if(TARGET kavrel_test_support)
  kavrel_add_bench(NAME blockchain_db_write_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_write_bench.cpp
    LIBS blockchain_db_lmdb blockchain_db quillstone_core quillstone_account rct_sigs device quillstone_basic ringct
         crypto common quex kavrel_test_support kavrel::sodium kavrel::lmdb
    SMOKE_ARGS --benchmark_filter=-add_blocks_storage)
  target_include_directories(blockchain_db_write_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()

# Pruning a long chain written with raw LMDB beside raw deletes of the same
# prunable records with the same commits.
if(TARGET kavrel_test_support)
  kavrel_add_bench(NAME blockchain_db_prune_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_prune_bench.cpp
    LIBS blockchain_db_lmdb blockchain_db quillstone_basic crypto common quex kavrel_test_support kavrel::lmdb)
  target_include_directories(blockchain_db_prune_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()

# Bulk output look-ups, the output distribution and block runs for peers on
# the tests' chain beside raw LMDB reads of the same records.
if(TARGET kavrel_test_support)
  kavrel_add_bench(NAME blockchain_db_reads_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_reads_bench.cpp
    LIBS blockchain_db_lmdb blockchain_db quillstone_core quillstone_account rct_sigs device quillstone_basic ringct
         crypto common quex kavrel_test_support kavrel::sodium kavrel::lmdb)
  target_include_directories(blockchain_db_reads_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()

# The schema conversions 3 to 4 and 4 to 5 of a 100,000-block chain beside a
# raw rebuild of the same records with the same commits and medians. The
# brief pass runs the conversions alone.
if(TARGET kavrel_test_support)
  kavrel_add_bench(NAME blockchain_db_migrate_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_db_migrate_bench.cpp
    LIBS blockchain_db_lmdb blockchain_db quillstone_basic crypto common quex kavrel_test_support kavrel::lmdb
    SMOKE_ARGS --benchmark_filter=-raw_reference)
  target_include_directories(blockchain_db_migrate_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
