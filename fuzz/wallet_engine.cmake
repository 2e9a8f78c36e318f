# The wallet engine over outside text: transaction proofs handed in to be
# checked.
kavrel_add_fuzz(NAME tx_proof SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_proof.cpp
  LIBS wallet_engine wallet_rules wallet_files wallet_node_proxy wallet_errors quillstone_core rct_sigs rpc net
       quillstone_account device quillstone_basic ringct common crypto quex_net quex_serialization quex logging)
