# The wallet's transaction records as transaction sets and RPC metadata carry
# them: pending transactions, construction data, multisig signatures and
# their parts.
kavrel_add_fuzz(NAME wallet_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_records.cpp LIBS wallet_files quillstone_basic serialization quex)
