# Wallet RPC command records read from request and response JSON, each
# written back and read again.
kavrel_add_fuzz(NAME wallet_rpc_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_rpc_records.cpp
                LIBS wallet_rpc_records quex_serialization quex)
