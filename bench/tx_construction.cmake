# Building a whole signed transaction (2 inputs in rings of 16, 2 outputs,
# Bulletproof+ and CLSAG) beside the RingCT builder alone on the same shape
# and libsodium's Ed25519 signing as a unit of curve work.
kavrel_add_bench(NAME tx_construction_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_construction_bench.cpp
  LIBS quillstone_core quillstone_account rct_sigs device quillstone_basic ringct crypto quex kavrel::sodium)
