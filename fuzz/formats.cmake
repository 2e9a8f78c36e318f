# Parsers of the blobs a daemon sends: transactions, blocks and extra fields.
kavrel_add_fuzz(NAME tx_blob SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_blob.cpp LIBS quillstone_basic)
kavrel_add_fuzz(NAME block_blob SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/block_blob.cpp LIBS quillstone_basic)
kavrel_add_fuzz(NAME tx_extra SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_extra.cpp LIBS quillstone_basic)
