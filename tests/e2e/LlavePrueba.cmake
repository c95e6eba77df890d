# An Ed25519 key pair for signing the end-to-end test's policies, made once per build folder.
# Sets ZOVA_E2E_LLAVE_PRIVADA (PEM path) and ZOVA_E2E_LLAVE_PUBLICA (raw public key, base64).
find_program(OPENSSL_PROGRAM openssl REQUIRED)
set(ZOVA_E2E_LLAVE_PRIVADA ${CMAKE_BINARY_DIR}/e2e/politica-prueba.pem)
if(NOT EXISTS ${ZOVA_E2E_LLAVE_PRIVADA})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/e2e)
  execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${ZOVA_E2E_LLAVE_PRIVADA}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the end-to-end test's policy key")
  endif()
endif()
# The DER public key ends with the 32 raw bytes.
execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${ZOVA_E2E_LLAVE_PRIVADA} -pubout -outform DER
                COMMAND tail -c 32
                COMMAND base64 -w0
                OUTPUT_VARIABLE ZOVA_E2E_LLAVE_PUBLICA RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT ZOVA_E2E_LLAVE_PUBLICA MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "could not read the end-to-end test's policy public key")
endif()
