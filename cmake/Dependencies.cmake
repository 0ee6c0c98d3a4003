# Third-party libraries, all from Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
# Only curl's headers: the program opens libcurl when it first needs it
# (wexby/transport/http/curl_library.h), so it is not linked.
add_library(kx_curl_headers INTERFACE)
target_include_directories(kx_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
target_link_libraries(kx_curl_headers INTERFACE ${CMAKE_DL_LIBS})
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(EXPAT REQUIRED)
find_package(CLI11 CONFIG QUIET)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Only libarchive's headers as well: the program opens it on first use
# (internal/archivelib), so whatever names PkgConfig::LIBARCHIVE gets that
# layer instead of the library.
add_library(kx_archive_headers INTERFACE)
target_include_directories(kx_archive_headers INTERFACE ${LIBARCHIVE_INCLUDE_DIRS})
target_compile_options(kx_archive_headers INTERFACE ${LIBARCHIVE_CFLAGS_OTHER})
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES INTERFACE_LINK_LIBRARIES kx_internal_archivelib
                      INTERFACE_LINK_OPTIONS "" INTERFACE_LINK_DIRECTORIES "")
# Only the headers of libcrypto and libsqlite3 too: the program opens them on
# first use (internal/cryptolib, internal/sqlitelib). OpenSSL::Crypto and
# SQLite::SQLite3 name those layers (aliases made there), not the libraries.
pkg_check_modules(LIBCRYPTO REQUIRED libcrypto)
add_library(kx_crypto_headers INTERFACE)
target_include_directories(kx_crypto_headers INTERFACE ${LIBCRYPTO_INCLUDE_DIRS})
target_compile_options(kx_crypto_headers INTERFACE ${LIBCRYPTO_CFLAGS_OTHER})
pkg_check_modules(SQLITE3 REQUIRED sqlite3)
add_library(kx_sqlite_headers INTERFACE)
target_include_directories(kx_sqlite_headers INTERFACE ${SQLITE3_INCLUDE_DIRS})
target_compile_options(kx_sqlite_headers INTERFACE ${SQLITE3_CFLAGS_OTHER})
# For tests that make certificates, key stores or databases with functions the
# program never calls: the libraries themselves, beside the layers (whose
# functions win and forward to the same loaded library).
add_library(kx_crypto_for_tests INTERFACE)
target_link_libraries(kx_crypto_for_tests INTERFACE kx_internal_cryptolib ${LIBCRYPTO_LINK_LIBRARIES})
add_library(kx_sqlite_for_tests INTERFACE)
target_link_libraries(kx_sqlite_for_tests INTERFACE kx_internal_sqlitelib ${SQLITE3_LINK_LIBRARIES})
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_library(MAGIC_LIB magic REQUIRED)
add_library(kx_magic INTERFACE)
target_link_libraries(kx_magic INTERFACE ${MAGIC_LIB})
if(KESTRIX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRIX_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(KESTRIX_BENCH OFF)
  endif()
endif()
