# Output scanning speed against libsodium's scalar multiplication and against
# the least work a whole-transaction scan can do; scanning on the thread pool.
kavrel_add_bench(NAME ownership_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ownership_bench.cpp
  LIBS quillstone_account quillstone_basic device crypto common quex kavrel::sodium)
