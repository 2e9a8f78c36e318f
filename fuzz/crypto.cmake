# Parsers of outside input in the primitives and base58.
kavrel_add_fuzz(NAME base58 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/base58.cpp LIBS common)
kavrel_add_fuzz(NAME curve_point SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/curve_point.cpp LIBS crypto)
