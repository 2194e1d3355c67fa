# The README's marked blocks run as pasted: the commands and the C program a newcomer copies
# cannot drift from what the tree does. A sanitizer build's library cannot be linked by the plain
# compiler the README uses, so the check belongs to the ordinary build.
if(NOT ORVMSG_SANITIZE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME readme.blocks
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_readme_blocks.py
                ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    # It installs the build into its scratch folder, as the package checks do.
    set_tests_properties(readme.blocks PROPERTIES TIMEOUT 300 RESOURCE_LOCK orvmsg_install)
endif()
