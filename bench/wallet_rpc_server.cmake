# The wallet RPC server under wrk: get_version through the dispatcher beside
# the same server's 404; bench/wallet_rpc_server_bench.sh drives it.
add_executable(wallet_rpc_bench_server wallet_rpc_server/bench_server.cpp)
target_link_libraries(wallet_rpc_bench_server PRIVATE wallet_rpc_server Boost::program_options)
# One transfer over HTTP through the "transfer" handler beside the same
# engine calls made directly, against the loopback daemon (a test library,
# so built with the tests).
if(TARGET kavrel_loopback_daemon)
  kavrel_add_bench(NAME wallet_rpc_transfer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_rpc_transfer_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/wallet/engine/wallet2_send_test_support.cpp
    LIBS wallet_rpc_server wallet_engine kavrel_seeded_chain kavrel_loopback_daemon wallet_ringdb wallet_rules wallet_files
         wallet_node_proxy wallet_errors quillstone_core rct_sigs rpc net quillstone_account device quillstone_basic
         ringct common crypto quex_net quex_serialization quex Boost::program_options)
  target_include_directories(wallet_rpc_transfer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine)
endif()
# Writing a get_transfers answer's JSON alone, the floor of the program's
# get_transfers figure (bench/wallet_rpc_program_bench.sh drives it), and
# the call in process against that floor, pair by pair.
kavrel_add_bench(NAME wallet_rpc_answer_write_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_rpc_server/answer_write_bench.cpp
  LIBS wallet_rpc_server wallet_rpc_records wallet_engine quex_serialization quex Boost::program_options)
target_include_directories(wallet_rpc_answer_write_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/wallet/engine
                                                                  ${CMAKE_CURRENT_LIST_DIR})
# Reading a request's envelope beside loading its document, pair by pair.
kavrel_add_bench(NAME wallet_rpc_envelope_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_rpc_server/envelope_read_bench.cpp
  LIBS wallet_rpc_server quex_serialization quex)
target_include_directories(wallet_rpc_envelope_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
