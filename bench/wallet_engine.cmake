# The wallet engine's subaddress expansion beside the key device's batch
# computation of the same keys.
kavrel_add_bench(NAME wallet_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_bench.cpp
  LIBS wallet_engine quillstone_account device crypto)
# Storing and opening a wallet of 100,000 outputs beside plain enciphered
# file I/O of the same bytes, and the slow-hash key timed apart.
kavrel_add_bench(NAME wallet_files_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_files_bench.cpp
  LIBS wallet_engine wallet_files quillstone_account crypto quex)
# Processing transactions that pay someone else beside the least work such a
# scan does (one derivation, one Keccak per output), and the cost of an
# owned output on top.
kavrel_add_bench(NAME wallet_scan_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_scan_bench.cpp
  LIBS wallet_engine rct_sigs ringct quillstone_account quillstone_basic device crypto)
# One RingCT transaction built by the engine from rings given, beside its
# RingCT signature and its range proof alone.
kavrel_add_bench(NAME wallet_engine_build_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_build_bench.cpp
  LIBS wallet_engine rct_sigs quillstone_core quillstone_account device quillstone_basic ringct crypto)
