# Multisig key exchange: message reading next to libsodium's signature check,
# and whole exchanges of growing groups.
# The brief pass leaves out one signer of 8-of-16, whose group exchange,
# made first, takes minutes: the smaller groups run the same code.
kavrel_add_bench(NAME multisig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multisig_bench.cpp
  LIBS multisig crypto quex kavrel::sodium
  SMOKE_ARGS --benchmark_filter=-one_signer/8/16)
