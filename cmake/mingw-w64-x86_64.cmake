# Cross-builds netclock-sync, the window netclock.exe and the tests for 64-bit Windows
# with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: POSIX threads, so
# std::thread works), and runs the tests under Wine:
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# The window is the Win32 one (src/win32ui): Qt for Windows is not at hand here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no mingw runtime DLLs to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every test program runs under Wine, in a Wine prefix of the build's own,
# without the right to set this machine's clock: Wine passes a change of the
# clock on to the host.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
