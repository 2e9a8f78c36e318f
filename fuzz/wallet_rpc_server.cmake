# The wallet RPC dispatcher's reading of request bodies, its answers read
# again by rapidjson.
kavrel_add_fuzz(NAME wallet_rpc_dispatch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_rpc_dispatch.cpp
                LIBS wallet_rpc_server quex kavrel::rapidjson Boost::program_options)
# rapidjson's stack does arithmetic on its null pointer before its first
# allocation (harmless, but undefined): that one check is left out.
if(KAVREL_SANITIZE OR KAVREL_FUZZ)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/wallet_rpc_dispatch.cpp
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=pointer-overflow")
endif()
# The wallet data methods on a wallet in memory.
kavrel_add_fuzz(NAME wallet_rpc_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_rpc_data.cpp
                LIBS wallet_rpc_server wallet_engine quex Boost::program_options)
# The pending transaction a client hands relay_tx as hex, in the current and
# the older archive form.
kavrel_add_fuzz(NAME relay_tx_metadata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/relay_tx_metadata.cpp
                LIBS wallet_rpc_server wallet_files quex)
# The browser guard's reading of "Host", "Origin" and "Content-Type".
kavrel_add_fuzz(NAME wallet_rpc_browser_guard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wallet_rpc_browser_guard.cpp
                LIBS wallet_rpc_server)
