# Ring signatures handed over by a daemon or a co-signer.
kavrel_add_fuzz(NAME clsag_verify SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/clsag_verify.cpp LIBS rct_sigs ringct device)
