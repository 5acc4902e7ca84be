# halvane_pkg_modules(PREFIX module...): the pkg-config modules as one imported target,
# PkgConfig::PREFIX, as pkg_check_modules(PREFIX REQUIRED IMPORTED_TARGET module...) gives it.
#
# Each module is asked of pkg-config once per configure and kept as a global target of its own:
# a pkg_check_modules call runs pkg-config about twenty times, and the tree's seventy calls, most of
# them naming the same few modules (x11, gtk+-3.0), were most of each preset's configure time.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

function(halvane_pkg_modules prefix)
    if(NOT ARGN)
        message(FATAL_ERROR "halvane_pkg_modules(${prefix}): no module named")
    endif()
    set(modules)
    foreach(module IN LISTS ARGN)
        string(MAKE_C_IDENTIFIER "HALVANE_PKG_${module}" id)
        if(NOT TARGET PkgConfig::${id})
            pkg_check_modules(${id} REQUIRED IMPORTED_TARGET GLOBAL ${module})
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
