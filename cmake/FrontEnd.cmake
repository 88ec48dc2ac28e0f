# Builds the front end into web-dist/ at the repository root. The stamp's
# dependencies are the front end's own sources and the service address it
# bakes in (NEXT_PUBLIC_TARNEL_API_URL of the build's environment), so editing
# a page or building with another address rebuilds web-dist and, through the
# stamp, everything that embeds it.
set(TARNEL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TARNEL_WEB_DIST ${PROJECT_SOURCE_DIR}/web-dist)
set(TARNEL_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)

file(GLOB web_children LIST_DIRECTORIES true ${TARNEL_WEB_DIR}/*)
set(web_sources)
foreach(child IN LISTS web_children)
  get_filename_component(name ${child} NAME)
  if(name MATCHES "^(node_modules|out|\\.next|scripts)$")
    continue()
  endif()
  if(IS_DIRECTORY ${child})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${child}/*)
    list(APPEND web_sources ${found})
  elseif(NOT name MATCHES "\\.test\\.|tsbuildinfo|next-env")
    list(APPEND web_sources ${child})
  endif()
endforeach()
list(FILTER web_sources EXCLUDE REGEX "\\.test\\.(ts|tsx)$")
list(APPEND web_sources ${TARNEL_WEB_DIR}/scripts/publish.mjs)

if(TARNEL_BUILD_WEB)
  # Checked at every build, the address is only known then; the file changes
  # only with the address, so the same one rebuilds nothing.
  set(address_file ${CMAKE_BINARY_DIR}/web-service-address.txt)
  add_custom_target(web_service_address
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${address_file} -P ${CMAKE_CURRENT_LIST_DIR}/record_service_address.cmake
    BYPRODUCTS ${address_file}
    COMMENT "Checking the front end's service address"
    VERBATIM)
  add_custom_command(
    OUTPUT ${TARNEL_WEB_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env NEXT_TELEMETRY_DISABLED=1 npm run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${TARNEL_WEB_STAMP}
    WORKING_DIRECTORY ${TARNEL_WEB_DIR}
    DEPENDS ${web_sources} ${address_file} web_service_address
    COMMENT "Building the front end into web-dist/"
    USES_TERMINAL
    VERBATIM)
else()
  # web-dist/ is provided as it is (built beforehand).
  add_custom_command(
    OUTPUT ${TARNEL_WEB_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${TARNEL_WEB_STAMP}
    DEPENDS ${TARNEL_WEB_DIST}/index.html
    VERBATIM)
endif()
add_custom_target(web_dist DEPENDS ${TARNEL_WEB_STAMP})
