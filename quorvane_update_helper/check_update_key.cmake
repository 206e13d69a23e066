# qv_check_update_key(pem_file): stops the configuration when the file is no
# Ed25519 public key, or is one of small order. With such a key (the neutral
# point, or a point of order 2, 4 or 8, in any of its encodings) signatures
# can be made for any installer without a private key.
# Also a script: cmake -DQV_OPENSSL=<openssl> -DQV_KEY_FILE=<pem> -P check_update_key.cmake
function(qv_check_update_key pem_file)
  set(der "${CMAKE_CURRENT_BINARY_DIR}/update-key-check.der")
  if(CMAKE_SCRIPT_MODE_FILE)
    string(RANDOM LENGTH 12 suffix)
    set(der "${CMAKE_CURRENT_BINARY_DIR}/update-key-check-${suffix}.der")
  endif()
  execute_process(COMMAND ${QV_OPENSSL} pkey -pubin -in ${pem_file} -outform DER -out ${der}
                  RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    file(REMOVE ${der})
    message(FATAL_ERROR "update public key ${pem_file} cannot be read: ${why}")
  endif()
  file(READ ${der} hex HEX)
  file(REMOVE ${der})
  # SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte head, then the 32 bytes.
  string(LENGTH "${hex}" length)
  if(NOT length EQUAL 88 OR NOT hex MATCHES "^302a300506032b6570032100")
    message(FATAL_ERROR "update public key ${pem_file} is not an Ed25519 key")
  endif()
  string(SUBSTRING "${hex}" 24 64 point)
  # Every encoding whose y (bit 255 cleared, taken mod 2^255-19) is that of
  # a point of order 1, 2, 4 or 8, with either sign bit.
  set(small_order
    0000000000000000000000000000000000000000000000000000000000000000
    0000000000000000000000000000000000000000000000000000000000000080
    0100000000000000000000000000000000000000000000000000000000000000
    0100000000000000000000000000000000000000000000000000000000000080
    26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05
    26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85
    c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a
    c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa
    ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f
    ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
    edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f
    edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
    eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f
    eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff)
  list(FIND small_order "${point}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "update public key ${pem_file} is a point of small order: any installer would verify")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qv_check_update_key("${QV_KEY_FILE}")
endif()
