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

# The reconnect example against a server that is killed and started again: it must come back
# by itself and deliver every message exactly once. Plain build only, like the blocks above:
# it runs the programs as a user does; the sanitizer passes cover the same library code
# through the end-to-end cases.
if(NOT ORVMSG_SANITIZE)
    add_test(NAME examples.reconnect
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_reconnect_example.py
                $<TARGET_FILE:orvmsg-reconnect> $<TARGET_FILE:orvmsg-server>)
    set_tests_properties(examples.reconnect PROPERTIES TIMEOUT 120)
endif()
