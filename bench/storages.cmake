# Loading and storing a large document in both forms, with rapidjson's DOM
# parse and writer of the same JSON text beside them.
kavrel_add_bench(NAME storages_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/storages_bench.cpp
  LIBS quex_serialization kavrel::rapidjson)
