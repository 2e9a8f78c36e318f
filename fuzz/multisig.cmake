# Multisig key-exchange messages, which arrive as text from the other
# signers through the wallet's RPC requests.
kavrel_add_fuzz(NAME multisig_kex_msg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multisig_kex_msg.cpp LIBS multisig serialization common quex)
