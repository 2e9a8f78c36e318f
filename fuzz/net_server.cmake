# The HTTP request parser of the server, fed arbitrary bytes in one piece and
# in pieces; the one-pass head parser it stands on; the digest login's header
# grammar.
kavrel_add_fuzz(NAME net_http_request SOURCES net_http_request.cpp LIBS quex_net)
kavrel_add_fuzz(NAME net_http_head SOURCES net_http_head.cpp LIBS quex_net)
kavrel_add_fuzz(NAME net_http_auth SOURCES net_http_auth.cpp LIBS quex_net)
