# halvane_pkg_modules(PREFIX module...): the pkg-config modules as one imported target,
# PkgConfig::PREFIX, as pkg_check_modules(PREFIX REQUIRED IMPORTED_TARGET module...) gives it.
#
# Each module is asked of pkg-config once per configure and kept as a global target of its own:
# the tree's seventy calls, most of them naming the same few modules (x11, gtk+-3.0), were most of
# each preset's configure time. And a module takes four queries, where pkg_check_modules makes
# about twenty, half of them for static linking, which nothing here does.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

# PkgConfig::ID for one module, with the properties pkg_check_modules's imported target has: the
# include folders, the other compile flags, each library as the file find_library finds (first in
# the module's -L folders), and the other link flags.
function(halvane_pkg_module id module)
    foreach(query cflags-only-I cflags-only-other libs libs-only-other)
        execute_process(
            COMMAND ${PKG_CONFIG_EXECUTABLE} ${PKG_CONFIG_ARGN} --print-errors --short-errors
                    --${query} ${module}
            OUTPUT_VARIABLE out ERROR_VARIABLE error RESULT_VARIABLE failed
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
        if(failed)
            message(FATAL_ERROR "pkg-config module ${module}: ${error}")
        endif()
        string(REGEX REPLACE "[\r\n]" " " out "${out}")
        if(query STREQUAL "cflags-only-I")
            string(REGEX REPLACE "(^| )(-I|-isystem ?)" " " out "${out}")
        endif()
        # pkg-config escapes a space inside an argument with a backslash, as a shell would.
        separate_arguments(out UNIX_COMMAND "${out}")
        string(MAKE_C_IDENTIFIER "${query}" var)
        set(${var} ${out})
    endforeach()
    if(cflags_only_other MATCHES "-isystem")
        message(FATAL_ERROR "pkg-config module ${module}: -isystem among its other flags")
    endif()
    set(folders)
    set(libraries)
    foreach(flag IN LISTS libs)
        if(flag MATCHES "^-L(.*)")
            list(APPEND folders ${CMAKE_MATCH_1})
        elseif(flag MATCHES "^-l(.*)")
            set(name ${CMAKE_MATCH_1})
            if(folders)
                find_library(pkgcfg_lib_${id}_${name} NAMES ${name} HINTS ${folders} NO_DEFAULT_PATH)
            endif()
            find_library(pkgcfg_lib_${id}_${name} NAMES ${name})
            mark_as_advanced(pkgcfg_lib_${id}_${name})
            if(pkgcfg_lib_${id}_${name})
                list(APPEND libraries ${pkgcfg_lib_${id}_${name}})
            else()
                list(APPEND libraries ${name})
            endif()
        endif()
    endforeach()
    add_library(PkgConfig::${id} INTERFACE IMPORTED GLOBAL)
    foreach(pair INTERFACE_INCLUDE_DIRECTORIES:cflags_only_I INTERFACE_LINK_LIBRARIES:libraries
                 INTERFACE_LINK_OPTIONS:libs_only_other INTERFACE_COMPILE_OPTIONS:cflags_only_other)
        string(REPLACE ":" ";" pair ${pair})
        list(GET pair 0 property)
        list(GET pair 1 var)
        if(${var})
            set_property(TARGET PkgConfig::${id} PROPERTY ${property} "${${var}}")
        endif()
    endforeach()
endfunction()

function(halvane_pkg_modules prefix)
    if(NOT ARGN)
        message(FATAL_ERROR "halvane_pkg_modules(${prefix}): no module named")
    endif()
    set(modules)
    foreach(module IN LISTS ARGN)
        string(MAKE_C_IDENTIFIER "HALVANE_PKG_${module}" id)
        if(NOT TARGET PkgConfig::${id})
            halvane_pkg_module(${id} ${module})
        endif()
        list(APPEND modules PkgConfig::${id})
    endforeach()
    # Imported targets are seen in the folder that makes them and below it, as pkg_check_modules's
    # are, so two folders may each have a PREFIX of their own.
    if(TARGET PkgConfig::${prefix})
        get_target_property(had PkgConfig::${prefix} INTERFACE_LINK_LIBRARIES)
        if(NOT had STREQUAL modules)
            message(FATAL_ERROR "PkgConfig::${prefix} is already ${had} here, not ${modules}")
        endif()
        return()
    endif()
    add_library(PkgConfig::${prefix} INTERFACE IMPORTED)
    set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_LIBRARIES "${modules}")
endfunction()
