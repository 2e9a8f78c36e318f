# The client side of paid daemon access and the light-wallet records: the
# client signature as a daemon reads it, and a light-wallet server's answers
# read, written back and read again.
kavrel_add_fuzz(NAME rpc_payment_signature SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpc_payment_signature.cpp
                LIBS rpc crypto quex)
kavrel_add_fuzz(NAME light_wallet_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/light_wallet_records.cpp
                LIBS rpc quex_serialization quex)
