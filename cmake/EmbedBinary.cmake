# embed_binary(<output.cpp> <symbol> <file>): writes a C++ source that defines
#   extern const std::span<const unsigned char> <symbol>;
# holding the file's bytes. Used for small files such as the icons.
function(embed_binary output symbol input)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_binary_script.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_binary_script.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
