# The common utilities' parsers of outside input: translation catalogues and
# the small texts of options, RPC logins and DNS records.
kavrel_add_fuzz(NAME i18n_catalogue SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/i18n_catalogue.cpp LIBS common)
kavrel_add_fuzz(NAME text_parsers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_parsers.cpp LIBS common quex)
