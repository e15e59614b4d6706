# Makes the throw-away certificate authorities and server certificates of the
# tests' local HTTPS server, once per build folder:
#   cmake -DOPENSSL=<openssl> -DOUT=<folder> -P make_test_pki.cmake
# ca signs server (for IP 127.0.0.1) and wrong_name (for another host name);
# other_ca signs nothing the server uses. Nothing here is secret: the keys
# serve only a server on 127.0.0.1 during the tests.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

set(key_options -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
foreach(ca ca other_ca)
  run(req -x509 ${key_options} -keyout ${ca}.key -out ${ca}.pem -days 3650 -subj "/CN=Veltrano Test ${ca}"
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
endforeach()

foreach(leaf server wrong_name)
  if(leaf STREQUAL "server")
    set(san "IP:127.0.0.1")
  else()
    set(san "DNS:elsewhere.invalid")
  endif()
  file(WRITE ${OUT}/${leaf}.ext "subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
  run(req -new ${key_options} -keyout ${leaf}.key -out ${leaf}.csr -subj "/CN=${leaf}")
  run(x509 -req -in ${leaf}.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -out ${leaf}.pem
      -extfile ${leaf}.ext)
endforeach()
