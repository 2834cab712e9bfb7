# velto_add_test(<target> LABEL <library> SOURCES ... [LIBS ...] [GUI] [RESOURCE_LOCK <name>...])
# One GoogleTest program per library area, registered with CTest test by test
# under the library's label (and "gui" for widget tests). Tests that share a
# RESOURCE_LOCK (one server that some of them stall for everyone) never run at once.
function(velto_add_test target)
    if(NOT VELTO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
    if(NOT T_LABEL)
        message(FATAL_ERROR "velto_add_test(${target}): LABEL is required")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 180)
    endif()
    add_executable(${target} ${T_SOURCES})
    target_compile_definitions(${target} PRIVATE VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(labels ${T_LABEL})
    if(T_GUI)
        target_link_libraries(${target} PRIVATE VeltoTestMainGui)
        list(APPEND labels gui)
        set(env "QT_QPA_PLATFORM=offscreen")
    else()
        target_link_libraries(${target} PRIVATE VeltoTestMain)
        set(env "")
    endif()
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    # PROPERTIES is flattened on its way to the discovered tests, so a list value (two labels,
    # two locks) would swallow the properties after it: lists are set after discovery.
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    set(after "")
    if(T_GUI)
        string(APPEND after " LABELS \"${labels}\"")
    endif()
    if(T_RESOURCE_LOCK)
        string(APPEND after " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
    endif()
    if(after)
        set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
        file(WRITE "${props_file}"
             "if(DEFINED ${target}_TESTS)\n"
             "  set_tests_properties(\${${target}_TESTS} PROPERTIES${after})\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
    endif()
endfunction()
