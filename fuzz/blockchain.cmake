# Transaction blobs offered to the node: the version, the parse and the rules
# that need no inputs.
kavrel_add_fuzz(NAME tx_blob_version SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tx_blob_version.cpp
  LIBS blockchain quillstone_basic)
