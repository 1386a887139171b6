#pragma once

// The platform's implementations of the core's interfaces on the system
// this is built for, under one name each, for the programs' main().
#ifdef _WIN32
#include "platform/file_system_win32.h"
#include "platform/system_clock_win32.h"
#else
#include "platform/file_system_posix.h"
#include "platform/system_clock_posix.h"
#endif

namespace netclock {

#ifdef _WIN32
using NativeFileSystem = Win32FileSystem;
using NativeSystemClock = Win32SystemClock;
#else
using NativeFileSystem = PosixFileSystem;
using NativeSystemClock = PosixSystemClock;
#endif

}  // namespace netclock
