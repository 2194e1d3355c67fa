# The grid's COM face in process (orv_gridcontrol) and libPellorList.so loaded from the build,
# registered into a registry of the test's own. Qt runs on the offscreen platform.
if(TARGET orv_gridcontrol)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    orvmsg_unit_test(gridcontrol gridcontrol/control orv_gridcontrol orv_registry Qt6::Test)
endif()
if(TARGET unit_gridcontrol)
    target_compile_definitions(unit_gridcontrol PRIVATE
        PELLORLIST_MODULE="$<TARGET_FILE:PellorList>")
    add_dependencies(unit_gridcontrol PellorList)
endif()
