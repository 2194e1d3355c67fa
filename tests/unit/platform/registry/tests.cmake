# The registry, the registrar, class activation and pellor-register. The activation tests
# load small server modules built here; pellor-register runs as a child process.
add_library(registry_test_server MODULE ${CMAKE_CURRENT_LIST_DIR}/module/TestServer.cpp)
target_link_libraries(registry_test_server PRIVATE orv_registry)
# As for any server module: no GNU-unique symbols, or the module could never be unloaded.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(registry_test_server PRIVATE -fno-gnu-unique)
endif()
add_library(registry_test_noentry MODULE ${CMAKE_CURRENT_LIST_DIR}/module/NoEntry.cpp)

orvmsg_unit_test(registry platform/registry orv_registry)
if(TARGET unit_registry)
    target_compile_definitions(unit_registry PRIVATE
        REGISTRY_TEST_SERVER="$<TARGET_FILE:registry_test_server>"
        REGISTRY_TEST_NOENTRY="$<TARGET_FILE:registry_test_noentry>"
        PELLOR_REGISTER="$<TARGET_FILE:pellor-register>")
    add_dependencies(unit_registry registry_test_server registry_test_noentry pellor-register)
endif()
