# Range proofs as the other signers of a multisig transaction and the daemon
# send them, verified as the wallet verifies them.
kavrel_add_fuzz(NAME range_proof SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/range_proof.cpp LIBS ringct serialization quex)
