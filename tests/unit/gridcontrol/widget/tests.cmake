# The grid's face on the offscreen Qt platform, driven with QTest mouse and key events.
if(TARGET orv_gridwidget)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    orvmsg_unit_test(gridwidget gridcontrol/widget orv_gridwidget Qt6::Test)
endif()
