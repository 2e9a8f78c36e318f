# The wallet engine's subaddress expansion beside the key device's batch
# computation of the same keys.
kavrel_add_bench(NAME wallet_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_bench.cpp
  LIBS wallet_engine quillstone_account device crypto)

# One signer's multisig info export per owned output, beside the nonce pairs
# it draws measured alone.
kavrel_add_bench(NAME wallet_multisig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_multisig_bench.cpp
  LIBS wallet_engine multisig quillstone_account quillstone_basic device ringct crypto)
