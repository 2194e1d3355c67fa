# The install and the Debian packages, as users meet them: both run at test time, after the
# build, against this build folder. A sanitizer or fuzzing build's libraries need their runtime
# in every program that links them, so packages are made, and checked, from ordinary builds.
if(NOT ORVMSG_SANITIZE AND NOT ORVMSG_BUILD_FUZZ)
    if(CMAKE_BUILD_TYPE)
        string(TOLOWER "${CMAKE_BUILD_TYPE}" orvmsg_package_config)
    else()
        set(orvmsg_package_config noconfig)
    endif()
    set(orvmsg_package_environment
        SOURCE_DIR=${PROJECT_SOURCE_DIR}
        LIBDIR=${CMAKE_INSTALL_LIBDIR}
        BINDIR=${CMAKE_INSTALL_BINDIR}
        INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
        MANDIR=${CMAKE_INSTALL_MANDIR}
        DATADIR=${CMAKE_INSTALL_DATADIR}
        VERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
        MAJOR=${PROJECT_VERSION_MAJOR}
        CONFIG=${orvmsg_package_config})
    foreach(check install deb)
        add_test(NAME packaging.${check}
            COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${check}_test.sh ${PROJECT_BINARY_DIR})
        # Both install from this build folder, whose install manifest they would share.
        set_tests_properties(packaging.${check} PROPERTIES
            ENVIRONMENT "${orvmsg_package_environment}"
            RESOURCE_LOCK orvmsg_install
            TIMEOUT 300)
    endforeach()
endif()
