# The wallet engine's readers of outside text: the generate-from-JSON
# description.
kavrel_add_fuzz(NAME wallet_json_description SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_json_description.cpp
  LIBS wallet_engine wallet_errors quillstone_basic crypto quex)
# The wallet engine over what the daemon sends: transactions through the
# scanner.
kavrel_add_fuzz(NAME wallet_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_scan.cpp
  LIBS wallet_engine wallet_errors rct_sigs ringct quillstone_account quillstone_basic device crypto quex)
# The wallet engine over outside text: transaction proofs handed in to be
# checked.
kavrel_add_fuzz(NAME tx_proof SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_proof.cpp
  LIBS wallet_engine wallet_rules wallet_files wallet_node_proxy wallet_errors quillstone_core rct_sigs rpc net
       quillstone_account device quillstone_basic ringct common crypto quex_net quex_serialization quex logging)
# The wallet engine's readers of texts a caller hands in: message
# signatures as the "verify" method receives them.
kavrel_add_fuzz(NAME message_signature SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/message_signature.cpp LIBS wallet_engine)
# Output export bodies sealed for the importing wallet, through the import.
kavrel_add_fuzz(NAME offline_output_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_output_import.cpp
  LIBS wallet_engine wallet_files wallet_errors quillstone_account device quillstone_basic ringct serialization common
       crypto quex logging)
# Signed key images handed to a view-only wallet holding three outputs.
kavrel_add_fuzz(NAME offline_key_image_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_key_image_import.cpp
  LIBS wallet_engine wallet_files wallet_errors quillstone_account device quillstone_basic ringct serialization common
       crypto quex logging)
# Unsigned transaction set bodies sealed for the signing wallet.
kavrel_add_fuzz(NAME offline_unsigned_tx_set SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_unsigned_tx_set.cpp
  LIBS wallet_engine wallet_files wallet_errors quillstone_account device quillstone_basic ringct serialization common
       crypto quex logging)
# Signed transaction set bodies sealed for a view-only wallet holding three
# outputs, through the key-image import.
kavrel_add_fuzz(NAME offline_signed_tx_set SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_signed_tx_set.cpp
  LIBS wallet_engine wallet_files wallet_errors quillstone_account device quillstone_basic ringct serialization common
       crypto quex logging)
# Multisig transaction sets as a co-signer receives them, through the set
# checks and the signing.
kavrel_add_fuzz(NAME multisig_tx_set SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multisig_tx_set.cpp
  LIBS wallet_engine multisig wallet_files wallet_errors quillstone_account device quillstone_basic ringct serialization
       common crypto quex logging)
