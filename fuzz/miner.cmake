# What the miner reads from files: the extra-messages file and the processor
# times line of "/proc/stat".
kavrel_add_fuzz(NAME miner_inputs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/miner_inputs.cpp LIBS miner quex)
