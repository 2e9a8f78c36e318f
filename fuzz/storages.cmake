# The key-value document's readers of outside input: the binary form (every
# daemon answer) and JSON text (every RPC request).
kavrel_add_fuzz(NAME storages_binary SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storages_binary.cpp LIBS quex_serialization)
kavrel_add_fuzz(NAME storages_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/storages_json.cpp LIBS quex_serialization)
