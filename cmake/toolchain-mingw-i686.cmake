# Cross build for 32-bit Windows with Debian's mingw-w64, win32 thread model. The posix model's
# compilers link winpthreads into everything they build (the C++ runtime's locks and thread-safe
# statics go through it), and in a DLL that library installs a vectored exception handler and a
# TLS callback in the host process. The win32 model's runtime calls the Win32 API itself; it has
# no std::thread or std::mutex, which the library does not use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZARN_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${ZARN_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZARN_TRIPLE}-g++-win32)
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
