# The message store's state file read from any bytes, current and older forms.
kavrel_add_fuzz(NAME mms_state SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mms_state.cpp LIBS wallet_mms serialization quex)
# PyBitmessage's XML-RPC answers and the inbox inside them.
kavrel_add_fuzz(NAME bitmessage_answer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bitmessage_answer.cpp LIBS wallet_mms quex_serialization quex)
