# Cross build of the Windows program with MinGW-w64 (64-bit, POSIX threads
# flavour), from a Debian-like host:
#   cmake --preset windows && cmake --build --preset windows
# The compilers come from g++-mingw-w64-x86-64-posix, windres from
# binutils-mingw-w64-x86-64, the Windows headers and import libraries
# (setupapi) from mingw-w64-x86-64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KDMA_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KDMA_MINGW_TRIPLET}-gcc-posix ${KDMA_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KDMA_MINGW_TRIPLET}-g++-posix ${KDMA_MINGW_TRIPLET}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${KDMA_MINGW_TRIPLET}-windres)

# Libraries and headers from the cross sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KDMA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
