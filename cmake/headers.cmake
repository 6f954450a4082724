# SPDX-License-Identifier: MIT
# Each library's headers, and no other's: a library's folder (or some of its
# headers) is reached as <name>/... through an include folder of the
# library's own in the build tree, so that a file including a room its
# target does not link fails to build. Dependencies then point one way
# because the build says so, not by habit.
#   lecport_headers(TARGET NAME [FILES header...])
function(lecport_headers target name)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" FILES)
    set(folder ${PROJECT_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${folder})
    if(arg_FILES)
        file(MAKE_DIRECTORY ${folder}/${name})
        foreach(header IN LISTS arg_FILES)
            get_filename_component(file_name ${header} NAME)
            file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${folder}/${name}/${file_name} SYMBOLIC)
        endforeach()
    else()
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/${name} SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL INTERFACE_LIBRARY)
        target_include_directories(${target} INTERFACE ${folder})
    else()
        target_include_directories(${target} PUBLIC ${folder})
    endif()
endfunction()
