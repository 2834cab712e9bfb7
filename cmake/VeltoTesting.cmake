# velto_add_test(<target> LABEL <library> SOURCES ... [LIBS ...] [GUI [MONOSPACED]]
#                [RESOURCE_LOCK <name>...])
# One GoogleTest program per library area, registered with CTest test by test
# under the library's label (and "gui" for widget tests). Tests that share a
# RESOURCE_LOCK (one server that some of them stall for everyone) never run at once.
# MONOSPACED: the program's views draw in the monospaced font, which desktops resolve to
# different families; its tests run once with "monospace" as DejaVu Sans Mono and once, under
# the suffix "/NotoSansMono", as Noto Sans Mono (the readers' check asks for this).

# A fontconfig set-up that puts one family first for "monospace", over the system's own.
function(velto_monospace_fontconfig family out)
    string(REPLACE " " "" name "${family}")
    set(file "${CMAKE_BINARY_DIR}/fontconfig/monospace-${name}.conf")
    file(WRITE "${file}"
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
         "<fontconfig>\n"
         "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
         "  <alias binding=\"strong\">\n"
         "    <family>monospace</family>\n"
         "    <prefer><family>${family}</family></prefer>\n"
         "  </alias>\n"
         "</fontconfig>\n")
    set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(velto_add_test target)
    if(NOT VELTO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI;MONOSPACED" "LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
    if(T_MONOSPACED AND NOT T_GUI)
        message(FATAL_ERROR "velto_add_test(${target}): MONOSPACED is for GUI tests")
    endif()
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
        set_property(GLOBAL APPEND PROPERTY VELTO_GUI_TEST_TARGETS ${target})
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
    set(lists ${target}_TESTS)
    set(after "")
    if(T_GUI)
        string(APPEND after " LABELS \"${labels}\"")
    endif()
    if(T_RESOURCE_LOCK)
        string(APPEND after " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
    endif()
    set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
    file(WRITE "${props_file}" "")
    if(T_MONOSPACED)
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            TEST_SUFFIX "/NotoSansMono"
            TEST_LIST ${target}_NOTO_TESTS
            PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
        list(APPEND lists ${target}_NOTO_TESTS)
        foreach(family "DejaVu Sans Mono" "Noto Sans Mono")
            velto_monospace_fontconfig("${family}" conf)
            set(run_env "QT_QPA_PLATFORM=offscreen;FONTCONFIG_FILE=${conf}")
            list(APPEND run_env "VELTO_TEST_MONOSPACED_FAMILY=${family}")
            if(family STREQUAL "DejaVu Sans Mono")
                set(which ${target}_TESTS)
            else()
                set(which ${target}_NOTO_TESTS)
            endif()
            file(APPEND "${props_file}"
                 "if(DEFINED ${which})\n"
                 "  set_tests_properties(\${${which}} PROPERTIES ENVIRONMENT \"${run_env}\")\n"
                 "endif()\n")
        endforeach()
    endif()
    if(after)
        foreach(list ${lists})
            file(APPEND "${props_file}"
                 "if(DEFINED ${list})\n"
                 "  set_tests_properties(\${${list}} PROPERTIES${after})\n"
                 "endif()\n")
        endforeach()
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()
