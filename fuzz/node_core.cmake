# Transaction blobs handed to the node core by a peer, on a small core of
# the target's own.
kavrel_add_fuzz(NAME incoming_tx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/incoming_tx.cpp
  LIBS node_core quillstone_account quillstone_basic crypto quex Boost::program_options)
