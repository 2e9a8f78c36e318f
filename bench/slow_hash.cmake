# The slow hash per variant on each AES path, the password key derivation,
# and ChaCha20, each next to a library yardstick.
kavrel_add_bench(NAME slow_hash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/slow_hash_bench.cpp
                 LIBS crypto kavrel::sodium)
