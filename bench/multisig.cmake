# Multisig key exchange: message reading next to libsodium's signature check,
# and whole exchanges of growing groups.
kavrel_add_bench(NAME multisig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multisig_bench.cpp
  LIBS multisig crypto quex kavrel::sodium)
