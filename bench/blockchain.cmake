# The chain manager's next difficulty and weight limit after each added
# block beside references that keep the same window or running median
# themselves; the chain builder is a test header, so this is built with the
# tests. The brief pass runs the first of the five rounds.
if(TARGET kavrel_test_support)
  kavrel_add_bench(NAME blockchain_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockchain_bench.cpp
    LIBS blockchain blockchain_db_lmdb blockchain_db checkpoints quillstone_core quillstone_account rct_sigs device
         quillstone_basic ringct crypto common quex kavrel_test_support kavrel::sodium kavrel::lmdb
    SMOKE_ARGS --benchmark_filter=/round:1/)
  target_include_directories(blockchain_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
