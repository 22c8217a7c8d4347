# Cross build for 32-bit Windows with Debian's mingw-w64 i686 toolchain:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(UHF_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Prefix of the cross tools")
# The POSIX thread model: its C++ runtime has std::thread and std::mutex,
# which GoogleTest needs.  The library itself creates no thread; with the
# static runtime the DLL still needs no runtime DLL of the compiler.
set(CMAKE_C_COMPILER ${UHF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UHF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${UHF_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${UHF_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump of the cross tools")

set(CMAKE_FIND_ROOT_PATH /usr/${UHF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
