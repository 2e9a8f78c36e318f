# The wallet RPC server under wrk: get_version through the dispatcher beside
# the same server's 404; bench/wallet_rpc_server_bench.sh drives it.
add_executable(wallet_rpc_bench_server wallet_rpc_server/bench_server.cpp)
target_link_libraries(wallet_rpc_bench_server PRIVATE wallet_rpc_server Boost::program_options)
