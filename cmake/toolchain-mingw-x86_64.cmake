# Cross build for 64-bit Windows with Debian's mingw-w64, win32 thread model. The posix model's
# compilers link winpthreads into everything they build (the C++ runtime's locks and thread-safe
# statics go through it), and in a DLL that library installs a vectored exception handler and a
# TLS callback in the host process. The win32 model's runtime calls the Win32 API itself; it has
# no std::thread or std::mutex, which the library does not use.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZARN_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZARN_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZARN_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${ZARN_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
