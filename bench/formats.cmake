# Parsing and hashing a block of RingCT transactions, beside the bare Keccak
# cost of the same bytes (OpenSSL's SHA3-256 runs the same permutation at the
# same rate, so it is the reference for the hashing share).
kavrel_add_bench(NAME formats_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/formats_bench.cpp
  LIBS quillstone_basic ringct crypto quex OpenSSL::Crypto)
