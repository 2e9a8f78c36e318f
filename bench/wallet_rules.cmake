# Decoy selection: gamma picks beside the standard library's gamma draw and
# binary search, and the plan of two rings against a ring database.
kavrel_add_bench(NAME wallet_rules_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_rules_bench.cpp
  LIBS wallet_rules wallet_ringdb rpc quillstone_basic crypto quex logging Boost::filesystem)
