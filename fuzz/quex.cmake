# The support library's parsers of outside input.
kavrel_add_fuzz(NAME quex_hex SOURCES quex_hex.cpp LIBS quex)
kavrel_add_fuzz(NAME quex_base64 SOURCES quex_base64.cpp LIBS quex)
kavrel_add_fuzz(NAME quex_json_scanners SOURCES quex_json_scanners.cpp LIBS quex)
kavrel_add_fuzz(NAME quex_uri SOURCES quex_uri.cpp LIBS quex)
