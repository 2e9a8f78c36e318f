# Compiler launcher, warnings and the sanitizer / fuzzing build modes.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER   "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# LLVM's linker when the compiler can use it: the checked builds link a few
# hundred large programs (tests, fuzz targets, benchmarks), and lld links
# each about four times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KAVREL_HAVE_LLD)
if(KAVREL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KAVREL_SANITIZE AND KAVREL_TSAN)
  message(FATAL_ERROR "KAVREL_SANITIZE and KAVREL_TSAN cannot be combined")
endif()

# The checked builds carry line tables only (-g1): enough for the sanitizers'
# stack traces at a third of the compile time of full debug information.
if(KAVREL_SANITIZE OR KAVREL_TSAN OR KAVREL_FUZZ)
  set(CMAKE_C_FLAGS_DEBUG "-g1" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_DEBUG "-g1" CACHE STRING "" FORCE)
endif()

# Test, fuzz and benchmark sources of the checked builds are compiled without
# optimisation: they are most of the compile time, and the hot code they run
# lives in the libraries, which keep -O1.
set(KAVREL_TEST_COMPILE_OPTIONS "")
set(KAVREL_TEST_ONLY_COMPILE_OPTIONS "")

if(KAVREL_SANITIZE)
  # -O1 keeps the sanitizer build fast enough to run the whole suite.
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  set(KAVREL_TEST_COMPILE_OPTIONS -O0)
  # Test and benchmark sources leave out the pointer checks of the
  # undefined-behaviour set (alignment, null, object size, dynamic type,
  # pointer overflow, function type): instrumenting every pointer use is
  # about a quarter of those sources' compile time, AddressSanitizer already
  # stops bad accesses there, and the libraries they exercise keep every
  # check. Integer, shift, bounds, enum and return checks stay on.
  list(APPEND KAVREL_TEST_ONLY_COMPILE_OPTIONS
       -fno-sanitize=alignment,null,object-size,vptr,pointer-overflow,function)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KAVREL_SANITIZER_BUILD=1)
endif()

if(KAVREL_TSAN)
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread)
  set(KAVREL_TEST_COMPILE_OPTIONS -O0)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(KAVREL_SANITIZER_BUILD=1)
endif()

if(KAVREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KAVREL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library is instrumented for coverage; only the fuzz executables
  # link the libFuzzer driver. Combined with KAVREL_SANITIZE, one build serves
  # the unit tests, the corpus replays and the fuzzing runs.
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined)
  # Undefined behaviour ends the run with the input that caused it: a
  # report the run carries on from leaves no reproducer behind. The
  # sanitizer build sets this above already.
  if(NOT KAVREL_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(KAVREL_FUZZING_BUILD=1)
  # Nothing fuzzes the tests and benchmarks themselves: their sources go
  # without the coverage counters and comparison hooks.
  list(APPEND KAVREL_TEST_ONLY_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# rapidjson's own stack offsets a null pointer on its first push, which
# clang's pointer-overflow check stops on. Sources that use rapidjson (tests
# that compare against it) skip that one check.
set(KAVREL_RAPIDJSON_USER_OPTIONS "")
if((KAVREL_SANITIZE OR KAVREL_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KAVREL_RAPIDJSON_USER_OPTIONS -fno-sanitize=pointer-overflow)
endif()

# Absolute source path, cut from the file names shown in log lines. Only the
# two files that read it are given it, so every other compile command is the
# same whichever folder the tree is checked out in (a compiler cache shared
# between checkouts then serves them all).
set(KAVREL_SOURCE_ROOT_DEFINITION KAVREL_SOURCE_ROOT="${CMAKE_SOURCE_DIR}/")
