# VeltoOpenSSL: what the program's code links for OpenSSL. On x86-64 it is the stand-ins of
# platform/OpenSSLOnDemand.cpp, which open libcrypto and libssl on the first call instead of
# at start (the headers at build time, and the sonames of the libraries found); elsewhere it
# is OpenSSL itself. A program or test that links OpenSSL as well gets the stand-ins for its
# own calls too, which open the same libraries.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    foreach(part CRYPTO SSL)
        execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${OPENSSL_${part}_LIBRARY}
            OUTPUT_VARIABLE openssl_headers RESULT_VARIABLE openssl_read)
        string(REGEX MATCH "SONAME +([^ \n]+)" openssl_soname "${openssl_headers}")
        if(NOT openssl_read EQUAL 0 OR NOT CMAKE_MATCH_1)
            message(FATAL_ERROR "Cannot read the soname of ${OPENSSL_${part}_LIBRARY}")
        endif()
        set(VELTO_LIB${part}_FILE_NAME ${CMAKE_MATCH_1})
    endforeach()
    add_library(VeltoOpenSSL STATIC ${PROJECT_SOURCE_DIR}/platform/OpenSSLOnDemand.cpp
                                    ${PROJECT_SOURCE_DIR}/platform/OpenSSLOnDemand.h)
    target_include_directories(VeltoOpenSSL PRIVATE ${PROJECT_SOURCE_DIR})
    target_include_directories(VeltoOpenSSL SYSTEM PUBLIC ${OPENSSL_INCLUDE_DIR})
    target_compile_definitions(VeltoOpenSSL PRIVATE
        VELTO_LIBCRYPTO_FILE_NAME="${VELTO_LIBCRYPTO_FILE_NAME}"
        VELTO_LIBSSL_FILE_NAME="${VELTO_LIBSSL_FILE_NAME}")
    target_link_libraries(VeltoOpenSSL PUBLIC ${CMAKE_DL_LIBS})
else()
    add_library(VeltoOpenSSL INTERFACE)
    target_link_libraries(VeltoOpenSSL INTERFACE OpenSSL::SSL OpenSSL::Crypto)
endif()
