# The ring database's stored ring values, which other programs sharing the
# directory (or a damaged disk) may have written.
kavrel_add_fuzz(NAME ringdb_value SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ringdb_value.cpp LIBS wallet_ringdb wallet_errors crypto quex logging)
