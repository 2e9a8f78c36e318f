kavrel_add_bench(NAME common_bench SOURCES common_bench.cpp LIBS common Threads::Threads)
