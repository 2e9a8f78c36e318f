# The HTTP server under wrk, beside nginx: a server program answering a
# fixed JSON body; bench/http_server_bench.sh drives both and reports.
add_executable(http_server_bench_server http_server/bench_server.cpp)
target_link_libraries(http_server_bench_server PRIVATE quex_net)
