# halvane_embed_assets(TARGET DIR FUNCTION [STAMP file]): a static library whose FUNCTION() returns
# the shell::AssetTable of every file under DIR (Brotli at rest, with the scripts' hashes). DIR
# may be made during the build: STAMP names the file its maker touches when it is done.
function(halvane_embed_assets target dir function)
    cmake_parse_arguments(E "" "STAMP" "" ${ARGN})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    if(E_STAMP)
        set(inputs ${E_STAMP})
    else()
        file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
    endif()
    add_custom_command(OUTPUT ${out}
                       COMMAND halvane-embed-assets ${dir} ${out} ${function}
                       DEPENDS halvane-embed-assets ${inputs}
                       COMMENT "Embedding ${dir}")
    add_library(${target} STATIC ${out})
    target_link_libraries(${target} PUBLIC halvane_shell)
endfunction()
