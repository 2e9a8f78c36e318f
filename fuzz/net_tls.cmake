# TLS detection on the first bytes of a connection to a port in autodetect
# mode.
kavrel_add_fuzz(NAME tls_detect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_detect.cpp LIBS quex_net)
