# pellor-sender: the pure parts in process (options, the send's arguments), and the program as
# a child process, offscreen, against orvmsg-server with both modules registered per user in a
# registry of the test's own.
if(TARGET pellor_sender_core)
    orvmsg_unit_test(sender tools/pellor-sender pellor_sender_core)
endif()
if(TARGET unit_sender)
    target_compile_definitions(unit_sender PRIVATE
        SENDER_PROGRAM="$<TARGET_FILE:pellor-sender>"
        SENDER_REGISTER_TOOL="$<TARGET_FILE:pellor-register>"
        SENDER_SERVER_PROGRAM="$<TARGET_FILE:orvmsg-server>"
        SENDER_WEB_MODULE="$<TARGET_FILE:PellorCOM>"
        SENDER_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs")
    add_dependencies(unit_sender pellor-sender pellor-register orvmsg-server PellorCOM)
    if(TARGET PellorList)
        target_compile_definitions(unit_sender PRIVATE
            SENDER_GRID_MODULE="$<TARGET_FILE:PellorList>")
        add_dependencies(unit_sender PellorList)
    endif()
endif()
