# The wallet engine's subaddress expansion beside the key device's batch
# computation of the same keys.
kavrel_add_bench(NAME wallet_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_bench.cpp
  LIBS wallet_engine quillstone_account device crypto)
# Storing and opening a wallet of 100,000 outputs beside plain enciphered
# file I/O of the same bytes, and the slow-hash key timed apart. The brief
# pass leaves out the 21 pairs of each (both sides also run alone).
kavrel_add_bench(NAME wallet_files_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_files_bench.cpp
  LIBS wallet_engine wallet_files quillstone_account crypto quex
  SMOKE_ARGS --benchmark_filter=-_pairs)
# Processing transactions that pay someone else beside the least work such a
# scan does (one derivation, one Keccak per output), and the cost of an
# owned output on top.
kavrel_add_bench(NAME wallet_scan_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_scan_bench.cpp
  LIBS wallet_engine rct_sigs ringct quillstone_account quillstone_basic device crypto)
# One RingCT transaction built by the engine from rings given, beside its
# RingCT signature and its range proof alone.
kavrel_add_bench(NAME wallet_engine_build_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_engine_build_bench.cpp
  LIBS wallet_engine rct_sigs quillstone_core quillstone_account device quillstone_basic ringct crypto)

# One signer's multisig info export per owned output, beside the nonce pairs
# it draws measured alone.
kavrel_add_bench(NAME wallet_multisig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_multisig_bench.cpp
  LIBS wallet_engine multisig quillstone_account quillstone_basic device ringct crypto)

# Checking a reserve proof of 100 outputs through the loopback daemon (a test
# library, so built with the tests), beside its per-output cryptography
# alone.
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_proofs_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_proofs_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_send_test_support.cpp
    LIBS wallet_engine kavrel_seeded_chain kavrel_loopback_daemon wallet_files quillstone_core rct_sigs rpc net quillstone_account device
         quillstone_basic ringct common crypto quex_net quex_serialization quex)
  target_include_directories(wallet_proofs_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine)
endif()

# A whole two-input transfer (plan, fee rebuilds, final build, sanity check,
# commit) against the loopback daemon, beside one RingCT signature (its
# Bulletproof+ proof inside) of the same shape; a sweep of 1,000 outputs
# beside its transactions' final builds alone. The brief pass leaves out
# the sweep's nine pairs (both sides also run alone).
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_transfer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_transfer_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_send_test_support.cpp
    LIBS wallet_engine kavrel_seeded_chain kavrel_loopback_daemon wallet_ringdb wallet_rules wallet_files wallet_node_proxy wallet_errors
         quillstone_core rct_sigs rpc net quillstone_account device quillstone_basic ringct common crypto quex_net
         quex_serialization quex
    SMOKE_ARGS --benchmark_filter=-sweep_pairs)
  target_include_directories(wallet_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine)
endif()
# Output export then import of 10,000 outputs and the import of 10,000
# signed key images, beside the cryptography of one record alone.
kavrel_add_bench(NAME wallet_offline_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_offline_bench.cpp
  LIBS wallet_engine quillstone_account device ringct crypto)

# A whole refresh of a 2,000-block chain of the loopback daemon (a test
# library, so built with the tests), its pulling and parsing alone, and the
# least scanning work on the same chain, at the thread count of the run.
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_refresh_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_refresh_bench.cpp
    LIBS wallet_engine kavrel_loopback_daemon wallet_rules wallet_files wallet_node_proxy wallet_errors checkpoints
         quillstone_core rct_sigs rpc net quillstone_account device quillstone_basic ringct common crypto quex_net
         quex_serialization quex logging)
endif()
# A co-signer signing a two-input multisig set made by the engine against the
# loopback daemon, beside the partial CLSAG signing of the same attempts
# alone, for 2-of-3, 3-of-5 and 5-of-10. The brief pass leaves out 5-of-10,
# whose group takes most of the run to make.
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_multisig_sign_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_multisig_sign_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_send_test_support.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_multisig_chain.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_multisig_test_support.cpp
    LIBS wallet_engine kavrel_seeded_chain kavrel_loopback_daemon multisig wallet_ringdb wallet_rules wallet_files wallet_node_proxy
         wallet_errors quillstone_core rct_sigs rpc net quillstone_account device quillstone_basic ringct common crypto
         quex_net quex_serialization quex
    SMOKE_ARGS --benchmark_filter=-n:10)
  target_include_directories(wallet_multisig_sign_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine)
endif()
# Merging a background scan's record of 10,000 received transactions, beside
# processing the same transactions directly. The brief pass runs the merge
# with the default look-ahead alone (seven repetitions of two seconds each).
kavrel_add_bench(NAME wallet_background_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_background_bench.cpp
  LIBS wallet_engine wallet_files ringct quillstone_account quillstone_basic device crypto
  SMOKE_ARGS --benchmark_filter=BM_background_merge/50/200)
