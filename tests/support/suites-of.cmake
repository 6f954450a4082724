# SPDX-License-Identifier: MIT
# Read by CTest before it runs anything: a test for each GoogleTest suite of
# program, which runs that suite's cases in one process. Given: program,
# labels, folder (the working directory). A program that is not built, or
# cannot list its suites, is one test that fails saying so, and the others
# still run.
if(NOT EXISTS "${program}")
    get_filename_component(name "${program}" NAME)
    add_test("${name}_not_built" "${CMAKE_COMMAND}" -E echo "${program} is not built")
    set_tests_properties("${name}_not_built" PROPERTIES LABELS "${labels}" WILL_FAIL TRUE)
    return()
endif()
execute_process(COMMAND "${program}" --gtest_list_tests WORKING_DIRECTORY "${folder}" TIMEOUT 60
                OUTPUT_VARIABLE listed ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    get_filename_component(name "${program}" NAME)
    add_test("${name}_unlisted" "${CMAKE_COMMAND}" -E echo "${program} --gtest_list_tests: ${status} ${said}")
    set_tests_properties("${name}_unlisted" PROPERTIES LABELS "${labels}" WILL_FAIL TRUE)
    return()
endif()
# A suite's line begins without a space: "Signals/StalledReader." and,
# for a typed suite, a comment after it.
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*" lines "${listed}")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n?([^ ]+)\\..*$" "\\1" suite "${line}")
    add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${labels}" WORKING_DIRECTORY "${folder}")
endforeach()
