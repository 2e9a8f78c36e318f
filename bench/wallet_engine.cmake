# The wallet engine's subaddress expansion beside the key device's batch
# computation of the same keys.
kavrel_add_bench(NAME wallet_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_bench.cpp
  LIBS wallet_engine quillstone_account device crypto)
# One RingCT transaction built by the engine from rings given, beside its
# RingCT signature and its range proof alone.
kavrel_add_bench(NAME wallet_engine_build_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_build_bench.cpp
  LIBS wallet_engine rct_sigs quillstone_core quillstone_account device quillstone_basic ringct crypto)
