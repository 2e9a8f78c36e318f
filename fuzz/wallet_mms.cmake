# The message store's state file read from any bytes, current and older forms.
kavrel_add_fuzz(NAME mms_state SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mms_state.cpp LIBS wallet_mms serialization quex)
