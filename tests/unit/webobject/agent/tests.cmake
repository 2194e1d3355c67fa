# The browser agent's tests: the codec, origins, apartments and the object table against a
# test object made in process, the HTTP service on a loopback port, and creation through the
# registry against a test module registered into a temporary registry, and the agent program
# as a user starts it.
add_library(agent_test_object STATIC ${CMAKE_CURRENT_SOURCE_DIR}/unit/webobject/agent/object/TestObject.cpp)
target_include_directories(agent_test_object PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(agent_test_object PUBLIC orv_platform orv_msgqueue)

# The module the registered-creation tests load by its registered path.
add_library(agent_test_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/unit/webobject/agent/module/TestModule.cpp)
target_link_libraries(agent_test_module PRIVATE agent_test_object)

orvmsg_unit_test(agent webobject/agent orv_agent_registered agent_test_object)
if(TARGET unit_agent)
    target_compile_definitions(unit_agent PRIVATE
        AGENT_TEST_MODULE="$<TARGET_FILE:agent_test_module>"
        PELLOR_AGENT="$<TARGET_FILE:pellor-agent>")
    add_dependencies(unit_agent agent_test_module pellor-agent)
endif()
