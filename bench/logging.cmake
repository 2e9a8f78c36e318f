kavrel_add_bench(NAME logging_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_bench.cpp LIBS logging)
