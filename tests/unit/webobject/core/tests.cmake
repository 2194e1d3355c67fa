# The scripting object's core: in process, against the local server run as a child process
# (tests/support/ServerChild.h), with the recorder on ALSA's file plugin.
orvmsg_unit_test(webcore webobject/core orv_webcore orv_wave_test_kit)
if(TARGET unit_webcore)
    target_compile_definitions(unit_webcore PRIVATE
        ORVMSG_SERVER_PROGRAM="$<TARGET_FILE:orvmsg-server>")
    add_dependencies(unit_webcore orvmsg-server)
endif()
