# Writes the service address the front end is built with
# ($ENV{NEXT_PUBLIC_TARNEL_API_URL}, empty when unset) to OUTPUT, touching the
# file only when the address differs from the one it holds.
set(address "$ENV{NEXT_PUBLIC_TARNEL_API_URL}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" recorded)
  if(recorded STREQUAL address)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${address}")
