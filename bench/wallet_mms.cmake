# Saving and loading the message store's state file (20 signers, 200
# messages) beside the least such a file costs: one slow hash, ChaCha20 of
# the same bytes and one atomic file write or one file read; a message check
# over an inbox of 200 messages beside its decoding, checks and decryption
# alone. The brief pass leaves out the message check, five pairs of ten
# seconds.
kavrel_add_bench(NAME wallet_mms_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_mms_bench.cpp
  LIBS wallet_mms crypto quex_net quex_serialization quex
  SMOKE_ARGS --benchmark_filter=-check_pairs)
