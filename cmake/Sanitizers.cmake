if(ORVMSG_SANITIZE)
    set(_san -fsanitize=${ORVMSG_SANITIZE} -fno-omit-frame-pointer)
    if(ORVMSG_SANITIZE MATCHES "undefined")
        list(APPEND _san -fno-sanitize-recover=undefined)
    endif()
    if(ORVMSG_SANITIZE MATCHES "thread")
        # gcc warns that TSan does not model asio's standalone fences; asio's locking is
        # seen through its mutexes, so the warning is noise, not a finding.
        list(APPEND _san -Wno-error=tsan -Wno-tsan)
    endif()
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# In a fuzzing build every library carries the fuzzer's coverage instrumentation, so a target
# sees inside the code it calls, not only its own file.
if(ORVMSG_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()

# A fuzz target: in a fuzzing build a libFuzzer program; in every other build a program that
# replays the target's seeds and the inputs of past findings (fuzz/seeds/<name>,
# fuzz/regressions/<name>), run by ctest as fuzz.<name>.
function(orvmsg_fuzz_target name)
    if(ORVMSG_BUILD_FUZZ)
        add_executable(${name} ${ARGN})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
        add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
        add_test(NAME fuzz.${name}
            COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name}
                    ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name})
        set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
    endif()
endfunction()
