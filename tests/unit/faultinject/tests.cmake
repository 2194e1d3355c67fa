# Every step of every public flow failed once, through the C interface against the in-process
# server. The storage client's objects are linked in, not its shared library, so its failure
# points count in the same state as the session's and the server's.
file(GLOB orv_faultinject_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/faultinject/*.cpp)
if(orv_faultinject_sources)
    # The scripting object's core is compiled in as well, over the static client library
    # rather than the shared one it ships against, for the same reason.
    add_executable(unit_faultinject ${orv_faultinject_sources}
        ${PROJECT_SOURCE_DIR}/webobject/core/PellorWebCore.cpp
        ${PROJECT_SOURCE_DIR}/webobject/core/LibraryFlows.cpp
        ${PROJECT_SOURCE_DIR}/webobject/core/ScriptText.cpp)
    target_link_libraries(unit_faultinject PRIVATE
        orv_stow_objects orv_api orvmsg_server orv_recorder orv_audio orv_test_support
        GTest::gtest_main)
    target_compile_definitions(unit_faultinject PRIVATE
        ORVMSG_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    orvmsg_test_label(unit_faultinject faultinject label)
    gtest_discover_tests(unit_faultinject DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 600 LABELS ${label})
endif()
