# Log settings texts from the command line, the environment and RPC calls.
kavrel_add_fuzz(NAME logging_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/logging_settings.cpp LIBS logging)
