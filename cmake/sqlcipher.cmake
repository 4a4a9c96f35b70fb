# SQLCipher 4 from the amalgamation shipped in the npm package @journeyapps/sqlcipher
# (installed by scripts/bootstrap into deps/node_modules, never committed).
#
# It is compiled as a static library with every symbol hidden, so the system
# libsqlite3 that WebKitGTK loads into the same process can neither interpose our
# sqlite3_* calls nor be interposed by them. Debian's libsqlcipher is never used.
set(LARK_SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/deps/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation)
if(NOT EXISTS ${LARK_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${LARK_SQLCIPHER_DIR}: run scripts/bootstrap")
endif()

# src/sqlcipher/engine.c includes the amalgamation and adds the crypto
# provider the engine uses (the stock OpenSSL one, with its lookups made once).
add_library(lark_sqlcipher STATIC ${CMAKE_SOURCE_DIR}/src/sqlcipher/engine.c)
target_include_directories(lark_sqlcipher SYSTEM PUBLIC ${LARK_SQLCIPHER_DIR})
target_compile_definitions(lark_sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
          SQLITE_EXTRA_INIT=lark_sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
          HAVE_STDINT_H=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_DEFAULT_MEMSTATUS=0
          "SQLITE_API=__attribute__((visibility(\"hidden\")))")
set_target_properties(lark_sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
# The amalgamation is third-party code: build it optimised even in Debug (it is
# slow to compile and slow under sanitizers), and keep its warnings out of ours.
target_compile_options(lark_sqlcipher PRIVATE -O2 -w -fno-sanitize=all)
target_link_libraries(lark_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
