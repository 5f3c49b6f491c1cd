# Cross-builds the Windows command line with Debian's MinGW-w64 (posix thread model).
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Test programs run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORBALIND_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORBALIND_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORBALIND_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORBALIND_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORBALIND_MINGW_PREFIX})
# SQLite for MinGW, which Debian ships only as source: scripts/mingw-deps.sh sqlite builds
# it once and prints its prefix, which ./run windows passes here.
set(KORBALIND_MINGW_SQLITE "" CACHE PATH "SQLite for MinGW-w64 (scripts/mingw-deps.sh sqlite)")
if(KORBALIND_MINGW_SQLITE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORBALIND_MINGW_SQLITE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# -O2 as in the Linux build: at -O3 GCC 12 warns falsely (-Wrestrict) inside
# std::string, and warnings are errors here. A release .exe carries no symbols.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of a release build")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
