# SPDX-License-Identifier: MIT
# 64-bit Windows; its tests run under Debian's wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(LECPORT_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(LECPORT_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LECPORT_WINE64})
endif()
