# The wallet engine's subaddress expansion beside the key device's batch
# computation of the same keys.
kavrel_add_bench(NAME wallet_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_bench.cpp
  LIBS wallet_engine quillstone_account device crypto)

# Checking a reserve proof of 100 outputs through the loopback daemon (a test
# library, so built with the tests), beside its per-output cryptography
# alone.
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_proofs_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_proofs_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_send_test_support.cpp
    LIBS wallet_engine kavrel_loopback_daemon wallet_files quillstone_core rct_sigs rpc net quillstone_account device
         quillstone_basic ringct common crypto quex_net quex_serialization quex)
  target_include_directories(wallet_proofs_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine)
endif()
