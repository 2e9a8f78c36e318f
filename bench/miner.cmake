# One miner worker on a fixed template beside a bare loop of the
# proof-of-work hash over the same blob, and the miner with two workers.
kavrel_add_bench(NAME miner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/miner_bench.cpp
  LIBS miner quillstone_core quillstone_basic crypto common quex)
