# The PellorWeb object in process (orv_pellorweb), and libPellorCOM.so loaded from the build
# as a host loads it, registered into a registry of the test's own.
orvmsg_unit_test(webobject webobject orv_pellorweb orv_registry)
if(TARGET unit_webobject)
    target_compile_definitions(unit_webobject PRIVATE
        PELLORCOM_MODULE="$<TARGET_FILE:PellorCOM>")
    add_dependencies(unit_webobject PellorCOM)
endif()
