# orvmsg as its users run it: the program as a child process against the in-process local
# server, its generated manual page and completion, and its pure conversions in process.
find_package(nlohmann_json 3 REQUIRED)
if(TARGET orvmsg)
    orvmsg_unit_test(cli tools/orvmsg orvmsg_server orv_xlsbiff nlohmann_json::nlohmann_json)
endif()
if(TARGET unit_cli)
    target_sources(unit_cli PRIVATE ${PROJECT_SOURCE_DIR}/tools/orvmsg/Values.cpp)
    # The result codes the program prints, from the public header (nothing of the library links).
    target_include_directories(unit_cli PRIVATE ${PROJECT_SOURCE_DIR}/sdk/include)
    target_compile_definitions(unit_cli PRIVATE
        ORVMSG_TOOL="$<TARGET_FILE:orvmsg>"
        ORVMSG_MAN_PAGE="${CMAKE_BINARY_DIR}/share/man/man1/orvmsg.1"
        ORVMSG_COMPLETION="${CMAKE_BINARY_DIR}/share/bash-completion/completions/orvmsg")
    add_dependencies(unit_cli orvmsg orvmsg_docs)
endif()
