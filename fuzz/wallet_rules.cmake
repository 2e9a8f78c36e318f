# The wallet's rules over outside text: payment URIs.
kavrel_add_fuzz(NAME payment_uri SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/payment_uri.cpp
  LIBS wallet_rules quillstone_basic crypto quex)
