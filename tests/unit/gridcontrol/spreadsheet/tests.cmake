# The sheet routines and the grid's spreadsheet flows against an in-memory spreadsheet
# application (unit_spreadsheet, one test per case); the office module's loader against the
# module and against stand-ins for it: the in-memory application behind the module's entry point
# (fixture_office_module), one without that entry point and one whose entry point refuses.
orvmsg_unit_test(spreadsheet gridcontrol/spreadsheet orv_spreadsheet)
if(TARGET unit_spreadsheet)
    foreach(variant office noentry refusing)
        add_library(fixture_${variant}_module MODULE
            ${CMAKE_CURRENT_SOURCE_DIR}/unit/gridcontrol/spreadsheet/module/FixtureOfficeModule.cpp)
        target_link_libraries(fixture_${variant}_module PRIVATE orv_platform)
        target_include_directories(fixture_${variant}_module PRIVATE ${PROJECT_SOURCE_DIR})
        string(TOUPPER ${variant} upper)
        target_compile_definitions(fixture_${variant}_module PRIVATE FIXTURE_${upper})
        add_dependencies(unit_spreadsheet fixture_${variant}_module)
    endforeach()
    target_compile_definitions(unit_spreadsheet PRIVATE
        PELLORLIST_OFFICE_MODULE="$<TARGET_FILE:PellorListOffice>"
        FIXTURE_OFFICE_MODULE="$<TARGET_FILE:fixture_office_module>"
        FIXTURE_NOENTRY_MODULE="$<TARGET_FILE:fixture_noentry_module>"
        FIXTURE_REFUSING_MODULE="$<TARGET_FILE:fixture_refusing_module>")
    add_dependencies(unit_spreadsheet PellorListOffice)
endif()

# The same against LibreOffice Calc: one program and one office for the whole suite, since
# starting the office takes about a second. Without LibreOffice the program exits with 77 and
# ctest reports the suite as skipped, by name, rather than passing it.
file(GLOB orv_spreadsheet_office_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/gridcontrol/spreadsheet/office/*.cpp)
if(orv_spreadsheet_office_sources AND TARGET orv_spreadsheet)
    add_executable(unit_spreadsheet_office ${orv_spreadsheet_office_sources})
    target_link_libraries(unit_spreadsheet_office PRIVATE orv_spreadsheet orv_xlsbiff
        orv_test_support GTest::gtest)
    target_compile_definitions(unit_spreadsheet_office PRIVATE
        PELLORLIST_OFFICE_MODULE="$<TARGET_FILE:PellorListOffice>")
    add_dependencies(unit_spreadsheet_office PellorListOffice)
    add_test(NAME spreadsheet.LibreOffice COMMAND unit_spreadsheet_office)
    set_tests_properties(spreadsheet.LibreOffice PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
