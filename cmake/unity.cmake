# Unity builds: each target's sources compile in batches, so the heavy headers (nlohmann/json,
# Asio, GoogleTest) are parsed and their templates instantiated once per batch instead of once per
# file. On this tree that cuts a clean build's CPU time by more than half, which is what keeps CI
# within its budget on small machines.
#
# A file whose file-local names (anonymous namespace, statics) clash with a neighbour's in its
# batch compiles on its own: list it in unity-alone.txt, relative to the source root.

set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

function(halvane_unity_alone)
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-alone.txt lines)
    set(alone "")
    foreach(line ${lines})
        string(STRIP "${line}" line)
        if(line AND NOT line MATCHES "^#")
            list(APPEND alone ${PROJECT_SOURCE_DIR}/${line})
        endif()
    endforeach()
    halvane_unity_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
            if(path IN_LIST alone)
                set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()

# Every target defined under DIR, recursively, into OUT.
function(halvane_unity_targets dir out)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        halvane_unity_targets(${sub} more)
        list(APPEND here ${more})
    endforeach()
    set(${out} ${here} PARENT_SCOPE)
endfunction()
