# The Windows build: the device commands and their tests. The window itself
# needs WebView2, whose SDK this build does not have.

# Header-only JSON from the host's package, seen through a folder of its own so
# that no other host header enters the cross build.
set(tarnel_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${tarnel_host_headers})
if(NOT EXISTS ${tarnel_host_headers}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${tarnel_host_headers}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${tarnel_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Everything is linked statically so that the programs run from any folder.
add_link_options(-static)

# The parts of the shell that the device commands use: the command request,
# its argument reader and decoding, the UTF-8 checks, fatal errors and thread
# names.
add_library(tarnel_shell STATIC ${PROJECT_SOURCE_DIR}/src/shell/args_reader.cpp
                                ${PROJECT_SOURCE_DIR}/src/shell/command_args.cpp
                                ${PROJECT_SOURCE_DIR}/src/shell/fatal.cpp
                                ${PROJECT_SOURCE_DIR}/src/shell/utf8.cpp
                                ${PROJECT_SOURCE_DIR}/src/shell/windows/thread_name.cpp)
target_include_directories(tarnel_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tarnel_shell PUBLIC nlohmann_json::nlohmann_json)

add_subdirectory(src/devices)

if(TARNEL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/devices/windows)
endif()
