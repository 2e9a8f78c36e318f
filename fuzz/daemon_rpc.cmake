# The daemon's binary answers (blocks, block ids, outputs, distributions, pool
# ids), read from any bytes into the wallet's records and written back.
kavrel_add_fuzz(NAME daemon_answers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/daemon_answers.cpp
                LIBS rpc quex_net quex_serialization quex logging)
# The peer records the chain answers with, read and written back.
kavrel_add_fuzz(NAME peer_protocol_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/peer_protocol_records.cpp
                LIBS rpc quex_serialization quex logging)
