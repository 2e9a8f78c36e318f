# The wallet engine's readers of texts a caller hands in: message
# signatures as the "verify" method receives them.
kavrel_add_fuzz(NAME message_signature SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/message_signature.cpp LIBS wallet_engine)
