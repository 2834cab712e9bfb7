# Libraries the program opens on their first call instead of at start (platform/
# OnDemandLibrary.h): VeltoOpenSSL for OpenSSL, VeltoCares for c-ares and VeltoSQLite for
# SQLite are what the program's code links for them. On x86-64 they are stand-ins for the
# functions called, built with the headers and the sonames of the libraries found; elsewhere
# the libraries themselves, open from the start. A program or test that links a library as
# well gets the stand-ins for its own calls too, which open the same library.
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)

function(velto_library_soname variable library)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
        OUTPUT_VARIABLE headers RESULT_VARIABLE read)
    string(REGEX MATCH "SONAME +([^ \n]+)" soname "${headers}")
    if(NOT read EQUAL 0 OR NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "Cannot read the soname of ${library}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

velto_library_soname(VELTO_LIBCRYPTO_FILE_NAME ${OPENSSL_CRYPTO_LIBRARY})
velto_library_soname(VELTO_LIBSSL_FILE_NAME ${OPENSSL_SSL_LIBRARY})
find_library(VELTO_CARES_LIBRARY NAMES cares HINTS ${CARES_LIBRARY_DIRS} REQUIRED)
velto_library_soname(VELTO_LIBCARES_FILE_NAME ${VELTO_CARES_LIBRARY})
velto_library_soname(VELTO_LIBSQLITE_FILE_NAME ${SQLite3_LIBRARY})
foreach(part OpenSSL Cares SQLite)
    add_library(Velto${part} STATIC ${PROJECT_SOURCE_DIR}/platform/${part}OnDemand.cpp
                                    ${PROJECT_SOURCE_DIR}/platform/${part}OnDemand.h)
    target_include_directories(Velto${part} PRIVATE ${PROJECT_SOURCE_DIR})
endforeach()
target_compile_definitions(VeltoOpenSSL PRIVATE
    VELTO_LIBCRYPTO_FILE_NAME="${VELTO_LIBCRYPTO_FILE_NAME}"
    VELTO_LIBSSL_FILE_NAME="${VELTO_LIBSSL_FILE_NAME}")
target_compile_definitions(VeltoCares PRIVATE
    VELTO_LIBCARES_FILE_NAME="${VELTO_LIBCARES_FILE_NAME}")
target_compile_definitions(VeltoSQLite PRIVATE
    VELTO_LIBSQLITE_FILE_NAME="${VELTO_LIBSQLITE_FILE_NAME}")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_library(VeltoOnDemand STATIC ${PROJECT_SOURCE_DIR}/platform/OnDemandLibrary.cpp
                                     ${PROJECT_SOURCE_DIR}/platform/OnDemandLibrary.h)
    target_include_directories(VeltoOnDemand PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(VeltoOnDemand PUBLIC ${CMAKE_DL_LIBS})
    target_include_directories(VeltoOpenSSL SYSTEM PUBLIC ${OPENSSL_INCLUDE_DIR})
    target_include_directories(VeltoCares SYSTEM PUBLIC ${CARES_INCLUDE_DIRS})
    target_include_directories(VeltoSQLite SYSTEM PUBLIC ${SQLite3_INCLUDE_DIRS})
    foreach(part OpenSSL Cares SQLite)
        target_link_libraries(Velto${part} PUBLIC VeltoOnDemand)
    endforeach()
else()
    target_compile_definitions(VeltoOpenSSL PRIVATE VELTO_OPENSSL_LINKED)
    target_compile_definitions(VeltoCares PRIVATE VELTO_CARES_LINKED)
    target_compile_definitions(VeltoSQLite PRIVATE VELTO_SQLITE_LINKED)
    target_link_libraries(VeltoOpenSSL PUBLIC OpenSSL::SSL OpenSSL::Crypto)
    target_link_libraries(VeltoCares PUBLIC PkgConfig::CARES)
    target_link_libraries(VeltoSQLite PUBLIC SQLite::SQLite3)
endif()
