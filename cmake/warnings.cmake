# Our own targets build with every common warning as an error; third-party code is left alone.
function(halvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor
                                             -Wcast-align -Wformat=2 -Wimplicit-fallthrough)
    if(HALVANE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # In a unity batch every source is an included file, so GCC takes a class with a member of
        # a file-local type for a header's class and warns; the warning is about headers only.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        # GCC 12 takes every coroutine frame's release for a mismatched delete. The clang trees keep
        # the warning, and ASan checks every allocation's pairing at run time.
        target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
    endif()
endfunction()
