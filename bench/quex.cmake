# Hex, base64 and JSON string escaping against libsodium, OpenSSL and rapidjson.
kavrel_add_bench(NAME quex_bench SOURCES quex_bench.cpp
  LIBS quex kavrel::sodium OpenSSL::Crypto kavrel::rapidjson)
