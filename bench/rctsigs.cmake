# RingCT signing and verification (ring 16) beside libsodium's Ed25519
# verification, the nearest independent unit of curve work.
kavrel_add_bench(NAME rctsigs_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rctsigs_bench.cpp
  LIBS rct_sigs ringct device crypto common quex kavrel::sodium)
