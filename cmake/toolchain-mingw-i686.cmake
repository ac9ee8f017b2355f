# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZARN_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${ZARN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZARN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZARN_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)

# Floating point in SSE2 registers, as on x86-64: the x87 unit keeps intermediate results in
# 80 bits, so the same double-precision rules (the formatter's rounding) would give other
# digits on x86. Set for every object of the build, googletest included.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
