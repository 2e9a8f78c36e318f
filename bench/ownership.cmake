# Output scanning speed against libsodium's scalar multiplication.
kavrel_add_bench(NAME ownership_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ownership_bench.cpp
  LIBS quillstone_basic kavrel::sodium)
