# The system libraries the project calls. Each is exposed as an imported
# target under the kavrel:: prefix so that a directory's CMakeLists names
# exactly what it stands on.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

find_package(Boost 1.74 REQUIRED COMPONENTS
  thread filesystem program_options serialization regex date_time chrono system locale)

find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(kavrel::sodium ALIAS PkgConfig::SODIUM)

# libunbound's pkg-config file asks for libevent's, which the library itself
# does not need at link time.
find_path(UNBOUND_INCLUDE_DIR unbound.h REQUIRED)
find_library(UNBOUND_LIBRARY unbound REQUIRED)
add_library(kavrel::unbound UNKNOWN IMPORTED)
set_target_properties(kavrel::unbound PROPERTIES
  IMPORTED_LOCATION "${UNBOUND_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${UNBOUND_INCLUDE_DIR}")

pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
add_library(kavrel::lmdb ALIAS PkgConfig::LMDB)

pkg_check_modules(READLINE REQUIRED IMPORTED_TARGET readline)
add_library(kavrel::readline ALIAS PkgConfig::READLINE)

find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
find_library(RANDOMX_LIBRARY randomx REQUIRED)
add_library(kavrel::randomx UNKNOWN IMPORTED)
set_target_properties(kavrel::randomx PROPERTIES
  IMPORTED_LOCATION "${RANDOMX_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${RANDOMX_INCLUDE_DIR}")

find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(kavrel::rapidjson INTERFACE IMPORTED)
set_target_properties(kavrel::rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIR}")

if(KAVREL_TESTS AND (NOT KAVREL_FUZZ OR KAVREL_SANITIZE))
  find_package(GTest REQUIRED)
endif()
if(KAVREL_BENCH AND (NOT KAVREL_FUZZ OR KAVREL_SANITIZE) AND NOT KAVREL_TSAN)
  find_package(benchmark REQUIRED)
endif()
