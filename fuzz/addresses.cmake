# Address and amount texts, which arrive from RPC clients and payment URIs.
kavrel_add_fuzz(NAME address_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/address_text.cpp LIBS quillstone_basic crypto)
kavrel_add_fuzz(NAME amount_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/amount_text.cpp LIBS quillstone_basic)
