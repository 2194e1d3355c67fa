# libcurl opened at its first use: the loader's failure paths in process, and a program linking
# the client library and the storage client as a tool does, run as a child process.
#
# fake_curl is a "libcurl.so.4" in a folder of its own that lacks most of libcurl's functions;
# a child run with that folder in LD_LIBRARY_PATH finds it before the real one.
add_library(fake_curl MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_curl.c)
set_target_properties(fake_curl PROPERTIES
    PREFIX lib OUTPUT_NAME curl SUFFIX .so.4
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_curl
    C_VISIBILITY_PRESET default)

add_executable(curl_load_probe ${CMAKE_CURRENT_LIST_DIR}/curl_load_probe.c)
target_link_libraries(curl_load_probe PRIVATE ORVMSG_VAVU stow)

orvmsg_unit_test(curl platform/curl orv_curl orvmsg_server)
if(TARGET unit_curl)
    target_compile_definitions(unit_curl PRIVATE
        ORVMSG_CURL_PROBE="$<TARGET_FILE:curl_load_probe>"
        ORVMSG_FAKE_CURL="$<TARGET_FILE:fake_curl>")
    add_dependencies(unit_curl curl_load_probe fake_curl)
endif()
