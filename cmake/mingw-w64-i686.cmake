# SPDX-License-Identifier: MIT
# 32-bit Windows: built and linked only, since the kernels these tests run
# on cannot run 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
