# Range proofs (prove, verify, batches) and the multi-exponentiation under
# them, the latter next to libsodium's term-by-term sum; the commitments
# they prove, from the fixed-base tables beside the roads they replaced.
# The brief pass leaves out the proving and verifying pairs (both also run
# alone).
kavrel_add_bench(NAME rangeproofs_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rangeproofs_bench.cpp
  LIBS ringct kavrel::sodium
  SMOKE_ARGS --benchmark_filter=-bpp_prove_verify_pairs)
