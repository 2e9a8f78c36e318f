# The key-value document's readers of outside input: the binary form (every
# daemon answer) and JSON text (every RPC request).
kavrel_add_fuzz(NAME storages_binary SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storages_binary.cpp LIBS quex_serialization quex)
kavrel_add_fuzz(NAME storages_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storages_json.cpp LIBS quex_serialization quex)
# Records with field maps (every field type, raw entries, containers, child
# records, blobs) read from JSON text and the binary form, as every RPC
# request and daemon answer is.
kavrel_add_fuzz(NAME storages_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storages_records.cpp LIBS quex_serialization quex)
