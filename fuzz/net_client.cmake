# The HTTP client's reply reader and the address-text parsers of the proxy
# and daemon settings.
kavrel_add_fuzz(NAME http_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_reply.cpp LIBS quex_net quex)
kavrel_add_fuzz(NAME net_address SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_address.cpp LIBS net common quex_net quex)
