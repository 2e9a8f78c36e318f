# The long-term weight window's running median beside nth_element over a
# copy of the same window.
kavrel_add_bench(NAME node_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_core_bench.cpp LIBS quex)
