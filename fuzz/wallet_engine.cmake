# The wallet engine's readers of outside text: the generate-from-JSON
# description.
kavrel_add_fuzz(NAME wallet_json_description SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_json_description.cpp
  LIBS wallet_engine wallet_errors quillstone_basic crypto quex)
# The wallet engine over what the daemon sends: transactions through the
# scanner.
kavrel_add_fuzz(NAME wallet_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_scan.cpp
  LIBS wallet_engine wallet_errors rct_sigs ringct quillstone_account quillstone_basic device crypto quex)
