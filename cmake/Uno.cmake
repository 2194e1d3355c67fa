# LibreOffice's C++ UNO API: the SDK's headers and libraries, and the C++ headers of the office
# types, generated at build time by the SDK's cppumaker from the installed type libraries.
#
#   orv_uno_generate(<target> TYPES <type>...)
#     generates the headers of the listed types (and of every type they depend on) into the
#     build tree and makes <target> include them and link the UNO libraries.
#
# UNO_FOUND is false when the SDK (Debian's libreoffice-dev) is not installed.

set(UNO_OFFICE_PROGRAM /usr/lib/libreoffice/program CACHE PATH "LibreOffice's program folder")
set(UNO_SDK /usr/lib/libreoffice/sdk CACHE PATH "LibreOffice's SDK folder")

find_program(UNO_CPPUMAKER cppumaker HINTS ${UNO_SDK}/bin NO_DEFAULT_PATH)
find_path(UNO_INCLUDE_DIR sal/config.h HINTS ${UNO_SDK}/include /usr/include/libreoffice)
find_library(UNO_SAL_LIBRARY uno_sal HINTS ${UNO_SDK}/lib ${UNO_OFFICE_PROGRAM})
find_library(UNO_CPPU_LIBRARY uno_cppu HINTS ${UNO_SDK}/lib ${UNO_OFFICE_PROGRAM})
find_library(UNO_CPPUHELPER_LIBRARY uno_cppuhelpergcc3 HINTS ${UNO_SDK}/lib ${UNO_OFFICE_PROGRAM})
set(UNO_TYPES_RDB ${UNO_OFFICE_PROGRAM}/types.rdb)
set(UNO_OFFAPI_RDB ${UNO_OFFICE_PROGRAM}/types/offapi.rdb)

if(UNO_CPPUMAKER AND UNO_INCLUDE_DIR AND UNO_SAL_LIBRARY AND UNO_CPPU_LIBRARY
        AND UNO_CPPUHELPER_LIBRARY AND EXISTS ${UNO_TYPES_RDB} AND EXISTS ${UNO_OFFAPI_RDB})
    set(UNO_FOUND TRUE)
else()
    set(UNO_FOUND FALSE)
endif()

function(orv_uno_generate target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TYPES")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/uno_${target})
    set(stamp ${out}/generated.stamp)
    list(TRANSFORM arg_TYPES PREPEND "-T" OUTPUT_VARIABLE type_args)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}/include
        COMMAND ${UNO_CPPUMAKER} -Gc -O${out}/include ${type_args}
            ${UNO_TYPES_RDB} ${UNO_OFFAPI_RDB}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${UNO_TYPES_RDB} ${UNO_OFFAPI_RDB}
        COMMENT "Generating the UNO headers of ${target}"
        VERBATIM)
    add_custom_target(${target}_uno_headers DEPENDS ${stamp})
    add_dependencies(${target} ${target}_uno_headers)
    # Every target's generated headers under one name, for tools that read the sources of
    # targets the default build leaves out (the benchmarks): clang-tidy.
    if(NOT TARGET orv_generated_headers)
        add_custom_target(orv_generated_headers)
    endif()
    add_dependencies(orv_generated_headers ${target}_uno_headers)
    # The SDK's and generated headers are outside this project: their warnings are not ours.
    target_include_directories(${target} SYSTEM PRIVATE ${out}/include ${UNO_INCLUDE_DIR})
    target_compile_definitions(${target} PRIVATE LINUX UNX CPPU_ENV=gcc3)
    target_link_libraries(${target} PRIVATE
        ${UNO_CPPUHELPER_LIBRARY} ${UNO_CPPU_LIBRARY} ${UNO_SAL_LIBRARY})
    # The UNO libraries need the office's private libraries beside them, found through their
    # own run path ($ORIGIN). That holds only when they are loaded from the office's folder,
    # not through the symbolic links in the system's library folder: so the run path of the
    # module (or program) that links them names the folder, and the linker is told it too.
    target_link_options(${target} PUBLIC
        "LINKER:-rpath,${UNO_OFFICE_PROGRAM}" "LINKER:-rpath-link,${UNO_OFFICE_PROGRAM}")
endfunction()
