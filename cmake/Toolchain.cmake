# Compiler launcher, warnings and the sanitizer / fuzzing build modes.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER   "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(KAVREL_SANITIZE AND KAVREL_TSAN)
  message(FATAL_ERROR "KAVREL_SANITIZE and KAVREL_TSAN cannot be combined")
endif()

if(KAVREL_SANITIZE)
  # -O1 keeps the sanitizer build fast enough to run the whole suite.
  add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KAVREL_SANITIZER_BUILD=1)
endif()

if(KAVREL_TSAN)
  add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=thread)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(KAVREL_SANITIZER_BUILD=1)
endif()

if(KAVREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KAVREL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library is instrumented for coverage; only the fuzz executables
  # link the libFuzzer driver.
  add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KAVREL_FUZZING_BUILD=1)
endif()

# Absolute source path, cut from the file names shown in log lines.
add_compile_definitions(KAVREL_SOURCE_ROOT="${CMAKE_SOURCE_DIR}/")
