# The grid's model, selection and clipboard texts: QtCore and QtTest's model checker only.
find_package(Qt6 REQUIRED COMPONENTS Core Test)
orvmsg_unit_test(gridmodel gridcontrol/model orv_gridmodel Qt6::Test)
