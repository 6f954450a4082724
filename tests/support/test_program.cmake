# SPDX-License-Identifier: MIT
# A room's tests: one program of GoogleTest suites, with GoogleTest's main
# and its bound. Each suite is a test of CTest's of its own, named as the
# suite (ctest -R StalledReader), labelled with the room and quick: a
# process a suite, not a case, costs a program's start once a suite.
# Cross-built, the program runs whole under the emulator (Wine), where
# there is one.
#   lecport_test_program(NAME LABEL SOURCE... LINK LIBRARY...)
function(lecport_test_program name label)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINK")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE lecport_test_main ${arg_LINK})
    if(NOT CMAKE_CROSSCOMPILING)
        # The suites are read from the program when CTest runs, as
        # gtest_discover_tests's PRE_TEST mode reads its cases.
        set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
        file(GENERATE OUTPUT ${suites} CONTENT "set(program [==[$<TARGET_FILE:${name}>]==])
set(labels [==[${label};quick]==])
set(folder [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${LECPORT_TEST_SUPPORT_DIR}/suites-of.cmake]==])
")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites})
    elseif(CMAKE_CROSSCOMPILING_EMULATOR)
        # In a throwaway prefix of its own, shared by the programs in turn,
        # and with no display.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            LABELS "${label};emulated"
            ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/tests/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
            ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
            RESOURCE_LOCK wine
            TIMEOUT 300)
    endif()
endfunction()

set(LECPORT_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})
