# The sheet routines and the grid's spreadsheet flows against an in-memory spreadsheet
# application (unit_spreadsheet, one test per case).
orvmsg_unit_test(spreadsheet orv_spreadsheet)

# The same against LibreOffice Calc: one program and one office for the whole suite, since
# starting the office takes about a second. Without LibreOffice the program exits with 77 and
# ctest reports the suite as skipped, by name, rather than passing it.
file(GLOB orv_spreadsheet_office_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/spreadsheet/office/*.cpp)
if(orv_spreadsheet_office_sources AND TARGET orv_spreadsheet)
    add_executable(unit_spreadsheet_office ${orv_spreadsheet_office_sources})
    target_link_libraries(unit_spreadsheet_office PRIVATE orv_spreadsheet orv_xlsbiff
        orv_test_support GTest::gtest)
    add_test(NAME spreadsheet.LibreOffice COMMAND unit_spreadsheet_office)
    set_tests_properties(spreadsheet.LibreOffice PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
