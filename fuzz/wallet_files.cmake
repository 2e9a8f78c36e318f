# The wallet's own files read back from any bytes: the cache body and its
# envelope, the keys-file envelope and account record, the transaction sets,
# exports and reserve proofs, and the older Boost-archive forms of them all.
kavrel_add_fuzz(NAME wallet_cache_body SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_cache_body.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME keys_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keys_file.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME tx_sets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_sets.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME output_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_export.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME reserve_proof SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reserve_proof.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME multisig_info_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multisig_info_export.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME legacy_archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/legacy_archive.cpp LIBS wallet_files serialization quex)
kavrel_add_fuzz(NAME keys_document SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keys_document.cpp LIBS wallet_files wallet_errors quillstone_basic quex)
