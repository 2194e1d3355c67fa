# The COM layer's object, dispatch, connection-point and module tests.
orvmsg_unit_test(comlite platform/comlite orv_platform)
