# The device token travels to the service in these addresses: plain http://
# and ws:// are allowed only for a service on this machine.
function(corvane_check_service_url variable secure_scheme)
  set(url "${${variable}}")
  string(TOLOWER "${url}" lowered)
  if(NOT lowered MATCHES "^([a-z]+)://(\\[[^]/]*\\]|[^]/:?#]*)")
    message(FATAL_ERROR "${variable}=${url} is not an absolute ${secure_scheme}:// address")
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  set(host "${CMAKE_MATCH_2}")
  if(scheme STREQUAL secure_scheme)
    return()
  endif()
  string(REGEX REPLACE "s$" "" plain_scheme "${secure_scheme}")
  if(NOT scheme STREQUAL plain_scheme)
    message(FATAL_ERROR "${variable}=${url}: the scheme must be ${secure_scheme}:// "
                        "(or ${plain_scheme}:// for a service on this machine)")
  endif()
  if(host MATCHES "^(localhost\\.?|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])$")
    return()
  endif()
  message(FATAL_ERROR "${variable}=${url}: ${plain_scheme}:// would send the device token in "
                      "clear text to ${host}; use ${secure_scheme}:// for a service that is not "
                      "on this machine")
endfunction()
