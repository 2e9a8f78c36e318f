# The curve, key and hash primitives against libsodium and OpenSSL on the
# same inputs, in one process.
kavrel_add_bench(NAME crypto_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crypto_bench.cpp
  LIBS crypto kavrel::sodium OpenSSL::Crypto)
