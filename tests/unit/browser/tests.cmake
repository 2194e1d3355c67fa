# The example pages in headless Chromium against orvmsg-server and pellor-agent. The agent is
# run as a program; the test registers its own test module (from the agent's tests) and, when
# the scripting object is part of the build, libPellorCOM.so through pellor-register.
orvmsg_unit_test(browser browser orv_registry)
if(TARGET unit_browser)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(BROWSER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(unit_browser PRIVATE PkgConfig::BROWSER_HTTPLIB
        nlohmann_json::nlohmann_json)
    target_compile_definitions(unit_browser PRIVATE
        ORVMSG_EXAMPLE_PAGES="${PROJECT_SOURCE_DIR}/examples/pages"
        ORVMSG_BROWSER_TEST_PAGES="${CMAKE_CURRENT_SOURCE_DIR}/unit/browser/pages"
        AGENT_TEST_MODULE="$<TARGET_FILE:agent_test_module>")
    add_dependencies(unit_browser agent_test_module orvmsg-server orvmsg)
    if(TARGET pellor-agent)
        add_dependencies(unit_browser pellor-agent)
    endif()
    if(TARGET PellorCOM AND TARGET pellor-register)
        target_compile_definitions(unit_browser PRIVATE
            BROWSER_PELLORCOM_MODULE="$<TARGET_FILE:PellorCOM>")
        add_dependencies(unit_browser PellorCOM pellor-register)
    endif()
    if(TARGET PellorList AND TARGET pellor-register)
        target_compile_definitions(unit_browser PRIVATE
            BROWSER_PELLORLIST_MODULE="$<TARGET_FILE:PellorList>")
        add_dependencies(unit_browser PellorList pellor-register pellor-choose-sheet)
    endif()
endif()
